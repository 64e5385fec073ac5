// The opt-in short poll step on the virtual clock: the looks at a mailbox fall every step, and
// a timeout still ends the wait at the first look past its length in milliseconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/result.h"
#include "messaging/messaging.h"
#include "window_bench.h"

namespace {

using testplatform::CardAccess;

// Virtual times of the driver's reads of one card-memory byte (two per look: a stable read).
std::vector<uint32_t> LookTimes(size_t offset) {
  std::vector<uint32_t> times;
  for (const CardAccess& a : testplatform::Recorded())
    if (!a.write && a.offset == offset && (times.empty() || times.back() != a.time)) times.push_back(a.time);
  return times;
}

struct StepCase {
  uint8_t setting;  // 0: not in force
  uint32_t step;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << "step " << c.step << " ms"; }

class PollStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(PollStepTest, ReplyWaitLooksEveryStepAndTimesOutAtTheFirstLookPastTheTimeout) {
  WindowBench bench(kCardKtxDhPlus, false);
  bench.ctx().pollStepMs = GetParam().setting;
  bench.ctx().tnsCounter = 3;
  testplatform::StartRecording();

  EXPECT_EQ(kReplyTimeout, WaitForReply(bench.variant(), bench.ctx()));

  const uint32_t step = GetParam().step;
  const std::vector<uint32_t> looks = LookTimes(card::kRxFlagA);
  ASSERT_EQ(3000 / step + 1, looks.size());
  for (size_t i = 0; i < looks.size(); ++i) ASSERT_EQ(i * step, looks[i]) << i;
  EXPECT_EQ(std::vector<uint32_t>(looks.size(), step), testplatform::Sleeps());
  // The elapsed test is the same: the wait ends at the first look more than 3000 ms in.
  EXPECT_EQ((3000 / step + 1) * step, testplatform::Now());
}

TEST_P(PollStepTest, AReplyIsTakenAtTheFirstLookAfterItLands) {
  WindowBench bench(kCardKtxDhPlus, false);
  bench.ctx().pollStepMs = GetParam().setting;
  bench.ctx().tnsCounter = 3;
  bench.SetScript([&](uint32_t now) {
    if (now >= 13 && bench.ReceiveFree()) bench.PutMessage(bench.WithLinkHeader({0x4F, 0x00, 0x03, 0x00}));
  });
  EXPECT_EQ(kOk, WaitForReply(bench.variant(), bench.ctx()));
  // The card acts as each sleep begins: the first sleep starting at 13 ms or later.
  const uint32_t step = GetParam().step;
  EXPECT_EQ((13 + step - 1) / step * step + step, testplatform::Now());
}

TEST_P(PollStepTest, SendPermissionIsLookedForEveryStep) {
  WindowBench bench(kCardKt, false);
  const std::vector<uint8_t> frame = {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x00, 0x00};
  std::memcpy(bench.ctx().commandFrame, frame.data(), frame.size());
  bench.ctx().commandFrameLength = static_cast<int32_t>(frame.size());
  bench.ctx().pollStepMs = GetParam().setting;
  bench.SetScript([&](uint32_t now) {
    if (now >= 50) bench.Grant();
  });
  ASSERT_EQ(kOk, SendCommandFrame(bench.variant(), bench.ctx()));
  const uint32_t step = GetParam().step;
  // The card grants as the first sleep at 50 ms or later begins; the look after it sends.
  EXPECT_EQ(std::vector<uint32_t>((50 + step - 1) / step + 1, step), testplatform::Sleeps());
  EXPECT_EQ(frame, bench.TakenFrame());
}

TEST_P(PollStepTest, SendPermissionTimeoutKeepsItsLength) {
  WindowBench bench(kCardKt, false);
  bench.ctx().commandFrameLength = 4;
  bench.ctx().tries = 1;  // no restart: the first time-out gives up
  bench.ctx().pollStepMs = GetParam().setting;
  EXPECT_EQ(kCardNotOpen, SendCommandFrame(bench.variant(), bench.ctx()));
  EXPECT_EQ((3000 / GetParam().step + 1) * GetParam().step, testplatform::Now());
}

INSTANTIATE_TEST_SUITE_P(Steps, PollStepTest,
                         ::testing::Values(StepCase{0, 10}, StepCase{2, 2}, StepCase{1, 1}, StepCase{7, 7},
                                           StepCase{10, 10}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return info.param.setting == 0 ? std::string("Standard10Ms")
                                                          : "Set" + std::to_string(info.param.step) + "Ms";
                         });

TEST(PollStep, TheStableReadPauseIsNotThePollStep) {
  WindowBench bench(kCardKt, false);
  bench.ctx().pollStepMs = 2;
  EXPECT_EQ(2u, PollStepMs(bench.ctx()));
  bench.ctx().pollStepMs = 0;
  EXPECT_EQ(10u, PollStepMs(bench.ctx()));
}

}  // namespace
