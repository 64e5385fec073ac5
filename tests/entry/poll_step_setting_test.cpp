// RUKKTX_POLL_STEP_MS as start-up reads it: a whole number of 1 to 10 sets the instance's
// mailbox poll step (and asks the system timer for that resolution until disconnect); anything
// else leaves the standard 10 ms and says why; absent, start-up is what it always was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/host.h"
#include "messaging/messaging.h"
#include "sim_bench.h"
#include "test_platform.h"

namespace {

constexpr char kSetting[] = "RUKKTX_POLL_STEP_MS";

class PollStepSetting {
 public:
  explicit PollStepSetting(const char* value) { setenv(kSetting, value, 1); }
  ~PollStepSetting() { unsetenv(kSetting); }
};

std::string Refused(const std::string& value) {
  return "rukKTX: RUKKTX_POLL_STEP_MS=\"" + value +
         "\" is not a whole number of 1 to 10 ms, mailboxes are polled every 10 ms";
}

TEST(PollStepSetting, AValidStepIsTakenAndTheTimerResolutionHeldUntilDisconnect) {
  for (uint32_t step : {1u, 2u, 10u}) {
    PollStepSetting setting(std::to_string(step).c_str());
    SimBench bench(sim::Variant::kKtxDhPlus);
    ASSERT_EQ(0, bench.StartInstance(0));
    EXPECT_EQ(step, PollStepMs(bench.context()));
    EXPECT_TRUE(bench.log().Contains("rukKTX: Mailboxes polled every " + std::to_string(step) +
                                     " ms (RUKKTX_POLL_STEP_MS)"));
    using Request = testplatform::TimerRequest;
    EXPECT_EQ(std::vector<Request>({{true, step}}), testplatform::TimerRequests());
    ASSERT_EQ(0, bench.Disconnect());
    EXPECT_EQ(std::vector<Request>({{true, step}, {false, step}}), testplatform::TimerRequests());
    ASSERT_EQ(0, bench.Disconnect());
    EXPECT_EQ(2u, testplatform::TimerRequests().size()) << "restored once";
  }
}

TEST(PollStepSetting, AStartUpAgainWithoutDisconnectGivesTheEarlierRaiseBack) {
  // A host may start an instance again on the same context without disconnecting it: each raise
  // still gets its own restore, in order, and none is left held when the instance disconnects.
  using Request = testplatform::TimerRequest;
  SimBench bench(sim::Variant::kKtxDhPlus);
  {
    PollStepSetting setting("2");
    ASSERT_EQ(0, bench.StartInstance(0));
  }
  {
    PollStepSetting setting("5");
    ASSERT_EQ(0, bench.StartInstance(0));
    EXPECT_EQ(std::vector<Request>({{true, 2}, {false, 2}, {true, 5}}), testplatform::TimerRequests());
  }
  ASSERT_EQ(0, bench.StartInstance(0));  // the setting gone: the raise for 5 ms goes, none comes
  EXPECT_EQ(std::vector<Request>({{true, 2}, {false, 2}, {true, 5}, {false, 5}}), testplatform::TimerRequests());
  ASSERT_EQ(0, bench.Disconnect());
  EXPECT_EQ(4u, testplatform::TimerRequests().size()) << "nothing more to give back";
}

TEST(PollStepSetting, AContextTheHostNeverClearedGivesNothingBackThatWasNotRaised) {
  // Memory a host allocates without clearing it: common fill bytes, and a step in range beside
  // a raised flag that is not the instance's own mark, restore nothing.
  for (int fill : {0x00, 0x01, 0x05, 0xFF}) {
    unsetenv(kSetting);
    SimBench bench(sim::Variant::kKtxDhPlus);
    std::memset(&bench.context(), fill, sizeof(InstanceContext));
    ASSERT_EQ(0, bench.StartInstance(0)) << fill;
    EXPECT_TRUE(testplatform::TimerRequests().empty()) << "fill " << fill;
  }
}

TEST(PollStepSetting, AnInvalidValueLeavesTenMsAndSaysWhy) {
  for (const char* value : {"0", "11", "100", "abc", "", " 2", "2 ", "-2", "+2", "2.5", "0x2"}) {
    PollStepSetting setting(value);
    SimBench bench(sim::Variant::kKtxDhPlus);
    ASSERT_EQ(0, bench.StartInstance(0)) << value;
    EXPECT_EQ(10u, PollStepMs(bench.context())) << value;
    EXPECT_TRUE(bench.log().Contains(Refused(value))) << value;
    for (const LogLine& line : bench.log().lines()) {
      if (line.text == Refused(value)) {
        EXPECT_EQ(kLogError, line.level);
      }
    }
    EXPECT_TRUE(testplatform::TimerRequests().empty()) << value;
  }
}

TEST(PollStepSetting, ALongInvalidValueIsQuotedShort) {
  PollStepSetting setting("12345678901234567890");
  SimBench bench(sim::Variant::kKt);
  ASSERT_EQ(0, bench.StartInstance(0));
  EXPECT_TRUE(bench.log().Contains(Refused("1234567890123456")));
}

TEST(PollStepSetting, AbsentTheStartUpLogsAndAsksNothingNew) {
  unsetenv(kSetting);
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance(0));
  EXPECT_EQ(0, bench.context().pollStepMs);
  EXPECT_EQ(10u, PollStepMs(bench.context()));
  for (const std::string& text : bench.log().texts()) EXPECT_EQ(std::string::npos, text.find("poll")) << text;
  ASSERT_EQ(0, bench.Disconnect());
  EXPECT_TRUE(testplatform::TimerRequests().empty());
}

}  // namespace
