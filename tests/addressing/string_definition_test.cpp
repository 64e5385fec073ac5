// X and Y gates: strings a PLC keeps in an integer file, and the instance's list of them.
#include <gtest/gtest.h>

#include "address_cases.h"

namespace addrtest {
namespace {

// Refused rows leave gate and added empty, as the test stops before comparing them. The logs are
// compared for every row, and an empty list means that nothing may be logged.
struct StringCase {
  Network net;
  int32_t gateType;
  const char* text;
  int32_t result;
  GateDefinition gate;     // when result is 0
  StringDefinition added;  // when result is 0 (next not compared)
  std::vector<LogLine> logs;
};

TEST(StringDefinitions, AcceptedGatesAddOneDefinitionEach) {
  // The length travels in the sub-element part of the packed address: 10,20 in file 7 is 10 + 7 *
  // 4096 + 20 * 16777216. Node 77 is octal on DH+ and so becomes 63, while on DH-485 it is
  // decimal, and with a maximum of 10 node 10 passes and 11 does not. Length 3 is refused in
  // symbolic form, yet 21 is accepted in fixed columns.
  const std::vector<StringCase> cases = {
      {kKtPlc5,
       kGateString,
       "01$X7:10,20",
       0,
       {1, 'X', Packed(10, 7, 20), kNoBit, 16},
       {nullptr, 77, 1, 'X', 7, 10, 20},
       {}},
      {kKtPlc5,
       kGateString,
       "01$X:10,20",
       0,
       {1, 'X', Packed(10, 7, 20), kNoBit, 16},
       {nullptr, 77, 1, 'X', 7, 10, 20},
       {}},
      {kKtSlc,
       kGateString,
       "01$Y9:0,80",
       0,
       {1, 'Y', Packed(0, 9, 80), kNoBit, 16},
       {nullptr, 77, 1, 'Y', 9, 0, 80},
       {}},
      {kKtPlc5,
       kGateString,
       "01x00701021",
       0,
       {1, 'X', Packed(10, 7, 21), kNoBit, 16},
       {nullptr, 77, 1, 'X', 7, 10, 21},
       {}},  // a fixed-column length is taken as it stands
      {kKtxPlc5,
       kGateString,
       "77$X999:999,98",
       0,
       {63, 'X', Packed(999, 999, 98), kNoBit, 16},
       {nullptr, 77, 63, 'X', 999, 999, 98},
       {}},
      {kDh485Max10,
       kGateString,
       "10X00701020",
       0,
       {10, 'X', Packed(10, 7, 20), kNoBit, 16},
       {nullptr, 77, 10, 'X', 7, 10, 20},
       {}},
      {kKtPlc5, kGateString, "01$X7:10", 1, {}, {}, {}},
      {kKtPlc5, kGateString, "01X007010", 1, {}, {}, {}},
      {kKtPlc5, kGateString, "01X00701020  5", 1, {}, {}, {}},
      {kKtPlc5, kWordGate, "01$X7:10,20", 1, {}, {}, {{kLogDetail, kStringGateNeeded}}},
      {kKtPlc5, kGateFloat, "01Y00701020", 1, {}, {}, {{kLogDetail, kStringGateNeeded}}},
      {kKtPlc5, kGateString, "18X00701020", 1, {}, {}, {}},  // node columns are octal on DH+
      {kDh485Max10, kGateString, "11X00701020", 1, {}, {}, {}},
      {kKtNoPlc, kGateString, "01X00701020", 1, {}, {}, {}},
      {kKtPlc5, kGateString, "01$X7:1,3", 1, {}, {}, ScanFails("Invalid Length 3")},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.text);
    ContextPtr ctx = MakeContext(c.net);
    ContextGuard guard(*ctx);
    LogCapture log;
    ParseRecord record = MakeRecord(c.text, c.gateType);
    EXPECT_EQ(Parse(ctx.get(), record), c.result);
    EXPECT_EQ(log.lines(), c.logs);
    // Holds for accepted rows too, because the guard blanks out the list head before it compares.
    // The list is therefore checked separately below.
    EXPECT_TRUE(guard.Untouched());
    std::vector<StringDefinition> defs = Definitions(*ctx);
    if (c.result != 0) {
      // A refusal must leave no definition behind, whether it comes from the scan, the node, the
      // gate type or a missing length.
      EXPECT_TRUE(defs.empty());
      continue;
    }
    EXPECT_EQ(record.gate.node, c.gate.node);
    EXPECT_EQ(record.gate.fileLetter, c.gate.fileLetter);
    EXPECT_EQ(record.gate.packedAddress, c.gate.packedAddress);
    EXPECT_EQ(record.gate.bit, c.gate.bit);
    EXPECT_EQ(record.gate.dataWidth, c.gate.dataWidth);
    // Has to be an ASSERT, since the lines below index the first entry and an empty list would
    // make that read invalid.
    ASSERT_EQ(defs.size(), 1u);
    // The expected 77 is MakeRecord's default gate id, which shows that the definition carries the
    // host's id and not one made up by the parser.
    EXPECT_EQ(defs[0].gateId, c.added.gateId);
    EXPECT_EQ(defs[0].node, c.added.node);
    EXPECT_EQ(defs[0].fileLetter, c.added.fileLetter);
    EXPECT_EQ(defs[0].fileNumber, c.added.fileNumber);
    EXPECT_EQ(defs[0].startElement, c.added.startElement);
    EXPECT_EQ(defs[0].length, c.added.length);
  }
}

// The four parses carry gate ids 1, 2, 3 and 1. The third lacks a length and adds nothing, so from
// the head the list reads 1, 2, 1. The repeated gate gets a second entry instead of replacing its
// first, so code that searches the list by gate id meets the latest one first.
TEST(StringDefinitions, ListRunsNewestFirstAndKeepsRepeats) {
  ContextPtr ctx = MakeContext(kKtPlc5);
  LogCapture log;
  ParseRecord first = MakeRecord("01$X7:10,20", kGateString, 0, 1);
  ParseRecord second = MakeRecord("02$Y8:0,4", kGateString, 0, 2);
  ParseRecord rejected = MakeRecord("01$X7:10", kGateString, 0, 3);
  ParseRecord again = MakeRecord("01$X7:10,20", kGateString, 0, 1);
  ASSERT_EQ(Parse(ctx.get(), first), 0);
  ASSERT_EQ(Parse(ctx.get(), second), 0);
  ASSERT_EQ(Parse(ctx.get(), rejected), 1);
  ASSERT_EQ(Parse(ctx.get(), again), 0);
  // The entries are copies, but their next pointers still lead into the list that the context owns
  // and frees, so they must not be followed once the context is gone.
  std::vector<StringDefinition> defs = Definitions(*ctx);
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].gateId, 1);
  EXPECT_EQ(defs[1].gateId, 2);
  EXPECT_EQ(defs[1].fileLetter, 'Y');
  EXPECT_EQ(defs[1].node, 2);
  EXPECT_EQ(defs[2].gateId, 1);
  EXPECT_EQ(defs[2].next, nullptr);
}

// The same text and gate type in a plain parse would log that a string gate is needed. Here the
// line about blocks must appear alone, so the block rule has to be tested before the gate type. No
// definition may be added, and block mode must be off again even after this refusal.
TEST(StringDefinitions, BlockCheckRefusesXAndYWithItsOwnLine) {
  ContextPtr ctx = MakeContext(kKtPlc5);
  LogCapture log;
  ParseRecord record = MakeRecord("01$X7:10,20", kWordGate, 1);
  EXPECT_EQ(CheckBlockOf(ctx.get(), record), 1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{kLogDetail, kNotInBlocks}}));
  EXPECT_EQ(ctx->stringDefinitions, nullptr);
  EXPECT_EQ(ctx->blockMode, 0);
}

}  // namespace
}  // namespace addrtest
