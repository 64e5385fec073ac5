// Firmware files into card memory, and the three self tests judged from the card's answer.
#include "firmware.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "card/card.h"
#include "card_step.h"
#include "case_names.h"
#include "common/result.h"
#include "test_platform.h"
#include "write_sequence.h"

namespace {

// Tests how firmware files reach card memory and how the RAM, CTC and SIO self tests are judged.
// RunSelfTests loads a program for each test with LoadCardFile, starts it, and polls the status
// byte at 0x7FF; a load error or a failed test ends the run. The tests swap, cut or remove files
// in the bench directory or set a fault knob, then compare the return code, the exact log and the
// recorded accesses. Pattern supplies recognisable file content: it starts 3, 10, 17 and repeats
// only after 256 bytes, so a shifted copy would show.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// 1999 bytes is the largest size accepted. The copy starts at offset 0, and a successful load logs
// nothing, so the callers' own lines stand alone.
TEST(LoadCardFile, FileBelow2000BytesGoesToTheStartOfCardMemory) {
  CardStep step(sim::Variant::kKtxDhPlus);
  step.bench.WriteFile(step.FirmwareFile("KTXST0.BIN"), Pattern(1999));
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::LoadCardFile(step.variant, "KTXST0.BIN", step.ctx()));
  EXPECT_EQ("", MatchWrites(testplatform::RecordedWrites(), {Copy(0x000, Pattern(1999))}));
  EXPECT_TRUE(step.bench.log().lines().empty());
}

// The limit is exclusive: 2000 is already too many. The size is judged before the first write, so
// a refused file leaves no partial program on the card.
TEST(LoadCardFile, FileOf2000BytesIsRefusedAndCardMemoryUntouched) {
  CardStep step(sim::Variant::kKt);
  step.bench.WriteFile(step.FirmwareFile("KLST0.BIN"), Pattern(2000));
  testplatform::StartRecording();
  EXPECT_EQ(kFirmwareLoadFailed, card::LoadCardFile(step.variant, "KLST0.BIN", step.ctx()));
  EXPECT_TRUE(testplatform::RecordedWrites().empty());
  EXPECT_EQ(std::vector<std::string>{"rukKtx:  KT-Card File Loader, Max File Size Exceeded !"},
            step.bench.log().texts());
}

// Zero length counts as success, not as a read error, and causes no access that changes the card.
TEST(LoadCardFile, EmptyFileLoadsNothing) {
  CardStep step(sim::Variant::kKtxDh485);
  step.bench.WriteFile(step.FirmwareFile("CLRRAM.BIN"), std::string());
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::LoadCardFile(step.variant, "CLRRAM.BIN", step.ctx()));
  EXPECT_TRUE(testplatform::RecordedWrites().empty());
}

// The path in the message is the context's firmwareDirectory, a backslash and the file name,
// exactly as the loader built it, which tells the operator where it looked.
TEST(LoadCardFile, MissingFileNamesTheWholePath) {
  CardStep step(sim::Variant::kKtxDhPlus);
  step.bench.RemoveFile(step.FirmwareFile("KTXST2.BIN"));
  EXPECT_EQ(kFirmwareOpenFailed, card::LoadCardFile(step.variant, "KTXST2.BIN", step.ctx()));
  EXPECT_EQ(
      std::vector<std::string>{"rukKtx:  KTX-Card File Loader, File .\\KtxBin\\KTXST2.BIN Open Error !"},
      step.bench.log().texts());
}

// The path buffer holds 255 characters and the terminator; the firmware directory may be longer
// than what leaves room for a file name.
TEST(LoadCardFile, PathThatFillsTheBufferLoadsOneCharacterMoreIsRefused) {
  // The directory gets pathLength less one for the backslash and nine for KLST0.BIN: 245
  // characters for a path of 255, and 246 for a path of 256, which leaves no room for the
  // terminator.
  for (size_t pathLength : {255u, 256u}) {
    CardStep step(sim::Variant::kKt);
    // A relative directory made to measure: "<dir>\KLST0.BIN" is pathLength characters.
    std::string dir(pathLength - 1 - 9, 'd');
    // Slashes replace characters, so the total length is unchanged. For 245 characters they fall
    // at 100 and 200 and split the name into parts of 100, 99 and 44.
    for (size_t at = 100; at < dir.size(); at += 100) dir[at] = '/';
    // Creates the parents before their children: the prefixes of length 100 and 200 first, then
    // the whole directory when at reaches dir.size(), which is why the loop runs up to and
    // including that value.
    for (size_t at = 0; at <= dir.size(); ++at)
      if (at == dir.size() || dir[at] == '/') mkdir(step.bench.Path(dir.substr(0, at)).c_str(), 0777);
    step.bench.WriteFile(dir + "/KLST0.BIN", Pattern(100));
    std::snprintf(step.ctx().firmwareDirectory, kFirmwareDirSize, "%s", dir.c_str());
    int32_t result = card::LoadCardFile(step.variant, "KLST0.BIN", step.ctx());
    if (pathLength == 255) {
      EXPECT_EQ(kOk, result);
    } else {
      EXPECT_EQ(kFirmwareOpenFailed, result);
      ASSERT_EQ(1u, step.bench.log().lines().size());
      // Only the beginning of the message is compared, because the path in it has been cut to fit
      // the buffer. The next test pins down the cut text.
      EXPECT_EQ(0u, step.bench.log().texts()[0].find("rukKtx:  KT-Card File Loader, File "));
    }
  }
}

TEST(LoadCardFile, LongestFirmwareDirectoryIsRefusedWithoutOverrun) {
  CardStep step(sim::Variant::kKtxDhPlus);
  // The longest string the context field can hold, one place being left for the terminator that
  // the copy below brings along with its size() + 1.
  std::string dir(kFirmwareDirSize - 1, 'x');
  std::memcpy(step.ctx().firmwareDirectory, dir.c_str(), dir.size() + 1);
  EXPECT_EQ(kFirmwareOpenFailed, card::LoadCardFile(step.variant, "KTXST0.BIN", step.ctx()));
  // The path is cut after 255 characters, all of them from the directory, so neither the backslash
  // nor the file name appears in the message. The load must be refused instead of opening whatever
  // the shortened path names.
  std::string expected = "rukKtx:  KTX-Card File Loader, File " + std::string(255, 'x') + " Open Error !";
  EXPECT_EQ(std::vector<std::string>{expected}, step.bench.log().texts());
}

// One fault and its outcome. The lines are the complete log in order, so an extra line from a test
// that should not have run fails the case too.
struct SelfTestCase {
  const char* knob;
  int32_t result;
  std::vector<std::string> lines;
};

class SelfTests : public ::testing::TestWithParam<SelfTestCase> {};

// The tests run in the order RAM, CTC, SIO. A failing one contributes the last line: after a CTC
// failure there is neither an SIO line nor the closing summary.
TEST_P(SelfTests, CardsAnswerDecidesAndTheFirstFailureEndsThem) {
  const SelfTestCase& c = GetParam();
  CardStep step(sim::Variant::kKtxDhPlus);
  if (*c.knob != '\0') step.bench.Knob(c.knob);
  EXPECT_EQ(c.result, card::RunSelfTests(step.variant, step.ctx()));
  EXPECT_EQ(c.lines, step.bench.log().texts());
}

// Googletest finds this function through the parameter's namespace, so it has to stay in the same
// one as SelfTestCase.
void PrintTo(const SelfTestCase& c, std::ostream* os) { *os << (*c.knob != '\0' ? c.knob : "no fault"); }

// Status values appear in decimal and in hex, so 0x2A is logged as 42(0x2A). The two late cases
// sit on either side of the time limit: with a look every 100 ms, an answer at 5000 is seen at
// 5000 and accepted, while one at 5001 can first be seen at 5100, when the wait is already over.
INSTANTIATE_TEST_SUITE_P(
    Answers, SelfTests,
    ::testing::Values(
        SelfTestCase{"",
                     kOk,
                     {"rukKTX: Card RAM self test passed !", "rukKTX: Card CTC self test passed !",
                      "rukKTX: Card SIO self test passed !", "rukKTX: Card self tests passed !"}},
        SelfTestCase{"self_test_ram=fail:0x2A",
                     kSelfTestFailed,
                     {"rukKTX: Card RAM self test failed status=42(0x2A) !"}},
        SelfTestCase{
            "self_test_ctc=never",
            kSelfTestFailed,
            {"rukKTX: Card RAM self test passed !", "rukKTX: Card CTC self test failed to complete !"}},
        SelfTestCase{"self_test_sio=fail:255",
                     kSelfTestFailed,
                     {"rukKTX: Card RAM self test passed !", "rukKTX: Card CTC self test passed !",
                      "rukKTX: Card SIO self test failed status=255(0xFF) !"}},
        // Done exactly at the limit still counts; one millisecond later is too late, status 0 or not.
        SelfTestCase{"self_test_ram=late:5000",
                     kOk,
                     {"rukKTX: Card RAM self test passed !", "rukKTX: Card CTC self test passed !",
                      "rukKTX: Card SIO self test passed !", "rukKTX: Card self tests passed !"}},
        SelfTestCase{
            "self_test_ram=late:5001", kSelfTestFailed, {"rukKTX: Card RAM self test failed to complete !"}}),
    casenames::Printed());

// A firmware file that cannot be read to its end: the loader writes nothing to the card, and
// the self test it belonged to ends the tests with 10.
TEST(SelfTestFiles, AShortReadEndsTheTestsWith10AndWritesNothingOfTheFile) {
  // The file chosen belongs to the second self test, so the RAM line must still come first. That
  // shows the failure arose in the CTC load and not earlier.
  struct Case {
    sim::Variant variant;
    const char* file;
    std::vector<std::string> lines;
  };
  for (const Case& c :
       {Case{sim::Variant::kKt,
             "KLST1.BIN",
             {"rukKTX: Card RAM self test passed !", "rukKtx:  KT-Card File Loader, File Read Error !",
              "rukKTX: Error Loading file KLST1.BIN"}},
        Case{sim::Variant::kKtxDh485,
             "KTXST1.BIN",
             {"rukKTX: Card RAM self test passed !", "rukKtx:  KTX-Card File Loader, File Read Error !",
              "rukKTX: Error Loading file KTXST1.BIN"}}}) {
    CardStep step(c.variant);
    step.bench.WriteFile(step.FirmwareFile(c.file), Pattern(1000));
    // The file holds 1000 bytes but reads end after 999. One missing byte must be enough to reject
    // the whole file, so the loader has to finish reading before it copies.
    testplatform::CutFileReads(c.file, 999);
    testplatform::StartRecording();
    EXPECT_EQ(kFirmwareLoadFailed, card::RunSelfTests(step.variant, step.ctx())) << c.file;
    EXPECT_EQ(c.lines, step.bench.log().texts());
    // The CTC test cleared the RAM area under the hold; none of the file reached the card.
    std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
    ASSERT_FALSE(writes.empty());
    // Clearing the RAM area ends with a zero at its last byte, 0x7FF. Had the loader copied
    // anything, a later write would stand at the end of the recording.
    EXPECT_EQ(0x7FFu, writes.back().offset) << c.file;
    EXPECT_EQ(0, writes.back().value) << c.file;
  }
}

TEST(SelfTestWait, GivesUpAtTheFirstCheckPast5000MsCheckingEvery100) {
  CardStep step(sim::Variant::kKt);
  step.bench.Knob("self_test_ram=never");
  testplatform::StartRecording();
  EXPECT_EQ(kSelfTestFailed, card::RunSelfTests(step.variant, step.ctx()));
  std::vector<testplatform::CardAccess> all = testplatform::Recorded();
  // Signed and starting at -1, so that a missing write to 0x802 is told apart from one made at
  // time 0.
  long run = -1;
  std::vector<uint32_t> checks;
  for (const auto& a : all) {
    // A write to 0x802 starts the card's program, and reads of 0x7FF after it are looks at the
    // test's status. The times of both come from the bench clock.
    if (a.write && a.offset == 0x802) run = a.time;
    if (!a.write && a.offset == 0x7FF) checks.push_back(a.time);
  }
  // The program starts at time 0, before any wait, so the recorded times below can be read
  // directly as elapsed time.
  ASSERT_EQ(0, run);
  ASSERT_FALSE(checks.empty());
  // At 5000 ms the limit is reached but not passed, so the poll waits one more interval and gives
  // up at 5100.
  EXPECT_EQ(5100u, checks.back());  // the poll's last look, then the caller's own
  // The bound i + 1 leaves out the last pair: the caller's own look follows the poll's last one
  // without a wait, so their distance is not 100.
  for (size_t i = 1; i + 1 < checks.size(); ++i) EXPECT_EQ(100u, checks[i] - checks[i - 1]);
}

// Removing only the second program lets the RAM test pass and stops the CTC test, which shows that
// each test loads its own file. The result is the loader's code, kFirmwareOpenFailed, passed
// through instead of kSelfTestFailed.
TEST(SelfTestFiles, EachTestClearsAndLoadsItsOwnProgram) {
  CardStep step(sim::Variant::kKt);
  step.bench.RemoveFile(step.FirmwareFile("KLST1.BIN"));
  EXPECT_EQ(kFirmwareOpenFailed, card::RunSelfTests(step.variant, step.ctx()));
  EXPECT_EQ((std::vector<std::string>{"rukKTX: Card RAM self test passed !",
                                      "rukKtx:  KT-Card File Loader, File .\\KtBin\\KLST1.BIN Open Error !",
                                      "rukKTX: Error Loading file KLST1.BIN"}),
            step.bench.log().texts());
}

// The first program is already too large, so no test gets to run and no "passed" line appears. Two
// lines are expected: the loader's reason, then the name of the file from its caller.
TEST(SelfTestFiles, OversizedProgramEndsTheTestsWith10) {
  CardStep step(sim::Variant::kKtxDh485);
  step.bench.WriteFile(step.FirmwareFile("KTXST0.BIN"), Pattern(2500));
  EXPECT_EQ(kFirmwareLoadFailed, card::RunSelfTests(step.variant, step.ctx()));
  EXPECT_EQ((std::vector<std::string>{"rukKtx:  KTX-Card File Loader, Max File Size Exceeded !",
                                      "rukKTX: Error Loading file KTXST0.BIN"}),
            step.bench.log().texts());
}

// Content the card does not know runs as a program that never answers.
TEST(SelfTestFiles, ForeignProgramNeverCompletes) {
  CardStep step(sim::Variant::kKtxDhPlus);
  // 1000 bytes is within the size limit, so the load itself succeeds. The failure comes from the
  // wait running out, and the code is therefore kSelfTestFailed and not a load code.
  step.bench.WriteFile(step.FirmwareFile("KTXST0.BIN"), Pattern(1000));
  EXPECT_EQ(kSelfTestFailed, card::RunSelfTests(step.variant, step.ctx()));
  EXPECT_EQ(std::vector<std::string>{"rukKTX: Card RAM self test failed to complete !"},
            step.bench.log().texts());
}

// Descriptors the process holds: a firmware file left open stays among them.
size_t OpenDescriptors() {
  size_t count = 0;
  // The count includes the "." and ".." entries and the descriptor that opendir itself uses. These
  // are the same on each call, so only the difference between two counts means anything. Should
  // the directory not open, the result is 0.
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

// Firmware files are opened and closed within one load, whichever way the load ends.
TEST(FirmwareFiles, EveryLoadClosesWhatItOpened) {
  // protocol selects the loader: false for LoadCardFile, true for PrepareProtocolLoad followed by
  // LoadProtocolFile.
  struct Case {
    const char* name;
    size_t size;  // 0 with missing: the file is not there
    bool missing;
    bool protocol;
    const char* knob;
    int32_t result;
  };
  // Both loaders are taken through success, a failure after the file was opened, and a file that
  // cannot be opened. The middle kind matters most, because an early return there could skip the
  // close. The 4000-byte protocol file also shows that the 2000-byte limit of LoadCardFile does
  // not apply to LoadProtocolFile.
  for (const Case& c : {Case{"KTXST0.BIN", 1999, false, false, "", kOk},
                        Case{"KTXST0.BIN", 2000, false, false, "", kFirmwareLoadFailed},
                        Case{"KTXST0.BIN", 0, false, false, "", kOk},
                        Case{"KTXST0.BIN", 0, true, false, "", kFirmwareOpenFailed},
                        Case{"KTXPCL.BIN", 0, false, true, "", kOk},
                        Case{"KTXPCL.BIN", 4000, false, true, "loader_no_ack=2", kFirmwareLoadFailed},
                        Case{"KTXPCL.BIN", 0, true, true, "", kFirmwareOpenFailed}}) {
    CardStep step(sim::Variant::kKtxDhPlus);
    if (c.missing)
      step.bench.RemoveFile(step.FirmwareFile(c.name));
    else
      step.bench.WriteFile(step.FirmwareFile(c.name),
                           c.protocol ? sim::BuildImage(sim::ProgramKind::kProtocol, sim::CardFamily::kKtx,
                                                        static_cast<uint8_t>(sim::Variant::kKtxDhPlus),
                                                        static_cast<uint32_t>(c.size))
                                      : Pattern(c.size));
    if (*c.knob != '\0') step.bench.Knob(c.knob);
    int32_t result = kOk;
    // Counted after the bench has written its files and set the knob, so that only descriptors
    // opened by the load under test can make a difference.
    size_t descriptors = OpenDescriptors();
    if (c.protocol) {
      // The protocol file can only be loaded once the card has been prepared for it. The
      // preparation lies inside the measured span, so a file it left open would be noticed as
      // well.
      ASSERT_EQ(kOk, card::PrepareProtocolLoad(step.variant, step.ctx()));
      result = card::LoadProtocolFile(step.variant, step.ctx());
    } else {
      result = card::LoadCardFile(step.variant, c.name, step.ctx());
    }
    EXPECT_EQ(c.result, result) << c.name << " " << c.size;
    // Checked after failures as well as successes. A leaked descriptor would otherwise pile up
    // with each retry of an open.
    EXPECT_EQ(descriptors, OpenDescriptors()) << c.name << " " << c.size << " left open";
  }
}

}  // namespace
