// The stand-in host's services and the posix platform's file lookup, which the driver relies on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "driver_loader.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

TEST(HostLog, LongLinesAreCutToTheLineNeverPastIt) {
  LogCapture log;
  std::string huge(10000, 'x');
  err(32, "rukKTX: %s", huge.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  // One less than kQorproLineSize, which leaves room for the terminating zero.
  EXPECT_EQ(log.lines()[0].text.size(), static_cast<size_t>(kQorproLineSize - 1));
  EXPECT_EQ(log.lines()[0].text.substr(0, 9), "rukKTX: x");
}

TEST(HostLog, MinimumLevelFiltersDetail) {
  LogCapture log;
  // The minimum is inclusive: level 32 still passes, level 8 is dropped.
  QorproSetMinimumLevel(32);
  err(8, "detail %d", 1);
  err(32, "event %d", 2);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{32, "event 2"}}));
}

TEST(HostClient, HandsOutHandlesOrFailsAsConfigured) {
  LogCapture reset;  // resets the stand-in
  uint8_t first = 0, second = 0;
  EXPECT_EQ(QorMkClient("RukKtx01", 1, 0, &first), 0);
  EXPECT_EQ(QorMkClient("RukKtx02", 1, 0, &second), 0);
  EXPECT_NE(first, second);
  EXPECT_STREQ(QorproLastClientName(), "RukKtx02");
  QorproSetMakeClientResult(-3);
  uint8_t untouched = 0x77;
  EXPECT_EQ(QorMkClient("RukKtx03", 1, 0, &untouched), -3);
  // A failed call must leave the caller's handle byte as it was.
  EXPECT_EQ(untouched, 0x77);
}

TEST(HostGateStrings, RecordsTheLastStringPerGate) {
  LogCapture reset;
  EXPECT_EQ(QorPutGateStr(1, 42, 2, "first", 0, 0), 0);
  EXPECT_EQ(QorPutGateStr(1, 42, 2, "second", 0, 0), 0);
  char text[16];
  ASSERT_TRUE(QorproGateString(42, text, sizeof text));
  EXPECT_STREQ(text, "second");
  EXPECT_FALSE(QorproGateString(43, text, sizeof text));
}

TEST(PosixFiles, BackslashNamesAndCaseAreMatchedAsOnWindows) {
  ScratchDirectory dir;
  // The path is relative, so this needs the scratch directory to be the current one.
  ASSERT_EQ(system("mkdir -p KtxBin"), 0);
  dir.Write("KtxBin/KTXPCL.BIN", "12345");
  // The directory and the file name both differ in case from what is on disk, and the separators
  // are backslashes.
  std::FILE* file = platform::OpenFile(".\\KTXBIN\\Ktxpcl.bin", "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::FileSize(file), 5);
  char bytes[8] = {};
  // All 5 bytes arrive after FileSize, so measuring must leave the read position at the start. The
  // zeroed buffer of 8 keeps a terminator for the text comparison.
  EXPECT_EQ(platform::ReadBytes(file, bytes, sizeof bytes), 5u);
  EXPECT_STREQ(bytes, "12345");
  platform::CloseFile(file);

  std::string absolute = dir.path() + "\\ktxbin\\ktxpcl.BIN";
  file = platform::OpenFile(absolute.c_str(), "r");
  ASSERT_NE(file, nullptr);
  platform::CloseFile(file);

  EXPECT_EQ(platform::OpenFile(".\\KtxBin\\Missing.bin", "rb"), nullptr);
  EXPECT_EQ(platform::OpenFile(".\\NoDir\\KTXPCL.BIN", "rb"), nullptr);
}

TEST(PosixWindowsDirectory, ComesFromTheEnvironmentOrIsAbsent) {
  char buffer[kFirmwareDirSize];
  unsetenv("RUKKTX_WINDIR");
  EXPECT_EQ(platform::WindowsDirectory(buffer, sizeof buffer), 0u);
  setenv("RUKKTX_WINDIR", "/opt/windows", 1);
  // The length leaves out the terminator: "/opt/windows" is 12 characters.
  EXPECT_EQ(platform::WindowsDirectory(buffer, sizeof buffer), 12u);
  EXPECT_STREQ(buffer, "/opt/windows");
  std::string tooLong(300, 'w');
  setenv("RUKKTX_WINDIR", tooLong.c_str(), 1);
  EXPECT_EQ(platform::WindowsDirectory(buffer, sizeof buffer), 0u) << "a directory that does not fit is none";
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("RUKKTX_WINDIR");
}

// The built librukktx.so, loaded as a host loads it: its err must reach the host's log, not the
// C library's err(3), which would end the process.
TEST(SharedLibrary, LoadsAndLogsThroughTheHostsServices) {
  DriverLibrary driver;
  std::string error;
  ASSERT_TRUE(driver.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) << error;
  LogCapture log;
  InstanceContext ctx{};
  TimeoutRecord timeout{};
  // 450 units of 10 ms make 4500 ms, above the 3000 floor, so the value comes through unchanged.
  timeout.timeout10ms = 450;
  RequestRecord request{&ctx, kFnSetTimeout, 1, 0, &timeout};
  EXPECT_EQ(driver.Call(&request), 0);
  EXPECT_EQ(ctx.timeoutMs, 4500u);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{8, "rukKTX: Timeout 4.500 Seconds"}}));

  IdentificationRecord id{};
  RequestRecord identify{nullptr, kFnIdentify, 0, 0, &id};
  EXPECT_EQ(driver.Call(&identify), 0);
  // The size comes from the built library, so a mismatch here means that it and this test disagree
  // on the layout of InstanceContext.
  EXPECT_EQ(id.contextSize, sizeof(void*) == 4 ? 3516 : 3544);
}

}  // namespace
