// What the open sequence checks before it touches the card, where it finds the firmware, and
// that every failing step leaves the card closed.
#include <gtest/gtest.h>

#include <cstring>

#include "card/card.h"
#include "case_names.h"
#include "common/result.h"
#include "firmware.h"
#include "sim_bench.h"
#include "test_platform.h"

namespace {

// Runs OpenCardByType as a whole: it picks the firmware directory, judges segment and node
// address, then opens the driver, maps and tests the memory, runs the self tests, loads the
// protocol and starts the card. StartInstance(0) prepares the context without opening the card, so
// a test can make the call itself and see its code; plain StartInstance() opens the card during
// start-up and returns 0 even when that fails, which leaves the log and the context to tell the
// outcome. The later tests inject one fault at a time and demand that the driver is closed and the
// window gone afterwards.
struct AddressCase {
  sim::Variant variant;
  uint16_t segment;
  uint8_t ownNode;
  int32_t result;
};

class OpenAddressChecks : public ::testing::TestWithParam<AddressCase> {};

// Segment and node are set in the bench configuration before the instance starts, because start-up
// carries them into the context that OpenCardByType reads.
TEST_P(OpenAddressChecks, SegmentAndNodeAreJudgedByTheVariantsRule) {
  const AddressCase& c = GetParam();
  BenchConfig config = BenchConfig::For(c.variant);
  config.segment = c.segment;
  config.ownNode = c.ownNode;
  SimBench bench(config);
  ASSERT_EQ(0, bench.StartInstance(0));
  // Start-up has logged lines of its own by now. The refused cases compare against this count to
  // show that the open added none.
  size_t lines = bench.log().lines().size();
  EXPECT_EQ(c.result, OpenCardByType(bench.context()));
  if (c.result == kOk) {
    EXPECT_EQ(1, testplatform::OpenDevices());
    // Reading the node back from the card model shows that the configured address went all the way
    // to the card, not just through the check.
    EXPECT_EQ(c.ownNode, bench.card().ownNode());
  } else {
    EXPECT_EQ(0, testplatform::OpenDevices()) << "refused before the driver device is opened";
    EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
    EXPECT_EQ(lines, bench.log().lines().size())
        << "the open itself logs nothing; its caller tells the result";
  }
}

// The node is cast to int because a uint8_t would be printed as a character, and the stream is set
// back to decimal first, since the segment left it in hex.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << casenames::VariantName(c.variant) << " segment " << std::hex << std::uppercase << c.segment
      << " node " << std::dec << static_cast<int>(c.ownNode);
}

// The rows sit on the edges of each rule. For the KTX variants 0xA000 and 0xEFFF pass while 0x9F00
// and 0xF000 fail; the highest node is 63 on DH+ and 31 on DH-485, and 64 and 32 are refused. The
// KT card accepts 0xB400 but neither 0xB000 nor 0xBC00, so its rule is not one plain range.
INSTANTIATE_TEST_SUITE_P(
    Rules, OpenAddressChecks,
    ::testing::Values(AddressCase{sim::Variant::kKt, 0xB000, 8, kSegmentInvalid},
                      AddressCase{sim::Variant::kKt, 0xBC00, 8, kSegmentInvalid},
                      AddressCase{sim::Variant::kKt, 0xB400, 8, kOk},
                      AddressCase{sim::Variant::kKt, 0xD8FF, 8, kOk},  // only the high byte counts
                      AddressCase{sim::Variant::kKt, 0xDC00, 8, kSegmentInvalid},
                      AddressCase{sim::Variant::kKt, 0xA000, 0xC8, kOk},  // the KT card takes any node
                      AddressCase{sim::Variant::kKtxDhPlus, 0xF000, 8, kSegmentInvalid},
                      AddressCase{sim::Variant::kKtxDhPlus, 0x9F00, 8, kSegmentInvalid},
                      AddressCase{sim::Variant::kKtxDhPlus, 0xE800, 8, kOk},
                      AddressCase{sim::Variant::kKtxDhPlus, 0xEFFF, 63, kOk},
                      AddressCase{sim::Variant::kKtxDhPlus, 0xD000, 64, kNodeAddressInvalid},
                      AddressCase{sim::Variant::kKtxDh485, 0xA000, 31, kOk},
                      AddressCase{sim::Variant::kKtxDh485, 0xD000, 32, kNodeAddressInvalid},
                      AddressCase{sim::Variant::kKtxDh485, 0xF000, 1, kSegmentInvalid}),
    casenames::Printed());

TEST(FirmwareDirectory, ProbeFileBelowTheWindowsDirectoryChoosesIt) {
  SimBench bench(sim::Variant::kKtxDh485);
  std::string error;
  // A complete firmware set goes below the Windows directory, and the next step makes the relative
  // set incomplete. A successful open can then only have used the Windows one.
  ASSERT_TRUE(sim::WriteFirmwareSet(bench.Path("win"), &error)) << error;
  bench.RemoveFile("KtxBin/KTXST0.BIN");  // only the Windows directory's set is complete
  bench.SetWindowsDirectory(bench.Path("win"));
  EXPECT_EQ(0, bench.StartInstance());
  EXPECT_EQ(bench.Path("win") + "\\KtxBin", bench.context().firmwareDirectory);
  // StartInstance returns 0 even if the card fails to open, so this line is the real evidence of
  // success.
  EXPECT_TRUE(bench.log().Contains("RukKTX: Interface Card Open Successful !"));
}

TEST(FirmwareDirectory, WithoutTheProbeFileTheRelativeDirectoryIsTakenUnprobed) {
  struct Case {
    sim::Variant variant;
    // With "empty" a Windows directory is set but no firmware is placed below it, so the probe
    // fails there just as it does with none set.
    const char* windowsDir;  // below the bench directory; null: no Windows directory at all
    const char* expected;
  };
  for (Case c :
       {Case{sim::Variant::kKt, nullptr, ".\\KtBin"}, Case{sim::Variant::kKtxDhPlus, "empty", ".\\KtxBin"},
        Case{sim::Variant::kKtxDh485, nullptr, ".\\KtxBin"}}) {
    SimBench bench(c.variant);
    if (c.windowsDir != nullptr) bench.SetWindowsDirectory(bench.Path(c.windowsDir));
    ASSERT_EQ(0, bench.StartInstance(0));
    // The return code is left aside: the directory is chosen early in the open, and that choice is
    // what this test looks at.
    OpenCardByType(bench.context());
    EXPECT_STREQ(c.expected, bench.context().firmwareDirectory);
  }
}

// The directory is chosen before the segment is judged, so the context holds it even though the
// open goes no further. Swapping the two steps would break this.
TEST(FirmwareDirectory, IsChosenEvenWhenTheSegmentIsRefused) {
  BenchConfig config = BenchConfig::For(sim::Variant::kKt);
  config.segment = 0xB000;
  SimBench bench(config);
  ASSERT_EQ(0, bench.StartInstance(0));
  EXPECT_EQ(kSegmentInvalid, OpenCardByType(bench.context()));
  EXPECT_STREQ(".\\KtBin", bench.context().firmwareDirectory);
}

TEST(FirmwareDirectory, MissingRelativeDirectoryFailsAtTheFirstFile) {
  SimBench bench(sim::Variant::kKt);
  // Removes the whole relative set. The directory is still chosen, because it is the fallback and
  // is not probed; the loss only shows when the first self test wants its program.
  ASSERT_EQ(0, std::system(("rm -rf '" + bench.Path("KtBin") + "'").c_str()));
  EXPECT_EQ(0, bench.StartInstance());
  EXPECT_TRUE(bench.log().Contains("rukKtx:  KT-Card File Loader, File .\\KtBin\\KLST0.BIN Open Error !"));
  // The missing file belongs to a self test, but the operator is told about the load. The text
  // follows the returned code, kFirmwareOpenFailed, and not the phase in which the open stopped.
  EXPECT_TRUE(
      bench.log().Contains("RukKTX: Interface Card load failed, Card Binary Files in proper location?"));
}

// A Windows directory so long that the probe path does not fit is treated as having no probe
// file; nothing is written past the 260-character buffers.
TEST(FirmwareDirectory, WindowsDirectoryTooLongForTheProbeFallsBack) {
  // 259 characters and a terminator fill a 260-character buffer completely, so nothing can be
  // appended to such a directory.
  for (size_t length : {240u, 259u}) {
    SimBench bench(sim::Variant::kKtxDhPlus);
    // The slash counts as one character, so the string comes to exactly the given length.
    std::string longDir = "/" + std::string(length - 1, 'w');
    bench.SetWindowsDirectory(longDir);
    ASSERT_EQ(0, bench.StartInstance(0));
    // The open has to succeed, not merely survive: the relative set is complete and must be used
    // as if no Windows directory had been given.
    EXPECT_EQ(kOk, OpenCardByType(bench.context()));
    EXPECT_STREQ(".\\KtxBin", bench.context().firmwareDirectory);
  }
}

// Each case is checked twice, once through start-up, which logs startupLine, and once through a
// direct open, which returns code.
struct FaultCase {
  sim::Variant variant;
  const char* knob;         // a card model knob, or "remove:<file>" for a missing firmware file
  const char* stepLine;     // the failing step's own line
  const char* startupLine;  // what start-up tells the operator
  int32_t code;             // what the open returns
};

class OpenFaults : public ::testing::TestWithParam<FaultCase> {};

// Contains is used for the step's line because successful steps before it log lines of their own.
// The operator's line must be the last one, since start-up writes it after the open has returned
// and cleaned up.
TEST_P(OpenFaults, EachFailingStepGivesItsLinesAndLeavesTheCardClosed) {
  const FaultCase& c = GetParam();
  SimBench bench(c.variant);
  std::string knob = c.knob;
  // rfind with position 0 can only match at the start, so this tests for the prefix. The seven
  // characters of "remove:" are then cut off to leave the file's path.
  if (knob.rfind("remove:", 0) == 0)
    bench.RemoveFile(knob.substr(7));
  else
    bench.Knob(knob);
  EXPECT_EQ(0, bench.StartInstance());  // card trouble does not make start-up fail
  EXPECT_TRUE(bench.log().Contains(c.stepLine)) << c.stepLine;
  EXPECT_EQ(c.startupLine, bench.log().texts().back());
  // These checks hold for a failure at whatever step: an open that stops halfway has to undo what
  // it did, or the next one would find a stale handle or window.
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(nullptr, bench.context().cardMemory);
  EXPECT_FALSE(testplatform::DeviceOpen());
  EXPECT_FALSE(bench.card().protocolRunning());
  // The faults are deterministic: the open the first request would make fails alike.
  bench.log().Clear();
  // The log was cleared just before, so the step's line found below must come from this second
  // open and not from start-up.
  EXPECT_EQ(c.code, OpenCardByType(bench.context()));
  EXPECT_TRUE(bench.log().Contains(c.stepLine));
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
}

// Several codes share one operator line: a failed device open and a failed map both point to the
// installation, and a missing file and a failed load both point to the binary files.
constexpr const char* kInstallation = "RukKTX: Card Driver Open Failed, Improper Installation?";
constexpr const char* kMemory = "RukKTX: Interface Card dual port memory test failed";
constexpr const char* kLoad = "RukKTX: Interface Card load failed, Card Binary Files in proper location?";
constexpr const char* kSelfTest = "RukKTX: Interface Card self test failed";

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << casenames::VariantName(c.variant) << " " << c.knob;
}

// The rows broadly follow the bring-up: driver, map, memory test, self tests, protocol load,
// start. The stuck bytes lie inside the tested area from 0x000 to 0x7FF, and late:6000 is past the
// 5000 ms limit. LOADPCL.BIN and CLRRAM.BIN go through the ordinary file loader, whose message
// names the path, while KTXPCL.BIN goes through the protocol loader, whose message does not.
INSTANTIATE_TEST_SUITE_P(
    Knobs, OpenFaults,
    ::testing::Values(
        FaultCase{sim::Variant::kKt, "no_device=1",
                  "rukKTX:  Open of Card Memory and I/O Port driver failed !", kInstallation,
                  kDeviceOpenFailed},
        FaultCase{sim::Variant::kKtxDhPlus, "map_fails=1",
                  "rukKTX:  IOCtl Failure with Card Memory I/O Port Driver", kInstallation, kMapFailed},
        FaultCase{sim::Variant::kKtxDh485, "stuck_at_1=0x100", "rukKTX: PC <=> Card Zeros Memory Test Failed",
                  kMemory, kMemoryTestFailed},
        FaultCase{sim::Variant::kKt, "stuck_at_0=0x7FE", "rukKTX: PC <=> Card Ones Memory Test Failed",
                  kMemory, kMemoryTestFailed},
        FaultCase{sim::Variant::kKt, "self_test_ctc=fail:0x2A",
                  "rukKTX: Card CTC self test failed status=42(0x2A) !", kSelfTest, kSelfTestFailed},
        FaultCase{sim::Variant::kKtxDh485, "self_test_sio=never",
                  "rukKTX: Card SIO self test failed to complete !", kSelfTest, kSelfTestFailed},
        FaultCase{sim::Variant::kKtxDhPlus, "self_test_ram=late:6000",
                  "rukKTX: Card RAM self test failed to complete !", kSelfTest, kSelfTestFailed},
        FaultCase{sim::Variant::kKt, "loader_no_ack=1",
                  "rukKtx:  KT-Card Protocol Loader, Card resident Loader Failed to complete !", kLoad,
                  kFirmwareLoadFailed},
        FaultCase{sim::Variant::kKtxDh485, "loader_no_ack=4",
                  "rukKtx:  KTX-Card Protocol Loader, Card resident Loader Failed to complete !", kLoad,
                  kFirmwareLoadFailed},
        FaultCase{sim::Variant::kKtxDhPlus, "start_status=0x81", "rukKTX: Start Failure Init Status: 0x81",
                  "RukKTX: Interface Card Failed to start", kStartFailed},
        FaultCase{sim::Variant::kKtxDhPlus, "remove:KtxBin/KTXPCL.BIN",
                  "rukKtx:  KTX-Card Protocol Loader, File Open Error !", kLoad, kFirmwareOpenFailed},
        FaultCase{sim::Variant::kKt, "remove:KtBin/LOADPCL.BIN",
                  "rukKtx:  KT-Card File Loader, File .\\KtBin\\LOADPCL.BIN Open Error !", kLoad,
                  kFirmwareOpenFailed},
        FaultCase{sim::Variant::kKtxDh485, "remove:KtxBin/CLRRAM.BIN",
                  "rukKtx:  KTX-Card File Loader, File .\\KtxBin\\CLRRAM.BIN Open Error !", kLoad,
                  kFirmwareOpenFailed}),
    casenames::Printed());

// After a failed open the next open starts again from the beginning.
TEST(OpenFaultsRecovery, NextOpenAfterAFailureBringsTheCardUp) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  bench.Knob("self_test_ram=fail:1");
  EXPECT_EQ(0, bench.StartInstance());
  EXPECT_EQ(nullptr, bench.context().cardMemory);
  // Takes the fault away again without restarting the instance. The context left by the failed
  // open must be good enough for another attempt.
  bench.Knob("self_test_ram=ok");
  EXPECT_EQ(kOk, OpenCardByType(bench.context()));
  EXPECT_TRUE(bench.card().protocolRunning());
}

// An unsupported type and an unknown one get different codes, but both are turned away before any
// access, device call or wait. Closing with such a type must be just as quiet, because a caller
// may close after a failed open.
TEST(OpenByType, UnsupportedAndUnknownCardTypesTouchNothing) {
  SimBench bench(sim::Variant::kKt);
  ASSERT_EQ(0, bench.StartInstance(0));
  testplatform::StartRecording();
  bench.context().cardType = kCardUnsupported;
  EXPECT_EQ(kCardTypeNotSupported, OpenCardByType(bench.context()));
  CloseCardByType(bench.context());
  bench.context().cardType = 7;
  EXPECT_EQ(kCardTypeInvalid, OpenCardByType(bench.context()));
  CloseCardByType(bench.context());
  EXPECT_TRUE(testplatform::Recorded().empty());
  EXPECT_EQ(0, testplatform::OpenDevices());
  EXPECT_EQ(0, testplatform::CloseDevices());
  EXPECT_TRUE(bench.sleeps().empty());
}

// A misspelt knob that was silently accepted would let a fault test run without its fault, so the
// model has to refuse it and say why.
TEST(CardKnobs, RefusesMisspeltNamesAndValues) {
  uint8_t window[4096] = {};
  // The model stands alone on a local buffer here, with no bench or instance, because only the
  // parsing of knobs is tested.
  sim::CardModel model(sim::Variant::kKtxDh485, window);
  std::string error;
  // Numbers may be decimal or hex, with hex digits in either case, and "ok" is a valid value that
  // takes a fault away.
  for (const char* good :
       {"stuck_at_0=0x7ff", "stuck_at_1=12", "self_test_ram=fail:0x2A", "self_test_ctc=never",
        "self_test_sio=late:6000", "self_test_sio=ok", "loader_no_ack=3", "start_status=0xFF",
        "duplicate_node=1", "command_mailbox=silent", "command_mailbox=unanswered",
        "command_mailbox=get_fail:0x10", "command_mailbox=set_fail:1:2", "command_mailbox=ok", "no_device=0",
        "map_fails=1"})
    EXPECT_TRUE(model.SetKnob(good, &error)) << good << ": " << error;
  // Many of these miss by one step: offset 4096 is just past the window's last byte, 0xFFF, and
  // 256 does not fit a status byte. Others lack a needed part, such as the second number of
  // set_fail or the "=" after no_device.
  for (const char* bad :
       {"stuck_at_2=1", "stuck_at_1=4096", "stuck_at_1=", "self_test_ram=fail", "self_test_rom=never",
        "self_test_ctc=late:-1", "loader_no_ack=x", "start_status=256", "duplicate_node=yes",
        "command_mailbox=quiet", "command_mailbox=get_fail:0", "command_mailbox=set_fail:1", "no_device",
        "mapfails=1", ""}) {
    // Emptied for each entry, so that a text left over from the previous refusal cannot pass for
    // this one's.
    error.clear();
    EXPECT_FALSE(model.SetKnob(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
