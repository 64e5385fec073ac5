// The card memory and I/O port driver: open, map, unmap, close and the stop sequence.
#include <gtest/gtest.h>

#include "card/card.h"
#include "card_step.h"
#include "common/result.h"
#include "test_platform.h"
#include "write_sequence.h"

namespace {

// Exercises opening the card driver, mapping the card's memory window, stopping the card and
// closing it, judged by return codes, the context's cardMemory and cardDriverHandle, request
// counters and recorded memory accesses. CardStep supplies a context whose window is already
// mapped but whose driver handle is not open, so a test that wants a real map request first sets
// cardMemory to null and then opens the driver before mapping. Recording starts just before the
// step under test, which keeps earlier accesses out of the comparison.
TEST(CardDriver, MapRequestAsksForTheVariantsPhysicalWindow) {
  struct Case {
    sim::Variant variant;
    uint16_t segment;
    // Sixteen times the segment, plus the KT offset where it applies: 0xCC00 gives 0xCC000, or
    // 0xCF000 on the KT card. 0xD8FF gives 0xD8FF0 + 0x3000 = 0xDBFF0, so the low segment digits
    // must survive the calculation.
    uint32_t physical;
  };
  // The KT card's window sits 0x3000 above the segment's own address.
  for (Case c : {Case{sim::Variant::kKt, 0xCC00, 0xCF000}, Case{sim::Variant::kKtxDhPlus, 0xCC00, 0xCC000},
                 Case{sim::Variant::kKtxDh485, 0xCC00, 0xCC000}, Case{sim::Variant::kKt, 0xD8FF, 0xDBFF0}}) {
    CardStep step(c.variant);
    InstanceContext& ctx = step.ctx();
    // CardStep presets the window, and mapping with a window present sends no request. Without
    // this line LastMapRequest would have nothing from this case to show.
    ctx.cardMemory = nullptr;
    ctx.dualPortSegment = c.segment;
    ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, ctx));
    ASSERT_EQ(kOk, card::MapCardMemory(step.variant, ctx));
    testplatform::MapRequestCopy r = testplatform::LastMapRequest();
    EXPECT_EQ(1u, r.busInterfaceType);
    EXPECT_EQ(0u, r.busNumber);
    EXPECT_EQ(c.physical, r.physicalAddressLow) << "segment " << std::hex << c.segment;
    EXPECT_EQ(0u, r.physicalAddressHigh);
    EXPECT_EQ(0u, r.addressSpace);
    // The window spans offsets 0x000 to 0xFFF, which takes in the control bytes at 0x802 and 0x803
    // above the RAM area.
    EXPECT_EQ(4096u, r.length);
    EXPECT_EQ(testplatform::MappedWindow(), ctx.cardMemory);
    card::CloseCard(step.variant, ctx);
  }
}

// The window comes from CardStep, not from a map request. MapCardMemory must report success and
// leave that pointer in use.
TEST(CardDriver, MapWithAWindowAlreadyMappedSendsNothing) {
  CardStep step(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
  EXPECT_EQ(kOk, card::MapCardMemory(step.variant, step.ctx()));
  EXPECT_EQ(0, testplatform::MapRequests());
}

TEST(CardDriver, FailuresOfTheDeviceGiveTheirCodesAndMessages) {
  {
    CardStep step(sim::Variant::kKt);
    step.bench.Knob("no_device=1");
    EXPECT_EQ(kDeviceOpenFailed, card::OpenCardDriver(step.variant, step.ctx()));
    EXPECT_EQ(kNoCardHandle, step.ctx().cardDriverHandle);
    EXPECT_TRUE(step.bench.log().Contains("rukKTX:  Open of Card Memory and I/O Port driver failed !"));
  }
  {
    CardStep step(sim::Variant::kKt);
    // With the preset window still in place the map would succeed without a request, and the
    // map_fails fault would not be reached.
    step.ctx().cardMemory = nullptr;
    step.bench.Knob("map_fails=1");
    ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
    EXPECT_EQ(kMapFailed, card::MapCardMemory(step.variant, step.ctx()));
    // After a failed map the pointer must stay null, because later steps take a non-null
    // cardMemory for a usable window.
    EXPECT_EQ(nullptr, step.ctx().cardMemory);
    EXPECT_TRUE(step.bench.log().Contains("rukKTX:  IOCtl Failure with Card Memory I/O Port Driver"));
  }
}

TEST(CardDriver, OpeningAnOpenDriverClosesTheCardFirst) {
  CardStep step(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
  testplatform::StartRecording();
  // The second open finds a valid handle, logs it, runs the close and then opens again. That
  // accounts for two opens and one close in the counters.
  ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
  testplatform::StopRecording();
  EXPECT_TRUE(step.bench.log().Contains("rukKTX:  Open of Card Memory and I/O Port when not initialized !"));
  EXPECT_EQ(1, testplatform::CloseDevices());
  EXPECT_EQ(2, testplatform::OpenDevices());
  EXPECT_EQ(nullptr, step.ctx().cardMemory);  // the close unmapped the window
  EXPECT_EQ("", MatchWrites(testplatform::RecordedWrites(),
                            {W(0x004, 0xFF), W(0x014, 0), W(0x015, 0xFF), W(0x803, 1)}));
}

TEST(CardDriver, StopSequenceLeavesAnAcknowledgedStopAlone) {
  CardStep step(sim::Variant::kKt);
  // 0xFF at 0x015 is the acknowledgement of a stop. StopCard reads it and skips its own write
  // there, so three writes remain where an unacknowledged card gets four.
  step.bench.window()[0x015] = 0xFF;
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::StopCard(step.variant, step.ctx()));
  EXPECT_EQ("", MatchWrites(testplatform::RecordedWrites(), {W(0x004, 0xFF), W(0x014, 0), W(0x803, 1)}));
}

TEST(CardDriver, StopWithoutWindowWritesNothingAndCloseStillClosesTheDevice) {
  CardStep step(sim::Variant::kKtxDh485);
  step.ctx().cardMemory = nullptr;
  ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
  testplatform::StartRecording();
  // StopCard reports the absent window as kMapFailed, but CloseCard does not pass that on: it
  // returns kOk and still releases the device. No unmap is sent, since there is nothing to unmap.
  EXPECT_EQ(kMapFailed, card::StopCard(step.variant, step.ctx()));
  EXPECT_EQ(kOk, card::CloseCard(step.variant, step.ctx()));
  EXPECT_TRUE(testplatform::Recorded().empty());
  EXPECT_EQ(kNoCardHandle, step.ctx().cardDriverHandle);
  EXPECT_FALSE(testplatform::DeviceOpen());
  EXPECT_EQ(0, testplatform::UnmapRequests());
}

// Neither a handle nor a window exists here, so closing twice, or closing after a failed open, is
// harmless to the counters and the card.
TEST(CardDriver, CloseOnAClosedCardDoesNothing) {
  CardStep step(sim::Variant::kKt);
  step.ctx().cardMemory = nullptr;
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::CloseCard(step.variant, step.ctx()));
  EXPECT_TRUE(testplatform::Recorded().empty());
  EXPECT_EQ(0, testplatform::CloseDevices());
  EXPECT_EQ(0, testplatform::UnmapRequests());
}

TEST(CardDriver, CloseStopsUnmapsAndClosesInThatOrder) {
  CardStep step(sim::Variant::kKtxDhPlus);
  step.ctx().cardMemory = nullptr;
  ASSERT_EQ(kOk, card::OpenCardDriver(step.variant, step.ctx()));
  ASSERT_EQ(kOk, card::MapCardMemory(step.variant, step.ctx()));
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::CloseCard(step.variant, step.ctx()));
  // The stop sequence writes through the mapped window, so it has to run before the unmap clears
  // cardMemory. The byte at 0x015 reads 0 here, hence the forced acknowledgement.
  EXPECT_EQ("", MatchWrites(testplatform::RecordedWrites(),
                            {W(0x004, 0xFF), W(0x014, 0), W(0x015, 0xFF), W(0x803, 1)}));
  EXPECT_EQ(1, testplatform::UnmapRequests());
  EXPECT_EQ(1, testplatform::CloseDevices());
  EXPECT_EQ(nullptr, step.ctx().cardMemory);
  EXPECT_EQ(kNoCardHandle, step.ctx().cardDriverHandle);
}

}  // namespace
