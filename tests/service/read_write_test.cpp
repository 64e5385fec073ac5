// Reads and writes end to end, as a host makes them: start-up with a configuration file, a
// parse request per gate, then reads and writes through RukMain, against simulated PLC-5 and
// SLC 500 stations behind each card variant, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plant_bench.h"

namespace servicetest {
namespace {

using Setup = std::function<void(sim::Station&)>;

// One gate address with a way to plant its value in the station and the bytes a host must then
// find. The setup writes the data table directly, so the read path is judged against something it
// did not produce itself. A kUntouched entry in value marks a byte that must still hold the
// sentinel.
struct ReadCase {
  uint8_t node;  // 1: PLC-5 (DH+ only), 2: SLC 500
  const char* address;
  int32_t gateType;
  Setup setup;
  std::vector<int> value;
};

// k80 exactly fills what a read of an ST gate returns, and k82 fills the whole string element.
// Reading k82 back must therefore lose the final "RS" and leave 80 times 'q', while writing it
// stores all 82 characters.
const std::string k80 = std::string(40, 'a') + std::string(40, 'Z');
const std::string k82 = std::string(80, 'q') + "RS";

std::vector<ReadCase> ReadCases() {
  return {
      // Bits: a 0 or 1 at offset 2, offsets 0-1 untouched.
      {1, "01$N7:3/12", kGateBit, [](sim::Station& s) { s.SetWord(7, 3, 0x1000); }, WordAtOffset2(1)},
      {1, "01$N7:4/12", kGateBit, [](sim::Station& s) { s.SetWord(7, 4, 0xEFFF); }, WordAtOffset2(0)},
      {1, "01$B3:2/5", kGateBit, [](sim::Station& s) { s.SetWord(3, 2, 0x0020); }, WordAtOffset2(1)},
      {1, "01$S:3/4", kGateBit, [](sim::Station& s) { s.SetWord(2, 3, 0x0010); }, WordAtOffset2(1)},
      {1, "01$I:17/7", kGateBit, [](sim::Station& s) { s.SetWord(1, 15, 0x0080); }, WordAtOffset2(1)},
      {1, "01$O:2/10", kGateBit, [](sim::Station& s) { s.SetWord(0, 2, 0x0100); }, WordAtOffset2(1)},
      {1, "01$T4:1.DN", kGateBit, [](sim::Station& s) { s.SetWord(4, 1, 0, 0x2000); }, WordAtOffset2(1)},
      {1, "01$C5:2.CU", kGateBit, [](sim::Station& s) { s.SetWord(5, 2, 0, 0x7FFF); }, WordAtOffset2(0)},
      {1, "01$R6:0.EN", kGateBit, [](sim::Station& s) { s.SetWord(6, 0, 0, 0x8000); }, WordAtOffset2(1)},
      {1, "01$PD10:0.EN", kGateBit, [](sim::Station& s) { s.SetWord(10, 0, 0, 0x8000); }, WordAtOffset2(1)},
      {2, "02$N7:3/12", kGateBit, [](sim::Station& s) { s.SetWord(7, 3, 0x1000); }, WordAtOffset2(1)},
      {2, "02$B3:2/5", kGateBit, [](sim::Station& s) { s.SetWord(3, 2, 0xFFDF); }, WordAtOffset2(0)},
      {2, "02$S:3/4", kGateBit, [](sim::Station& s) { s.SetWord(2, 3, 0x0010); }, WordAtOffset2(1)},
      {2, "02$I:1.0/5", kGateBit, [](sim::Station& s) { s.SetWord(1, 1, 0, 0x0020); }, WordAtOffset2(1)},
      {2, "02$O:2.1/3", kGateBit, [](sim::Station& s) { s.SetWord(0, 2, 1, 0x0008); }, WordAtOffset2(1)},
      {2, "02$T4:1.DN", kGateBit, [](sim::Station& s) { s.SetWord(4, 1, 0, 0x2000); }, WordAtOffset2(1)},
      {2, "02$C5:2.DN", kGateBit, [](sim::Station& s) { s.SetWord(5, 2, 0, 0xDFFF); }, WordAtOffset2(0)},
      {2, "02$R6:0.EN", kGateBit, [](sim::Station& s) { s.SetWord(6, 0, 0, 0x8000); }, WordAtOffset2(1)},
      // Words at offset 2.
      {1, "01$N7:5", kWordGate, [](sim::Station& s) { s.SetWord(7, 5, 0xBEEF); }, WordAtOffset2(0xBEEF)},
      {1, "01$T4:2.ACC", kWordGate, [](sim::Station& s) { s.SetWord(4, 2, 2, 1234); }, WordAtOffset2(1234)},
      {1, "01$C5:1.PRE", kWordGate, [](sim::Station& s) { s.SetWord(5, 1, 1, 0x7001); },
       WordAtOffset2(0x7001)},
      {1, "01$PD10:0.CTL0", kWordGate, [](sim::Station& s) { s.SetWord(10, 0, 0, 0x8421); },
       WordAtOffset2(0x8421)},
      {2, "02$N7:5", kWordGate, [](sim::Station& s) { s.SetWord(7, 5, 0xFFFE); }, WordAtOffset2(0xFFFE)},
      {2, "02$T4:2.ACC", kWordGate, [](sim::Station& s) { s.SetWord(4, 2, 2, 4321); }, WordAtOffset2(4321)},
      // 32-bit values: the host's area holds the IEEE float the station holds, either family.
      {1, "01$F8:2", kGateFloat, [](sim::Station& s) { s.SetFloat(8, 2, 3.14159f); }, FloatBytes(3.14159f)},
      {1, "01$PD10:0.SP", kGateFloat, [](sim::Station& s) { s.SetFloat(10, 0, 2, 42.5f); },
       FloatBytes(42.5f)},
      {1, "01$PD10:1.KP", kGateFloat, [](sim::Station& s) { s.SetFloat(10, 1, 4, -0.015625f); },
       FloatBytes(-0.015625f)},
      {2, "02$F8:2", kGateFloat, [](sim::Station& s) { s.SetFloat(8, 2, -271.828f); }, FloatBytes(-271.828f)},
      // G strings: at most 80 characters and a NUL.
      {1, "01$ST9:0", kGateString, [](sim::Station& s) { s.SetString(9, 0, "HELLO"); },
       TextBytes("HELLO", true)},
      {1, "01$ST9:1", kGateString, [](sim::Station& s) { s.SetString(9, 1, k80); }, TextBytes(k80, true)},
      {1, "01$ST9:2", kGateString, [](sim::Station& s) { s.SetString(9, 2, k82); },
       TextBytes(k82.substr(0, 80), true)},
      {2, "02$ST9:0", kGateString, [](sim::Station& s) { s.SetString(9, 0, "HELLO"); },
       TextBytes("HELLO", true)},
      {2, "02$ST9:2", kGateString, [](sim::Station& s) { s.SetString(9, 2, k82); },
       TextBytes(k82.substr(0, 80), true)},
      // Strings in integer files: the length's bytes from offset 0, no terminator.
      {1, "01$X11:0,6", kGateString,
       [](sim::Station& s) {
         // X order puts the first character in the low byte, so "ABCDEF" becomes 0x4241, 0x4443,
         // 0x4645.
         auto w = FileStringWords("ABCDEF", false);
         for (size_t i = 0; i < w.size(); ++i) s.SetWord(11, static_cast<uint16_t>(i), w[i]);
       },
       TextBytes("ABCDEF", false)},
      {2, "02$Y11:4,6", kGateString,
       [](sim::Station& s) {
         // Y order puts the first character in the high byte: 0x5556, 0x5758, 0x595A. The words go
         // to elements 4 to 6 because the address starts at element 4 and six characters take
         // three words.
         auto w = FileStringWords("UVWXYZ", true);
         for (size_t i = 0; i < w.size(); ++i) s.SetWord(11, static_cast<uint16_t>(4 + i), w[i]);
       },
       TextBytes("UVWXYZ", false)},
  };
}

// The parameter is the card variant. The fixture holds no state: each test builds its own Plant
// and must call Start before the first request.
class ReadWrite : public ::testing::TestWithParam<sim::Variant> {};

// The cases share one started plant, and a failed ASSERT ends the test at that case. The trace
// names the address that was being read.
TEST_P(ReadWrite, EveryKindOfGateReadsIntoItsValueArea) {
  Plant plant(GetParam());
  plant.Start();
  for (const ReadCase& c : ReadCases()) {
    if (plant.Dh485() && c.node != 2) continue;  // DH-485 carries SLC 500 stations only
    SCOPED_TRACE(c.address);
    // The setup has to come before the read, since the read fetches whatever the station holds at
    // that moment.
    c.setup(plant.station(c.node));
    // A fresh area per case brings the sentinels back, so bytes from an earlier read cannot pass
    // for this one's result.
    ValueArea area;
    ASSERT_EQ(plant.ReadGate(c.address, c.gateType, area), 0);
    ExpectArea(area, c.value);
  }
  // Start emptied the log after bring-up, so a line here comes from the parse or read requests.
  // The index into lines() is evaluated only when the expectation fails, which means there is a
  // first line to show.
  EXPECT_TRUE(plant.log().lines().empty()) << plant.log().lines()[0];
}

// The handlers edit the host's transfer record in place, and this pins what they leave in it. The
// requests go out with a count of 7 instead of the usual 1, so a rewritten count can be told from
// one left alone.
TEST_P(ReadWrite, ASingleGateBecomesABlockOfOneInTheHostsOwnRecord) {
  Plant plant(GetParam());
  plant.Start();
  // String files and strings in integer files keep the host's count; every other single gate
  // becomes a block of one, its value pointer moved to offset 2 for 16-bit values.
  struct {
    int32_t function;
    const char* address;
    int32_t gateType;
    // Count expected after the call. Bit gates and ST strings keep 7 in both directions; the X
    // string keeps 7 on a write but comes back as 1 from a read.
    int32_t count;
    // Bytes the value pointer must have moved from the start of the area: 2 for word gates, 0 for
    // the others.
    size_t advance;
  } cases[] = {
      {kFnReadGate, "02$N7:5", kWordGate, 1, 2},     {kFnReadGate, "02$N7:5/1", kGateBit, 7, 0},
      {kFnReadGate, "02$F8:2", kGateFloat, 1, 0},    {kFnReadGate, "02$X11:0,6", kGateString, 1, 0},
      {kFnReadGate, "02$ST9:0", kGateString, 7, 0},  {kFnWriteGate, "02$N7:5", kWordGate, 1, 2},
      {kFnWriteGate, "02$F8:2", kGateFloat, 1, 0},   {kFnWriteGate, "02$N7:5/1", kGateBit, 7, 0},
      {kFnWriteGate, "02$ST9:0", kGateString, 7, 0}, {kFnWriteGate, "02$X11:0,6", kGateString, 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ValueArea area;
    // This gives the string writes a terminated text. The other write gates simply send whatever
    // bytes lie at their offset, as only the record is checked here.
    area.PutText("AB");
    TransferRecord after{};
    ASSERT_EQ(plant.Request(c.function, c.address, plant.Parse(c.address, c.gateType), 7, area, &after), 0);
    EXPECT_EQ(after.count, c.count);
    EXPECT_EQ(after.value, area.value() + c.advance);
  }
}

// The mirror of ReadCase: value fills the host's area, before prepares the station, and check
// looks at the data table after the write.
struct WriteCase {
  uint8_t node;
  const char* address;
  int32_t gateType;
  std::function<void(ValueArea&)> value;
  Setup before;
  std::function<void(const sim::Station&)> check;
};

// The helpers return closures that capture their argument by value, because the closures run long
// after the helper has returned. Words go to offset 2 of the area, floats and texts to offset 0.
std::vector<WriteCase> WriteCases() {
  auto word = [](uint16_t w) { return [w](ValueArea& a) { a.PutWord(w); }; };
  auto flt = [](float f) { return [f](ValueArea& a) { a.Put(0, &f, sizeof f); }; };
  auto text = [](std::string t) { return [t](ValueArea& a) { a.PutText(t); }; };
  // The test calls before for each case it runs, and calling an empty std::function throws, so
  // cases without preparation need this no-op.
  auto none = [](sim::Station&) {};
  return {
      {1, "01$N7:5", kWordGate, word(0x1234), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Word(7, 5), 0x1234); }},
      {1, "01$T4:2.PRE", kWordGate, word(500), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Word(4, 2, 1), 500); }},
      {1, "01$PD10:0.CTL0", kWordGate, word(0x0055), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Word(10, 0, 0), 0x0055); }},
      {2, "02$N7:5", kWordGate, word(0xCAFE), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Word(7, 5), 0xCAFE); }},
      {2, "02$C5:3.ACC", kWordGate, word(77), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Word(5, 3, 2), 77); }},
      {1, "01$F8:2", kGateFloat, flt(-12.75f), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Float(8, 2), -12.75f); }},
      {1, "01$PD10:1.SP", kGateFloat, flt(98.6f), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Float(10, 1, 2), 98.6f); }},
      {2, "02$F8:2", kGateFloat, flt(6.02e23f), none,
       [](const sim::Station& s) { EXPECT_EQ(s.Float(8, 2), 6.02e23f); }},
      {1, "01$ST9:0", kGateString, text("HELLO"), none,
       [](const sim::Station& s) { EXPECT_EQ(s.String(9, 0), "HELLO"); }},
      {1, "01$ST9:1", kGateString, text(k80), none,
       [](const sim::Station& s) { EXPECT_EQ(s.String(9, 1), k80); }},
      {2, "02$ST9:2", kGateString, text(k82), none,
       [](const sim::Station& s) { EXPECT_EQ(s.String(9, 2), k82); }},
      // The string element holds 82 characters: a longer text arrives cut.
      {2, "02$ST9:3", kGateString, text(k82 + "TOO LONG"), none,
       [](const sim::Station& s) { EXPECT_EQ(s.String(9, 3), k82); }},
      {1, "01$X11:0,6", kGateString, text("ABCDEF"), none,
       [](const sim::Station& s) {
         // The expected words come from the helper that also loads the read cases, so both
         // directions are held to the same character order.
         auto want = FileStringWords("ABCDEF", false);
         for (size_t i = 0; i < want.size(); ++i)
           EXPECT_EQ(s.Word(11, static_cast<uint16_t>(i)), want[i]) << i;
       }},
      {2, "02$Y11:4,4", kGateString, text("ABCD"), none,
       [](const sim::Station& s) {
         EXPECT_EQ(s.Word(11, 4), 0x4142);  // B A D C on the wire
         EXPECT_EQ(s.Word(11, 5), 0x4344);
       }},
      // A short text fills the rest of the string with NULs.
      {2, "02$X11:10,6", kGateString, text("AB"),
       [](sim::Station& s) {
         // Six characters cover elements 10 to 12. Element 13 is filled as well, to show a write
         // that runs past the string, and the nonzero filler proves that the NULs in 11 and 12
         // were really written.
         for (uint16_t e = 10; e < 14; ++e) s.SetWord(11, e, 0x5555);
       },
       [](const sim::Station& s) {
         EXPECT_EQ(s.Word(11, 10), 0x4241);
         EXPECT_EQ(s.Word(11, 11), 0);
         EXPECT_EQ(s.Word(11, 12), 0);
         EXPECT_EQ(s.Word(11, 13), 0x5555);
       }},
  };
}

// The result is checked in the station's data table and not through a read request, so a mistake
// made alike in reading and writing cannot cancel itself out.
TEST_P(ReadWrite, EveryKindOfGateWritesIntoTheStationsDataTable) {
  Plant plant(GetParam());
  plant.Start();
  for (const WriteCase& c : WriteCases()) {
    if (plant.Dh485() && c.node != 2) continue;
    SCOPED_TRACE(c.address);
    c.before(plant.station(c.node));
    ValueArea area;
    c.value(area);
    ASSERT_EQ(plant.WriteGate(c.address, c.gateType, area), 0);
    c.check(plant.station(c.node));
  }
  EXPECT_TRUE(plant.log().lines().empty()) << plant.log().lines()[0];
}

// The file, element, word and bit are where the address must land, spelled out by hand so the test
// does not lean on the parser. The bit is counted from 0 at the low end: T4:3.EN is bit 15 of word
// 0.
struct BitWriteCase {
  uint8_t node;
  const char* address;
  uint16_t file, element, sub;
  int bit;
};

// Each case sets the bit and then clears it, comparing the whole word both times, so a write that
// disturbs one of the other fifteen bits fails.
TEST_P(ReadWrite, ABitWriteChangesExactlyThatBit) {
  const BitWriteCase cases[] = {
      {1, "01$N7:6/0", 7, 6, 0, 0},       {1, "01$B3:1/15", 3, 1, 0, 15}, {1, "01$O:3/7", 0, 3, 0, 7},
      {1, "01$T4:3.EN", 4, 3, 0, 15},     {1, "01$C5:4.OV", 5, 4, 0, 12}, {1, "01$R6:2.DN", 6, 2, 0, 13},
      {1, "01$PD10:1.INI", 10, 1, 1, 12}, {2, "02$N7:6/9", 7, 6, 0, 9},   {2, "02$B3:1/0", 3, 1, 0, 0},
      {2, "02$O:2.1/14", 0, 2, 1, 14},    {2, "02$T4:3.TT", 4, 3, 0, 14}, {2, "02$C5:4.UN", 5, 4, 0, 11},
      {2, "02$R6:2.EM", 6, 2, 0, 12},
  };
  Plant plant(GetParam());
  plant.Start();
  for (const BitWriteCase& c : cases) {
    if (plant.Dh485() && c.node != 2) continue;
    SCOPED_TRACE(c.address);
    sim::Station& s = plant.station(c.node);
    const uint16_t pattern = 0x5A5A;
    const auto mask = static_cast<uint16_t>(1u << c.bit);
    // The bit starts clear, so the set has to change something. For N7:6/9 the mask is 0x0200: the
    // word starts as 0x585A, becomes 0x5A5A when set and returns to 0x585A when cleared.
    s.SetWord(c.file, c.element, c.sub, pattern & ~mask);
    ValueArea set;
    // The low byte of 0x0100 is zero, so a handler that looked at that byte alone would clear the
    // bit instead.
    set.PutWord(0x0100);  // any nonzero word sets the bit
    ASSERT_EQ(plant.WriteGate(c.address, kGateBit, set), 0);
    EXPECT_EQ(s.Word(c.file, c.element, c.sub), pattern | mask);
    ValueArea clear;
    clear.PutWord(0);
    ASSERT_EQ(plant.WriteGate(c.address, kGateBit, clear), 0);
    EXPECT_EQ(s.Word(c.file, c.element, c.sub), pattern & ~mask);
  }
}

// Unlike a single word gate, a block of words starts at offset 0 of the value area. Reads come
// first, and their station values also serve as the background for the write checks.
TEST_P(ReadWrite, BlocksOfIntegersAndFloatsMoveBothWays) {
  Plant plant(GetParam());
  plant.Start();
  for (uint8_t node : {1, 2}) {
    if (plant.Dh485() && node != 2) continue;
    SCOPED_TRACE(node);
    sim::Station& s = plant.station(node);
    const std::string n = "0" + std::to_string(node);
    // One parsed gate serves both directions. The block length is not part of it but travels as
    // the request's count, 20 for the read and 10 for the write.
    GateDefinition integers = plant.Parse(n + "N007010", kWordGate);
    GateDefinition floats = plant.Parse(n + "F008004", kGateFloat);

    std::vector<int> want;
    for (uint16_t e = 10; e < 30; ++e) {
      // Each word differs from its neighbours and its two bytes differ from each other, so a shift
      // or a byte swap shows. Element 10 holds 0x8A0A, which the host must see as 0x0A, 0x8A.
      s.SetWord(7, e, static_cast<uint16_t>(0x0101 * e + 0x8000));
      want.push_back((0x0101 * e) & 0xFF);
      want.push_back(((0x0101 * e + 0x8000) >> 8) & 0xFF);
    }
    ValueArea block;
    ASSERT_EQ(plant.Request(kFnReadBlock, n + "N007010", integers, 20, block), 0);
    // Twenty words fill 40 bytes; the sentinels after them show that the read stopped there.
    ExpectArea(block, want);

    want.clear();
    for (uint16_t e = 4; e < 9; ++e) {
      s.SetFloat(8, e, 1.5f * e - 100.0f);
      for (int b : FloatBytes(1.5f * e - 100.0f)) want.push_back(b);
    }
    ValueArea floatBlock;
    ASSERT_EQ(plant.Request(kFnReadBlock, n + "F008004", floats, 5, floatBlock), 0);
    ExpectArea(floatBlock, want);

    ValueArea out;
    for (uint16_t i = 0; i < 10; ++i) {
      uint16_t w = static_cast<uint16_t>(0xF00 + i);
      out.Put(2 * i, &w, 2);
    }
    ASSERT_EQ(plant.Request(kFnWriteBlock, n + "N007010", integers, 10, out), 0);
    for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(s.Word(7, 10 + i), 0xF00 + i);
    // The write covers elements 10 to 19, so element 20 must still hold 0x9414 from the read half
    // of the test.
    EXPECT_EQ(s.Word(7, 20), 0x0101 * 20 + 0x8000) << "the word after the block is the station's own";

    ValueArea floatsOut;
    for (int i = 0; i < 5; ++i) {
      // These values, 1000 to 1001 in steps of a quarter, are exact in binary, so they can be
      // compared for equality.
      float f = 0.25f * i + 1000.0f;
      floatsOut.Put(4 * static_cast<size_t>(i), &f, 4);
    }
    ASSERT_EQ(plant.Request(kFnWriteBlock, n + "F008004", floats, 5, floatsOut), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Float(8, static_cast<uint16_t>(4 + i)), 0.25f * i + 1000.0f);
  }
  EXPECT_TRUE(plant.log().lines().empty()) << plant.log().lines()[0];
}

// A word block may hold at most 120 words. A larger or negative count must return 1, leave the
// host's area alone, log one line and send nothing to the station.
TEST_P(ReadWrite, ABlockTheDataBufferCannotCarryIsRefusedBeforeAnythingMoves) {
  Plant plant(GetParam());
  plant.Start();
  GateDefinition integers = plant.Parse("02N007000", kWordGate);
  struct {
    int32_t function;
    int32_t count;
    // The wording the log line must carry, compared exactly. A refused block write is expected to
    // say "Write Bit Failed" too.
    const char* operation;
  } cases[] = {{kFnReadBlock, 121, "Read Failed"},
               {kFnReadBlock, -1, "Read Failed"},
               {kFnWriteBlock, 121, "Write Bit Failed"},
               {kFnWriteBlock, -5, "Write Bit Failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    plant.log().Clear();
    ValueArea area;
    EXPECT_EQ(plant.Request(c.function, "02N007000", integers, c.count, area), 1);
    // With an empty list of wanted bytes, the whole area and both guards must still be sentinels.
    ExpectArea(area, {});
    std::vector<LogLine> want = {{32, std::string("RukKtx: ") + c.operation +
                                          ", Gate Address: 02N007000, Invalid Block Count " +
                                          std::to_string(c.count)}};
    EXPECT_EQ(plant.log().lines(), want);
  }
  // Start cleared the command list before the gate was parsed, so the zero covers the parse as
  // well as the refused requests.
  EXPECT_EQ(plant.CommandsTo(2), 0);
  // The largest block that fits still goes.
  ValueArea area;
  // Element 119 is the last of a block of 120 words and lands at byte 2 * 119 = 238 of the area.
  // Finding 0x77 there shows that the block arrived to its end.
  plant.station(2).SetWord(7, 119, 0x7777);
  EXPECT_EQ(plant.Request(kFnReadBlock, "02N007000", integers, 120, area), 0);
  EXPECT_EQ(area.value()[238], 0x77);
}

// Runs each test once per card variant. The names become part of the test names, where GoogleTest
// wants them unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Variants, ReadWrite,
                         ::testing::Values(sim::Variant::kKt, sim::Variant::kKtxDhPlus,
                                           sim::Variant::kKtxDh485),
                         [](const ::testing::TestParamInfo<sim::Variant>& info) {
                           return std::string(VariantName(info.param));
                         });

}  // namespace
}  // namespace servicetest
