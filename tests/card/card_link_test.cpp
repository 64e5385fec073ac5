// The started card hands its mailboxes to the network behind it, and takes them back when held.
#include "card_link.h"

#include <gtest/gtest.h>

#include "sim_bench.h"
#include "test_platform.h"

namespace {

class RecordingLink : public sim::CardLink {
 public:
  void Started(sim::Variant v, uint8_t node, uint8_t, uint8_t* w, uint32_t now) override {
    ++started;
    variant = v;
    ownNode = node;
    window = w;
    startedAt = now;
  }
  void Stopped() override { ++stopped; }
  void Step(uint32_t now, uint32_t) override {
    ++steps;
    lastStep = now;
  }
  int started = 0, stopped = 0, steps = 0;
  sim::Variant variant = sim::Variant::kKt;
  uint8_t ownNode = 0;
  uint8_t* window = nullptr;
  uint32_t startedAt = 0, lastStep = 0;
};

TEST(CardLink, StartedWithTheVariantAndNodeSteppedWhileRunningStoppedWhenHeld) {
  for (sim::Variant v : {sim::Variant::kKt, sim::Variant::kKtxDhPlus, sim::Variant::kKtxDh485}) {
    RecordingLink link;
    SimBench bench(v, &link);
    ASSERT_EQ(0, bench.StartInstance());
    EXPECT_EQ(1, link.started);
    EXPECT_EQ(v, link.variant);
    EXPECT_EQ(bench.config().ownNode, link.ownNode);
    EXPECT_EQ(bench.window(), link.window);
    EXPECT_GT(link.steps, 0) << "stepped during the final wait";
    EXPECT_EQ(0, link.stopped);
    // Without a network of its own the card would have offered the transmit mailbox; with a
    // link the network decides.
    EXPECT_EQ(0, bench.window()[0x080]);

    int steps = link.steps;
    bench.Advance(50);
    EXPECT_GT(link.steps, steps);
    EXPECT_EQ(testplatform::Now(), link.lastStep);

    EXPECT_EQ(0, bench.Disconnect());
    bench.Step();
    EXPECT_EQ(1, link.stopped);
    steps = link.steps;
    bench.Advance(50);
    EXPECT_EQ(steps, link.steps) << "a held card's mailboxes are dead";
  }
}

TEST(CardLink, WithoutALinkTheStartedCardOffersTheTransmitMailboxAndStaysSilent) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance());
  uint8_t* w = bench.window();
  EXPECT_EQ(1, w[0x080]);
  EXPECT_EQ(1, w[0x081]);
  // A frame handed over goes nowhere: the mailbox is offered again, and nothing arrives.
  w[0x081] = 0;
  w[0x080] = 0;
  bench.Advance(100);
  EXPECT_EQ(1, w[0x080]);
  EXPECT_EQ(1, w[0x081]);
  EXPECT_EQ(0, w[0x480]);
  EXPECT_EQ(0, w[0x481]);
}

}  // namespace
