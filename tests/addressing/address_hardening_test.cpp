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

TEST(AddressHardening, StrangeBytesGiveARejectionNeverACrash) {
  const char* texts[] = {
      "",
      "0",
      "01",
      "01$",
      "$$$",
      "01$:",
      "01$N:",
      "01$N7:",
      "\x01\x02$N7:0",
      "01$N7:0\x7F",
      "01$\xC9\xCD:0",
      "01$N7:0.\x80\x81",
      "01$N7:0/\t3",
      "01$\n",
      "01\xFFN007000",
      "01N007\xB0\xB1\xB2",
      "01$N7:0,",
      "01$N7:0/",
      "01$I:0.",
      "01$PD10:0.",
      "01${}|~:0",
      "01$N+7:0",
      "01$N7:+0",
      "01$N7: 0/3",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    for (const Network& net : {kKtPlc5, kKtSlc, kDh485}) {
      for (int32_t function : {kFnParse, kFnBlockCheck}) {
        ContextPtr ctx = MakeContext(net);
        ContextGuard guard(*ctx);
        LogCapture log;
        ParseRecord record = MakeRecord(text, kGateBit, 1);
        int32_t result = Send(ctx.get(), function, record);
        EXPECT_TRUE(result == 0 || result == 1) << result;
        if (result == 0) {
          EXPECT_LE(record.gate.bit, 15);
        }
        // A scan that fails says so exactly once in detail and once as an error.
        if (!log.lines().empty() && log.lines().back().text == kNull) {
          EXPECT_EQ(log.lines().size(), 2u);
        }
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
