// A card that withholds send permission is closed and opened again, and the same frame is
// offered to the restarted card; end to end through start-up over the simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host.h"
#include "common/result.h"
#include "messaging/messaging.h"
#include "network.h"
#include "sim_bench.h"

namespace {

constexpr uint8_t kSlcNode = 2;

class RestartTest : public ::testing::TestWithParam<sim::Variant> {
 protected:
  RestartTest() : bench(BenchConfig::For(GetParam()), &network) {
    sim::Station& slc = network.AddStation(kSlcNode, sim::Family::kSlc500);
    slc.AddFile("N", 7, 20);
    slc.SetWord(7, 10, 0x5A5A);
  }
  void SetUp() override {
    const uint32_t before = testplatform::Now();
    ASSERT_EQ(0, bench.StartInstance());
    openMs = testplatform::Now() - before;
    bench.context().plcType[kSlcNode] = kPlcSlc500;
    bench.log().Clear();
  }
  int32_t ReadN7_10() {
    InstanceContext& ctx = bench.context();
    ctx.requestFunction = kRequestSingleRead;
    ctx.requestNode = kSlcNode;
    ctx.requestPlcType = kPlcSlc500;
    ctx.fileTypeCode = 7;
    ctx.requestFile = 7;
    ctx.requestElement = 10;
    ctx.requestSubElement = 0;
    ctx.requestWordCount = 1;
    TransferRecord transfer{};
    transfer.addressText = "02$N7:10";
    return TransactByType(ctx, transfer);
  }
  // The messaging lines, without the bring-up's own lines of each reopen.
  std::vector<LogLine> Lines() {
    std::vector<LogLine> lines;
    for (const LogLine& line : bench.log().lines())
      if (line.text.find("send permission") != std::string::npos ||
          line.text.find("Card Restart") != std::string::npos)
        lines.push_back(line);
    return lines;
  }
  // The operator's lines name the card as the host's documentation does: KT or KTX.
  std::string CardName() const { return GetParam() == sim::Variant::kKt ? "KT" : "KTX"; }
  LogLine AttemptingRestart() const {
    return {kLogError,
            "rukKTX: Timeout waiting for send permission from " + CardName() + " card, attempting restart !"};
  }
  LogLine RestartFailed() const {
    return {kLogError,
            "rukKTX: Timeout waiting for send permission from " + CardName() + " card, restart failed !"};
  }

  sim::Network network;
  SimBench bench;
  uint32_t openMs = 0;
};

TEST_P(RestartTest, PermissionWithheldForGoodRestartsTwiceThenGivesUpWithTheCardClosed) {
  ASSERT_TRUE(network.SetKnob("permission-withheld=1"));
  const int startsBefore = network.starts();
  const uint32_t start = testplatform::Now();

  EXPECT_EQ(kCardNotOpen, ReadN7_10());

  const uint32_t elapsed = testplatform::Now() - start;
  EXPECT_GT(elapsed, 3u * 3000u);
  EXPECT_LE(elapsed, 3u * 3010u + 2u * (openMs + 100u));
  const LogLine restart = AttemptingRestart();
  const LogLine restarted{kLogError, "rukKTX: Card Restarted !"};
  const LogLine failed = RestartFailed();
  EXPECT_EQ(std::vector<LogLine>({restart, restarted, restart, restarted, failed}), Lines());
  EXPECT_EQ(startsBefore + 2, network.starts());
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(nullptr, bench.context().cardMemory);
  EXPECT_TRUE(network.commands().empty());
  EXPECT_EQ(kCardNotOpen, ReadN7_10()) << "a closed card fails every later transaction at once";
}

TEST_P(RestartTest, TriesSetHowOftenTheCardIsRestartedBeforeTheSendGivesUp) {
  bench.context().tries = 5;
  ASSERT_TRUE(network.SetKnob("permission-withheld=1"));
  const int startsBefore = network.starts();
  const uint32_t start = testplatform::Now();

  EXPECT_EQ(kCardNotOpen, ReadN7_10());

  const uint32_t elapsed = testplatform::Now() - start;
  EXPECT_GT(elapsed, 5u * 3000u);
  EXPECT_LE(elapsed, 5u * 3010u + 4u * (openMs + 100u));
  const LogLine restart = AttemptingRestart();
  const LogLine restarted{kLogError, "rukKTX: Card Restarted !"};
  EXPECT_EQ(std::vector<LogLine>({restart, restarted, restart, restarted, restart, restarted, restart,
                                  restarted, RestartFailed()}),
            Lines());
  EXPECT_EQ(startsBefore + 4, network.starts());
  EXPECT_EQ(nullptr, bench.context().cardMemory);
}

TEST_P(RestartTest, RestartedCardIsOfferedTheSameFrame) {
  ASSERT_TRUE(network.SetKnob("permission-withheld-starts=1"));
  ASSERT_EQ(kOk, ReadN7_10());
  EXPECT_EQ(0x5A5A, DataWord(bench.context(), 0));
  ASSERT_EQ(1u, network.commands().size());
  EXPECT_EQ(1, network.commands()[0].frame[2]) << "TNS of the frame built before the restart";
  const LogLine restart = AttemptingRestart();
  const LogLine restarted{kLogError, "rukKTX: Card Restarted !"};
  EXPECT_EQ(std::vector<LogLine>({restart, restarted}), Lines());
  EXPECT_NE(kNoCardHandle, bench.context().cardDriverHandle);
}

TEST_P(RestartTest, PermissionLateButWithinTheTimeoutNeedsNoRestart) {
  ASSERT_TRUE(network.SetKnob("permission-withheld-ms=2500"));
  ASSERT_EQ(kOk, ReadN7_10());
  EXPECT_TRUE(Lines().empty());
}

TEST_P(RestartTest, FailedReopenEndsTheSendAtOnceWithTheCardClosed) {
  ASSERT_TRUE(network.SetKnob("permission-withheld=1"));
  bench.Knob("self_test_ram=fail:3");
  const uint32_t start = testplatform::Now();

  EXPECT_EQ(kCardNotOpen, ReadN7_10());

  EXPECT_LT(testplatform::Now() - start, 2u * 3000u);
  const std::vector<LogLine> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(AttemptingRestart(), lines.front());
  EXPECT_EQ((LogLine{kLogError, "rukKTX: Card Restart failed !"}), lines.back());
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(nullptr, bench.context().cardMemory);
}

std::string VariantName(const ::testing::TestParamInfo<sim::Variant>& info) {
  switch (info.param) {
    case sim::Variant::kKt:
      return "Kt";
    case sim::Variant::kKtxDhPlus:
      return "KtxDhPlus";
    case sim::Variant::kKtxDh485:
      return "KtxDh485";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Variants, RestartTest,
                         ::testing::Values(sim::Variant::kKt, sim::Variant::kKtxDhPlus,
                                           sim::Variant::kKtxDh485),
                         VariantName);

}  // namespace
