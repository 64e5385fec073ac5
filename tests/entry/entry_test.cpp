// The entry point as the host sees it: identification, set timeout, fixed-result slots, and
// function codes that have no handler.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "log_capture.h"

// Sends hand-built request records through RukMain and checks the result code, the bytes written
// to the record or the context, and the log. Identification is compared with a banner rebuilt here
// from its description, while the timeout, fixed-result and undispatched cases are tables that
// each run through one test body. Where a call must leave the context alone, the context is a
// plain byte vector with a known fill, cast to InstanceContext and compared whole afterwards.
extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

// The request lives on this stack frame, so it is valid only until RukMain returns. ctx and
// parameters go in as given, null included, which the tests use on purpose.
int32_t Call(InstanceContext* ctx, int32_t code, void* parameters) {
  RequestRecord request{ctx, code, 1, 0, parameters};
  return RukMain(&request);
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The banner as the host documents it, built line by line from its description.
std::string ExpectedBanner() {
  const std::string bar = "\xBA";
  std::string b = "\n";
  // Every boxed line is 63 characters and a newline: a space, a border, 60 columns inside, a
  // border. The tests rely on this, finding line k (from 0) at 1 + k * 64, where the 1 is the
  // opening newline.
  b += " \xC9" + Repeat('\xCD', 60) + "\xBB\n";
  // The inside adds up to 60: one space, 23 shading characters, the 14-character title, 21 shading
  // characters, one space. The shading is uneven on purpose: 6 of \xB2 on the left but 4 on the
  // right.
  b += " " + bar + " " + Repeat('\xDB', 5) + Repeat('\xB2', 6) + Repeat('\xB1', 6) + Repeat('\xB0', 6) +
       " R U K K T X  " + Repeat('\xB0', 6) + Repeat('\xB1', 6) + Repeat('\xB2', 4) + Repeat('\xDB', 5) +
       " " + bar + "\n";
  b += " " + bar + Repeat(' ', 6) + "Allen Bradley PLC-5,SLC500 family, KT/KTX card." + Repeat(' ', 7) + bar +
       "\n";
  b += " " + bar + Repeat(' ', 10) + "DH+, DH485 protocol, Driver Installed." + Repeat(' ', 12) + bar + "\n";
  return b;  // lines 5 and 6 are checked separately: the version wording is free
}

TEST(Identify, FillsTheRecordAndLeavesOffsets20To27Alone) {
  IdentificationRecord record{};
  std::memset(&record, 0, sizeof record);
  // Two different nonzero patterns, so that clearing the words, swapping them or filling both
  // alike would show.
  record.notWritten[0] = 0xA5A5A5A5u;
  record.notWritten[1] = 0x5A5A5A5Au;
  EXPECT_EQ(Call(nullptr, kFnIdentify, &record), 0);
  EXPECT_EQ(record.fixed80, 80);
  // The host's 32-bit build reports 3516 bytes; a native 64-bit one its own larger size.
  EXPECT_EQ(record.contextSize, sizeof(void*) == 4 ? 3516 : 3544);
  EXPECT_EQ(record.fixed1, 1);
  EXPECT_EQ(record.fixed3, 3);
  EXPECT_EQ(record.notWritten[0], 0xA5A5A5A5u);
  EXPECT_EQ(record.notWritten[1], 0x5A5A5A5Au);
  ASSERT_NE(record.vendor, nullptr);
  EXPECT_STREQ(record.vendor, "Allen Bradley");
  ASSERT_NE(record.banner, nullptr);
}

TEST(Identify, BannerIsTheCodePage437BoxByteForByte) {
  IdentificationRecord record{};
  Call(nullptr, kFnIdentify, &record);
  std::string banner(record.banner);
  // An ASSERT, because the substr calls below take fixed offsets, and substr throws when its start
  // lies past the end.
  ASSERT_EQ(banner.size(), 1u + 6u * 64u) << "a newline and six 63-character lines, each with a newline";

  std::string expected = ExpectedBanner();
  EXPECT_EQ(banner.substr(0, expected.size()), expected);

  std::string version = banner.substr(1 + 4 * 64, 64);
  EXPECT_EQ(version.substr(0, 2), " \xBA");
  // The border sits at index 62 and the newline at 63. The 20 characters before them, from index
  // 42, are the 12 of "Version 7.54" and 8 spaces. Indexes 2 to 41 are not compared.
  EXPECT_EQ(version.substr(62 - 20, 22), "Version 7.54" + Repeat(' ', 8) + "\xBA\n");

  // With no length given, substr runs to the end, so this also shows that nothing follows the
  // sixth line.
  EXPECT_EQ(banner.substr(1 + 5 * 64), " \xC8" + Repeat('\xCD', 60) + "\xBC\n");
}

TEST(Identify, NeedsNoInstanceAndTouchesNone) {
  // Without a context, and with a host's context that was never started: the same texts, and
  // the context keeps every byte.
  std::vector<uint8_t> context(sizeof(InstanceContext));
  // Cut to a byte, the pattern runs 5, 18, 31 and so on and repeats only after 256 bytes, so a
  // stray write of one constant value cannot match it throughout.
  for (size_t i = 0; i < context.size(); ++i) context[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::vector<uint8_t> before = context;
  // Two records, so that the pointers from the first call can be read again after the second.
  IdentificationRecord first{}, second{};
  EXPECT_EQ(Call(nullptr, kFnIdentify, &first), 0);
  EXPECT_EQ(Call(reinterpret_cast<InstanceContext*>(context.data()), kFnIdentify, &second), 0);
  EXPECT_EQ(before, context);
  ASSERT_NE(first.banner, nullptr);
  ASSERT_NE(second.banner, nullptr);
  ASSERT_NE(first.vendor, nullptr);
  EXPECT_STREQ(second.vendor, "Allen Bradley");
  // The texts stay valid after later calls: what the first call handed out still reads right.
  const std::string expected = ExpectedBanner();
  EXPECT_EQ(std::string(first.banner).substr(0, expected.size()), expected);
  EXPECT_STREQ(first.banner, second.banner);
  EXPECT_STREQ(first.vendor, "Allen Bradley");
}

// One row: the value the host passes in units of 10 ms, the context's timeout afterwards in ms,
// and the exact log text.
struct TimeoutCase {
  uint32_t value10ms;
  uint32_t expectedMs;
  const char* logged;  // null: nothing logged
};

class SetTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(SetTimeoutTest, AppliesTheTenMillisecondUnitAndTheFloor) {
  const TimeoutCase& c = GetParam();
  LogCapture log;
  InstanceContext ctx{};
  // No row with a nonzero value expects 7000, so the zero row passes only if the timeout is left
  // alone, and the others only if it is written.
  ctx.timeoutMs = 7000;  // an earlier timeout
  TimeoutRecord record{};
  record.timeout10ms = c.value10ms;
  EXPECT_EQ(Call(&ctx, kFnSetTimeout, &record), 0);
  EXPECT_EQ(ctx.timeoutMs, c.expectedMs);
  if (c.logged == nullptr) {
    EXPECT_TRUE(log.lines().empty());
  } else {
    // Comparing the whole vector demands exactly one line, at level 8, with nothing before or
    // after it.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{8, c.logged}}));
  }
}

// GoogleTest finds PrintTo through the argument's namespace, so it must stay in the same one as
// TimeoutCase. The printed value differs in every row.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << "Value" << c.value10ms; }

// Zero keeps the earlier timeout and is not lifted to the floor. 299 gives 2990 ms and is lifted
// to 3000, 300 meets the floor exactly, and 500 passes unchanged as 5000.
INSTANTIATE_TEST_SUITE_P(Values, SetTimeoutTest,
                         ::testing::Values(TimeoutCase{0, 7000, nullptr},
                                           TimeoutCase{1, 3000, "rukKTX: Timeout 3.000 Seconds"},
                                           TimeoutCase{299, 3000, "rukKTX: Timeout 3.000 Seconds"},
                                           TimeoutCase{300, 3000, "rukKTX: Timeout 3.000 Seconds"},
                                           TimeoutCase{500, 5000, "rukKTX: Timeout 5.000 Seconds"},
                                           // x10 wraps in 32 bits: 429497100 x 10 = 2^32 + 3704
                                           TimeoutCase{429497100u, 3704, "rukKTX: Timeout 3.704 Seconds"},
                                           // wraps to 4 ms, which the floor lifts to 3000
                                           TimeoutCase{429496730u, 3000, "rukKTX: Timeout 3.000 Seconds"}),
                         casenames::Printed());

class FixedSlotTest : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(FixedSlotTest, ReturnsItsResultAndTouchesNothing) {
  auto [code, expected] = GetParam();
  LogCapture log;
  std::vector<unsigned char> ctx(sizeof(InstanceContext), 0xC3);
  std::vector<unsigned char> before = ctx;
  unsigned char parameters[64];
  std::memset(parameters, 0x7E, sizeof parameters);
  EXPECT_EQ(Call(reinterpret_cast<InstanceContext*>(ctx.data()), code, parameters), expected);
  // The same code again with null parameters: a slot that read through the pointer would crash
  // here.
  EXPECT_EQ(Call(reinterpret_cast<InstanceContext*>(ctx.data()), code, nullptr), expected);
  EXPECT_EQ(ctx, before);
  for (unsigned char b : parameters) ASSERT_EQ(b, 0x7E);
  EXPECT_TRUE(log.lines().empty());
}

// Each pair is the function code and its result: code 2 answers 0, codes 12 and 13 answer 2.
INSTANTIATE_TEST_SUITE_P(Slots, FixedSlotTest,
                         ::testing::Values(std::make_pair(2, 0), std::make_pair(12, 2),
                                           std::make_pair(13, 2)),
                         [](const auto& info) { return "Code" + casenames::Number(info.param.first); });

// Codes with no handler, and codes outside the table, are never dispatched.
class UndispatchedTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(UndispatchedTest, ReturnsTwoAndTouchesNothing) {
  LogCapture log;
  std::vector<unsigned char> ctx(sizeof(InstanceContext), 0x3C);
  std::vector<unsigned char> before = ctx;
  // The result 2 is also what slots 12 and 13 return, so the result alone does not tell a host
  // whether a code has a handler.
  EXPECT_EQ(Call(reinterpret_cast<InstanceContext*>(ctx.data()), GetParam(), nullptr), 2);
  EXPECT_EQ(ctx, before);
  EXPECT_TRUE(log.lines().empty());
}

// INT_MIN, -1 and INT_MAX test the range check on both sides, since a negative code must not index
// the table. GoogleTest allows no minus sign in a test name, so the code goes through
// casenames::Number.
INSTANTIATE_TEST_SUITE_P(Codes, UndispatchedTest,
                         ::testing::Values(0, 8, 9, 16, 17, 18, -1, 1000, INT_MIN, INT_MAX),
                         [](const auto& info) { return "Code" + casenames::Number(info.param); });

}  // namespace
