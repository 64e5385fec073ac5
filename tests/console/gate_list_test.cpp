// The scan's gate list as the console changes it, on lists made here: a duplicate is refused
// however the address is written, a change names a gate by its place and the address the client
// saw there, a refused change leaves the list as it was, a gate edited in place keeps its value
// only when it is still the same gate, and the gate file written back reads as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate_list.h"
#include "serve_gate_list.h"

namespace rukhost {
namespace {

// A gate as the driver's parser would have left it: node, file letter, packed element, bit.
Gate Parsed(const std::string& address, GateKind kind, int node, char letter, int file, int element,
            int bit = kNoBit) {
  Gate gate;
  gate.address = address;
  gate.kind = kind;
  // The file number sits above twelve bits of element: N7:1 packs to (7 << 12) | 1 = 0x7001. An
  // element of 4096 or more would run into the file number.
  gate.definition = GateDefinition{node, letter, (file << 12) | element, bit, 16};
  gate.parsed = true;
  return gate;
}

const Gate kCounter = Parsed("01$N7:0", GateKind::kWord, 1, 'N', 7, 0);
// Same definition as kCounter under different address text, so only a comparison of definitions
// can tell that the two are one gate.
const Gate kCounterFixedColumn = Parsed("01N007000", GateKind::kWord, 1, 'N', 7, 0);
const Gate kBitOfIt = Parsed("01$N7:0/3", GateKind::kBit, 1, 'N', 7, 0, 3);
const Gate kOther = Parsed("02$N7:1", GateKind::kWord, 2, 'N', 7, 1);
const Gate kThird = Parsed("01$B3:0", GateKind::kWord, 1, 'B', 3, 0);

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The cap of
// 100 keeps the size limit out of the tests that build their lists here.
std::vector<ScanGate> ScanOf(const std::vector<NewGate>& gates) {
  std::vector<ScanGate> scan;
  Refusal refused;
  EXPECT_TRUE(AddGates(scan, gates, 100, &refused)) << refused.reason;
  return scan;
}

// Reduces a scan to its addresses in order, so one comparison shows both which gates are held and
// where.
std::vector<std::string> Addresses(const std::vector<ScanGate>& scan) {
  std::vector<std::string> out;
  for (const ScanGate& g : scan) out.push_back(g.entry.gate.address);
  return out;
}

TEST(GateList, ADuplicateIsRefusedHoweverItIsWrittenAndNamesTheGateItRepeats) {
  std::vector<ScanGate> scan = ScanOf({{kCounter, "counter"}, {kOther, ""}});
  Refusal refused;
  EXPECT_FALSE(AddGates(scan, {{kCounterFixedColumn, ""}}, 100, &refused));
  EXPECT_EQ(refused.code, "duplicate_gate");
  EXPECT_NE(refused.reason.find("gate 0 (01$N7:0)"), std::string::npos) << refused.reason;
  EXPECT_TRUE(AddGates(scan, {{kBitOfIt, ""}}, 100, &refused)) << "a bit of the word is other data";
  // Two of one file are refused too, and nothing of that file is kept.
  std::vector<ScanGate> fresh;
  // The list starts empty, so the clash is between the first and third entries of the same batch.
  EXPECT_FALSE(AddGates(fresh, {{kThird, ""}, {kOther, ""}, {kThird, "again"}}, 100, &refused));
  EXPECT_EQ(refused.code, "duplicate_gate");
}

TEST(GateList, TheCapCountsTheWholeChange) {
  std::vector<ScanGate> scan = ScanOf({{kCounter, ""}});
  Refusal refused;
  // One gate held plus two new ones makes three, over the cap of 2.
  EXPECT_FALSE(AddGates(scan, {{kOther, ""}, {kThird, ""}}, 2, &refused));
  EXPECT_EQ(refused.code, "too_many_gates");
  // One held plus one new is exactly the cap, which is allowed. It also shows the refused call did
  // not keep kOther, which would now be a duplicate.
  EXPECT_TRUE(AddGates(scan, {{kOther, ""}}, 2, &refused));
}

// The index and address a client would send, with the refusal code that all three kinds of change
// must give for them.
struct PlaceCase {
  const char* name;
  size_t index;
  std::string was;
  const char* code;
};

class AChangeOfAPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(AChangeOfAPlace, IsRefusedWhenThePlaceNoLongerHoldsWhatTheClientSaw) {
  const PlaceCase& c = GetParam();
  const std::vector<ScanGate> before = ScanOf({{kCounter, ""}, {kOther, ""}, {kThird, ""}});
  std::vector<ScanGate> scan = before;
  Refusal refused;
  EXPECT_FALSE(RemoveGate(scan, c.index, c.was, &refused));
  EXPECT_EQ(refused.code, c.code);
  EXPECT_FALSE(MoveGate(scan, c.index, c.was, 0, &refused));
  EXPECT_EQ(refused.code, c.code);
  // The replacement is a gate not on the list, so a duplicate cannot be what gets the edit
  // refused.
  EXPECT_FALSE(EditGate(scan, c.index, c.was, {Parsed("01$N7:9", GateKind::kWord, 1, 'N', 7, 9), ""}, &refused));
  EXPECT_EQ(refused.code, c.code);
  EXPECT_EQ(Addresses(scan), Addresses(before));
}

// In the first case place 1 holds 02$N7:1, not the address the client names. In the second, index
// 3 is one past the last of three gates, although the address itself is still on the list at place
// 2.
INSTANTIATE_TEST_SUITE_P(GateList, AChangeOfAPlace,
                         ::testing::Values(PlaceCase{"AnotherGateThere", 1, "01$N7:0", "gate_changed"},
                                           PlaceCase{"BeyondTheEnd", 3, "01$B3:0", "no_such_gate"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GateList, MovesShiftTheGatesBetween) {
  std::vector<ScanGate> scan = ScanOf({{kCounter, ""}, {kOther, ""}, {kThird, ""}});
  Refusal refused;
  // The target is the index the gate ends up at: moving 2 to 0 pushes the other two down by one,
  // and moving 0 to 2 below restores the first order.
  ASSERT_TRUE(MoveGate(scan, 2, "01$B3:0", 0, &refused));
  EXPECT_EQ(Addresses(scan), (std::vector<std::string>{"01$B3:0", "01$N7:0", "02$N7:1"}));
  ASSERT_TRUE(MoveGate(scan, 0, "01$B3:0", 2, &refused));
  EXPECT_EQ(Addresses(scan), (std::vector<std::string>{"01$N7:0", "02$N7:1", "01$B3:0"}));
  // The source is right here; the target 3 equals the list's size and is refused with the same
  // code as a missing source.
  EXPECT_FALSE(MoveGate(scan, 0, "01$N7:0", 3, &refused));
  EXPECT_EQ(refused.code, "no_such_gate");
}

TEST(GateList, AnEditedGateKeepsItsValueOnlyWhileItIsTheSameGate) {
  std::vector<ScanGate> scan = ScanOf({{kCounter, "counter"}, {kOther, ""}});
  // Stands in for a gate the scan has already read, so the edits below have a value and a count to
  // keep or lose.
  scan[0].hasValue = true;
  scan[0].reads = 12;
  Refusal refused;
  ASSERT_TRUE(EditGate(scan, 0, "01$N7:0", {kCounter, "batch"}, &refused));
  EXPECT_EQ(scan[0].entry.label, "batch");
  EXPECT_TRUE(scan[0].hasValue) << "a new label only: the value stays";
  EXPECT_EQ(scan[0].reads, 12u);
  ASSERT_TRUE(EditGate(scan, 0, "01$N7:0", {kBitOfIt, ""}, &refused));
  EXPECT_EQ(scan[0].entry.label, "01$N7:0/3") << "no label: the address";
  EXPECT_FALSE(scan[0].hasValue) << "another gate starts unread";
  EXPECT_EQ(scan[0].reads, 0u);
  // The address the client saw is now the one the previous edit put there.
  EXPECT_FALSE(EditGate(scan, 0, "01$N7:0/3", {kOther, ""}, &refused)) << "the same data as gate 1";
  EXPECT_EQ(refused.code, "duplicate_gate");
  EXPECT_TRUE(EditGate(scan, 1, "02$N7:1", {kOther, "itself"}, &refused)) << "a gate repeats only others";
}

TEST(GateList, TheGateFileWrittenBackReadsAsItWas) {
  // The middle gate has no label, so its line ends after the type, yet reading it back must give
  // the address as label again.
  std::vector<ScanGate> scan = ScanOf({{kCounter, "batch number"}, {kBitOfIt, ""}, {kOther, "cartons packed"}});
  // The counter's alarms, as the console keeps them beside the scan.
  AlarmLimits counterAlarms;
  counterAlarms.onBad = true;
  counterAlarms.high = 900;
  counterAlarms.deadband = 2.5;
  // Only the counter has limits; the bit of the same word gets the empty default, which must write
  // no alarm words.
  const auto alarmsOf = [&](const Gate& gate) {
    return gate.address == "01$N7:0" ? counterAlarms : AlarmLimits{};
  };
  const std::string text = GateFileText(scan, "saved", alarmsOf);
  // The low limit was never set and leaves no word, and 900 and 2.5 are written without padding
  // zeros.
  EXPECT_EQ(text,
            "# saved\n# ADDRESS TYPE LABEL [ALARMS]\n"
            "01$N7:0 word batch number alarm-bad alarm-high=900 alarm-deadband=2.5\n"
            "01$N7:0/3 bit\n02$N7:1 word cartons packed\n");
  std::vector<PollGate> read;
  std::string error;
  ASSERT_TRUE(ParseGateList(text, "saved.txt", &read, &error)) << error;
  // Fatal, because the loop below indexes both lists by the same number.
  ASSERT_EQ(read.size(), scan.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].gate.address, scan[i].entry.gate.address);
    EXPECT_EQ(read[i].gate.kind, scan[i].entry.gate.kind);
    EXPECT_EQ(read[i].label, scan[i].entry.label);
    EXPECT_TRUE(read[i].alarms == alarmsOf(scan[i].entry.gate)) << read[i].gate.address;
  }
  EXPECT_EQ(GateFileText(scan, "saved").find("alarm-"), std::string::npos) << "a console without alarms writes none";
}

}  // namespace
}  // namespace rukhost
