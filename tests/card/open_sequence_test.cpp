// A whole card open per variant, on the virtual clock against the card model: every write to
// card memory in order, every wait, and the card running its protocol at the end.
#include <gtest/gtest.h>

#include "card/card.h"
#include "case_names.h"
#include "common/context.h"
#include "common/result.h"
#include "sim_bench.h"
#include "test_platform.h"
#include "write_sequence.h"

namespace {

constexpr uint32_t kChunk = 1920;

std::vector<ExpectedWrite> MemoryTest() {
  return {W(0x004, 0xFF), W(0x014, 0x00),           W(0x015, 0xFF),
          W(0x803, 1),    Fill(0x000, 0x800, 0x00), Fill(0x000, 0x800, 0xFF)};
}

std::vector<ExpectedWrite> SelfTest(const std::vector<uint8_t>& program) {
  return {W(0x803, 1), Fill(0x000, 0x800, 0x00), Copy(0x000, program), W(0x802, 1)};
}

// Every chunk lands at 0x080 with its length at 0x072; the first lets the loader run, each
// later one is offered by clearing the acknowledgement. The card is held at the end.
std::vector<ExpectedWrite> ProtocolChunks(const std::vector<uint8_t>& protocol) {
  std::vector<ExpectedWrite> steps;
  for (size_t offset = 0; offset < protocol.size(); offset += kChunk) {
    size_t n = std::min<size_t>(kChunk, protocol.size() - offset);
    steps.push_back(Copy(0x080, Slice(protocol, offset, n)));
    steps.push_back(W16(0x072, static_cast<uint16_t>(n)));
    steps.push_back(offset == 0 ? W(0x802, 1) : W(0x075, 0));
  }
  steps.push_back(W(0x803, 1));
  return steps;
}

struct Bring {
  explicit Bring(sim::Variant variant) : bench(variant) {
    testplatform::StartRecording();
    result = bench.StartInstance();
    testplatform::StopRecording();
    writes = testplatform::RecordedWrites();
  }
  std::vector<uint8_t> File(const std::string& relative) { return ReadBytesOf(bench.Path(relative)); }
  std::vector<uint32_t> SleepLengths() const {
    std::vector<uint32_t> out;
    for (const SimBench::Sleep& s : bench.sleeps()) out.push_back(s.ms);
    return out;
  }
  SimBench bench;
  int32_t result = -1;
  std::vector<testplatform::CardAccess> writes;
};

void ExpectOpenAndRunning(Bring& b, sim::Variant variant) {
  EXPECT_TRUE(b.bench.log().Contains("RukKTX: Interface Card Open Successful !"));
  EXPECT_NE(kNoCardHandle, b.bench.context().cardDriverHandle);
  EXPECT_EQ(testplatform::MappedWindow(), b.bench.context().cardMemory);
  EXPECT_TRUE(b.bench.card().protocolRunning());
  EXPECT_EQ(variant, b.bench.card().runningVariant());
  EXPECT_EQ(b.bench.config().ownNode, b.bench.card().ownNode());
}

TEST(OpenSequence, KtWritesEveryStepInOrder) {
  Bring b(sim::Variant::kKt);
  ASSERT_EQ(0, b.result);
  std::vector<ExpectedWrite> expected = MemoryTest();
  Then(expected, SelfTest(b.File("KtBin/KLST0.BIN")));
  Then(expected, SelfTest(b.File("KtBin/KLST1.BIN")));
  Then(expected, SelfTest(b.File("KtBin/KLST2.BIN")));
  Then(expected, {Fill(0x000, 0x800, 0x00),
                  Copy(0x000, {0x21, 0x0D, 0xF8, 0x11, 0x0E, 0xF8, 0x36, 0x00, 0x01, 0xFF, 0xFF, 0xED, 0xB0}),
                  W(0x802, 1), W(0x803, 1), Copy(0x000, b.File("KtBin/LOADPCL.BIN"))});
  Then(expected, ProtocolChunks(b.File("KtBin/KLPCL.BIN")));
  // The stop sequence (the loader left its own byte at 0x015), the hold once more, then the
  // start record with node 010 and the fixed 57.6K code.
  Then(expected,
       {W(0x004, 0xFF), W(0x014, 0x00), W(0x015, 0xFF), W(0x803, 1), W(0x803, 1), Fill(0x000, 0x800, 0x00),
        W(0x000, 0xC3), W(0x001, 0), W(0x002, 0), W(0x003, 0), W(0x004, 0xFF), W(0x005, 8), W(0x006, 1),
        W(0x007, 0xFC), W(0x008, 0x80), W(0x016, 0), W(0x004, 0), W(0x016, 0), W(0x802, 1)});
  EXPECT_EQ("", MatchWrites(b.writes, expected));
  // Memory test 1000 + 100, one poll step per self test, the clear program's 2000, one poll
  // step per protocol chunk (four), and the settling wait.
  EXPECT_EQ((std::vector<uint32_t>{1000, 100, 100, 100, 100, 2000, 100, 100, 100, 100, 1500}),
            b.SleepLengths());
  ExpectOpenAndRunning(b, sim::Variant::kKt);
}

TEST(OpenSequence, KtxDhPlusWritesEveryStepInOrder) {
  Bring b(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, b.result);
  std::vector<ExpectedWrite> expected = MemoryTest();
  Then(expected, SelfTest(b.File("KtxBin/KTXST0.BIN")));
  Then(expected, SelfTest(b.File("KtxBin/KTXST1.BIN")));
  Then(expected, SelfTest(b.File("KtxBin/KTXST2.BIN")));
  Then(expected, {Fill(0x000, 0x800, 0x00), Copy(0x000, b.File("KtxBin/CLRRAM.BIN")), W(0x802, 1),
                  W(0x803, 1), Copy(0x000, b.File("KtxBin/LOADPCL.BIN"))});
  Then(expected, ProtocolChunks(b.File("KtxBin/KTXPCL.BIN")));
  Then(expected,
       {W(0x004, 0xFF), W(0x014, 0x00), W(0x015, 0xFF), W(0x803, 1), W(0x803, 1),    Fill(0x000, 0x800, 0x00),
        W(0x000, 0xC3), W(0x001, 0),    W(0x002, 0),    W(0x003, 0), W(0x004, 0xFF), W(0x005, 8),
        W(0x006, 1),    W(0x007, 0xFC), W(0x008, 0x80), W(0x016, 0), W(0x00A, 0xFF), W(0x004, 0),
        W(0x016, 0),    W(0x802, 1)});
  EXPECT_EQ("", MatchWrites(b.writes, expected));
  // Five protocol chunks, and one poll step for the start status.
  EXPECT_EQ((std::vector<uint32_t>{100, 100, 100, 100, 100, 2000, 100, 100, 100, 100, 100, 100, 1500}),
            b.SleepLengths());
  ExpectOpenAndRunning(b, sim::Variant::kKtxDhPlus);
}

TEST(OpenSequence, KtxDh485WritesEveryStepInOrder) {
  Bring b(sim::Variant::kKtxDh485);
  ASSERT_EQ(0, b.result);
  std::vector<ExpectedWrite> expected = MemoryTest();
  Then(expected, SelfTest(b.File("KtxBin/KTXST0.BIN")));
  Then(expected, SelfTest(b.File("KtxBin/KTXST1.BIN")));
  Then(expected, SelfTest(b.File("KtxBin/KTXST2.BIN")));
  Then(expected, {Fill(0x000, 0x800, 0x00), Copy(0x000, b.File("KtxBin/CLRRAM.BIN")), W(0x802, 1),
                  W(0x803, 1), Copy(0x000, b.File("KtxBin/LOADPCL.BIN"))});
  Then(expected, ProtocolChunks(b.File("KtxBin/KTX485.BIN")));
  // Stop request (the held card never acknowledges it), hold, start record with node 1 and
  // 9600 baud (code 5), then Get and Set Link Parameters with the highest node 31.
  Then(expected,
       {W(0x004, 1),    W(0x015, 0), W(0x014, 1), W(0x015, 0xFF), W(0x803, 1),  Fill(0x000, 0x800, 0x00),
        W(0x000, 0xC3), W(0x001, 0), W(0x002, 0), W(0x003, 0),    W(0x004, 1),  W(0x005, 1),
        W(0x006, 5),    W(0x007, 5), W(0x009, 0), W(0x00A, 0xFF), W(0x301, 1),  W(0x302, 1),
        W(0x004, 0),    W(0x802, 1), W(0x201, 3), W(0x200, 0),    W(0x205, 31), W(0x207, 1),
        W(0x208, 2),    W(0x201, 2), W(0x200, 0)});
  EXPECT_EQ("", MatchWrites(b.writes, expected));
  // Four chunks; the stop request's whole 1000 ms (eleven steps), 10 ms after the hold, one step
  // each for the start status, Get and Set; the mailbox was free at once.
  EXPECT_EQ((std::vector<uint32_t>{100, 100, 100, 100, 100, 2000, 100, 100, 100, 100, 100, 100, 100,
                                   100, 100, 100, 100, 100, 100,  100, 100, 10,  100, 100, 100, 1500}),
            b.SleepLengths());
  ExpectOpenAndRunning(b, sim::Variant::kKtxDh485);
  EXPECT_EQ(31, b.bench.card().linkMaxNode());
  EXPECT_EQ(2, b.bench.card().linkCommands());
}

class OpenTiming : public ::testing::TestWithParam<std::pair<sim::Variant, uint32_t>> {};

// The memory test gives a running card time to stop before the passes, and an open returns only
// after the card had 1500 ms on its network.
TEST_P(OpenTiming, WaitsBeforeTheMemoryPassesAndAfterTheStart) {
  Bring b(GetParam().first);
  ASSERT_EQ(0, b.result);
  long stopped = TimeOfWrite(b.writes, 0x004, 0xFF);
  long firstPass = -1;
  for (const auto& w : b.writes)
    if (w.offset == 0x000 && w.value == 0x00) {
      firstPass = w.time;
      break;
    }
  ASSERT_GE(stopped, 0);
  EXPECT_GE(firstPass - stopped, static_cast<long>(GetParam().second));
  const testplatform::CardAccess& started = b.writes.back();
  ASSERT_EQ(0x802u, started.offset);
  EXPECT_GE(testplatform::Now() - started.time, 1500u);
}

INSTANTIATE_TEST_SUITE_P(Variants, OpenTiming,
                         ::testing::Values(std::make_pair(sim::Variant::kKt, 1100u),
                                           std::make_pair(sim::Variant::kKtxDhPlus, 200u)),
                         [](const auto& info) { return casenames::VariantName(info.param.first); });

// Opening an open card runs the whole bring-up again after closing it.
TEST(OpenSequence, ReopenClosesFirstAndBringsTheCardUpAgain) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance());
  int opens = testplatform::OpenDevices();
  testplatform::StartRecording();
  EXPECT_EQ(kOk, OpenCardByType(bench.context()));
  testplatform::StopRecording();
  std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
  // The close's stop sequence comes first: the running card reads 0 at 0x015.
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ("", MatchWrites(std::vector<testplatform::CardAccess>(writes.begin(), writes.begin() + 4),
                            {W(0x004, 0xFF), W(0x014, 0), W(0x015, 0xFF), W(0x803, 1)}));
  EXPECT_EQ(opens + 1, testplatform::OpenDevices());
  EXPECT_EQ(2, bench.card().starts());
  EXPECT_TRUE(bench.card().protocolRunning());
}

}  // namespace

namespace {

// The waits measure elapsed time in unsigned 32-bit arithmetic: a tick counter that wraps in
// the middle of a bring-up neither cuts a wait short nor stretches it.
TEST(OpenSequence, TickCounterWrapDoesNoHarm) {
  {
    SimBench bench(sim::Variant::kKtxDhPlus);
    testplatform::ResetClock(0xFFFFFFFFu - 2500);
    EXPECT_EQ(0, bench.StartInstance());
    EXPECT_EQ("RukKTX: Interface Card Open Successful !", bench.log().texts().back());
  }
  {
    SimBench bench(sim::Variant::kKt);
    bench.Knob("self_test_ram=never");
    testplatform::ResetClock(0xFFFFFFFFu - 3000);
    EXPECT_EQ(0, bench.StartInstance());
    // Memory test 1000 + 100, then the self-test poll: 51 steps of 100 ms until more than
    // 5000 ms have passed.
    ASSERT_EQ(53u, bench.sleeps().size());
    EXPECT_EQ("RukKTX: Interface Card self test failed", bench.log().texts().back());
  }
}

}  // namespace
