// Texts a host should never send but might: longer than the working copy, far too long,
// bytes outside ASCII, control characters. Each gives 0 or 1, logs where a scan fails, and
// writes nothing past the 14-byte working copy (the block-mode flag follows it).
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "address_cases.h"

namespace addrtest {
namespace {

TEST(AddressHardening, LongSymbolicAddressIsScannedWholeNotCutShort) {
  // 15 characters; cut to the working copy's 13 it would read SP, a float two words on.
  ContextPtr ctx = MakeContext(kKtPlc5);
  ContextGuard guard(*ctx);
  LogCapture log;
  ParseRecord record = MakeRecord("01$PD10:20.SPOR", kGateBit);
  ASSERT_EQ(Parse(ctx.get(), record), 0);
  EXPECT_EQ(record.gate.packedAddress, Packed(20, 10, 1));
  EXPECT_EQ(record.gate.bit, 11);
  EXPECT_EQ(record.gate.dataWidth, 16);
  EXPECT_EQ(ctx->blockMode, 0);
  EXPECT_TRUE(guard.Untouched());
  EXPECT_TRUE(log.lines().empty());
}

TEST(AddressHardening, OverlongTextsAreRefusedWithoutTouchingTheContext) {
  const std::string huge(10000, 'N');
  struct Case {
    std::string text;
    std::vector<LogLine> logs;
  } cases[] = {
      {"01$" + huge, ScanFails("Address longer than 40 characters!")},
      {"01$N7:0/3" + std::string(10000, ' '), ScanFails("Address longer than 40 characters!")},
      {"01N007000" + huge, {}},
      {"01N00700000000", {}},
      {std::string(10000, '\xFF'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + "... (" + std::to_string(c.text.size()) + ")");
    for (int32_t function : {kFnParse, kFnBlockCheck}) {
      ContextPtr ctx = MakeContext(kKtPlc5);
      ContextGuard guard(*ctx);
      LogCapture log;
      ParseRecord record = MakeRecord(c.text.c_str(), kWordGate, 1);
      EXPECT_EQ(Send(ctx.get(), function, record), 1);
      EXPECT_EQ(log.lines(), c.logs);
      EXPECT_TRUE(guard.Untouched());
    }
  }
}

// Each text parsed as a bit gate, and block-checked, on a PLC-5 node, an SLC 500 node and a
// DH-485 line. A text is either refused (with the scanner's line when the scan itself fails, or
// silently when the columns or the gate type refuse it) or accepted as the bit gate it names.
// The accepted ones follow the scanner's rules: an empty number after / or , reads as 0 (the
// working copy's blank padding, then the end), a length suffix fills the bit columns of an N
// file like a bit does, and the number conversion skips leading white space, a tab included.
// No symbolic text is ever admitted as a block.
struct StrangeCase {
  std::string text;
  int bit;                     // the accepted bit gate's bit; kRefused: the parse refuses
  std::string scanFailure;     // the scanner's line for a refused scan, "" when it does not fail
  std::string slcScanFailure;  // on the SLC 500 nodes (DH+ and DH-485), when it differs
};
constexpr int kRefused = -1;

TEST(AddressHardening, StrangeBytesGiveTheirStatedResultNeverACrash) {
  const StrangeCase cases[] = {
      {"", kRefused, "", ""},
      {"0", kRefused, "", ""},
      {"01", kRefused, "", ""},
      {"01$", kRefused, "Element separator (:) not found!", ""},
      {"$$$", kRefused, "", ""},
      {"01$:", kRefused, "File Type () not found!", ""},
      {"01$N:", kRefused, "", ""},
      {"01$N7:", kRefused, "", ""},
      {"\x01\x02$N7:0", kRefused, "", ""},
      {"01$N7:0\x7F", kRefused, "", ""},
      {"01$\xC9\xCD:0", kRefused, "improper placement Element separator(:)!", ""},
      {"01$N7:0.\x80\x81", kRefused, "Subelement (\x80\x81) not found!", ""},
      {"01$N7:0/\t3", 3, "", ""},
      {"01$\n", kRefused, "Element separator (:) not found!", ""},
      {"01\xFFN007000", kRefused, "", ""},
      {"01N007\xB0\xB1\xB2", kRefused, "", ""},
      {"01$N7:0,", 0, "", ""},
      {"01$N7:0/", 0, "", ""},
      {"01$I:0.", kRefused, "Subelement () not found!", ""},
      {"01$PD10:0.", kRefused, "Subelement () not found!", "File Type (PD) not found!"},
      {"01${}|~:0", kRefused, "improper placement Element separator(:)!", ""},
      {"01$N+7:0", kRefused, "improper placement Element separator(:)!", ""},
      {"01$N7:+0", kRefused, "", ""},
      {"01$N7: 0/3", kRefused, "", ""},  // the element's number ends at the blank: no suffix
  };
  for (const StrangeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    for (const Network& net : {kKtPlc5, kKtSlc, kDh485}) {
      const bool plc5 = net.plcType == kPlc5;
      SCOPED_TRACE(plc5 ? "PLC-5 node" : net.cardType == kCardKtxDh485 ? "DH-485 line" : "SLC 500 node");
      const std::string failure = !plc5 && !c.slcScanFailure.empty() ? c.slcScanFailure : c.scanFailure;
      const std::vector<LogLine> scanLines = failure.empty() ? std::vector<LogLine>{} : ScanFails(failure);
      {
        ContextPtr ctx = MakeContext(net);
        ContextGuard guard(*ctx);
        LogCapture log;
        ParseRecord record = MakeRecord(c.text.c_str(), kGateBit, 1);
        EXPECT_EQ(c.bit == kRefused ? 1 : 0, Send(ctx.get(), kFnParse, record));
        EXPECT_EQ(scanLines, log.lines());
        if (c.bit != kRefused) {
          EXPECT_EQ(1, record.gate.node);
          EXPECT_EQ('N', record.gate.fileLetter);
          EXPECT_EQ(Packed(0, 7, 0), record.gate.packedAddress);
          EXPECT_EQ(c.bit, record.gate.bit);
          EXPECT_EQ(16, record.gate.dataWidth);
          EXPECT_EQ(c.bit == 3 ? "01N00700003" : "01N00700000", WorkingText(*ctx));
        }
        EXPECT_TRUE(guard.Untouched());
      }
      {
        ContextPtr ctx = MakeContext(net);
        ContextGuard guard(*ctx);
        LogCapture log;
        ParseRecord record = MakeRecord(c.text.c_str(), kGateBit, 1);
        EXPECT_EQ(1, Send(ctx.get(), kFnBlockCheck, record));
        EXPECT_EQ(scanLines, log.lines());
        EXPECT_EQ(0, ctx->blockMode);
        EXPECT_TRUE(guard.Untouched());
      }
    }
  }
}

TEST(AddressHardening, RandomBytesStayWithinTheWorkingCopy) {
  std::mt19937 random(20261218);
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 48, '\0');
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    if (random() % 2) text.replace(0, std::min<size_t>(3, text.size()), "01$");
    ContextPtr ctx = MakeContext(i % 3 == 0 ? kDh485 : kKtPlc5);
    ContextGuard guard(*ctx);
    LogCapture log;
    ParseRecord record = MakeRecord(text.c_str(), static_cast<int32_t>(random() % 9), 1);
    int32_t result = Send(ctx.get(), i % 2 ? kFnParse : kFnBlockCheck, record);
    ASSERT_TRUE(result == 0 || result == 1) << testing::PrintToString(text);
    ASSERT_TRUE(guard.Untouched()) << testing::PrintToString(text);
    ASSERT_EQ(ctx->blockMode, 0);
  }
}

TEST(AddressHardening, ScansOnTwoThreadsDoNotShareBuffers) {
  // Each scan keeps its buffers on the caller's stack: two instances parsing at once on two
  // threads get their own results.
  auto run = [](const char* text, const char* expected, bool* ok) {
    ContextPtr ctx = MakeContext(kKtPlc5);
    *ok = true;
    for (int i = 0; i < 20000 && *ok; ++i) {
      ParseRecord record = MakeRecord(text, kGateBit);
      *ok = Parse(ctx.get(), record) == 0 && WorkingText(*ctx) == expected;
    }
  };
  QorproReset();
  bool okA = false, okB = false;
  std::thread a(run, "01$T4:2.DN", "01T0040020013", &okA);
  std::thread b(run, "07$PD12:3.SPOR", "07P0120030111", &okB);
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

}  // namespace
}  // namespace addrtest
