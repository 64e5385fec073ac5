// The dual-port memory test: both patterns over the card RAM area, and what a faulty byte does.
#include <gtest/gtest.h>

#include "card/card.h"
#include "card_step.h"
#include "case_names.h"
#include "common/result.h"
#include "test_platform.h"
#include "write_sequence.h"

namespace {

struct StuckCase {
  const char* knob;
  int32_t result;
  const char* line;
  size_t writes;  // after the four of the stop sequence
};

class MemoryTest : public ::testing::TestWithParam<StuckCase> {};

TEST_P(MemoryTest, FaultyByteFailsThePassThatShowsIt) {
  const StuckCase& c = GetParam();
  CardStep step(sim::Variant::kKtxDhPlus);
  step.bench.Knob(c.knob);
  testplatform::StartRecording();
  EXPECT_EQ(c.result, card::TestCardMemory(step.variant, step.ctx()));
  EXPECT_EQ(std::vector<std::string>{c.line}, step.bench.log().texts());
  // A failed zeros pass never starts the ones pass.
  EXPECT_EQ(4 + c.writes, testplatform::RecordedWrites().size());
}

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.knob; }

INSTANTIATE_TEST_SUITE_P(
    StuckBytes, MemoryTest,
    ::testing::Values(StuckCase{"stuck_at_1=0x000", kMemoryTestFailed,
                                "rukKTX: PC <=> Card Zeros Memory Test Failed", 0x800},
                      StuckCase{"stuck_at_1=0x7FF", kMemoryTestFailed,
                                "rukKTX: PC <=> Card Zeros Memory Test Failed", 0x800},
                      StuckCase{"stuck_at_0=0x3A5", kMemoryTestFailed,
                                "rukKTX: PC <=> Card Ones Memory Test Failed", 0x1000},
                      StuckCase{"stuck_at_0=0x000", kMemoryTestFailed,
                                "rukKTX: PC <=> Card Ones Memory Test Failed", 0x1000},
                      // Outside the tested area a fault goes unseen.
                      StuckCase{"stuck_at_1=0x800", kOk, "rukKTX: PC <=> Card Memory Test Passed", 0x1000},
                      StuckCase{"stuck_at_0=0x803", kOk, "rukKTX: PC <=> Card Memory Test Passed", 0x1000}),
    casenames::Printed());

TEST(MemoryTestPasses, LeavesOnesThroughoutAndTheCardHeld) {
  CardStep step(sim::Variant::kKt);
  step.bench.window()[0x802] = 1;  // the card runs whatever it has
  step.bench.Step();
  ASSERT_EQ(sim::CardModel::Program::kUnknown, step.bench.card().program());
  EXPECT_EQ(kOk, card::TestCardMemory(step.variant, step.ctx()));
  for (size_t i = 0; i < 0x800; ++i) ASSERT_EQ(0xFF, step.bench.window()[i]) << i;
  EXPECT_EQ(sim::CardModel::Program::kNone, step.bench.card().program());
  EXPECT_EQ(0, step.bench.window()[0x802]);  // the passes do not touch run or hold
}

TEST(MemoryTestPasses, WaitsForTheVariantBeforeTheHoldAndAfterIt) {
  for (auto c : {std::make_pair(sim::Variant::kKt, 1000u), std::make_pair(sim::Variant::kKtxDhPlus, 100u),
                 std::make_pair(sim::Variant::kKtxDh485, 100u)}) {
    CardStep step(c.first);
    ASSERT_EQ(kOk, card::TestCardMemory(step.variant, step.ctx()));
    ASSERT_EQ(2u, step.bench.sleeps().size());
    EXPECT_EQ(c.second, step.bench.sleeps()[0].ms);
    EXPECT_EQ(100u, step.bench.sleeps()[1].ms);
  }
}

TEST(MemoryTestPasses, NoWindowGives16AndWritesNothing) {
  CardStep step(sim::Variant::kKt);
  step.ctx().cardMemory = nullptr;
  testplatform::StartRecording();
  EXPECT_EQ(kCardNotOpen, card::TestCardMemory(step.variant, step.ctx()));
  EXPECT_TRUE(testplatform::Recorded().empty());
  EXPECT_TRUE(step.bench.log().Contains("rukKTX: Invalid Memory Pointer (Card not Open)"));
}

}  // namespace

namespace {

// A card still running gets the first wait to see the stop request before the PC forces the
// acknowledgement and holds it; the hold then settles for 100 ms before the first pass.
TEST(MemoryTestPasses, StopSequenceWaitsFallBetweenItsSteps) {
  for (auto c : {std::make_pair(sim::Variant::kKt, 1000u), std::make_pair(sim::Variant::kKtxDhPlus, 100u),
                 std::make_pair(sim::Variant::kKtxDh485, 100u)}) {
    CardStep step(c.first);
    testplatform::StartRecording();
    ASSERT_EQ(kOk, card::TestCardMemory(step.variant, step.ctx()));
    std::vector<testplatform::CardAccess> all = testplatform::Recorded();
    ASSERT_GE(all.size(), 6u);
    struct Access {
      uint32_t offset;
      bool write;
      uint16_t value;
      uint32_t time;
    };
    const uint32_t wait = c.second;
    // The card reads 0 at 0x015 here, so the PC writes the acknowledgement itself.
    const Access expected[] = {{0x004, true, 0xFF, 0},     {0x014, true, 0x00, 0},
                               {0x015, false, 0x00, wait}, {0x015, true, 0xFF, wait},
                               {0x803, true, 1, wait},     {0x000, true, 0x00, wait + 100}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(expected[i].offset, all[i].offset) << "access " << i;
      EXPECT_EQ(expected[i].write, all[i].write) << "access " << i;
      EXPECT_EQ(expected[i].value, all[i].value) << "access " << i;
      EXPECT_EQ(expected[i].time, all[i].time) << "access " << i << ", first wait " << wait;
    }
  }
}

}  // namespace
