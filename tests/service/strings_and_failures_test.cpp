// End to end through RukMain: strings a PLC keeps in integer files reaching their gates after a
// block read, the single retry of a write after a time-out, and every way a request fails
// (station absent, missing file, element beyond the file, program mode, card closed, card
// types that cannot carry a request), each with its handler result and log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "addressing/string_definition.h"
#include "plant_bench.h"
#include "qorpro.h"
#include "test_platform.h"

namespace servicetest {
namespace {

// Runs whole requests against simulated stations and compares what comes back: the handler's
// result, the value area, the station's words, the commands on the network and the log lines. A
// test starts a Plant, puts words into a station, turns a gate address into a definition with
// Parse and sends it with Request, ReadGate or WriteGate. Faults come from Plant::Knob or from
// changes to the station, card, gate or context. The log is cleared between steps because it is
// usually compared as a complete list. This fixture repeats its tests for three card variants; the
// other suites choose their own.
class Service : public ::testing::TestWithParam<sim::Variant> {};

std::string GateString(int32_t gateId) {
  char text[128];
  if (!QorproGateString(gateId, text, sizeof text)) return "<none>";
  return text;
}

// Two characters share a word, so the eight of "PUMP2 ON" put at element 4 fill elements 4 to 7.
// Elements after the last word keep what they held.
void PutFileString(sim::Station& s, uint16_t file, uint16_t element, const std::string& text, bool swapped) {
  auto words = FileStringWords(text, swapped);
  for (size_t i = 0; i < words.size(); ++i) s.SetWord(file, static_cast<uint16_t>(element + i), words[i]);
}

TEST_P(Service, ABlockReadOfAnIntegerFileHandsEachStringInsideItToItsGate) {
  Plant plant(GetParam());
  plant.Start();
  sim::Station& s = plant.station(2);
  PutFileString(s, 7, 4, "PUMP2 ON", false);   // words 4..7
  PutFileString(s, 7, 14, "VALVE 3!", false);  // words 14..17
  PutFileString(s, 7, 0, "EARLY", false);
  PutFileString(s, 11, 4, "OTHER FL", false);
  PutFileString(plant.station(3), 7, 4, "OTHERNOD", false);
  plant.Parse("02$X7:4,8", kGateString, 101);
  // The pairs PU, MP, "2 " and ON turn into UP, PM, " 2" and NO, which is the "UPPM 2NO" expected
  // from gate 102 below.
  plant.Parse("02$Y7:4,8", kGateString, 102);   // the same words, the other character order
  plant.Parse("02$X7:0,8", kGateString, 103);   // starts before the block
  plant.Parse("03$X7:4,8", kGateString, 104);   // another node
  plant.Parse("02$X11:4,8", kGateString, 105);  // another file
  plant.Parse("02$X7:14,8", kGateString, 106);  // 14 + 8 - 1 = 21, the block's last element
  plant.Parse("02$X7:16,8", kGateString, 107);  // 16 + 8 - 1 = 23: beyond it, though its words are inside
  // The block starts at element 2 and is read with a count of 20, so it covers elements 2 to 21.
  // The definitions above sit around those two limits; the check on the upper one counts a
  // string's length in characters, as if each took a whole element.
  GateDefinition block = plant.Parse("02N007002", kWordGate);

  ValueArea area;
  ASSERT_EQ(plant.Request(kFnReadBlock, "02N007002", block, 20, area), 0);
  EXPECT_EQ(GateString(101), "PUMP2 ON");
  EXPECT_EQ(GateString(102), "UPPM 2NO");
  EXPECT_EQ(GateString(106), "VALVE 3!");
  for (int32_t skipped : {103, 104, 105, 107}) EXPECT_EQ(GateString(skipped), "<none>") << skipped;
  // gtest evaluates the streamed text only when the check fails, so lines()[0] is not reached on
  // an empty list.
  EXPECT_TRUE(plant.log().lines().empty()) << plant.log().lines()[0];

  // A single word of the file is no block: nothing is handed on.
  QorproReset();
  // Gate 101 already got its string from the first block, so without the reset this part could not
  // tell "not handed on" from "left over". The read starts on the string's own first word, which
  // leaves the count of 1 to rule it out.
  ValueArea one;
  ASSERT_EQ(plant.Request(kFnReadBlock, "02N007004", plant.Parse("02N007004", kWordGate), 1, one), 0);
  EXPECT_EQ(GateString(101), "<none>");
}

// Ninety-eight characters fill 49 words, and by the character count the definition ends at 0 + 98
// - 1 = 97, inside the block of elements 0 to 99. The string is therefore due for delivery, and
// the string buffer alone limits it to its first 81 characters.
TEST_P(Service, AStringDefinitionLongerThanTheStringBufferIsDeliveredCut) {
  Plant plant(GetParam());
  plant.Start();
  std::string text;
  // The codes run from 33 to 122 and repeat only after 90 characters, so the 81 that are kept all
  // differ and a shifted or swapped one shows up in the comparison.
  for (int i = 0; i < 98; ++i) text += static_cast<char>('!' + i % 90);
  PutFileString(plant.station(2), 7, 0, text, false);
  plant.Parse("02$X7:0,98", kGateString, 201);
  ValueArea area;
  ASSERT_EQ(plant.Request(kFnReadBlock, "02N007000", plant.Parse("02N007000", kWordGate), 100, area), 0);
  EXPECT_EQ(GateString(201), text.substr(0, 81));
  EXPECT_EQ(plant.context().stringDefinitions->gateId, 201) << "the list behind the string buffer is intact";
}

TEST_P(Service, AGStringReplyWithANegativeLengthReadsAsAnEmptyString) {
  Plant plant(GetParam());
  plant.Start();
  plant.station(2).SetString(9, 1, "JUNK");
  // Written after SetString, so the text stays in the element while its length word reads, as a
  // signed 16-bit number, 65532 - 65536 = -4.
  plant.station(2).SetWord(9, 1, 0, 0xFFFC);  // the element's length word
  ValueArea area;
  ASSERT_EQ(plant.ReadGate("02$ST9:1", kGateString, area), 0);
  ExpectArea(area, {0});
}

// Both definitions come from a good parse and differ from it only in the letter, so the refusal
// has to come from the code behind the request and not from the parser. Result 1 with this text is
// what status reporting gives for driver codes 2 to 4.
TEST_P(Service, AGateDefinitionWithAFileLetterNoParseMakesIsRefusedUnsent) {
  Plant plant(GetParam());
  plant.Start();
  GateDefinition gate = plant.Parse("02$N7:5", kWordGate);
  gate.fileLetter = 'Q';
  GateDefinition bit = plant.Parse("02$N7:5/1", kGateBit);
  bit.fileLetter = 'Q';
  struct {
    int32_t function;
    GateDefinition gate;
    const char* operation;
  } cases[] = {{kFnReadGate, gate, "Read Failed"},      {kFnReadGate, bit, "Read Failed"},
               {kFnReadBlock, gate, "Read Failed"},     {kFnWriteGate, gate, "Write Bit Failed"},
               {kFnWriteGate, bit, "Write Bit Failed"}, {kFnWriteBlock, gate, "Write Bit Failed"}};
  for (const auto& c : cases) {
    plant.log().Clear();
    ValueArea area;
    // The log takes its address from this text argument and not from the definition, which is why
    // the bit rows also expect "02$N7:5" without the "/1".
    EXPECT_EQ(plant.Request(c.function, "02$N7:5", c.gate, 1, area), 1);
    ExpectArea(area, {});
    std::vector<LogLine> want = {
        {32, std::string("RukKtx: ") + c.operation + ", Gate Address: 02$N7:5, Parseing Error"}};
    EXPECT_EQ(plant.log().lines(), want);
  }
  EXPECT_EQ(plant.CommandsTo(2), 0);
}

TEST_P(Service, AStringLengthPastTheDataBufferIsRefusedUnsent) {
  Plant plant(GetParam());
  plant.Start();
  GateDefinition gate = plant.Parse("02$X11:0,4", kGateString);
  // The top byte of packedAddress carries the string length, so this swaps the parsed 4 for 250
  // and leaves the lower 24 bits alone. The expected line prints 250, so the byte has to be read
  // as unsigned; signed it would be -6.
  gate.packedAddress = (gate.packedAddress & 0xFFFFFF) | (250 << 24);  // no parse gives more than 99
  ValueArea area;
  // The text is as long as the altered length, so a value that is too short cannot be the reason
  // for the refusal.
  area.PutText(std::string(250, 'W'));
  ValueArea before = area;
  EXPECT_EQ(plant.Request(kFnWriteGate, "02$X11:0,4", gate, 1, area), 1);
  EXPECT_EQ(area.bytes, before.bytes);
  std::vector<LogLine> want = {
      {32, "RukKtx: NFile String Write Failed, Gate Address: 02$X11:0,4, Invalid String Length 250"}};
  EXPECT_EQ(plant.log().lines(), want);
  EXPECT_EQ(plant.CommandsTo(2), 0);
}

// The "Try again" lines are compared character for character, and they differ between variants in
// the case of the prefix and in "failed" against "fail". That is why the texts travel with the
// variant and are not built in the test.
struct RetryCase {
  sim::Variant variant;
  const char* wordRetry;
  const char* bitRetry;
};

class WriteRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(WriteRetry, AWriteWhoseReplyIsLostIsSentOnceMoreAfterTheTimeout) {
  const RetryCase& c = GetParam();
  Plant plant(c.variant);
  plant.Start();
  sim::Station& s = plant.station(2);

  // The station carries the command out and only the reply is lost, so the word would be right
  // after one attempt as well. The command count, not the word, proves the second attempt.
  plant.Knob("reply-dropped=1");
  ValueArea word;
  word.PutWord(0x2468);
  ASSERT_EQ(plant.WriteGate("02$N7:9", kWordGate, word), 0);
  EXPECT_EQ(s.Word(7, 9), 0x2468);
  // An ASSERT, because sent[1] is read below without a further check.
  ASSERT_EQ(plant.CommandsTo(2), 2);
  // The second attempt goes only once the first has timed out.
  const auto& sent = plant.network().commands();
  EXPECT_GT(sent[1].time - sent[0].time, plant.context().timeoutMs);
  EXPECT_EQ(plant.log().lines(), (std::vector<LogLine>{{8, c.wordRetry}}));

  plant.log().Clear();
  plant.Knob("reply-dropped=1");
  ValueArea bit;
  bit.PutWord(1);
  ASSERT_EQ(plant.WriteGate("02$B3:4/6", kGateBit, bit), 0);
  // Bit 6 is 1 << 6 = 0x0040; comparing the whole word also shows that its other bits are clear.
  EXPECT_EQ(s.Word(3, 4), 0x0040);
  EXPECT_EQ(plant.log().lines(), (std::vector<LogLine>{{8, c.bitRetry}}));

  // A second time-out is not tried again: it goes to status reporting.
  plant.log().Clear();
  // The two writes above left two commands each on record; clearing them makes the count below
  // that of this write alone.
  plant.network().ClearCommands();
  plant.Knob("reply-dropped=2");
  ASSERT_EQ(plant.WriteGate("02$N7:9", kWordGate, word), 1);
  EXPECT_EQ(plant.CommandsTo(2), 2);
  std::vector<LogLine> want = {
      {8, c.wordRetry}, {32, "RukKtx: Write Bit Failed, Gate Address: 02$N7:9, Communications Time-out"}};
  EXPECT_EQ(plant.log().lines(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, WriteRetry,
    ::testing::Values(RetryCase{sim::Variant::kKt, "rukKTX:  Write failed Plc 2, Try again",
                                "rukKtx:  Write bit failed Plc 2, Try again"},
                      RetryCase{sim::Variant::kKtxDhPlus, "rukKtx:  Write failed Plc 2, Try again",
                                "rukKtx:  Write bit fail Plc 2, Try again"},
                      RetryCase{sim::Variant::kKtxDh485, "rukKtx:  Write failed Plc 2, Try again",
                                "rukKtx:  Write bit fail Plc 2, Try again"}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      return std::string(VariantName(info.param.variant));
    });

TEST_P(Service, AStringWriteWhoseReplyIsLostIsRetriedWithItsOwnOperation) {
  Plant plant(GetParam());
  plant.Start();
  plant.Knob("reply-dropped=2");
  ValueArea text;
  text.PutText("HELLO");
  EXPECT_EQ(plant.WriteGate("02$ST9:0", kGateString, text), 1);
  // The first write used up both dropped replies, one per attempt, so the count has to be set
  // again for the second.
  plant.Knob("reply-dropped=2");
  EXPECT_EQ(plant.WriteGate("02$X11:0,4", kGateString, text), 1);
  std::vector<std::string> failures;
  // The retry lines at level 8 are worded differently from variant to variant, so only the level
  // 32 lines are compared as text. The retries are counted instead: two failures and two retries
  // make four lines.
  for (const LogLine& line : plant.log().lines())
    if (line.level == 32) failures.push_back(line.text);
  std::vector<std::string> want = {
      "RukKtx: String Write Failed, Gate Address: 02$ST9:0, Communications Time-out",
      "RukKtx: NFile String Write Failed, Gate Address: 02$X11:0,4, Communications Time-out"};
  EXPECT_EQ(failures, want);
  EXPECT_EQ(plant.log().lines().size(), 4u) << "one retry line for each";
}

TEST_P(Service, AReadWhoseReplyIsLostIsTriedAgainWithoutALine) {
  Plant plant(GetParam());
  plant.Start();
  plant.station(2).SetWord(7, 8, 0x3C3C);
  plant.Knob("reply-dropped=2");
  ValueArea area;
  EXPECT_EQ(plant.ReadGate("02$N7:8", kWordGate, area), 0);
  ExpectArea(area, WordAtOffset2(0x3C3C));
  // Two lost replies and the answered one. The bench's default is three tries, so a third lost
  // reply would have ended in a time-out.
  EXPECT_EQ(plant.CommandsTo(2), 3);
  EXPECT_TRUE(plant.StatusLines().empty()) << plant.StatusLines()[0];
}

TEST_P(Service, AReadOfAStationThatNeverRepliesIsTriedTriesTimesThenTimesOut) {
  Plant plant(GetParam());
  plant.Start();
  // The number names the station here, while in "reply-dropped=2" it counts replies: this silence
  // lasts through all three tries.
  plant.Knob("station-silent=2");
  ValueArea area;
  EXPECT_EQ(plant.ReadGate("02$N7:5", kWordGate, area), 1);
  ExpectArea(area, {});
  EXPECT_EQ(plant.CommandsTo(2), 3);
  EXPECT_EQ(
      plant.StatusLines(),
      (std::vector<LogLine>{{32, "RukKtx: Read Failed, Gate Address: 02$N7:5, Communications Time-out"}}));
}

// The card's link layer gets no acknowledgement from a node without a station, or from one
// that is off the link, and answers the PC itself: a refusal per try, in link milliseconds.
TEST_P(Service, AReadOfAnAbsentOrOfflineStationEndsWithTheCardsLocalSts02InWellUnderASecondATry) {
  // Each pass builds its own Plant, so the command count and log of the offline case do not run
  // into those of the removed station. Both cases must look the same to the caller.
  for (bool offline : {false, true}) {
    Plant plant(GetParam());
    plant.Start();
    if (offline)
      plant.station(2).SetOnline(false);
    else
      plant.network().RemoveStation(2);
    ValueArea area;
    const uint32_t before = testplatform::Now();
    EXPECT_EQ(plant.ReadGate("02$N7:5", kWordGate, area), 1);
    const uint32_t took = testplatform::Now() - before;
    ExpectArea(area, {});
    EXPECT_EQ(plant.CommandsTo(2), 3);
    EXPECT_EQ(plant.StatusLines(),
              (std::vector<LogLine>{{32, "RukKtx: Read Failed, Gate Address: 02$N7:5, Local Sts Error: 0x02"},
                                    {8, "rukKtx: \"cannot guarantee delivery: link layer\""},
                                    {8, "rukKtx: (PLC power? check cabling and communications settings)"}}))
        << (offline ? "offline" : "absent");
    // Three tries, each the link layer's three attempts and the driver's 100 ms pause: far
    // below the 3 s a try would wait for a station that never answers.
    EXPECT_LT(took, 3u * 500u) << (offline ? "offline" : "absent");
  }
}

TEST_P(Service, APollCycleOverAnOfflineStationCostsMillisecondsNotTimeouts) {
  // Station 3 is offline in both cycles, and they differ only in whether the second read goes to
  // it, so the difference in time is the cost of that one read. The clock is read after Start,
  // which keeps the card's bring-up out of the figure.
  auto cycle = [&](bool withOffline) {
    Plant plant(GetParam());
    plant.Start();
    plant.station(3).SetOnline(false);
    ValueArea area;
    const uint32_t before = testplatform::Now();
    EXPECT_EQ(plant.ReadGate("02$N7:1", kWordGate, area), 0);
    EXPECT_EQ(plant.ReadGate(withOffline ? "03$N7:1" : "02$N7:2", kWordGate, area), withOffline ? 1 : 0);
    return testplatform::Now() - before;
  };
  const uint32_t without = cycle(false), with = cycle(true);
  // The extra cost is the driver's 100 ms pause after each of its three refused tries and the
  // link layer's attempts (about 60 ms a try at 57.6 kbit/s, 380 ms on DH-485 at 9600 bit/s).
  EXPECT_LT(with, without + 1500u) << without << " ms without, " << with << " ms with the offline station";
  EXPECT_LT(with, 3000u) << "one time-out alone is 3000 ms";
}

struct RefusalCase {
  const char* name;
  int32_t function;  // read or write gate
  const char* address;
  const char* knob;  // network knob, or ""
  std::vector<LogLine> lines;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The station's word is set to 0x1111 and a write carries 0x2222, so a write that got through
// would show in the word. A read starts with an empty area, and anything stored on the way to the
// failure would show in its bytes.
TEST_P(Refusal, IsReportedWithItsLinesAndLeavesTheAreaAndStationAlone) {
  const RefusalCase& c = GetParam();
  for (sim::Variant variant : {sim::Variant::kKt, sim::Variant::kKtxDh485}) {
    SCOPED_TRACE(VariantName(variant));
    Plant plant(variant);
    plant.Start();
    // An empty knob means that the address itself causes the refusal, as in the two read rows, and
    // the network is left as it is.
    if (*c.knob != '\0') plant.Knob(c.knob);
    plant.station(2).SetWord(7, 5, 0x1111);
    ValueArea area;
    if (c.function == kFnWriteGate) area.PutWord(0x2222);
    ValueArea before = area;
    GateDefinition gate = plant.Parse(c.address, kWordGate);
    EXPECT_EQ(plant.Request(c.function, c.address, gate, 1, area), 1);
    EXPECT_EQ(area.bytes, before.bytes);
    EXPECT_EQ(plant.station(2).Word(7, 5), 0x1111);
    EXPECT_EQ(plant.StatusLines(), c.lines);
    EXPECT_EQ(plant.CommandsTo(2), 3) << "a refusing station is asked tries times";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Station, Refusal,
    ::testing::Values(
        RefusalCase{"missing_file",
                    kFnReadGate,
                    "02$N12:0",
                    "",
                    {{32, "RukKtx: Read Failed, Gate Address: 02$N12:0, Extended Status Error: 0x06"},
                     {8, "rukKtx: \"address doesn't point to something usable\""},
                     {8, "rukKtx: ('check that addressed file exists in PLC/SLC)"}}},
        RefusalCase{"element_beyond_the_file",
                    kFnReadGate,
                    "02$N7:200",
                    "",
                    {{32, "RukKtx: Read Failed, Gate Address: 02$N7:200, Extended Status Error: 0x07"},
                     {8, "rukKtx: \"file is wrong size\""},
                     {8,
                      "rukKtx: ('check that the addressed file contains the desired number of elements in "
                      "PLC/SLC)"}}},
        RefusalCase{"program_mode",
                    kFnWriteGate,
                    "02$N7:5",
                    "program-mode=2",
                    {{32, "RukKtx: Write Bit Failed, Gate Address: 02$N7:5, Remote Sts Error: 0x70"},
                     {8, "rukKtx: \"processor is in program mode\""},
                     {8, "rukKtx: (change PLC mode)"}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Goes through the cycle twice, once with a read and once with a write. The request that meets the
// closed card is given up with result 2 while status reporting reopens the card; only a new
// request from the caller reaches the station.
TEST_P(Service, ACardFoundClosedIsReopenedAndTheNextRequestGoesThrough) {
  Plant plant(GetParam());
  plant.Start();
  plant.station(2).SetWord(7, 5, 0x0BAD);
  ASSERT_EQ(plant.bench().Disconnect(), 0);
  plant.log().Clear();

  ValueArea area;
  EXPECT_EQ(plant.ReadGate("02$N7:5", kWordGate, area), 2);
  ExpectArea(area, {});
  // The bring-up's own lines come between these two.
  std::vector<LogLine> lines = plant.StatusLines();
  // An ASSERT, since front() and back() on an empty list would be undefined behaviour.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), (LogLine{32, "RukKtx: Read Failed, Interface Card not Open, attempt reopen"}));
  EXPECT_EQ(lines.back(), (LogLine{32, "RukKTX: Interface Card Reopen Successful !"}));
  EXPECT_EQ(plant.CommandsTo(2), 0) << "the request is not repeated after the reopen";

  ASSERT_EQ(plant.bench().Disconnect(), 0);
  plant.log().Clear();
  ValueArea value;
  value.PutWord(0x600D);
  EXPECT_EQ(plant.WriteGate("02$N7:5", kWordGate, value), 2);
  // The old word proves that the write was not sent after the reopen; the same value arrives only
  // when WriteGate is called again below.
  EXPECT_EQ(plant.station(2).Word(7, 5), 0x0BAD);
  EXPECT_EQ(plant.StatusLines().front(),
            (LogLine{32, "RukKtx: Write Bit Failed, Interface Card not Open, attempt reopen"}));

  plant.log().Clear();
  EXPECT_EQ(plant.WriteGate("02$N7:5", kWordGate, value), 0);
  EXPECT_EQ(plant.station(2).Word(7, 5), 0x600D);
  ValueArea again;
  EXPECT_EQ(plant.ReadGate("02$N7:5", kWordGate, again), 0);
  ExpectArea(again, WordAtOffset2(0x600D));
  EXPECT_TRUE(plant.log().lines().empty()) << plant.log().lines()[0];
}

INSTANTIATE_TEST_SUITE_P(Variants, Service,
                         ::testing::Values(sim::Variant::kKt, sim::Variant::kKtxDhPlus,
                                           sim::Variant::kKtxDh485),
                         [](const ::testing::TestParamInfo<sim::Variant>& info) {
                           return std::string(VariantName(info.param));
                         });

// The ASSERT on cardType makes sure that the letter 'S' gave the unsupported type before any row
// runs. The failing operation's name depends on the gate: word and bit writes share one text, ST
// and X strings have their own, and reads have a single text for all.
TEST(UnsupportedCard, EveryRequestGetsTheInvalidCardResultAndNothingIsSent) {
  Plant plant(sim::Variant::kKt, 3, 'S');
  plant.bench().StartInstance();
  ASSERT_EQ(plant.context().cardType, kCardUnsupported);
  plant.log().Clear();
  struct {
    int32_t function;
    const char* address;
    int32_t gateType;
    const char* operation;
  } cases[] = {{kFnReadGate, "02$N7:5", kWordGate, "Read Failed"},
               {kFnReadGate, "02$N7:5/3", kGateBit, "Read Failed"},
               {kFnReadGate, "02$ST9:0", kGateString, "Read Failed"},
               {kFnWriteGate, "02$N7:5", kWordGate, "Write Bit Failed"},
               {kFnWriteGate, "02$N7:5/3", kGateBit, "Write Bit Failed"},
               {kFnWriteGate, "02$ST9:0", kGateString, "String Write Failed"},
               {kFnWriteGate, "02$X11:0,4", kGateString, "NFile String Write Failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    plant.log().Clear();
    ValueArea area;
    // The area is filled for the read rows too, so a read that cleared or overwrote it would be
    // noticed.
    area.PutText("ABCD");
    ValueArea before = area;
    EXPECT_EQ(plant.Request(c.function, c.address, plant.Parse(c.address, c.gateType), 1, area), 2);
    EXPECT_EQ(area.bytes, before.bytes);
    std::vector<LogLine> want = {{32, std::string("RukKtx: ") + c.operation + ", Gate Address: " + c.address +
                                          ", Invalid Interface Card"}};
    EXPECT_EQ(plant.log().lines(), want);
  }
  EXPECT_TRUE(plant.network().commands().empty());
}

TEST(InvalidCardType, EachHandlerLogsItsOwnLineAndNothingRuns) {
  Plant plant(sim::Variant::kKtxDhPlus);
  plant.Start();
  GateDefinition word = plant.Parse("02$N7:5", kWordGate);
  GateDefinition bit = plant.Parse("02$N7:5/3", kGateBit);
  // Changed only after Start and both parses, so the bring-up still sees a valid type and the bad
  // one is met by the handlers alone. Unlike the unsupported type, it gives two lines: first the
  // handler's own, then the one from status reporting.
  plant.context().cardType = 9;  // no card type the configuration file can give
  struct {
    int32_t function;
    GateDefinition gate;
    const char* handlerLine;
    const char* operation;
  } cases[] = {{kFnReadGate, word, "RukKTX: Invalid Interface Card Type !", "Read Failed"},
               {kFnReadGate, bit, "RukKTX: Invalid Interface Card Type !", "Read Failed"},
               {kFnWriteGate, bit, "rukKtx:  Invalid Interface Card Type", "Write Bit Failed"},
               {kFnWriteGate, word, "rukKtx: Invalid Interface Card Type", "Write Bit Failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handlerLine);
    plant.log().Clear();
    ValueArea area;
    EXPECT_EQ(plant.Request(c.function, "02$N7:5", c.gate, 1, area), 2);
    std::vector<LogLine> want = {{32, c.handlerLine},
                                 {32, std::string("RukKtx: ") + c.operation +
                                          ", Gate Address: 02$N7:5, Interface Card not properly configured"}};
    EXPECT_EQ(plant.log().lines(), want);
  }
  EXPECT_TRUE(plant.network().commands().empty());
}

}  // namespace
}  // namespace servicetest
