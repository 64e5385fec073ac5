// Parse and block-check requests through RukMain, as tables: the scanner's fixed-column result
// and messages, the five fields of the gate definition, and the block admission rules.
#include <gtest/gtest.h>

#include "address_cases.h"

namespace addrtest {
namespace {

// The text ends up in the SCOPED_TRACE of the table tests, so a failing row names its own network,
// gate type and address without anyone counting through the table.
std::string Describe(const Network& net, int32_t gateType, const char* text) {
  return "card type " + std::to_string(net.cardType) + ", PLC type " + std::to_string(net.plcType) +
         ", gate type " + std::to_string(gateType) + ", text \"" + text + "\"";
}

// Uses EXPECT rather than ASSERT, so one wrong field does not hide the others. The file letter is
// printed as a character because a mismatch would otherwise show only its number. Call it only
// after a parse that gave 0: MakeRecord fills the gate with -1, which is no usable expected value.
void ExpectGate(const GateDefinition& actual, const GateDefinition& expected) {
  EXPECT_EQ(actual.node, expected.node);
  EXPECT_EQ(actual.fileLetter, expected.fileLetter) << static_cast<char>(actual.fileLetter);
  EXPECT_EQ(actual.packedAddress, expected.packedAddress);
  EXPECT_EQ(actual.bit, expected.bit);
  EXPECT_EQ(actual.dataWidth, expected.dataWidth);
}

// Only the scan is judged here. A row with a fixed text may still be refused by the column or
// gate-type checks that follow, so its result can be 0 or 1. A row without one stands for a failed
// scan and must give 1.
TEST(AddressScanner, ReducesSymbolicAddressesOrSaysWhyNot) {
  for (const ScanCase& c : ScanCases()) {
    SCOPED_TRACE(Describe(c.net, kGateString, c.text));
    ContextPtr ctx = MakeContext(c.net);
    ContextGuard guard(*ctx);
    LogCapture log;
    ParseRecord record = MakeRecord(c.text, kGateString);
    int32_t result = Parse(ctx.get(), record);
    EXPECT_TRUE(result == 0 || result == 1);
    EXPECT_EQ(log.lines(), c.logs);
    if (c.fixed != nullptr) {
      EXPECT_EQ(WorkingText(*ctx), c.fixed);
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_TRUE(guard.Untouched()) << "written past the working copy";
  }
}

// The 9 characters of the text come back with n raised to N and the semicolon turned into a colon.
// Four blanks then fill the copy to its 13 columns, which shows that a failed scan does not put
// the original text back.
TEST(AddressScanner, WorkingCopyKeepsTheSemicolonReplacementAfterAFailure) {
  ContextPtr ctx = MakeContext(kKtPlc5);
  LogCapture log;
  ParseRecord record = MakeRecord("01$n7:0;1", kWordGate);
  EXPECT_EQ(Parse(ctx.get(), record), 1);
  EXPECT_EQ(WorkingText(*ctx), "01$N7:0:1    ");
}

// Rows here must parse without a log line and without adding a string definition, so an accepted X
// or Y gate does not belong in this table.
TEST(GateParser, FillsTheGateDefinitionOrRejectsSilently) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(Describe(c.net, c.gateType, c.text));
    ContextPtr ctx = MakeContext(c.net);
    ContextGuard guard(*ctx);
    LogCapture log;
    ParseRecord record = MakeRecord(c.text, c.gateType);
    EXPECT_EQ(Parse(ctx.get(), record), c.result);
    if (c.result == 0) ExpectGate(record.gate, c.gate);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(ctx->stringDefinitions, nullptr);
    EXPECT_TRUE(guard.Untouched()) << "written past the working copy";
  }
}

TEST(GateParser, SymbolicAndFixedColumnFormsAgreeOnEveryGateType) {
  // The scanner's result, given back as a fixed-column text, is the same gate.
  const int32_t gateTypes[] = {kWordGate, kGateFloat, kGateBit, kGateString};
  for (const ParseCase& c : ParseCases()) {
    // Index 2 is where the $ follows a two-digit node. A row in the table needs at least two
    // characters, so that this reads no further than the terminator.
    if (c.text[2] != '$') continue;
    for (int32_t gateType : gateTypes) {
      SCOPED_TRACE(Describe(c.net, gateType, c.text));
      ContextPtr ctx = MakeContext(c.net);
      LogCapture log;
      ParseRecord symbolic = MakeRecord(c.text, gateType);
      int32_t symbolicResult = Parse(ctx.get(), symbolic);
      // Taken as a string of its own because the second parse uses the same context and overwrites
      // the working copy. It must also outlive the record below, which keeps only a pointer to the
      // text.
      std::string fixed = WorkingText(*ctx);
      if (fixed.find('$') != std::string::npos) continue;  // rejected before the scan
      ParseRecord columns = MakeRecord(fixed.c_str(), gateType);
      EXPECT_EQ(Parse(ctx.get(), columns), symbolicResult) << fixed;
      if (symbolicResult == 0) ExpectGate(columns.gate, symbolic.gate);
    }
  }
}

// A refused row is checked for its log lines as well as its result. Both outcomes must leave block
// mode at 0 and the definition list empty, since a check only asks a question and configures
// nothing.
TEST(BlockCheck, AdmitsBlankBitColumnsWithinTheFileTypesMaximum) {
  for (const BlockCase& c : BlockCases()) {
    SCOPED_TRACE(Describe(c.net, c.gateType, c.text) + ", count " + std::to_string(c.count));
    ContextPtr ctx = MakeContext(c.net);
    ContextGuard guard(*ctx);
    LogCapture log;
    ParseRecord record = MakeRecord(c.text, c.gateType, c.count);
    EXPECT_EQ(CheckBlockOf(ctx.get(), record), c.result);
    if (c.result == 0) ExpectGate(record.gate, c.gate);
    EXPECT_EQ(log.lines(), c.logs);
    EXPECT_EQ(ctx->blockMode, 0);
    EXPECT_EQ(ctx->stringDefinitions, nullptr);
    EXPECT_TRUE(guard.Untouched());
  }
}

TEST(BlockCheck, RefusesAStringGateBeforeAnyParse) {
  ContextPtr ctx = MakeContext(kKtPlc5);
  // The marker is exactly 13 characters, so copying 14 bytes brings its terminator along and stays
  // inside the working copy. Any parse would replace it, which makes its survival the proof that
  // the gate type was refused first.
  std::memcpy(ctx->addressWorkingCopy, "untouched....", kWorkingCopyColumns + 1);
  LogCapture log;
  ParseRecord record = MakeRecord("01G009000", kGateString, 1);
  EXPECT_EQ(CheckBlockOf(ctx.get(), record), 1);
  EXPECT_EQ(WorkingText(*ctx), "untouched....");
  EXPECT_EQ(record.gate.fileLetter, -1) << "no parse took place";
  EXPECT_EQ(ctx->blockMode, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST(BlockCheck, LeavesTheParserInNormalModeAfterwards) {
  ContextPtr ctx = MakeContext(kKtPlc5);
  LogCapture log;
  // The texts mix both address forms, an X file, an unusual file letter and a filled bit column,
  // so the check leaves by different routes. Its result is ignored on purpose. The one context
  // serves all of them, so a block mode left on by one text would spoil the bit parse after it.
  const char* checks[] = {"01N007000", "01$N7:0", "01X00701020", "01$Q7:0", "01T00400002"};
  for (const char* text : checks) {
    SCOPED_TRACE(text);
    ParseRecord block = MakeRecord(text, kWordGate, 1);
    CheckBlockOf(ctx.get(), block);
    EXPECT_EQ(ctx->blockMode, 0);
    ParseRecord bit = MakeRecord("01$N7:0/3", kGateBit);
    ASSERT_EQ(Parse(ctx.get(), bit), 0);
    EXPECT_EQ(bit.gate.bit, 3) << "a bit is read only outside block mode";
  }
}

}  // namespace
}  // namespace addrtest
