// Request outcomes: the classifier of the driver's log lines, on lines as the driver logs them,
// and on every line the driver's own status reporting produces.
#include "outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"
#include "log_capture.h"
#include "status/status.h"

namespace {

using rukhost::ClassifyLine;
using rukhost::ClassifyRequest;
using rukhost::Failure;
using rukhost::LineKind;
using rukhost::LoggedLine;
using rukhost::Outcome;
using rukhost::Quality;
using rukhost::RequestContext;
using Operation = RequestContext::Operation;

// Short names for the two log levels keep the tables below readable. Level and text stay separate
// facts: the failure line of RareExtendedStatusLoggedInLowerCase arrives at detail level, where
// the other status failures arrive at error level, and it must still be recognised.
constexpr int E = kLogError;
constexpr int D = kLogDetail;

// One finished request as the classifier receives it (operation, result, duration, log lines),
// followed by the outcome expected from it. The rows use positional initialisation, so a field
// added or moved here shifts the values of each row in kRequests.
struct RequestCase {
  const char* name;
  // Matters for time-outs: a write logs a "Try again" line for each repeat, while a read repeats
  // without one.
  Operation operation;
  // Zero goes with a good outcome in the table, 1 and 2 with a bad one. The value must come back
  // unchanged in the outcome.
  int32_t result;
  // Duration of the whole request in milliseconds. For a read it can be the sole trace of a
  // time-out: 3012 ms with no lines is expected to give one time-out and one retry. The 9800 ms of
  // CardRestartedOnTheWay give none, because its lines account for the wait.
  double ms;
  std::vector<LoggedLine> lines;
  Quality quality;
  Failure failure;
  const char* reason;  // the whole reason ("" when good)
  // Repeats after the first try, not retry lines. Three "Retry due to Sts" lines before a failure
  // mean three refused tries, hence 2 retries; one such line before a good result means 1.
  int retries;
  // Tries that ended without a reply. When the last try also times out this is one more than
  // retries: a read failing after 9020 ms has 3 time-outs and 2 retries.
  int timeouts;
  // Status byte of the final failure, or -1 when there is none. A refusal that was overcome leaves
  // no trace here: RefusedOnceThenGood logs 0x90 and still expects -1.
  int sts;
  // Set only together with STS 0xF0. For the other status bytes the retry lines carry ExtSts 0x00,
  // and that must come out as -1, not as 0.
  int extSts;
  // The driver's own advice with its outer parentheses removed. Some of the driver's texts open
  // with a single quote that is never closed; that quote belongs to the expected value.
  const char* hint;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Builds n identical refusal lines. The status bytes are passed as text, such as "0xF0" and
// "0x06", so that a row controls the exact spelling the classifier has to parse.
std::vector<LoggedLine> Retries(int n, const char* sts, const char* ext) {
  std::vector<LoggedLine> lines;
  for (int i = 0; i < n; ++i)
    lines.push_back({D, std::string("rukKTX: Retry due to Sts: ") + sts + " ExtSts: " + ext});
  return lines;
}

// Appends b to its own copy of a, so the retry lines stand before the final failure lines, as in a
// log. Taking vectors lets a row pass a braced list as the second argument.
std::vector<LoggedLine> Join(std::vector<LoggedLine> a, const std::vector<LoggedLine>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row is a whole request. Position matters as well as content:
// NotesWhatHappenedOnTheWayToAGoodResult picks a row by index, so new rows belong at the end
// unless that index is changed too.
const RequestCase kRequests[] = {
    {"GoodRead", Operation::kRead, 0, 4.2, {}, Quality::kGood, Failure::kNone, "", 0, 0, -1, -1, ""},
    {"ProgramModeWrite", Operation::kWrite, 1, 320,
     Join(Retries(3, "0x70", "0x00"),
          {{E, "RukKtx: Write Bit Failed, Gate Address: 01$N7:0, Remote Sts Error: 0x70"},
           {D, "rukKtx: \"processor is in program mode\""},
           {D, "rukKtx: (change PLC mode)"}}),
     Quality::kBad, Failure::kRemoteSts, "station is in program mode (remote STS 0x70)", 2, 0, 0x70, -1,
     "change PLC mode"},
    {"MissingFile", Operation::kRead, 1, 330,
     Join(Retries(3, "0xF0", "0x06"),
          {{E, "RukKtx: Read Failed, Gate Address: 01$N9:0, Extended Status Error: 0x06"},
           {D, "rukKtx: \"address doesn't point to something usable\""},
           {D, "rukKtx: ('check that addressed file exists in PLC/SLC)"}}),
     Quality::kBad, Failure::kExtSts,
     "file does not exist: the address points to nothing usable (EXT STS 0x06)", 2, 0, 0xF0, 0x06,
     "'check that addressed file exists in PLC/SLC"},
    {"ElementBeyondTheFile", Operation::kRead, 1, 330,
     Join(Retries(3, "0xF0", "0x07"),
          {{E, "RukKtx: Read Failed, Gate Address: 01$N7:99, Extended Status Error: 0x07"},
           {D, "rukKtx: \"file is wrong size\""},
           {D,
            "rukKtx: ('check that the addressed file contains the desired number of elements in PLC/SLC)"}}),
     Quality::kBad, Failure::kExtSts, "element beyond the end of the file: file is wrong size (EXT STS 0x07)",
     2, 0, 0xF0, 0x07, "'check that the addressed file contains the desired number of elements in PLC/SLC"},
    {"RareExtendedStatusLoggedInLowerCase", Operation::kRead, 1, 330,
     Join(Retries(3, "0xF0", "0x0A"),
          {{D, "RukKtx: Read Failed, Gate Address: 01$N7:0, Extended Status Error: 0x0a"},
           {D, "rukKtx: \"not normally user generated\""},
           {D, "rukKtx: (contact tech-support)"}}),
     Quality::kBad, Failure::kExtSts, "transaction size plus word address is too large (EXT STS 0x0A)", 2, 0,
     0xF0, 0x0A, "contact tech-support"},
    {"WrongFamily", Operation::kRead, 1, 330,
     Join(Retries(3, "0x10", "0x00"),
          {{E, "RukKtx: Read Failed, Gate Address: 02$N7:0, Remote Sts Error: 0x10"},
           {D, "rukKtx: \"illegal command or format\""},
           {D, "rukKtx: ('check that valid PLC/SLC type is specified for Node)"}}),
     Quality::kBad, Failure::kRemoteSts,
     "the station refused the command as illegal or malformed: wrong PLC family configured? (remote STS "
     "0x10)",
     2, 0, 0x10, -1, "'check that valid PLC/SLC type is specified for Node"},
    {"AbsentStationOnTheLink", Operation::kRead, 1, 330,
     Join(Retries(3, "0x02", "0x00"),
          {{E, "RukKtx: Read Failed, Gate Address: 03$N7:0, Local Sts Error: 0x02"},
           {D, "rukKtx: \"cannot guarantee delivery: link layer\""},
           {D, "rukKtx: (PLC power? check cabling and communications settings)"}}),
     Quality::kBad, Failure::kLocalSts,
     "no station acknowledged the message: station absent, powered off or off the link (local STS 0x02)", 2,
     0, 0x02, -1, "PLC power? check cabling and communications settings"},
    {"OddStatusByte", Operation::kRead, 1, 330,
     Join(Retries(3, "0x0C", "0x00"),
          {{E, "RukKtx: Read Failed, Gate Address: 01$N7:0, Packet Status Error: 0x0C"},
           {D, "rukKtx: \"not normally user generated\""},
           {D, "rukKtx: (contact tech-support)"}}),
     Quality::kBad, Failure::kPacketSts,
     "the station answered with a status that is not normally generated (STS 0x0C)", 2, 0, 0x0C, -1,
     "contact tech-support"},
    {"RefusedOnceThenGood", Operation::kRead, 0, 110, Retries(1, "0x90", "0x00"), Quality::kGood,
     Failure::kNone, "", 1, 0, -1, -1, ""},
    {"ReadTimedOutOnEveryTry",
     Operation::kRead,
     1,
     9020,
     {{E, "RukKtx: Read Failed, Gate Address: 01$N7:0, Communications Time-out"}},
     Quality::kBad,
     Failure::kTimeout,
     "no reply: time-out after 3 tries",
     2,
     3,
     -1,
     -1,
     ""},
    // A read tries again after a time-out without a line: the time it took tells.
    {"ReadWithOneSilentTimeOut",
     Operation::kRead,
     0,
     3012,
     {},
     Quality::kGood,
     Failure::kNone,
     "",
     1,
     1,
     -1,
     -1,
     ""},
    {"WriteTimedOutTwice",
     Operation::kWrite,
     1,
     6020,
     {{D, "rukKtx:  Write failed Plc 1, Try again"},
      {E, "RukKtx: Write Bit Failed, Gate Address: 01$N7:0, Communications Time-out"}},
     Quality::kBad,
     Failure::kTimeout,
     "no reply: time-out after 2 tries",
     1,
     2,
     -1,
     -1,
     ""},
    {"WriteTimedOutOnceThenGood",
     Operation::kWrite,
     0,
     3020,
     {{D, "rukKtx:  Write bit fail Plc 2, Try again"}},
     Quality::kGood,
     Failure::kNone,
     "",
     1,
     1,
     -1,
     -1,
     ""},
    {"CardRestartedOnTheWay",
     Operation::kRead,
     0,
     9800,
     {{E, "rukKTX: Timeout waiting for send permission from KTX card, attempting restart !"},
      {E, "rukKTX: PC <=> Card Memory Test Passed"},
      {E, "rukKTX: Card Restarted !"}},
     Quality::kGood,
     Failure::kNone,
     "",
     0,
     0,
     -1,
     -1,
     ""},
    {"CardFoundClosedAndReopened",
     Operation::kRead,
     2,
     4700,
     {{E, "RukKtx: Read Failed, Interface Card not Open, attempt reopen"},
      {E, "RukKTX: Interface Card Reopen Successful !"}},
     Quality::kBad,
     Failure::kCardClosed,
     "the card was not open; the driver reopened it (the request was not repeated)",
     0,
     0,
     -1,
     -1,
     ""},
    {"CardRestartFailedThenReopenFailed",
     Operation::kRead,
     2,
     9000,
     {{E, "rukKTX: Timeout waiting for send permission from KT card, attempting restart !"},
      {E, "rukKTX: Card Restart failed !"},
      {E, "RukKtx: Read Failed, Interface Card not Open, attempt reopen"},
      {E, "RukKTX: Card Driver Reopen Failed, Improper Installation?"}},
     Quality::kBad,
     Failure::kCardClosed,
     "the card could not be restarted; the card was not open and the reopen failed: the card memory driver "
     "cannot be opened: installation?",
     0,
     0,
     -1,
     -1,
     ""},
    {"ParserRefusal",
     Operation::kParse,
     1,
     0.1,
     {{D, "rukKTX: AsciiGas File Type (Q) not found!"}, {E, "rukKTX: Kt-parse AsciiGas returned Null"}},
     Quality::kBad,
     Failure::kRejected,
     "there is no file type \"Q\"",
     0,
     0,
     -1,
     -1,
     ""},
    {"NodeWithoutPlcType",
     Operation::kRead,
     1,
     0.2,
     {{D, "rukKtx: Request with invalid PLC type, Gate Address: 03$N7:0"},
      {E, "RukKtx: Read Failed, Gate Address: 03$N7:0, Parseing Error"}},
     Quality::kBad,
     Failure::kRefusedByDriver,
     "node 03 has no PLC type the driver serves: configure it as PLC5 or SLC500",
     0,
     0,
     -1,
     -1,
     ""},
    {"SilentFailure",
     Operation::kRead,
     1,
     1,
     {},
     Quality::kBad,
     Failure::kUnknown,
     "the request failed (result 1) and the driver said nothing",
     0,
     0,
     -1,
     -1,
     ""},
};

// Needs no state of its own; it only gives the parameterised test access to its row through
// GetParam.
class RequestOutcome : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestOutcome, ComesFromTheLinesOfTheRequest) {
  const RequestCase& c = GetParam();
  // Only the operation is filled in; the rest of the context keeps its defaults, so no expected
  // text may depend on it.
  RequestContext context;
  context.operation = c.operation;
  Outcome o = ClassifyRequest(c.result, c.lines, c.ms, context);
  EXPECT_EQ(o.quality, c.quality);
  // The failure's name is added to the message because the enum value alone says little when a row
  // fails.
  EXPECT_EQ(o.failure, c.failure) << rukhost::FailureName(o.failure);
  EXPECT_EQ(o.reason, c.reason);
  EXPECT_EQ(o.retries, c.retries);
  EXPECT_EQ(o.timeouts, c.timeouts);
  EXPECT_EQ(o.sts, c.sts);
  EXPECT_EQ(o.extSts, c.extSts);
  EXPECT_EQ(o.hint, c.hint);
  EXPECT_EQ(o.result, c.result);
}

// These tests register as Table/RequestOutcome, apart from the plain RequestOutcome test below, so
// a filter of RequestOutcome.* does not select them.
INSTANTIATE_TEST_SUITE_P(Table, RequestOutcome, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase>& info) {
                           // The row name becomes part of the test name, so it must be unique in
                           // the table and consist of letters, digits and underscores only.
                           return std::string(info.param.name);
                         });

TEST(RequestOutcome, NotesWhatHappenedOnTheWayToAGoodResult) {
  RequestContext context;
  // Index 13 is CardRestartedOnTheWay, and 9800 repeats that row's duration. Notes are checked
  // here because RequestCase has no field for them.
  Outcome restarted = ClassifyRequest(0, kRequests[13].lines, 9800, context);
  EXPECT_TRUE(restarted.cardRestarted);
  EXPECT_EQ(restarted.notes, "the driver restarted the card (no send permission)");
  Outcome refused = ClassifyRequest(0, Retries(1, "0x90", "0x00"), 110, context);
  EXPECT_EQ(refused.notes, "refused 1 time before it went through (STS 0x90)");
}

// One log line on its own, with the kind it must be given and the pieces that must be cut out of
// it.
struct LineCase {
  const char* line;
  LineKind kind;
  // Captured pieces in the order they appear, without the surrounding punctuation: "0xF0" gives
  // "F0" and "(18)" gives "18". They stay text, so leading zeros survive.
  std::vector<std::string> fields;
  const char* words;
};

// Pieces are cut by the shape of the text, not at separators: the address 01$X7:4,4 stays whole
// despite its comma, while node 08 yields two fields, "0" and "8". The last two rows must match
// nothing; a status written as 0x7 has one hex digit where the accepted lines have two.
const LineCase kLines[] = {
    {"rukKTX: Retry due to Sts: 0xF0 ExtSts: 0x07", LineKind::kStsRetry, {"F0", "07"}, ""},
    {"RukKtx: NFile String Write Failed, Gate Address: 01$X7:4,4, Remote Sts Error: 0x70",
     LineKind::kRemoteSts,
     {"NFile String Write Failed", "01$X7:4,4", "70"},
     ""},
    {"rukKTX: AsciiGas Element (18) is not an octal number!",
     LineKind::kScanner,
     {"Element", "18"},
     "Element 18 is not an octal number"},
    {"rukKTX: AsciiGas Must specify subelement for file type (T)!",
     LineKind::kScanner,
     {"T"},
     "file type T needs a sub-element (such as .ACC)"},
    {"RukKTX: Interface Card Open Failed, Invalid Return Code 0x10",
     LineKind::kCardOpenFailed,
     {"10"},
     "the card open returned code 0x10"},
    {"RukKtx: Illegal Plc Address 08 (valid 00..77 octal)",
     LineKind::kConfiguration,
     {"0", "8"},
     "node 08 is not an octal node address 00 to 77"},
    {"RukKTX ReadIntFile Failed rc=0 !",
     LineKind::kConfiguration,
     {"0"},
     "the configuration file was refused"},
    {"RukKtx: Read Failed, Gate Address: 01$N7:0, Invalid Block Count 120",
     LineKind::kInvalidBlockCount,
     {"Read Failed", "01$N7:0", "120"},
     "a block of 120 values is not allowed here"},
    {"rukKTX: Timeout 3.000 Seconds", LineKind::kOther, {}, ""},
    {"RukKtx: Read Failed, Gate Address: 01$N7:0, Remote Sts Error: 0x7", LineKind::kOther, {}, ""},
};

// Each check prints the line itself, since the loop gives the rows no test names of their own.
TEST(ClassifyLine, KnowsTheDriversTextsAndWhatTheirPlaceholdersHeld) {
  for (const LineCase& c : kLines) {
    rukhost::LineMatch m = ClassifyLine(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.fields, c.fields) << c.line;
    EXPECT_EQ(m.words, c.words) << c.line;
  }
}

// The driver's own status reporting, for every status byte: the lines it logs classify as the
// kind of refusal the byte is, with the byte in the reason. This ties the table to the texts
// the driver really writes.
Outcome ReportedOutcome(int32_t code, uint8_t sts, uint8_t extSts, int32_t cardType = kCardKtxDhPlus) {
  // Must exist before ReportStatus is called, because the lines read back below are the ones
  // logged during that call.
  LogCapture log;
  auto ctx = std::make_unique<InstanceContext>();
  ctx->cardDriverHandle = 0x5151;
  ctx->cardType = cardType;
  // The status bytes are planted directly in the instance, so no card or station is needed to
  // produce a refusal.
  ctx->replySts = sts;
  ctx->replyExtSts = extSts;
  TransferRecord transfer{};
  transfer.addressText = "05$N7:10";
  // The returned result, not the code passed in, goes to the classifier. The status byte tests
  // pass kOk and still expect a bad outcome.
  int32_t result = ReportStatus(code, *ctx, "Read Failed", transfer);
  std::vector<LoggedLine> lines;
  // Keeps the logged order and level, so the classifier sees the lines just as the driver wrote
  // them.
  for (const LogLine& l : log.lines()) lines.push_back({l.level, l.text});
  // One millisecond is far below the roughly 3 seconds of a time-out in the table, so a kTimeout
  // outcome here cannot stem from the duration.
  return ClassifyRequest(result, lines, 1.0, RequestContext{});
}

TEST(ClassifyDriverLines, EveryStatusByteOfTheDriversReporting) {
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end.
  for (int sts = 1; sts <= 0xFF; ++sts) {
    Outcome o = ReportedOutcome(kOk, static_cast<uint8_t>(sts), 0x06);
    char hex[8];
    // For STS 0xF0 the reason quotes the extended byte instead, here the fixed 0x06. The search
    // below is case-sensitive, so the reason must use two upper-case digits.
    std::snprintf(hex, sizeof hex, "0x%02X", sts == 0xF0 ? 0x06 : sts);
    // The order of the tests decides: 0x01 to 0x08 are local, 0xF0 is taken out before the check
    // for a zero low digit, and 0x10, 0x20 up to 0xE0 are remote. What remains, such as 0x0C, 0x11
    // or 0xFF, is a packet status.
    Failure expected = sts <= 0x08                       ? Failure::kLocalSts
                       : sts == 0xF0                     ? Failure::kExtSts
                       : (sts & 0x0F) == 0 && sts < 0xF0 ? Failure::kRemoteSts
                                                         : Failure::kPacketSts;
    EXPECT_EQ(o.quality, Quality::kBad) << sts;
    EXPECT_EQ(o.failure, expected) << "STS " << hex;
    EXPECT_EQ(o.sts, sts) << "STS " << hex;
    EXPECT_NE(o.reason.find(hex), std::string::npos) << o.reason;
    EXPECT_FALSE(o.hint.empty()) << "STS " << hex;
  }
  // Starts at 0, unlike the loop above: after STS 0xF0 an extended byte of zero is still a
  // reported value and must not turn into -1.
  for (int ext = 0; ext <= 0xFF; ++ext) {
    Outcome o = ReportedOutcome(kOk, 0xF0, static_cast<uint8_t>(ext));
    EXPECT_EQ(o.failure, Failure::kExtSts) << ext;
    EXPECT_EQ(o.extSts, ext);
  }
}

TEST(ClassifyDriverLines, EveryDriverResultCodeOfTheDriversReporting) {
  struct CodeCase {
    int32_t code;
    Failure failure;
  };
  // The last code, 25, stands for one without a specific failure: it must end as kUnknown, yet
  // with a line from the driver behind it.
  const CodeCase cases[] = {
      {kCardTypeNotSupported, Failure::kCardConfig},
      {kSlcFileTypeInvalid, Failure::kRefusedByDriver},
      {kPlcTypeInvalid, Failure::kRefusedByDriver},
      {kSelfTestFailed, Failure::kCardConfig},
      {kReplyTimeout, Failure::kTimeout},
      {kFrameTooLong, Failure::kPacketLength},
      {25, Failure::kUnknown},
  };
  for (const CodeCase& c : cases) {
    // Both status bytes are zero, so the result code alone decides what is reported.
    Outcome o = ReportedOutcome(c.code, 0, 0);
    EXPECT_EQ(o.quality, Quality::kBad) << c.code;
    EXPECT_EQ(o.failure, c.failure) << c.code << ": " << o.reason;
    // "said nothing" is the wording the SilentFailure row expects when there are no lines. Its
    // absence shows that the driver logged something for this code; keep the two texts in step.
    EXPECT_EQ(o.reason.find("said nothing"), std::string::npos) << c.code;
  }
  // A card found closed with a card type no open routine serves: the reopen fails, and says so.
  Outcome closed = ReportedOutcome(kCardNotOpen, 0, 0, 99);
  EXPECT_EQ(closed.failure, Failure::kCardClosed);
  // The flag is checked apart from the reason, since kCardClosed also covers a reopen that
  // succeeded.
  EXPECT_TRUE(closed.cardReopenFailed);
  EXPECT_EQ(closed.reason,
            "the card was not open and the reopen failed: the configured card type is invalid");
}

// The input counts milliseconds since 1970. The second value falls on 29 February 2000, a leap day
// in a century year, and its 123 ms must keep all three digits; the third has a non-zero value in
// each time field.
TEST(IsoTime, IsUtcWithMilliseconds) {
  EXPECT_EQ(rukhost::IsoTime(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rukhost::IsoTime(951782400123), "2000-02-29T00:00:00.123Z");
  EXPECT_EQ(rukhost::IsoTime(1797627723456), "2026-12-18T21:02:03.456Z");
}

}  // namespace
