// Writes the golden corpus of gate addressing (see golden_corpus.h) as the parser answers now:
//   golden_record DIR   writes DIR/tables.txt and DIR/generated.txt
// tables.txt: the addressing test tables, each case with the gate types and both requests,
// and the fuzz target's seed corpus. generated.txt: the fuzz replay's first mutations of those
// seeds and a deterministic set of valid and invalid texts, gate types and counts over every
// card type and PLC family. Both are checked in (generated.txt compressed with xz).
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "address_cases.h"
#include "fuzz_input.h"
#include "fuzz_seeds.h"
#include "golden_corpus.h"

namespace {

using golden::Request;

// These come on top of the generated texts, so generated.txt holds 20000 + 100000 = 120000
// records. The golden test demands at least 100000, so lowering either count must keep the sum
// above that.
constexpr long kFuzzMutations = 20000;
constexpr long kGeneratedTexts = 100000;

// Gives all 64 nodes the network's one PLC type, so the node a table text names does not affect
// which family the parser sees. Mixed networks come only from the fuzz inputs and the generated
// requests.
Request FromNetwork(const addrtest::Network& net, int32_t gateType, int32_t count, int32_t function,
                    const std::string& text) {
  Request r;
  r.cardType = net.cardType;
  r.maxNode = net.maxNode;
  for (int32_t& type : r.plcType) type = net.plcType;
  r.gateType = gateType;
  r.count = count;
  r.function = function;
  r.text = text;
  return r;
}

// The decoder turns raw bytes into a whole configuration, so a seed or a mutation stands for one
// request. Its blockCheck flag alone picks between the two functions the corpus records.
Request FromFuzzInput(const std::string& input) {
  const fuzzinput::Decoded d =
      fuzzinput::Decode(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  Request r;
  r.cardType = d.cardType;
  r.maxNode = d.maxNode;
  for (int node = 0; node < kNodeCount; ++node) r.plcType[node] = d.plcType[node];
  r.gateType = d.gateType;
  r.count = d.count;
  r.function = d.blockCheck ? kFnBlockCheck : kFnParse;
  r.text = d.text;
  return r;
}

// A scan case is tried with all four of these, whether or not the text suits them, so that
// mismatches of text and gate type are recorded too.
constexpr int32_t kGateTypes[] = {kGateBit, addrtest::kWordGate, kGateFloat, kGateString};

// Expands the test tables into requests. A scan case gives 4 gate types x 2 functions = 8 records,
// and 8 more when it also has a fixed-column spelling. Parse and block cases give 2 each, a fuzz
// seed 1. The order here is the order of the records in tables.txt, so a case added in the middle
// of a table moves the records after it.
std::vector<Request> TableRequests() {
  using namespace addrtest;
  std::vector<Request> out;
  auto both = [&](const Network& net, int32_t gateType, int32_t count, const char* text) {
    out.push_back(FromNetwork(net, gateType, count, kFnParse, text));
    out.push_back(FromNetwork(net, gateType, count, kFnBlockCheck, text));
  };
  for (const ScanCase& c : ScanCases()) {
    for (int32_t type : kGateTypes) both(c.net, type, 1, c.text);
    if (c.fixed != nullptr)
      for (int32_t type : kGateTypes) both(c.net, type, 1, c.fixed);
  }
  // Parse cases carry no count of their own and run with 0, scan cases run with 1, and block cases
  // bring theirs.
  for (const ParseCase& c : ParseCases()) both(c.net, c.gateType, 0, c.text);
  for (const BlockCase& c : BlockCases()) both(c.net, c.gateType, c.count, c.text);
  for (const std::string& seed : fuzzinput::Seeds()) out.push_back(FromFuzzInput(seed));
  return out;
}

// ---------------------------------------------------------------------------------------
// Generated texts. Only the generator's raw 32-bit output is used (never a distribution),
// so the set is the same with every standard library.

class Picker {
 public:
  explicit Picker(uint32_t seed) : random_(seed) {}
  // The range is 0 to n - 1, and n must not be 0, since the remainder would divide by zero.
  // Callers that draw a position in a text have to rule out the empty text first.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  // True for draws 0 to percent - 1. It uses up one draw whatever the answer, so adding or
  // removing a call shifts all later choices of the same Picker.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <typename T, size_t N>
  const T& One(const T (&items)[N]) {
    return items[Below(N)];
  }
  // The limit itself can come up: Number(17) gives "0" to "17".
  std::string Number(uint32_t limit) { return std::to_string(Below(limit + 1)); }

 private:
  std::mt19937 random_;
};

// One card set-up for the generated requests. GeneratedRequests spreads plcType over all nodes, or
// works out a type for each node when it is -1.
struct Config {
  int32_t cardType;
  uint8_t maxNode;
  int32_t plcType;  // of every node; -1: mixed
};

// Picked with equal chance, so a combination's share is set by how many rows it has: 6 of the 16
// rows are DH-485. The rows with maxNode 255 and card type 7 probe values outside the usual ones.
// A row added or removed changes the picks, and with them the generated corpus.
constexpr Config kConfigs[] = {
    {kCardKt, 0, kPlc5},
    {kCardKt, 0, kPlcSlc500},
    {kCardKtxDhPlus, 0, kPlc5},
    {kCardKtxDhPlus, 0, kPlcSlc500},
    {kCardKtxDh485, 31, kPlcSlc500},
    {kCardKtxDh485, 10, kPlcSlc500},
    {kCardKtxDh485, 2, kPlcSlc500},
    {kCardKtxDh485, 31, kPlc5},
    {kCardKtxDh485, 255, kPlcSlc500},
    {kCardUnsupported, 0, kPlc5},
    {kCardUnsupported, 0, kPlcSlc500},
    {kCardKt, 0, kPlcNone},
    {kCardKt, 0, -1},
    {kCardKtxDhPlus, 0, -1},
    {kCardKtxDh485, 31, -1},
    {7, 0, kPlc5},
};

// Good two-digit nodes are mixed with ones that fail in different ways: "08" and "19" are not
// octal, "64" and "99" exceed the node table in decimal, and "1" or "" is too short, which moves
// all later characters to the left.
const char* const kNodes[] = {"01", "00", "05", "07", "10", "17", "31", "32", "63", "77", "08", "19",
                              "64", "99", "1 ", " 1", "A1", "-1", "1",  "",   "02", "30", "11", "12"};
const char* const kTypeNames[] = {"O", "I", "S", "B", "T", "C", "R", "N", "F", "PD", "ST", "X", "Y"};
const char* const kOddTypeNames[] = {"o", "i", "t", "pd", "st", "x", "Q", "P", "PDX", "", "D", "G", "NN"};
const char* const kSubNames[] = {
    "EN",   "TT",  "DN",  "CTL",   "PRE", "ACC",  "CU",   "CD",   "OV",    "UN",   "EU",   "EM",
    "ER",   "UL",  "IN",  "FD",    "LEN", "POS",  "CT",   "CL",   "PVT",   "DO",   "SWM",  "CA",
    "MO",   "PE",  "INI", "SPOR",  "OLL", "OLH",  "EWD",  "DVNA", "DVPA",  "PVLA", "PVHA", "CTL0",
    "CTL1", "SP",  "KP",  "KI",    "KD",  "BIAS", "MAXS", "MINS", "DB",    "SO",   "MAXO", "MINO",
    "UPD",  "PV",  "ERR", "OUT",   "PVH", "PVL",  "DVP",  "DVN",  "PVDB",  "DVDB", "MAXI", "MINI",
    "TIE",  "acc", "d n", "",      "XX",  "0",    "5",    "15",   "99",    "100",  "01",   "3/16",
    "2/15", "0/0", "7/8", "99/15", "1/",  "/3",   "ACCX", "A CC", "SPORT", "K",
};
// Element, file and bit numbers that strain number reading: signs, leading and trailing blanks,
// leading zeros, an empty number, a hex prefix and a value that does not fit 32 bits.
const char* const kNumbers[] = {"0",  "1",   "7",    "8",           "9",   "10",   "17",  "18", "19",
                                "77", "100", "377",  "777",         "999", "1000", "007", "+5", "-1",
                                " 5", "-5",  "-100", "99999999999", "",    "0x1",  "3 ",  "12a"};
// The literal is split after \xE9 because a hex escape takes in all hex digits that follow, so
// "abc" in the same literal would become part of it. The array also holds the closing zero byte,
// which is why its users draw below sizeof junk - 1.
const char junk[] =
    "$:;./, -+#\x01\x7F\xFF\xE9"
    "abcXYZ0123456789";

// Builds node, separator, type, file number, colon, element and suffix in that order, each mostly
// plausible but sometimes wrong by its own draw. Most texts thus have few errors, which gets them
// deeper into the parser than random bytes would.
std::string SymbolicText(Picker& p) {
  std::string t = p.One(kNodes);
  t += p.Chance(97) ? "$" : p.One({";", ":", "", "$$"});
  t += p.Chance(90) ? p.One(kTypeNames) : p.One(kOddTypeNames);
  if (p.Chance(60)) t += p.Chance(70) ? p.Number(p.Chance(80) ? 20 : 999) : p.One(kNumbers);
  t += p.Chance(90) ? ":" : p.One({";", "", "::", ".", ":;"});
  t += p.Chance(70) ? p.Number(p.Chance(60) ? 50 : 1000) : p.One(kNumbers);
  // The five suffix forms are equally likely: none, a name such as ".ACC", a bit such as "/3", a
  // length such as ",82", or a word with an optional bit such as ".7/3".
  switch (p.Below(5)) {
    case 0:
      break;
    case 1:
      t += "." + std::string(p.One(kSubNames));
      break;
    case 2:
      t += "/" + (p.Chance(80) ? p.Number(p.Chance(80) ? 17 : 120) : std::string(p.One(kNumbers)));
      break;
    case 3:
      t += "," + (p.Chance(80) ? p.Number(p.Chance(80) ? 100 : 120) : std::string(p.One(kNumbers)));
      break;
    default:
      t += "." + std::to_string(p.Below(101)) + (p.Chance(60) ? "/" + p.Number(17) : "");
      break;
  }
  // Adds 0 to 29 blanks, so a tenth of the texts can grow well past their last meaningful
  // character.
  if (p.Chance(10)) t += std::string(p.Below(30), ' ');
  if (p.Chance(8)) t.insert(p.Below(static_cast<uint32_t>(t.size()) + 1), 1, junk[p.Below(sizeof junk - 1)]);
  // The empty check keeps Below from being called with 0. A text can be empty here because any of
  // its pieces may have been drawn as "".
  if (p.Chance(5) && !t.empty()) t.erase(p.Below(static_cast<uint32_t>(t.size())), 1);
  // Only capitals take a draw, as the range test comes first. Lowering single letters gives
  // mixed-case names such as "AcC".
  for (char& c : t)
    if (c >= 'A' && c <= 'Z' && p.Chance(5)) c = static_cast<char>(c + 0x20);
  return t;
}

// Fixed-column texts: a letter and the columns its pattern rows admit, mostly.
std::string FixedText(Picker& p) {
  // The letters are chosen without their closing zero byte, hence the - 1 below. Lower-case s and
  // n and the letter Q are there among the capitals to try other spellings.
  static const char kLetters[] = "SBNFIOTCRPGXYsnQ";
  std::string t = p.One(kNodes);
  t.push_back(kLetters[p.Below(sizeof kLetters - 1)]);
  // 3 to 10 columns follow the letter, so with a two-character node the text is 6 to 13 long
  // before any blanks.
  const int columns = 3 + static_cast<int>(p.Below(8));
  for (int i = 0; i < columns; ++i) {
    if (p.Chance(92)) {
      // Three digits in ten come from 0 to 2 only, which makes small leading digits, and so
      // numbers within range, more common than an even spread would.
      t.push_back(static_cast<char>('0' + p.Below(p.Chance(70) ? 10 : 3)));
    } else {
      t.push_back(junk[p.Below(sizeof junk - 1)]);
    }
  }
  if (p.Chance(20)) t += std::string(p.Below(6), ' ');
  return t;
}

// Addresses written as a plant engineer would, for the configured network: a node it has,
// a file type of the node's family and the suffix that type takes.
std::string WellFormedSymbolic(Picker& p, const Request& r) {
  // DH-485 nodes are written in decimal and end at maxNode; on the other cards they are octal and
  // run from 0 to 63. Node 10 is thus "10" on DH-485 but "12" elsewhere, and node 63 is "77". A
  // maxNode of 255 is cut to 63, because the node indexes plcType below.
  const bool dh485 = r.cardType == kCardKtxDh485;
  const int highest = dh485 ? (r.maxNode < kNodeCount ? r.maxNode : kNodeCount - 1) : 63;
  const int node = static_cast<int>(p.Below(static_cast<uint32_t>(highest) + 1));
  char nodeText[8];
  std::snprintf(nodeText, sizeof nodeText, dh485 ? "%02d" : "%02o", node);
  // The family is taken from the chosen node, not from the configuration, so on a mixed network
  // the text still suits its node. Nodes of any type but SLC 500 get the PLC-5 spelling.
  const bool slc = r.plcType[node] == kPlcSlc500;
  const char* const kPlc5Types[] = {"O", "I", "S", "B", "T", "C", "R", "N", "F", "PD", "ST", "X", "Y"};
  const char* const kSlcTypes[] = {"O", "I", "S", "B", "T", "C", "R", "N", "F", "ST", "X", "Y"};
  const std::string type = slc ? p.One(kSlcTypes) : p.One(kPlc5Types);
  // On a PLC-5, inputs and outputs are numbered in octal. The number helper applies this to file,
  // element and bit alike: element 60 is written "74" and bit 15 "17".
  const bool octalIo = !slc && (type == "I" || type == "O");
  auto number = [&](uint32_t limit) {
    const uint32_t v = p.Below(limit + 1);
    char text[16];
    std::snprintf(text, sizeof text, octalIo ? "%o" : "%u", v);
    return std::string(text);
  };
  std::string t = std::string(nodeText) + "$" + type;
  const bool needsFile = type == "PD" || type == "ST";
  // PD and ST always name their file; the other types leave it out four times in ten, which makes
  // the parser fall back on what it does for a missing file number.
  if (needsFile || p.Chance(60)) t += number(p.Chance(70) ? 30 : 255);
  t += ":" + number(p.Chance(70) ? 60 : 511);
  const char* const kTimerNames[] = {"EN", "TT", "DN", "CTL", "PRE", "ACC"};
  const char* const kCounterNames[] = {"CU", "CD", "DN", "OV", "UN", "CTL", "PRE", "ACC"};
  const char* const kControlNames[] = {"EN", "EU", "DN", "EM", "ER", "UL", "IN", "FD", "CTL", "LEN", "POS"};
  const char* const kPidNames[] = {"EN",   "CT",   "CL",   "PVT",  "DO",   "SWM",  "CA",   "MO",   "PE",
                                   "INI",  "SPOR", "OLL",  "OLH",  "EWD",  "DVNA", "DVPA", "PVLA", "PVHA",
                                   "CTL0", "CTL1", "SP",   "KP",   "KI",   "KD",   "BIAS", "MAXS", "MINS",
                                   "DB",   "SO",   "MAXO", "MINO", "UPD",  "PV",   "ERR",  "OUT",  "PVH",
                                   "PVL",  "DVP",  "DVN",  "PVDB", "DVDB", "MAXI", "MINI", "TIE"};
  // The suffix follows the type: T, C, R and PD always take a name, SLC inputs and outputs a word
  // and often a bit, X and Y an even length from 0 to 80. The order matters, as the last two
  // branches take whatever is left: half of the bit-capable types get a bit, and a few of the
  // rest, ST and F included, get a length.
  if (type == "T") {
    t += "." + std::string(p.One(kTimerNames));
  } else if (type == "C") {
    t += "." + std::string(p.One(kCounterNames));
  } else if (type == "R") {
    t += "." + std::string(p.One(kControlNames));
  } else if (type == "PD") {
    t += "." + std::string(p.One(kPidNames));
  } else if (slc && (type == "I" || type == "O")) {
    t += "." + std::to_string(p.Below(100));
    if (p.Chance(60)) t += "/" + std::to_string(p.Below(16));
  } else if (type == "X" || type == "Y") {
    t += "," + std::to_string(2 * p.Below(41));
  } else if (type != "ST" && type != "F" && p.Chance(50)) {
    t += "/" + number(15);
  } else if (p.Chance(5)) {
    t += "," + std::to_string(2 * p.Below(50));
  }
  for (char& c : t)
    if (c >= 'A' && c <= 'Z' && p.Chance(3)) c = static_cast<char>(c + 0x20);
  return t;
}

// Bytes run from 1 to 255 and never 0, because Record hands the text over as a C string, which a
// zero byte would cut short. Lengths are 0 to 45, or 40 to 339 one time in twenty.
std::string JunkText(Picker& p) {
  std::string t;
  const uint32_t length = p.Chance(95) ? p.Below(46) : 40 + p.Below(300);
  for (uint32_t i = 0; i < length; ++i) {
    char c = p.Chance(50) ? junk[p.Below(sizeof junk - 1)] : static_cast<char>(1 + p.Below(255));
    t.push_back(c);
  }
  return t;
}

// The gate type a host would most likely give the text: a bit gate for a bit, a string gate
// for string and integer-string files, a float for F files and PID floats.
int32_t FittingGateType(const std::string& text) {
  // Classifies a copy in capitals, so that letters lowered by the generators do not change the
  // gate type chosen.
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  const bool symbolic = upper.size() > 2 && upper[2] == '$';
  // A symbolic text gives the two characters after '$', a fixed one its third column. The start is
  // held to the text's length because substr throws beyond it; a text too short gives an empty
  // type, whose type[0] reads as the zero byte and matches no letter.
  const std::string type =
      symbolic ? upper.substr(3, 2) : upper.substr(2 < upper.size() ? 2 : upper.size(), 1);
  if (type.rfind("ST", 0) == 0 || type[0] == 'X' || type[0] == 'Y' || type[0] == 'G') return kGateString;
  // Tested before the F type, so "01$F8:1/3" gets a bit gate and "01$F8:1" a float.
  if (symbolic && upper.find('/') != std::string::npos) return kGateBit;
  if (type[0] == 'F') return kGateFloat;
  if (symbolic && type.rfind("PD", 0) == 0) {
    for (const char* floatName : {".SP", ".KP", ".KI", ".KD", ".PV", ".OUT", ".ERR", ".TIE", ".BIAS"})
      if (upper.find(floatName) != std::string::npos) return kGateFloat;
  }
  // A fixed-column text counts as a bit address when it has at least 13 characters and the twelfth
  // is not blank.
  if (!symbolic && upper.size() >= 13 && upper[11] != ' ') return kGateBit;
  return upper.find(".DN") != std::string::npos || upper.find(".EN") != std::string::npos
             ? kGateBit
             : addrtest::kWordGate;
}

std::vector<Request> GeneratedRequests() {
  std::vector<Request> out;
  const std::vector<std::string> seeds = fuzzinput::Seeds();
  // The mutations draw from this generator and the texts below from their own, so changing the
  // number of mutations leaves the generated texts as they were.
  std::mt19937 fuzzRandom(1);  // the replay's own seed: the first inputs it runs
  for (long i = 0; i < kFuzzMutations; ++i)
    out.push_back(FromFuzzInput(fuzzinput::Mutate(seeds, fuzzRandom)));

  // One stream feeds all the choices below. Any draw added, dropped or moved, even inside a
  // helper, changes the requests that follow, and the corpus has to be recorded anew.
  Picker p(20261218);
  // Clusters around 50 and 100, then negative counts and the largest 32-bit value, where a
  // multiplication or an addition would overflow.
  const int32_t kCounts[] = {0, 1, 2, 49, 50, 51, 99, 100, 101, -1, -5, 1000, 2147483647};
  const int32_t kOddGateTypes[] = {0, 1, 2, 4, 5, 8, -1, 255};
  for (long i = 0; i < kGeneratedTexts; ++i) {
    const Config& config = p.One(kConfigs);
    Request r;
    r.cardType = config.cardType;
    r.maxNode = config.maxNode;
    // For a mixed network the formula scatters the types 0 to 3 over the nodes: nodes 0 to 3 get
    // 0, 3, 2, 1. A type must stay a single digit, since the C line writes the 64 types without
    // separators.
    for (int node = 0; node < kNodeCount; ++node)
      r.plcType[node] =
          config.plcType >= 0 ? config.plcType : static_cast<int32_t>((node * 7 + node / 5) % 4);
    r.function = p.Chance(80) ? kFnParse : kFnBlockCheck;
    r.count = p.Chance(70) ? p.One(kCounts) : static_cast<int32_t>(p.Below(200));
    // One draw splits the texts 45 : 30 : 18 : 7 into well-formed, symbolic, fixed-column and
    // junk. The card, maxNode and PLC types must already be set, because WellFormedSymbolic reads
    // them from the request.
    const uint32_t kind = p.Below(100);
    r.text = kind < 45   ? WellFormedSymbolic(p, r)
             : kind < 75 ? SymbolicText(p)
             : kind < 93 ? FixedText(p)
                         : JunkText(p);
    // Needs the finished text. Seven in ten requests get the fitting type, about 25 in a hundred
    // any of the four known ones, and the remaining 4 or 5 a value from the odd list.
    r.gateType = p.Chance(70)   ? FittingGateType(r.text)
                 : p.Chance(85) ? p.One(kGateTypes)
                                : p.One(kOddGateTypes);
    out.push_back(r);
  }
  return out;
}

// Runs the requests while writing, so the file shows the parser linked into this program. Binary
// mode keeps "\n" as one byte on every platform; the golden test reads it back the same way and
// compares bytes.
bool Write(const std::string& path, const std::vector<Request>& requests) {
  std::ofstream out(path, std::ios::binary);
  for (const Request& r : requests) out << golden::Record(r);
  // Closing comes before the check, as it flushes the last buffered records and a full disk may
  // show only then. A path that could not be opened is caught by the same test.
  out.close();
  if (!out) {
    std::fprintf(stderr, "golden_record: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%zu records written to %s\n", requests.size(), path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: golden_record DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The directory must exist, as opening a file does not create it. If tables.txt fails, the
  // generated requests are neither built nor run, and the exit code is 1; a wrong call gives 2.
  return Write(dir + "/tables.txt", TableRequests()) && Write(dir + "/generated.txt", GeneratedRequests())
             ? 0
             : 1;
}
