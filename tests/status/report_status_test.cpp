// Status reporting: every driver result code, every STS and EXT STS row and its catch-alls,
// with their lines, levels and handler results; and the reopen of a card found closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"
#include "log_capture.h"
#include "sim_bench.h"
#include "status/status.h"

namespace {

// Checks what ReportStatus makes of a driver result: the log lines with their levels, and the
// handler result 0, 1 or 2. Code 0 leads on to the STS byte that the context holds, and STS 0xF0
// leads on to the EXT STS byte. These table rows share one fixture with a bare context, since they
// need no card. A card found closed is different, because reporting it opens the card again: those
// tests start a SimBench, close its card, set up at most one fault and then look at the log and
// the card's state.
constexpr int E = kLogError;
constexpr int D = kLogDetail;

// The code, STS and EXT STS go in; the lines and the result are what must come out. The lines are
// compared as a complete list, so an extra line, another order or another level fails a row just
// as a wrong text does.
struct StatusCase {
  const char* name;
  int32_t code;
  uint8_t sts;
  uint8_t extSts;
  std::vector<LogLine> lines;
  int32_t result;
};
// gtest finds this through the argument's namespace and prints the row's name when a check fails.
// Without it the row would be shown as raw bytes, so it has to stay in the same namespace as
// StatusCase.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The three lines of a PLC status error.
std::vector<LogLine> Sts(const std::string& first, const char* description, const char* hint) {
  // Only the first line carries the operation and gate address, and it is the only one at error
  // level; the description and hint are detail. Rows whose first line is itself detail cannot use
  // this helper and spell out their three lines.
  return {{E, "RukKtx: Read Failed, Gate Address: 05$N7:10, " + first}, {D, description}, {D, hint}};
}

class ReportStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReportStatusTest, LogsItsLinesAndReturnsItsResult) {
  const StatusCase& c = GetParam();
  LogCapture log;
  auto ctx = std::make_unique<InstanceContext>();
  ctx->cardDriverHandle = 0x5151;
  // ReportStatus takes no status bytes as arguments and reads them from the context, so they have
  // to be in place before the call. The row "StsIsNotLookedAtForAFailure" leaves 0x10 here with
  // code 15 and still expects the time-out line alone.
  ctx->replySts = c.sts;
  ctx->replyExtSts = c.extSts;
  TransferRecord transfer{};
  // This address and the operation "Read Failed" are repeated in the texts of Sts() and kPrefix;
  // changing one of them means changing all three places.
  transfer.addressText = "05$N7:10";

  EXPECT_EQ(c.result, ReportStatus(c.code, *ctx, "Read Failed", transfer));
  EXPECT_EQ(c.lines, log.lines());
}

const char* const kPrefix = "RukKtx: Read Failed, Gate Address: 05$N7:10, ";
// For rows with a single line and for those that choose the level themselves; it adds only the
// common beginning, so the level stays with the caller.
std::string L(const char* rest) { return std::string(kPrefix) + rest; }

// Codes that concern the card (1, 5, 9, 14) and codes without a meaning of their own (25, 255)
// give result 2; parse errors, the time-out and the packet length give 1. An unknown code is
// printed in two upper-case hex digits: 25 is 0x19. Success logs nothing, but only because its STS
// is 0 as well. Code 16 is left out on purpose, since reporting it tries to open a card, which
// this bare context does not have.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReportStatusTest,
    ::testing::Values(
        StatusCase{"Success", kOk, 0x00, 0x00, {}, 0},
        StatusCase{"Code1", 1, 0, 0, {{E, L("Invalid Interface Card")}}, 2},
        StatusCase{"Code2", 2, 0, 0, {{E, L("Parseing Error")}}, 1},
        StatusCase{"Code3", 3, 0, 0, {{E, L("Parseing Error")}}, 1},
        StatusCase{"Code4", 4, 0, 0, {{E, L("Parseing Error")}}, 1},
        StatusCase{"Code5", 5, 0, 0, {{E, L("Interface Card not properly configured")}}, 2},
        StatusCase{"Code9", 9, 0, 0, {{E, L("Interface Card not properly configured")}}, 2},
        StatusCase{"Code14", 14, 0, 0, {{E, L("Interface Card not properly configured")}}, 2},
        StatusCase{"Code15", 15, 0, 0, {{E, L("Communications Time-out")}}, 1},
        StatusCase{"Code17", 17, 0, 0, {{E, L("Invalid Packet Length")}}, 1},
        StatusCase{"Code25", 25, 0, 0, {{E, L("Unknown Return Code from driver: 0x19")}}, 2},
        StatusCase{"Code255", 255, 0, 0, {{E, L("Unknown Return Code from driver: 0xFF")}}, 2},
        StatusCase{"StsIsNotLookedAtForAFailure", 15, 0x10, 0, {{E, L("Communications Time-out")}}, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The driver code is 0 in these rows, so the failure is known from the STS byte alone. Values 1 to
// 8 are called local, and they are the only STS values here that can give result 2: 03, 04, 06, 07
// and 08 do, while 01, 02 and 05 give 1. The result therefore cannot be worked out from the range
// and has to be kept with each value.
INSTANTIATE_TEST_SUITE_P(
    LocalSts, ReportStatusTest,
    ::testing::Values(StatusCase{"Sts01", 0, 0x01, 0,
                                 Sts("Local Sts Error: 0x01", "rukKtx: \"not used\"", "rukKtx: (punt)"), 1},
                      StatusCase{
                          "Sts02", 0, 0x02, 0,
                          Sts("Local Sts Error: 0x02", "rukKtx: \"cannot guarantee delivery: link layer\"",
                              "rukKtx: (PLC power? check cabling and communications settings)"),
                          1},
                      StatusCase{"Sts03", 0, 0x03, 0,
                                 Sts("Local Sts Error: 0x03", "rukKtx: \"duplicate token holder detected\"",
                                     "rukKtx: (check data highway configuration)"),
                                 2},
                      StatusCase{"Sts04", 0, 0x04, 0,
                                 Sts("Local Sts Error: 0x04", "rukKtx: \"local port is disconnected\"",
                                     "rukKtx: (check cabling)"),
                                 2},
                      StatusCase{"Sts05", 0, 0x05, 0,
                                 Sts("Local Sts Error: 0x05",
                                     "rukKtx: \"application layer timed out waiting for a response\"",
                                     "rukKtx: (plc in program mode, or programmer running ?)"),
                                 1},
                      StatusCase{"Sts06", 0, 0x06, 0,
                                 Sts("Local Sts Error: 0x06", "rukKtx: \"duplicate node dectected\"",
                                     "rukKtx: (duplicate node address ?)"),
                                 2},
                      StatusCase{"Sts07", 0, 0x07, 0,
                                 Sts("Local Sts Error: 0x07", "rukKtx: \"station is off-line\"",
                                     "rukKtx: (reset card <cold boot> ?)"),
                                 2},
                      StatusCase{"Sts08", 0, 0x08, 0,
                                 Sts("Local Sts Error: 0x08", "rukKtx: \"hardware fault\"",
                                     "rukKtx: (check card and cabling, <cold boot>)"),
                                 2}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Remote values have a low digit of zero, from 0x10 to 0xE0, and each has its own description and
// hint but the same result, 1. 0xF0 is missing because it passes the decision on to EXT STS. The
// texts are compared exactly, punctuation and spelling included, so editing a message in the
// reporting code means editing its row here.
INSTANTIATE_TEST_SUITE_P(
    RemoteSts, ReportStatusTest,
    ::testing::Values(
        StatusCase{"Sts10", 0, 0x10, 0,
                   Sts("Remote Sts Error: 0x10", "rukKtx: \"illegal command or format\"",
                       "rukKtx: ('check that valid PLC/SLC type is specified for Node)"),
                   1},
        StatusCase{"Sts20", 0, 0x20, 0,
                   Sts("Remote Sts Error: 0x20", "rukKtx: \"host has a problem and will not communicate\"",
                       "rukKtx: (off-link problem ?)"),
                   1},
        StatusCase{"Sts30", 0, 0x30, 0,
                   Sts("Remote Sts Error: 0x30",
                       "rukKtx: \"remote node host is missing, disconnected, or shut down\"",
                       "rukKtx: (off-link problem ?)"),
                   1},
        StatusCase{"Sts40", 0, 0x40, 0,
                   Sts("Remote Sts Error: 0x40",
                       "rukKtx: \"host could not complete function due to hardware fault\"",
                       "rukKtx: (off-link problem ?)"),
                   1},
        StatusCase{"Sts50", 0, 0x50, 0,
                   Sts("Remote Sts Error: 0x50", "rukKtx: \"addressing problem or memory protect rung\"",
                       "rukKtx: (check PLC ladder logic)"),
                   1},
        StatusCase{"Sts60", 0, 0x60, 0,
                   Sts("Remote Sts Error: 0x60",
                       "rukKtx: \"function disallowed due to command protection selection\"",
                       "rukKtx: (check PLC ladder logic)"),
                   1},
        StatusCase{"Sts70", 0, 0x70, 0,
                   Sts("Remote Sts Error: 0x70", "rukKtx: \"processor is in program mode\"",
                       "rukKtx: (change PLC mode)"),
                   1},
        StatusCase{"Sts80", 0, 0x80, 0,
                   Sts("Remote Sts Error: 0x80",
                       "rukKtx: \"compatibility mode file missing or communication zone problem\"",
                       "rukKtx: (check PLC ladder logic)"),
                   1},
        StatusCase{"Sts90", 0, 0x90, 0,
                   Sts("Remote Sts Error: 0x90", "rukKtx: \"remote node cannot buffer command\"",
                       "rukKtx: (other stations communicating with PLC ?)"),
                   1},
        StatusCase{"StsA0", 0, 0xA0, 0,
                   Sts("Remote Sts Error: 0xA0", "rukKtx: \"not used\"", "rukKtx: (punt)"), 1},
        StatusCase{"StsB0", 0, 0xB0, 0,
                   Sts("Remote Sts Error: 0xB0", "rukKtx: \"remote node problem due to download\"",
                       "rukKtx: (programmer downloading ladder ?)"),
                   1},
        StatusCase{"StsC0", 0, 0xC0, 0,
                   Sts("Remote Sts Error: 0xC0", "rukKtx: \"cannot execute command due to active IPBs\"",
                       "rukKtx: (check PLC ladder logic)"),
                   1},
        StatusCase{"StsD0", 0, 0xD0, 0,
                   Sts("Remote Sts Error: 0xD0", "rukKtx: \"not used\"", "rukKtx: (punt)"), 1},
        StatusCase{"StsE0", 0, 0xE0, 0,
                   Sts("Remote Sts Error: 0xE0", "rukKtx: \"not used\"", "rukKtx: (punt)"), 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// These two texts are shared by the catch-all for STS values without a row and the one for EXT STS
// values without a row, so both tables below use them.
const char* const kNotUser = "rukKtx: \"not normally user generated\"";
const char* const kSupport = "rukKtx: (contact tech-support)";

// The values are picked from the gaps between the known ones. 09, 0C and 0F lie between the local
// and the remote range. 0x11 and 0xEF show that the whole byte is compared: judged by its high
// digit alone, 0x11 would be reported as 0x10. 0xF1 comes with EXT STS 0x06, which has a row of
// its own, and still ends here, so the extended byte counts only when STS is exactly 0xF0.
INSTANTIATE_TEST_SUITE_P(
    OtherSts, ReportStatusTest,
    ::testing::Values(
        StatusCase{"Sts09", 0, 0x09, 0, Sts("Packet Status Error: 0x09", kNotUser, kSupport), 1},
        StatusCase{"Sts0C", 0, 0x0C, 0, Sts("Packet Status Error: 0x0C", kNotUser, kSupport), 1},
        StatusCase{"Sts0F", 0, 0x0F, 0, Sts("Packet Status Error: 0x0F", kNotUser, kSupport), 1},
        StatusCase{"Sts11", 0, 0x11, 0, Sts("Packet Status Error: 0x11", kNotUser, kSupport), 1},
        StatusCase{"StsEF", 0, 0xEF, 0, Sts("Packet Status Error: 0xEF", kNotUser, kSupport), 1},
        StatusCase{"StsF1", 0, 0xF1, 0x06, Sts("Packet Status Error: 0xF1", kNotUser, kSupport), 1},
        StatusCase{"StsFF", 0, 0xFF, 0, Sts("Packet Status Error: 0xFF", kNotUser, kSupport), 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Each row has code 0 and STS 0xF0, so the EXT STS byte decides. The three known values log their
// first line as an error, with upper-case hex as in 0x0E. The others log it as detail with
// lower-case hex, so 0x0A comes out as 0x0a, and those rows build their lines with L(). An EXT STS
// of 0 is no success: it takes the same catch-all, with result 1.
INSTANTIATE_TEST_SUITE_P(
    ExtSts, ReportStatusTest,
    ::testing::Values(StatusCase{"Ext06", 0, 0xF0, 0x06,
                                 Sts("Extended Status Error: 0x06",
                                     "rukKtx: \"address doesn't point to something usable\"",
                                     "rukKtx: ('check that addressed file exists in PLC/SLC)"),
                                 1},
                      StatusCase{"Ext07", 0, 0xF0, 0x07,
                                 Sts("Extended Status Error: 0x07", "rukKtx: \"file is wrong size\"",
                                     "rukKtx: ('check that the addressed file contains the desired number of "
                                     "elements in PLC/SLC)"),
                                 1},
                      StatusCase{"Ext0E", 0, 0xF0, 0x0E,
                                 Sts("Extended Status Error: 0x0E", "rukKtx: \"command cannot be executed\"",
                                     "rukKtx: ('check that valid PLC/SLC type is specified for Node)"),
                                 1},
                      StatusCase{"Ext0AIsDetailInLowerCase",
                                 0,
                                 0xF0,
                                 0x0A,
                                 {{D, L("Extended Status Error: 0x0a")}, {D, kNotUser}, {D, kSupport}},
                                 1},
                      StatusCase{"ExtFFIsDetailInLowerCase",
                                 0,
                                 0xF0,
                                 0xFF,
                                 {{D, L("Extended Status Error: 0xff")}, {D, kNotUser}, {D, kSupport}},
                                 1},
                      StatusCase{"Ext00",
                                 0,
                                 0xF0,
                                 0x00,
                                 {{D, L("Extended Status Error: 0x00")}, {D, kNotUser}, {D, kSupport}},
                                 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The table rows always pass the same operation and address, so a text fixed inside ReportStatus
// would go unnoticed there. This test uses a different pair and compares only the texts, without
// their levels.
TEST(ReportStatus, TheOperationTextAndGateAddressAreTheCallersOwn) {
  LogCapture log;
  auto ctx = std::make_unique<InstanceContext>();
  TransferRecord transfer{};
  transfer.addressText = "02$ST9:1";
  EXPECT_EQ(1, ReportStatus(kReplyTimeout, *ctx, "String Write Failed", transfer));
  EXPECT_EQ(std::vector<std::string>(
                {"RukKtx: String Write Failed, Gate Address: 02$ST9:1, Communications Time-out"}),
            log.texts());
}

// Code 16: the card of the configured type is opened again, and the request still fails.
struct ReopenCase {
  const char* name;
  sim::Variant variant;
  // Runs between closing the card and reporting, so a fault set here meets the reopen and not the
  // first start. The rows for a successful reopen pass an empty function.
  std::function<void(SimBench&)> arrange;
  const char* line;
  bool opened;
};
void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }

class ReopenTest : public ::testing::TestWithParam<ReopenCase> {};

// The instance must start without a fault first, so that what the reopen finds wrong can come only
// from arrange. The result is 2 even when the card opens again, because the request that found it
// closed was not carried out.
TEST_P(ReopenTest, LogsTheOpensOutcomeAndReturns2) {
  const ReopenCase& c = GetParam();
  SimBench bench(c.variant);
  ASSERT_EQ(0, bench.StartInstance());
  CloseCardByType(bench.context());
  ASSERT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  c.arrange(bench);
  // Drops the lines of the start and the close, so that front() below is the first line of the
  // report itself.
  bench.log().Clear();
  TransferRecord transfer{};
  transfer.addressText = "05$N7:10";

  EXPECT_EQ(2, ReportStatus(kCardNotOpen, bench.context(), "Write Bit Failed", transfer));

  const std::vector<LogLine>& lines = bench.log().lines();
  ASSERT_GE(lines.size(), 2u);
  // Unlike the reports in the tables above, this line carries the operation but no gate address.
  // The bring-up may log lines of its own between it and the outcome, so only the first and the
  // last are compared.
  EXPECT_EQ((LogLine{E, "RukKtx: Write Bit Failed, Interface Card not Open, attempt reopen"}), lines.front());
  EXPECT_EQ((LogLine{E, c.line}), lines.back());
  // The failing rows expect no handle whatever stage they reach, so a bring-up that stops late,
  // for example at the self test, has to give the card back. Otherwise later requests would take a
  // half-started card for an open one.
  EXPECT_EQ(c.opened, bench.context().cardDriverHandle != kNoCardHandle);
}

// The last line names the stage that failed rather than the exact cause: NoDevice and MapFails
// share one text, as do FirmwareMissing and LoaderNoAck. The rows that change the segment, own
// node or card type do so after a good start, so the reopen has to check these settings again. An
// unsupported card type and an unknown one such as 7 get different texts. Node 32 is one past the
// highest DH-485 address, 31.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReopenTest,
    ::testing::Values(
        ReopenCase{"Successful", sim::Variant::kKtxDhPlus, [](SimBench&) {},
                   "RukKTX: Interface Card Reopen Successful !", true},
        ReopenCase{"SuccessfulKt", sim::Variant::kKt, [](SimBench&) {},
                   "RukKTX: Interface Card Reopen Successful !", true},
        ReopenCase{"CardTypeThree", sim::Variant::kKtxDhPlus,
                   [](SimBench& b) { b.context().cardType = kCardUnsupported; },
                   "RukKTX: Interface Card Reopen Failed, Card Type Not Supported", false},
        ReopenCase{"NoDevice", sim::Variant::kKtxDhPlus, [](SimBench& b) { b.Knob("no_device=1"); },
                   "RukKTX: Card Driver Reopen Failed, Improper Installation?", false},
        ReopenCase{"MapFails", sim::Variant::kKt, [](SimBench& b) { b.Knob("map_fails=1"); },
                   "RukKTX: Card Driver Reopen Failed, Improper Installation?", false},
        ReopenCase{"MemoryTest", sim::Variant::kKtxDh485, [](SimBench& b) { b.Knob("stuck_at_0=0x100"); },
                   "RukKTX: Interface Card dual port memory test failed", false},
        ReopenCase{"FirmwareMissing", sim::Variant::kKtxDhPlus,
                   [](SimBench& b) { b.RemoveFile("KtxBin/KTXST1.BIN"); },
                   "RukKTX: Interface Card load failed, Card Binary Files in proper location?", false},
        ReopenCase{"LoaderNoAck", sim::Variant::kKtxDhPlus, [](SimBench& b) { b.Knob("loader_no_ack=2"); },
                   "RukKTX: Interface Card load failed, Card Binary Files in proper location?", false},
        ReopenCase{"SelfTest", sim::Variant::kKt, [](SimBench& b) { b.Knob("self_test_ctc=fail:2"); },
                   "RukKTX: Interface Card self test failed", false},
        ReopenCase{"Segment", sim::Variant::kKt, [](SimBench& b) { b.context().dualPortSegment = 0xB000; },
                   "RukKTX: Card Driver Reopen Failed, Invalid Dual Memory Location", false},
        ReopenCase{"StartStatus", sim::Variant::kKtxDhPlus, [](SimBench& b) { b.Knob("start_status=3"); },
                   "RukKTX: Interface Card Failed to start", false},
        ReopenCase{"OwnNode", sim::Variant::kKtxDh485, [](SimBench& b) { b.context().ownNode = 32; },
                   "RukKTX: Invalid Data Highway Plus Address for Interface Card", false},
        ReopenCase{"CardTypeInvalid", sim::Variant::kKtxDhPlus, [](SimBench& b) { b.context().cardType = 7; },
                   "RukKTX: Invalid Interface Card Type", false}),
    [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

// The handle alone would not show that the card can be used. This test also wants its memory
// mapped and its protocol running, which together mean that the reopen went through the whole
// bring-up. No further request is sent; the state of the card stands for it.
TEST(Reopen, ASuccessfulReopenLetsTheNextRequestFindTheCardOpen) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance());
  CloseCardByType(bench.context());
  TransferRecord transfer{};
  transfer.addressText = "01$N7:0";
  ASSERT_EQ(2, ReportStatus(kCardNotOpen, bench.context(), "Read Failed", transfer));
  EXPECT_NE(nullptr, bench.context().cardMemory);
  EXPECT_TRUE(bench.card().protocolRunning());
}

}  // namespace
