// The simulated link's clock: when a reply lands in the receive mailbox at each rate (pinned on
// the virtual clock against the wire-time arithmetic written out here, not taken from the
// model), when the driver takes it, and the card's own link-layer answers.
#include "link_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "card/memory.h"
#include "common/result.h"
#include "messaging/messaging.h"
#include "network.h"
#include "station.h"
#include "window_bench.h"

namespace {

using sim::LinkTiming;
using sim::Variant;

// --- the arithmetic, case by case ------------------------------------------------------------

struct RateCase {
  const char* name;
  Variant variant;
  uint8_t baudCode;
  const char* rateText;
  double byteUs;       // one byte (DH+) or character (DH-485) on the wire
  size_t framing;      // link framing bytes around a frame
  double tokenHoldUs;  // 86.4 bit times
};

const RateCase kRates[] = {
    {"Kt", Variant::kKt, 0xFE, "57.6 kbit/s", 8e6 / 57600, 25, 1500},  // a KT card runs at 57.6 only
    {"DhPlus57k6", Variant::kKtxDhPlus, 0xFC, "57.6 kbit/s", 8e6 / 57600, 25, 1500},
    {"DhPlus115k2", Variant::kKtxDhPlus, 0xFD, "115.2 kbit/s", 8e6 / 115200, 25, 750},
    {"DhPlus230k4", Variant::kKtxDhPlus, 0xFE, "230.4 kbit/s", 8e6 / 230400, 25, 375},
    {"DhPlusUnknownCode", Variant::kKtxDhPlus, 0x00, "57.6 kbit/s", 8e6 / 57600, 25, 1500},
    {"Dh485At19200", Variant::kKtxDh485, 6, "19200 bit/s", 11e6 / 19200, 9, 4500},
    {"Dh485At9600", Variant::kKtxDh485, 5, "9600 bit/s", 11e6 / 9600, 9, 9000},
    {"Dh485At300", Variant::kKtxDh485, 0, "300 bit/s", 11e6 / 300, 9, 288000},
    {"Dh485DefaultCode", Variant::kKtxDh485, 255, "19200 bit/s", 11e6 / 19200, 9, 4500},
};

class LinkRates : public testing::TestWithParam<RateCase> {};

TEST_P(LinkRates, WireTimeIsBytesOnTheWireTimesTheByteTimeAndTheTokenHoldScalesWithTheRate) {
  const RateCase& c = GetParam();
  const LinkTiming link = LinkTiming::For(c.variant, c.baudCode);
  EXPECT_EQ(c.rateText, link.RateText());
  for (size_t frame : {4u, 14u, 204u}) {
    const double wire = static_cast<double>(frame + c.framing) * c.byteUs;
    EXPECT_NEAR(static_cast<double>(link.Wire(frame)), wire, 1.0) << frame << " bytes";
  }
  EXPECT_NEAR(static_cast<double>(link.TokenHold()), c.tokenHoldUs, 1.0);
  EXPECT_NEAR(static_cast<double>(link.Rotation(3)), 3 * c.tokenHoldUs, 3.0);
}

INSTANTIATE_TEST_SUITE_P(EachRate, LinkRates, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<RateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LinkRates, AHundredWordPlc5ReplyIs229BytesOnTheWire) {
  const LinkTiming link = LinkTiming::For(Variant::kKtxDhPlus, 0xFC);
  EXPECT_EQ(229u, link.WireBytes(204));
  EXPECT_NEAR(31.8, static_cast<double>(link.Wire(204)) / 1000.0, 0.05);
  const LinkTiming instant = LinkTiming::Instant();
  EXPECT_EQ("instant", instant.RateText());
  EXPECT_EQ(0u, instant.ReplyDue(13, 204, 2, 5));
  EXPECT_EQ(0u, instant.NoAcknowledgeDue(13, 5));
}

// --- delivery pinned, the card stepped every millisecond --------------------------------------

constexpr uint8_t kStationNode = 5;
constexpr int kActiveNodes = 2;  // the card and the one station
constexpr double kTurnaroundMs = 2;

// The 100-word reads as the driver frames them: PLC-5 word range read of N7:0 (200 bytes),
// SLC 500 typed read of N7:0 (200 bytes).
const std::vector<uint8_t> kPlc5HundredWords = {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                                100,  0x00, 0x06, 7,    0,    200};
const std::vector<uint8_t> kSlcHundredWords = {0x0F, 0x00, 0x01, 0x00, 0xA2, 200, 7, 0x89, 0, 0};
constexpr size_t kHundredWordReply = 4 + 200;

class SteppedLink {
 public:
  SteppedLink(sim::Family family, uint8_t baudCode) : bench_(kCardKtxDhPlus) {
    sim::Station& station = bench_.network().AddStation(kStationNode, family);
    station.AddFile("N", 7, 120);
    for (uint16_t e = 0; e < 120; ++e) station.SetWord(7, e, e);
    bench_.network().Started(Variant::kKtxDhPlus, 8, baudCode, bench_.window(), 0);
    bench_.network().Step(0, 0);  // grants
  }

  // Puts the frame in the transmit mailbox at time 0, then steps the card every millisecond;
  // returns the first step at which the receive mailbox holds a message (-1: none in 2 s).
  int LandingMs(const std::vector<uint8_t>& frame) {
    const int64_t us = LandingUs(frame, 1000);
    return us < 0 ? -1 : static_cast<int>(us / 1000);
  }

  // As LandingMs, the card stepped every stepUs microseconds (as the real-time stepper does
  // with a finer step); the landing in microseconds.
  int64_t LandingUs(const std::vector<uint8_t>& frame, uint32_t stepUs) {
    uint8_t* w = bench_.window();
    w[card::kTxLength] = static_cast<uint8_t>(frame.size() + card::kTxHeaderSize);
    w[card::kTxLength + 1] = 0;
    const uint8_t header[card::kTxHeaderSize] = {0, 0, kStationNode, 5, 0, 0};
    for (size_t i = 0; i < card::kTxHeaderSize; ++i) w[card::kTxHeader + i] = header[i];
    for (size_t i = 0; i < frame.size(); ++i) w[card::kTxFrame + i] = frame[i];
    w[card::kTxFlagB] = 0;
    w[card::kTxFlagA] = 0;
    for (uint32_t us = 0; us <= 2'000'000; us += stepUs) {
      bench_.network().Step(us / 1000, us % 1000);
      if (!bench_.ReceiveFree()) return us;
    }
    return -1;
  }
  WindowBench& bench() { return bench_; }

 private:
  WindowBench bench_;
};

// Two token rotations, the command and the reply on the wire, and the station's turnaround.
double FormulaMs(size_t commandBytes, size_t replyBytes, double bitsPerSecond) {
  const double byteMs = 8e3 / bitsPerSecond;
  const double holdMs = 86.4e3 / bitsPerSecond;
  return 2 * kActiveNodes * holdMs + static_cast<double>(commandBytes + 25) * byteMs + kTurnaroundMs +
         static_cast<double>(replyBytes + 25) * byteMs;
}

struct LandingCase {
  const char* name;
  sim::Family family;
  const std::vector<uint8_t>* frame;
};

const LandingCase kLandings[] = {
    {"Plc5", sim::Family::kPlc5, &kPlc5HundredWords},
    {"Slc500", sim::Family::kSlc500, &kSlcHundredWords},
};

class Landing : public testing::TestWithParam<LandingCase> {};

TEST_P(Landing, AHundredWordReadLandsWhenTheWireSaysAndAbout4TimesSoonerAt230k4) {
  const LandingCase& c = GetParam();
  const double at57k6 = FormulaMs(c.frame->size(), kHundredWordReply, 57600);
  const double at230k4 = FormulaMs(c.frame->size(), kHundredWordReply, 230400);
  SteppedLink slow(c.family, 0xFC), fast(c.family, 0xFE);
  const int landedSlow = slow.LandingMs(*c.frame);
  const int landedFast = fast.LandingMs(*c.frame);
  // The first millisecond step at or after the formula's time (rounding of each term to a
  // microsecond may push it one step on).
  EXPECT_GE(landedSlow, static_cast<int>(std::ceil(at57k6)));
  EXPECT_LE(landedSlow, static_cast<int>(std::ceil(at57k6)) + 1);
  EXPECT_GE(landedFast, static_cast<int>(std::ceil(at230k4)));
  EXPECT_LE(landedFast, static_cast<int>(std::ceil(at230k4)) + 1);
  EXPECT_GT(at57k6, 40.0) << "the 204-byte reply alone takes 31.8 ms at 57.6 kbit/s";
  // Everything but the station's own turnaround scales with the rate.
  const double ratio = (landedSlow - kTurnaroundMs) / (landedFast - kTurnaroundMs);
  EXPECT_GT(ratio, 3.6);
  EXPECT_LT(ratio, 4.4);
  EXPECT_EQ(static_cast<uint32_t>(landedSlow), slow.bench().network().lastDeliveryMs());
}

TEST_P(Landing, ACardSteppedFinerThanAMillisecondLandsTheReplyWithinAStepOfItsTime) {
  const LandingCase& c = GetParam();
  for (uint8_t baud : {uint8_t{0xFC}, uint8_t{0xFE}}) {
    const double formulaUs = 1000 * FormulaMs(c.frame->size(), kHundredWordReply, baud == 0xFC ? 57600 : 230400);
    SteppedLink fine(c.family, baud), coarse(c.family, baud);
    const int64_t landed = fine.LandingUs(*c.frame, 100);
    // Each term is rounded to a microsecond; the step adds at most 100 us on top.
    EXPECT_GE(static_cast<double>(landed), formulaUs - 5) << int(baud);
    EXPECT_LE(static_cast<double>(landed), formulaUs + 100 + 5) << int(baud);
    EXPECT_LE(landed, coarse.LandingUs(*c.frame, 1000)) << int(baud);
  }
}

TEST_P(Landing, AStationsTurnaroundFromThePlantDelaysItsReplyByThatMuch) {
  const LandingCase& c = GetParam();
  SteppedLink usual(c.family, 0xFD), slow(c.family, 0xFD);
  slow.bench().network().StationAt(kStationNode)->SetTurnaroundMs(40);
  const int landedUsual = usual.LandingMs(*c.frame);
  const int landedSlow = slow.LandingMs(*c.frame);
  EXPECT_NEAR(landedSlow - landedUsual, 40 - kTurnaroundMs, 1.0);
}

TEST_P(Landing, AnInstantLinkHandsTheReplyOverAtTheStepThatTakesTheCommand) {
  const LandingCase& c = GetParam();
  SteppedLink link(c.family, 0xFC);
  link.bench().network().SetLinkInstant(true);
  link.bench().network().Started(Variant::kKtxDhPlus, 8, 0xFC, link.bench().window(), 0);
  link.bench().network().Step(0, 0);
  EXPECT_EQ(0, link.LandingMs(*c.frame));
}

INSTANTIATE_TEST_SUITE_P(HundredWords, Landing, testing::ValuesIn(kLandings),
                         [](const testing::TestParamInfo<LandingCase>& info) {
                           return std::string(info.param.name);
                         });

// --- the driver's side: it takes the reply at its next 10 ms look ------------------------------

TEST(LinkTiming, TheDriverTakesTheReplyAtItsNextLookAfterItLands) {
  for (uint8_t baud : {uint8_t{0xFC}, uint8_t{0xFE}}) {
    WindowBench bench(kCardKtxDhPlus);
    sim::Station& station = bench.network().AddStation(kStationNode, sim::Family::kPlc5);
    station.AddFile("N", 7, 120);
    station.SetWord(7, 99, 0x4242);
    bench.network().Started(Variant::kKtxDhPlus, 8, baud, bench.window(), 0);
    bench.Request(kRequestBlockRead, kStationNode, 7, 7, 0, 0, 100);
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
    EXPECT_EQ(0x4242, DataWord(bench.ctx(), 99));
    const uint32_t landed = bench.network().lastDeliveryMs();
    const auto& command = bench.network().commands()[0];
    const double due =
        command.time + FormulaMs(command.frame.size(), kHundredWordReply, baud == 0xFC ? 57600 : 230400);
    // The card looks at its mailboxes at each driver sleep (every 10 ms here): the reply lands
    // at the first look at or after its time, and the driver has it when that sleep ends.
    EXPECT_GE(landed + 1.0, due) << int(baud);
    EXPECT_LT(landed, due + 10.0 + 1.0) << int(baud);
    EXPECT_EQ(landed + 10, testplatform::Now()) << int(baud);
  }
}

// --- link-layer answers: the card's own reply, local STS ---------------------------------------

TEST(LinkLayer, NoStationAcknowledgesSoTheCardAnswersLocalSts02AfterItsRetries) {
  for (bool offline : {false, true}) {
    WindowBench bench(kCardKtxDhPlus);
    sim::Station& station = bench.network().AddStation(kStationNode, sim::Family::kPlc5);
    station.AddFile("N", 7, 10);
    bench.network().AddStation(6, sim::Family::kPlc5);  // a third active node
    bench.network().Started(Variant::kKtxDhPlus, 8, 0xFC, bench.window(), 0);
    if (offline)
      station.SetOnline(false);
    else
      bench.network().RemoveStation(kStationNode);
    bench.ctx().tries = 1;
    bench.Request(kRequestSingleRead, kStationNode, 7, 7, 3);
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
    EXPECT_EQ(0x02, bench.ctx().replySts);
    // Three attempts, each a token rotation of the two active nodes (the card and node 6), the
    // command on the wire and 10 ms listening for the acknowledgement.
    const auto& command = bench.network().commands()[0];
    const double byteMs = 8e3 / 57600;
    const double expected =
        command.time + 3 * (2 * 1.5 + static_cast<double>(command.frame.size() + 25) * byteMs + 10.0);
    const uint32_t landed = bench.network().lastDeliveryMs();
    EXPECT_GE(landed + 1.0, expected) << (offline ? "offline" : "absent");
    EXPECT_LT(landed, expected + 11.0) << (offline ? "offline" : "absent");
    EXPECT_EQ(landed + 10 + 100, testplatform::Now())
        << "taken at the next look, then the pause after a refusal";
  }
}

TEST(LinkLayer, APortDisconnectedAnswersAtOnceAndADuplicateNodeAfterARotation) {
  struct Case {
    const char* knob;
    uint8_t sts;
  };
  for (const Case& c : {Case{"link-disconnected=1", 0x04}, Case{"link-duplicate-node=1", 0x06}}) {
    SteppedLink link(sim::Family::kPlc5, 0xFC);
    ASSERT_TRUE(link.bench().network().SetKnob(c.knob));
    const int landed = link.LandingMs(kPlc5HundredWords);
    const uint8_t* message = link.bench().window() + card::kRxMessage;
    EXPECT_EQ(0x4F, message[2]) << c.knob;  // behind the DH+ link header: the reply's CMD
    EXPECT_EQ(c.sts, message[3]) << c.knob;
    EXPECT_EQ(0x01, message[4]) << "the command's TNS: " << c.knob;
    EXPECT_EQ(c.sts == 0x04 ? 0 : 3, landed) << "one rotation of two nodes at 57.6 kbit/s: " << c.knob;
    EXPECT_EQ(0, link.bench().network().StationAt(kStationNode)->Word(7, 0)) << c.knob;
  }
}

// --- bounded history and the trace ----------------------------------------------------------------

TEST(NetworkHistory, KeepsTheLastCommandsOnlyAndCountsThemAll) {
  WindowBench bench(kCardKtxDhPlus);
  bench.network().SetLinkInstant(true);
  bench.network().Started(Variant::kKtxDhPlus, 8, 0xFC, bench.window(), 0);
  bench.network().AddStation(kStationNode, sim::Family::kPlc5).AddFile("N", 7, 10);
  const size_t runs = sim::Network::kCommandHistory + 44;
  for (size_t i = 0; i < runs; ++i) {
    bench.Request(kRequestSingleRead, kStationNode, 7, 7, static_cast<uint16_t>(i % 10));
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  }
  const auto& commands = bench.network().commands();
  EXPECT_EQ(sim::Network::kCommandHistory, commands.size());
  EXPECT_EQ(runs, commands.total());
  // Oldest first: TNS 45 (the first 44 forgotten) up to the last one sent.
  EXPECT_EQ(45, commands[0].frame[2]);
  EXPECT_EQ(static_cast<uint8_t>(runs), commands.back().frame[2]);
  size_t seen = 0;
  for (const auto& command : commands) seen += command.node == kStationNode;
  EXPECT_EQ(commands.size(), seen);
}

TEST(NetworkTrace, NodesAsTheLinkWritesThemAndEachFrameDecodedBesideItsHex) {
  struct Case {
    int32_t cardType;
    Variant variant;
    uint8_t node;
    const char* nodeText;
    const char* rate;
  };
  for (const Case& c : {Case{kCardKtxDhPlus, Variant::kKtxDhPlus, 10, "node 12", "57.6 kbit/s"},
                        Case{kCardKtxDh485, Variant::kKtxDh485, 10, "node 10", "19200 bit/s"}}) {
    WindowBench bench(c.cardType);
    std::vector<std::string> lines;
    bench.network().SetTrace([&](const std::string& line) { lines.push_back(line); });
    bench.network().AddStation(c.node, sim::Family::kSlc500).AddFile("N", 7, 10);
    bench.network().Started(c.variant, 1, c.variant == Variant::kKtxDh485 ? 6 : 0xFC, bench.window(), 0);
    bench.ctx().plcType[c.node] = kPlcSlc500;
    bench.Request(kRequestSingleRead, c.node, 7, 7, 3);
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find(c.rate), std::string::npos) << all;
    EXPECT_NE(
        all.find("command to " + std::string(c.nodeText) + ": CMD 0x0F typed read, TNS 0x0001, file N7"),
        std::string::npos)
        << all;
    EXPECT_NE(all.find("element 3"), std::string::npos) << all;
    EXPECT_NE(all.find("from " + std::string(c.nodeText)), std::string::npos) << all;
    EXPECT_NE(all.find("STS 0x00 (success), 2 data bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("[0F 00 01 00 A2"), std::string::npos) << "the hex beside it:\n" << all;
  }
}

}  // namespace
