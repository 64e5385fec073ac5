// Property: for generated valid symbolic addresses, the symbolic text and its fixed-column
// equivalent, written here from the column layout, give the same result and gate definition
// for every gate type, and the gate type the address was made for accepts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "address_cases.h"

namespace addrtest {
namespace {

// In the fixed text the word takes the two columns after file and element, and the bit the two
// after that. A bit of -1 leaves the last two columns off.
struct Named {
  const char* name;
  int word;
  int bit;  // -1: whole word
};

// A few sub-elements of each table, with the word and bit the layout gives them.
const Named kTimerNames[] = {{"EN", 0, 15}, {"DN", 0, 13}, {"PRE", 1, -1}, {"ACC", 2, -1}};
const Named kCounterNames[] = {{"CU", 0, 15}, {"UN", 0, 11}, {"CTL", 0, -1}, {"ACC", 2, -1}};
const Named kControlNames[] = {{"FD", 0, 8}, {"IN", 0, 9}, {"LEN", 1, -1}, {"POS", 2, -1}};
// The picks lie on both sides of word 2, because Next makes a whole-word PID name a word gate
// below it and a float gate from there on.
const Named kPidNames[] = {{"PE", 0, 0},  {"INI", 1, 12}, {"SPOR", 1, 11}, {"CTL1", 1, -1},
                           {"SP", 2, -1}, {"KD", 8, -1},  {"TIE", 48, -1}};

struct Generated {
  Network net;
  std::string symbolic;
  std::string fixed;
  int32_t gateType;  // the type this address is meant for
};

// Builds the symbolic and the fixed-column text side by side from the same random picks, without
// calling the parser. Adding, removing or reordering a Pick call changes every address that
// follows for a given seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  Generated Next() {
    Generated g;
    const Network nets[] = {kKtPlc5, kKtSlc, kKtxPlc5, kDh485};
    g.net = nets[Pick(4)];
    const bool dh485 = g.net.cardType == kCardKtxDh485;
    const bool plc5 = g.net.plcType == kPlc5;
    char node[3];
    // Two digits and the terminator fill the buffer exactly. The ranges keep it so: 64 octal nodes
    // run from 00 to 77, and 32 decimal ones from 00 to 31, the highest node kDh485 allows.
    std::snprintf(node, sizeof node, dh485 ? "%02d" : "%02o", Pick(dh485 ? 32 : 64));

    // P appears only in the PLC-5 list, as the scanner does not know the PD file type on an SLC
    // 500 node.
    const char* kinds = plc5 ? "OISBTCRNFPGXY" : "OISBTCRNFGXY";
    const char kind = kinds[Pick(static_cast<int>(std::char_traits<char>::length(kinds)))];
    // String files keep octal node columns on DH-485 too.
    while (dh485 && kind == 'G' && (node[0] > '7' || node[1] > '7'))
      std::snprintf(node, sizeof node, "%02d", Pick(32));
    const bool io = kind == 'I' || kind == 'O';
    // On a PLC-5 the file, element and bit of an I/O address are all written in octal. The limit
    // of 01000 keeps file and element within three octal digits, just as 1000 does for decimal
    // ones.
    const bool octal = plc5 && io;
    std::string typeName = kind == 'P' ? "PD" : kind == 'G' ? "ST" : std::string(1, kind);
    const int defaults[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const char* withDefault = "OISBTCRNF";
    const char* d = std::strchr(withDefault, kind);
    int file = Pick(octal ? 01000 : 1000);
    bool giveFile = d == nullptr || kind == 'X' || kind == 'Y' || Pick(2) == 0;
    if (!giveFile) file = d != nullptr ? defaults[d - withDefault] : 7;
    if (!giveFile && (kind == 'X' || kind == 'Y')) file = 7;
    int element = Pick(octal ? 01000 : 1000);

    std::string sym = std::string(node) + "$" + typeName;
    if (giveFile) sym += Number(file, octal);
    sym += Pick(4) == 0 ? ";" : ":";
    sym += Number(element, octal);

    char columns[32];
    std::string tail;
    g.gateType = kWordGate;
    if (kind == 'X' || kind == 'Y') {
      // Even lengths from 0 to 98 only. The scanner refuses an odd length in a symbolic address,
      // and the fixed form has two columns for it.
      int length = 2 * Pick(50);
      sym += "," + std::to_string(length);
      std::snprintf(columns, sizeof columns, "%03d%03d%02d", file, element, length);
      g.gateType = kGateString;
    } else if (kind == 'G') {
      std::snprintf(columns, sizeof columns, "%03d%03d", file, element);
      g.gateType = kGateString;
    } else if (kind == 'T' || kind == 'C' || kind == 'R' || kind == 'P') {
      const Named& n = kind == 'T'   ? kTimerNames[Pick(4)]
                       : kind == 'C' ? kCounterNames[Pick(4)]
                       : kind == 'R' ? kControlNames[Pick(4)]
                                     : kPidNames[Pick(7)];
      sym += "." + std::string(n.name);
      // For SPOR in file 10, element 7, the columns are 010, 007, 01 and 11. With node 01 and the
      // letter P that makes 01P0100070111, the full 13 characters.
      if (n.bit >= 0) {
        std::snprintf(columns, sizeof columns, "%03d%03d%02d%02d", file, element, n.word, n.bit);
        g.gateType = kGateBit;
      } else {
        std::snprintf(columns, sizeof columns, "%03d%03d%02d", file, element, n.word);
        g.gateType = kind == 'P' && n.word >= 2 ? kGateFloat : kWordGate;
      }
    } else if (io && !plc5) {
      int word = Pick(100);
      // Gives -1 to 15, where -1 means no bit was asked for and the address names the whole slot
      // word.
      int bit = Pick(17) - 1;
      sym += "." + std::to_string(word);
      if (bit >= 0) {
        sym += "/" + std::to_string(bit);
        std::snprintf(columns, sizeof columns, "%03d%03d%02d%02d", file, element, word, bit);
      } else {
        std::snprintf(columns, sizeof columns, "%03d%03d%02d", file, element, word);
      }
      g.gateType = bit >= 0 ? kGateBit : kWordGate;
    } else {
      // These files have no word columns, so the bit directly follows the element. F never gets a
      // bit. For octal I/O, bit 15 is written as 17 in both texts.
      bool giveBit = kind != 'F' && Pick(2) == 0;
      int bit = Pick(16);
      if (giveBit) {
        sym += "/" + Number(bit, octal);
        std::snprintf(columns, sizeof columns, octal ? "%03o%03o%02o" : "%03d%03d%02d", file, element, bit);
        g.gateType = kGateBit;
      } else {
        std::snprintf(columns, sizeof columns, octal ? "%03o%03o" : "%03d%03d", file, element);
        g.gateType = kind == 'F' ? kGateFloat : kWordGate;
      }
    }
    g.fixed = std::string(node) + kind + columns;
    // About a third of the letters become lower case in the symbolic text only. The fixed text was
    // built just before and keeps its capitals, so the two agree only if the scanner folds case.
    for (char& c : sym)
      if (Pick(3) == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    g.symbolic = sym;
    return g;
  }

 private:
  // Takes the generator's raw output modulo n instead of a standard distribution, whose results
  // may differ between library implementations. n must be above 0.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  // Writes no leading zeros, unlike the padded columns, so the scanner has to do the padding.
  std::string Number(int value, bool octal) {
    char text[16];
    std::snprintf(text, sizeof text, octal ? "%o" : "%d", value);
    return text;
  }
  std::mt19937 random_;
};

TEST(AddressProperty, SymbolicAndFixedColumnTextsGiveTheSameGate) {
  Generator generator(7);
  const int32_t gateTypes[] = {kWordGate, kGateFloat, kGateBit, kGateString};
  for (int i = 0; i < 4000; ++i) {
    Generated g = generator.Next();
    SCOPED_TRACE(g.symbolic + " vs " + g.fixed);
    ASSERT_LE(g.fixed.size(), 13u);
    for (int32_t gateType : gateTypes) {
      // Each text gets a context of its own, so the second parse cannot gain from a working copy
      // or a string definition left by the first.
      ContextPtr a = MakeContext(g.net);
      ContextPtr b = MakeContext(g.net);
      LogCapture log;
      ParseRecord symbolic = MakeRecord(g.symbolic.c_str(), gateType);
      ParseRecord fixed = MakeRecord(g.fixed.c_str(), gateType);
      int32_t result = Parse(a.get(), symbolic);
      // Most gate types do not suit a given address, and being refused both ways counts as
      // agreement. The check below stops the test from passing on refusals alone.
      ASSERT_EQ(Parse(b.get(), fixed), result) << "gate type " << gateType;
      if (gateType == g.gateType) {
        ASSERT_EQ(result, 0) << "made for gate type " << gateType;
      }
      if (result != 0) continue;
      EXPECT_EQ(symbolic.gate.node, fixed.gate.node);
      EXPECT_EQ(symbolic.gate.fileLetter, fixed.gate.fileLetter);
      EXPECT_EQ(symbolic.gate.packedAddress, fixed.gate.packedAddress);
      EXPECT_EQ(symbolic.gate.bit, fixed.gate.bit);
      EXPECT_EQ(symbolic.gate.dataWidth, fixed.gate.dataWidth);
    }
  }
}

}  // namespace
}  // namespace addrtest
