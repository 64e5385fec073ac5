// A whole card open per variant, on the virtual clock against the card model.
#include <gtest/gtest.h>

#include "card.h"
#include "card_memory.h"
#include "context.h"
#include "result.h"
#include "sim_bench.h"
#include "test_platform.h"

namespace {

class OpenSequence : public ::testing::TestWithParam<sim::Variant> {};

TEST_P(OpenSequence, BringsTheCardUpAndStartsItsProtocol) {
  SimBench bench(GetParam());
  ASSERT_EQ(0, bench.StartInstance());
  EXPECT_TRUE(bench.log().Contains("RukKTX: Interface Card Open Successful !"));
  EXPECT_NE(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(bench.window(), bench.context().cardMemory);
  EXPECT_TRUE(bench.card().protocolRunning());
  EXPECT_EQ(GetParam(), bench.card().runningVariant());
  EXPECT_EQ(bench.config().ownNode, bench.card().ownNode());
}

INSTANTIATE_TEST_SUITE_P(Variants, OpenSequence,
                         ::testing::Values(sim::Variant::kKt, sim::Variant::kKtxDhPlus, sim::Variant::kKtxDh485));

}  // namespace
