// Sub-element names: every name of the timer, counter, control and PID tables lands on its
// word and bit, and the SLC 500 I/O slot names (w and w/b) follow their rule exactly.
#include <gtest/gtest.h>

#include <cstdio>

#include "address_cases.h"

namespace addrtest {
namespace {

struct Name {
  const char* name;
  int word;
  int bit;  // -1: the whole word
};

// The tables as the PLC documentation lists them.
const Name kTimer[] = {{"EN", 0, 15},  {"TT", 0, 14},  {"DN", 0, 13},
                       {"CTL", 0, -1}, {"PRE", 1, -1}, {"ACC", 2, -1}};
const Name kCounter[] = {{"CU", 0, 15}, {"CD", 0, 14},  {"DN", 0, 13},  {"OV", 0, 12},
                         {"UN", 0, 11}, {"CTL", 0, -1}, {"PRE", 1, -1}, {"ACC", 2, -1}};
const Name kControl[] = {{"EN", 0, 15},  {"EU", 0, 14},  {"DN", 0, 13}, {"EM", 0, 12},
                         {"ER", 0, 11},  {"UL", 0, 10},  {"IN", 0, 9},  {"FD", 0, 8},
                         {"CTL", 0, -1}, {"LEN", 1, -1}, {"POS", 2, -1}};
// Words 0 and 1 hold the status bits and can be read whole as CTL0 and CTL1. From word 2 on the
// numbers go up in twos, because each value is a 32-bit float that covers two 16-bit words.
const Name kPid[] = {
    {"EN", 0, 15},    {"CT", 0, 9},     {"CL", 0, 8},     {"PVT", 0, 7},   {"DO", 0, 6},
    {"SWM", 0, 4},    {"CA", 0, 2},     {"MO", 0, 1},     {"PE", 0, 0},    {"INI", 1, 12},
    {"SPOR", 1, 11},  {"OLL", 1, 10},   {"OLH", 1, 9},    {"EWD", 1, 8},   {"DVNA", 1, 3},
    {"DVPA", 1, 2},   {"PVLA", 1, 1},   {"PVHA", 1, 0},   {"CTL0", 0, -1}, {"CTL1", 1, -1},
    {"SP", 2, -1},    {"KP", 4, -1},    {"KI", 6, -1},    {"KD", 8, -1},   {"BIAS", 10, -1},
    {"MAXS", 12, -1}, {"MINS", 14, -1}, {"DB", 16, -1},   {"SO", 18, -1},  {"MAXO", 20, -1},
    {"MINO", 22, -1}, {"UPD", 24, -1},  {"PV", 26, -1},   {"ERR", 28, -1}, {"OUT", 30, -1},
    {"PVH", 32, -1},  {"PVL", 34, -1},  {"DVP", 36, -1},  {"DVN", 38, -1}, {"PVDB", 40, -1},
    {"DVDB", 42, -1}, {"MAXI", 44, -1}, {"MINI", 46, -1}, {"TIE", 48, -1},
};

// Takes the array by reference so that its size is deduced and a new table row is tested without
// further change. A refused name ends the work on that table only: ASSERT returns from this
// function, and the caller goes on to the next table.
template <size_t N>
void ExpectTable(const char* file, char letter, const Name (&names)[N]) {
  for (const Name& n : names) {
    std::string text = std::string("01$") + file + ":7." + n.name;
    SCOPED_TRACE(text);
    // A bit name makes a bit gate; a word name of a PID from word 2 on is a float.
    const int32_t gateType = n.bit >= 0 ? kGateBit : (letter == 'P' && n.word >= 2 ? kGateFloat : kWordGate);
    ContextPtr ctx = MakeContext(kKtPlc5);
    LogCapture log;
    ParseRecord record = MakeRecord(text.c_str(), gateType);
    ASSERT_EQ(Parse(ctx.get(), record), 0);
    EXPECT_EQ(record.gate.fileLetter, letter);
    // Undoes the packing: the sub-element is multiplied by 16777216, which is 2 to the 24th.
    // Element 7 and file 9 add up to 36871, far below that, so the shift leaves just the word,
    // such as 48 for TIE.
    EXPECT_EQ(record.gate.packedAddress >> 24, n.word);
    EXPECT_EQ(record.gate.bit, n.bit >= 0 ? n.bit : kNoBit);
    EXPECT_EQ(record.gate.dataWidth, letter == 'P' && n.word >= 2 ? 32 : 16);
  }
}

TEST(SubElements, EveryTableNameAddressesItsWordAndBit) {
  ExpectTable("T4", 'T', kTimer);
  ExpectTable("C5", 'C', kCounter);
  ExpectTable("R6", 'R', kControl);
  ExpectTable("PD9", 'P', kPid);
}

// Covers 100 words, each once whole and once for each of its 16 bits, which makes the 1700 counted
// at the end. The addresses give no file number, so the expected file 1 is the default for I. One
// context serves all the parses, so each must fully replace the result of the one before.
TEST(SubElements, IoSlotNamesAreEveryWordAndEveryBitOfIt) {
  ContextPtr ctx = MakeContext(kKtSlc);
  LogCapture log;
  int accepted = 0;
  for (int word = 0; word <= 99; ++word) {
    for (int bit = -1; bit <= 15; ++bit) {
      char text[32];
      if (bit < 0)
        std::snprintf(text, sizeof text, "01$I:3.%d", word);
      else
        std::snprintf(text, sizeof text, "01$I:3.%d/%d", word, bit);
      ParseRecord record = MakeRecord(text, bit < 0 ? kWordGate : kGateBit);
      ASSERT_EQ(Parse(ctx.get(), record), 0) << text;
      EXPECT_EQ(record.gate.packedAddress, Packed(3, 1, word)) << text;
      EXPECT_EQ(record.gate.bit, bit < 0 ? kNoBit : bit) << text;
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 1700);
}

TEST(SubElements, IoSlotNamesOutsideTheRuleAreNotFound) {
  // The names break the rule in different ways: a word above 99 or a bit above 15, a leading zero,
  // a missing word or bit, a sign, or a letter. 99/99 has a valid word, so only its bit can be the
  // reason.
  const char* names[] = {"100", "0/16", "00",   "01", "1/03", "1/",   "/1",
                         "-1",  "+1",   "1/-0", "A",  "1/2X", "99/99"};
  for (const char* name : names) {
    std::string text = std::string("01$I:3.") + name;
    SCOPED_TRACE(text);
    ContextPtr ctx = MakeContext(kKtSlc);
    LogCapture log;
    ParseRecord record = MakeRecord(text.c_str(), kGateBit);
    EXPECT_EQ(Parse(ctx.get(), record), 1);
    // The log line matters as much as the result. It shows that the scanner refused the name
    // itself, since a refusal by gate type would also give 1 but log nothing.
    EXPECT_EQ(log.lines(), ScanFails(std::string("Subelement (") + name + ") not found!"));
  }
}

TEST(SubElements, BlanksInsideANameAreLeftOut) {
  ContextPtr ctx = MakeContext(kKtSlc);
  LogCapture log;
  // The blanks split both numbers and surround the slash. Joined up, the name is 12/10, hence word
  // 12 and bit 10. A scanner that stopped at the first blank would read word 1 instead.
  ParseRecord record = MakeRecord("01$I:3.1 2 / 1 0", kGateBit);
  ASSERT_EQ(Parse(ctx.get(), record), 0);
  EXPECT_EQ(record.gate.packedAddress, Packed(3, 1, 12));
  EXPECT_EQ(record.gate.bit, 10);
}

}  // namespace
}  // namespace addrtest
