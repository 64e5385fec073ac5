// End to end in real time, across processes: rukhost with librukktx.so in one, ktxsim serving
// the card in another, the shared-memory file between them (RUKKTX_DEVICE).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "workbench.h"

namespace {

using workbench::Bench;
using workbench::Contains;
using workbench::Outcome;

// The tests share one shape: a Bench directory receives firmware, a driver configuration and a
// plant description, ktxsim serves the card from them, and rukhost runs as a separate process
// whose output and exit code are checked. Files are written before the simulator starts. Most
// checks pair what the host prints with what the simulator's trace shows, so a value counts as
// read only if it crossed between the processes. The recovery and lifecycle tests then kill,
// starve or replace one side. The station lines here must agree with the stations in kDhPlusPlant
// below.
const char* const kDhPlusConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n";

// Expected values elsewhere come from this text: N7:0 of station 01 is 0x1234, which the tests
// read as 4660. The N7 files have 40 elements because kGates reaches up to N7:33 (four words from
// element 30). Shrinking a file or changing an initial value means changing those rows too.
const char* const kDhPlusPlant =
    "network DH+\n"
    "station 01 PLC-5\n"
    "  file N7 40 = 0x1234 -5\n"
    "  file B3 2\n"
    "  file T4 2\n"
    "  file C5 2\n"
    "  file F8 4 = 0 0 0 2.5\n"
    "  file ST9 2 = \"PLANT TEXT\"\n"
    "  file PD10 1\n"
    "  set T4:1.PRE = 500\n"
    "  set C5:1.ACC = 17\n"
    "station 02 SLC-500\n"
    "  file N7 40 = 44\n"
    "  file B3 2\n"
    "  file F8 4 = -1.5\n"
    "  file ST9 2 = \"SLC TEXT\"\n";

// Returns void because gtest's ASSERT macros need that in a helper. A failed ASSERT here leaves
// only this function: the failure is recorded and the calling test carries on with its next line.
// Call it before StartSimulator, so that the files are there when the simulator starts.
void PrepareDhPlus(Bench& bench) {
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", kDhPlusConfiguration);
  bench.Write("plant.txt", kDhPlusPlant);
}

// --- bring-up of each variant, and a read through its messaging --------------------------------

struct VariantCase {
  const char* name;
  const char* configuration;
  const char* plant;
  const char* address;
  const char* expected;
  const char* startedLine;  // what ktxsim -v prints when the driver starts the card
};

// Each variant has its own value (321, 654, 987), so an answer can be tied to its plant. The
// trailing space in "node 1 " matters: without it the text would also match "node 10".
const VariantCase kVariants[] = {
    {"Kt", "T,D000,0300,10,3\n01=PLC5\n", "network DH+\nstation 01 PLC-5\n  file N7 4 = 321\n", "01$N7:0",
     "01$N7:0 = 321", "card started as node 010"},
    {"KtxDhPlus", "X,D000,0300,10,1,3\n02=SLC500\n", "network DH+\nstation 02 SLC-500\n  file N7 4 = 654\n",
     "02$N7:0", "02$N7:0 = 654", "card started as node 010"},
    {"KtxDh485", "4,D000,1,6,31,3\n", "network DH-485\nstation 5 SLC-500\n  file N7 4 = 987\n", "05$N7:0",
     "05$N7:0 = 987", "card started as node 1 "},
};

// Holds no state of its own; it only carries the VariantCase parameter. The Bench is local to the
// test body, so the variants share no Bench object.
class BringUp : public testing::TestWithParam<VariantCase> {};

TEST_P(BringUp, ReachesResultZeroAndReadsThroughTheCard) {
  REQUIRE_PROGRAMS();
  const VariantCase& c = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", c.configuration);
  bench.Write("plant.txt", c.plant);
  ASSERT_TRUE(bench.StartSimulator());

  // One command covers the whole path: the driver has to open the card before the read can be
  // answered. Level 32 is asked for because the success line looked for below carries the [32]
  // prefix.
  Outcome read = bench.Rukhost({"--level", "32", "read", c.address});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.err, "[32] RukKTX: Interface Card Open Successful !")) << read.err;
  // The newline closes the value: "01$N7:0 = 321" alone would also be found in "01$N7:0 = 3210".
  EXPECT_TRUE(Contains(read.out, std::string(c.expected) + "\n")) << read.out;

  // -v: the card's side of the same bring-up and exchange.
  std::string seen = bench.simulator().out();
  EXPECT_TRUE(Contains(seen, "card running the card-resident loader")) << seen;
  EXPECT_TRUE(Contains(seen, "loader took protocol chunk 2")) << seen;
  EXPECT_TRUE(Contains(seen, c.startedLine)) << seen;
  EXPECT_TRUE(Contains(seen, "network: command to node")) << seen;
}

INSTANTIATE_TEST_SUITE_P(EachVariant, BringUp, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<VariantCase>& info) {
                           // gtest appends this to the test name, so each name in kVariants must
                           // be unique, non-empty and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// --- every gate kind, written and read back, on a PLC-5 and an SLC 500 ------------------------

struct GateCase {
  const char* type;
  const char* block;  // "0" for a single gate
  const char* address;
  const char* value;     // written; null: read only
  const char* readBack;  // what "read" prints after "ADDRESS = "
};

// All writes run before any read, so rows are not independent. A null row can show the effect of
// an earlier write: setting bit 15 of N7:3 makes the word 0x8000, read as -32768, and "ABCDEF"
// written through X7:10,6 reads as "BADCFE" through Y7:10,6, each byte pair swapped. Rows that
// expect a plant value, such as N7:0 = 4660, hold only while no other row writes to the same
// element.
const GateCase kGates[] = {
    // Initial values from the plant, read in each family's word and byte order.
    {"word", "0", "01$N7:0", nullptr, "4660"},
    {"word", "0", "01$N7:1", nullptr, "-5"},
    {"float", "0", "01$F8:3", nullptr, "2.5"},
    {"string", "0", "01$ST9:0", nullptr, "\"PLANT TEXT\""},
    {"word", "0", "01$T4:1.PRE", nullptr, "500"},
    {"word", "0", "01$C5:1.ACC", nullptr, "17"},
    {"word", "0", "02$N7:0", nullptr, "44"},
    {"float", "0", "02$F8:0", nullptr, "-1.5"},
    {"string", "0", "02$ST9:0", nullptr, "\"SLC TEXT\""},
    // PLC-5: words, bits, floats, PID float, strings in ST and in N files, timer words, blocks.
    {"word", "0", "01$N7:2", "-1234", "-1234"},
    {"bit", "0", "01$B3:0/5", "1", "1"},
    {"bit", "0", "01$N7:3/15", "1", "1"},
    {"word", "0", "01$N7:3", nullptr, "-32768"},
    {"float", "0", "01$F8:0", "3.25", "3.25"},
    {"float", "0", "02$F8:2", "2.6", "2.6"},  // the shortest text that reads back as the same float
    {"float", "0", "01$PD10:0.SP", "55.5", "55.5"},
    {"word", "0", "01$T4:0.PRE", "77", "77"},
    {"string", "0", "01$ST9:1", "HELLO", "\"HELLO\""},
    {"string", "0", "01$X7:10,6", "ABCDEF", "\"ABCDEF\""},
    {"string", "0", "01$Y7:10,6", nullptr, "\"BADCFE\""},
    {"word", "3", "01N007030", "1,2,3", "1 2 3"},
    {"float", "2", "01F008001", "1.5,-2.5", "1.5 -2.5"},
    // SLC 500.
    {"word", "0", "02$N7:2", "31000", "31000"},
    {"bit", "0", "02$B3:1/0", "1", "1"},
    {"float", "0", "02$F8:1", "-0.125", "-0.125"},
    {"string", "0", "02$ST9:1", "SLC 500 WRITE", "\"SLC 500 WRITE\""},
    {"string", "0", "02$X7:20,4", "WXYZ", "\"WXYZ\""},
    {"word", "4", "02N007030", "9,8,7,6", "9 8 7 6"},
};

// Folds the table into one write command and one read command, then looks up each row in the
// read's output. A new gate kind therefore needs only a new row in kGates.
TEST(GateKinds, WrittenAndReadBackThroughTheCardOnBothFamilies) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator());

  std::vector<std::string> write = {"write"}, read = {"read"};
  for (const GateCase& g : kGates) {
    // Repeated before every address, since type and block differ from gate to gate within the same
    // command line.
    std::vector<std::string> selection = {"--type", g.type, "--block", g.block};
    read.insert(read.end(), selection.begin(), selection.end());
    read.push_back(g.address);
    // Must come after the read list has been filled: a row with no value to write is still read
    // and checked.
    if (g.value == nullptr) continue;
    write.insert(write.end(), selection.begin(), selection.end());
    write.push_back(g.address);
    // A block's values stay one argument, for example "1,2,3" for three words.
    write.push_back(g.value);
  }
  Outcome wrote = bench.Rukhost(write);
  ASSERT_EQ(wrote.exitCode, 0) << wrote.out << wrote.err;
  // A second rukhost process does the reading, so the values cannot come from the memory of the
  // one that wrote them.
  Outcome got = bench.Rukhost(read);
  EXPECT_EQ(got.exitCode, 0) << got.err;
  for (const GateCase& g : kGates) {
    EXPECT_TRUE(Contains(got.out, std::string(g.address) + " = " + g.readBack + "\n"))
        << g.address << " should read " << g.readBack << "; rukhost printed:\n"
        << got.out;
  }
}

// --- polling ---------------------------------------------------------------------------------

TEST(Poll, CsvRowsShowLiveValuesMoving) {
  REQUIRE_PROGRAMS();
  Bench bench;
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", kDhPlusConfiguration);
  bench.Write("plant.txt",
              "station 01 PLC-5\n  file N7 2\n  file ST9 1 = \"A, B\"\n  live counter N7:0 100\n");
  // The first gate gives a type and a label, the second neither. The row checks below expect the
  // label "counting word" for the first and the type "string" for the second, which must be worked
  // out from its address.
  bench.Write("gates.txt", "01$N7:0 word  counting word\n01$ST9:0   # a string with a comma\n");
  ASSERT_TRUE(bench.StartSimulator());

  Outcome poll =
      bench.Rukhost({"poll", "--format", "csv", "--cycles", "3", "--interval", "400", "gates.txt"});
  ASSERT_EQ(poll.exitCode, 0) << poll.err;
  std::vector<std::vector<std::string>> rows = workbench::ParseCsv(poll.out);
  // Stops the test on empty output, since rows[0] is read next.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "elapsed_ms", "cycle", "address", "label", "type",
                                               "value", "quality", "error", "retries", "ms"}));
  std::vector<long> counts;
  int strings = 0;
  // Row 0 is the header, so data starts at 1.
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& fields = rows[r];
    // Fatal, because the columns are then indexed by number. Following the header: 3 is address, 4
    // label, 5 type, 6 value, 7 quality and 8 error.
    ASSERT_EQ(fields.size(), 11u) << poll.out;
    EXPECT_EQ(fields[7], "good") << poll.out;
    EXPECT_EQ(fields[8], "") << poll.out;
    if (fields[3] == "01$N7:0") {
      EXPECT_EQ(fields[4], "counting word");
      counts.push_back(std::stol(fields[6]));
    }
    if (fields[3] == "01$ST9:0") {
      EXPECT_EQ(fields[5], "string");
      EXPECT_EQ(fields[6], "A, B");  // quoted in the file, as CSV quotes a field with a comma
      ++strings;
    }
  }
  // ParseCsv has already taken the quotes off the field, so the quoting itself can only be checked
  // in the raw text.
  EXPECT_TRUE(Contains(poll.out, "\"A, B\"")) << poll.out;
  // Fatal, as counts[0] to counts[2] are used below. The comparisons are strict, so the counter
  // has to move at least once between two cycles; shortening the poll interval can break them.
  ASSERT_EQ(counts.size(), 3u) << poll.out;
  EXPECT_EQ(strings, 3);
  EXPECT_LT(counts[0], counts[1]);
  EXPECT_LT(counts[1], counts[2]);
}

// --- recovery ------------------------------------------------------------------------------------

// Lines of poll's JSON output after the first `from` lines in which every gate read succeeded.
int GoodCyclesAfter(const std::string& json, size_t from) {
  std::istringstream in(json);
  std::string line;
  size_t n = 0;
  int good = 0;
  while (std::getline(in, line)) {
    if (n++ < from) continue;
    // A line holds the results of several gates, so one "good" is not enough: a line with one good
    // and one bad gate does not count, nor does a line with no quality at all.
    if (Contains(line, "\"quality\":\"good\"") && !Contains(line, "\"quality\":\"bad\"") &&
        !Contains(line, "\"quality\":\"stale\""))
      ++good;
  }
  return good;
}

// Counts newlines, not pieces of text: "a\nb" gives 1, so an unfinished last line is left out. The
// recovery test relies on this.
size_t LineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Tests the condition before the clock, so a condition that already holds succeeds even with a
// timeout of 0. The wait can overrun the timeout by about one 50 ms step plus the time the
// condition itself takes.
bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs) {
  uint64_t start = workbench::NowMs();
  while (!condition()) {
    if (workbench::NowMs() - start > timeoutMs) return false;
    workbench::SleepMs(50);
  }
  return true;
}

// Two good cycles are awaited before the kill to prove that the link worked, and two after it to
// prove that the same host process got it back.
TEST(Recovery, SimulatorKilledAndRestartedUnderARunningHost) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  bench.Write("gates.txt", "01$N7:0 word\n02$N7:0 word\n");
  ASSERT_TRUE(bench.StartSimulator());

  workbench::Process poll;
  // Started as a background process, because Bench::Rukhost returns only a finished Outcome and
  // the simulator has to be killed while polling goes on.
  ASSERT_TRUE(poll.Start({workbench::Rukhost(), "--level", "32", "poll", "--format", "json", "--interval", "250",
                          "--duration", "45", "gates.txt"},
                         bench.dir(), bench.Environment(), "poll"));
  ASSERT_TRUE(WaitFor([&] { return GoodCyclesAfter(poll.out(), 0) >= 2; }, 15000)) << poll.err();

  // The card vanishes without a word (SIGKILL), and a new one is served a moment later.
  bench.simulator().Kill();
  size_t linesAtKill = LineCount(poll.out());
  workbench::SleepMs(500);
  // SIGKILL gives the first simulator no chance to clean up, so this start also depends on taking
  // over what it left behind.
  ASSERT_TRUE(bench.StartSimulator());

  EXPECT_TRUE(WaitFor([&] { return GoodCyclesAfter(poll.out(), linesAtKill + 1) >= 2; }, 35000))
      << "the host did not recover; its log:\n"
      << poll.err();
  poll.Signal(SIGINT);
  EXPECT_EQ(poll.Wait(10000), 0);
  std::string log = poll.err();
  // The orphaned card stops granting send permission; the driver restarts the card, which opens
  // the new simulator's file, and the same request goes through.
  EXPECT_TRUE(
      Contains(log, "[32] rukKTX: Timeout waiting for send permission from KTX card, attempting restart !"))
      << log;
  EXPECT_TRUE(Contains(log, "[32] rukKTX: Card Restarted !")) << log;
}

TEST(Recovery, WithheldSendPermissionRestartsTheCardAndTheReadGoesThrough) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  // Counted from the card's start: covers the driver's pause after the start and one whole
  // timeout (3 s) of waiting for permission, and ends before the restarted card runs.
  ASSERT_TRUE(bench.StartSimulator({"--permission-withheld-ms=8000"}));

  Outcome read = bench.Rukhost({"--level", "32", "read", "01$N7:0"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "01$N7:0 = 4660\n")) << read.out;
  EXPECT_TRUE(Contains(
      read.err, "[32] rukKTX: Timeout waiting for send permission from KTX card, attempting restart !"))
      << read.err;
  std::string seen = bench.simulator().out();
  size_t first = seen.find("card started as node");
  // The second search starts just past the first match. If there was no first match, npos + 1
  // wraps to 0, the whole text is searched again without success, and the check still fails as it
  // should.
  EXPECT_NE(seen.find("card started as node", first + 1), std::string::npos)
      << "no restart seen by the card:\n"
      << seen;
}

TEST(Recovery, NoCardDeviceIsReportedAsAnInstallationProblem) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  // False is the expected result here: no card comes up, yet the simulator process stays alive,
  // which the next line checks. A simulator that had simply exited would not exercise this case.
  ASSERT_FALSE(bench.StartSimulator({"--fault", "no_device=1"}));
  ASSERT_TRUE(bench.simulator().Running()) << bench.simulator().err();
  EXPECT_TRUE(Contains(bench.simulator().out(), "no device")) << bench.simulator().out();

  Outcome start = bench.Rukhost({"start"});
  EXPECT_EQ(start.exitCode, 3);
  EXPECT_TRUE(Contains(start.err, "[32] RukKTX: Card Driver Open Failed, Improper Installation?"))
      << start.err;
  EXPECT_TRUE(Contains(start.err, "rukhost: the card did not open: RukKTX: Card Driver Open Failed"))
      << start.err;
  // The driver's line says nothing of the cause; rukhost names the card file that is not there.
  EXPECT_TRUE(Contains(start.err, "rukhost: the card file " + bench.shm() +
                                      " (RUKKTX_DEVICE) does not exist: is ktxsim serving it?"))
      << start.err;
}

// --- the demonstration (what ./dev demo runs) -----------------------------------------------

TEST(Demo, CompletesAndLeavesNothingBehind) {
  REQUIRE_PROGRAMS();
  Bench bench;  // its directory stands in for the system's temporary directory
  // Run directly and without StartSimulator, since the demo brings up its own card. TMPDIR steers
  // its scratch directory into the bench's directory.
  Outcome demo = workbench::Run({workbench::Rukhost(), "demo", "--duration", "1"}, bench.dir(),
                                {"TMPDIR=" + bench.dir()}, 60000);
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_TRUE(Contains(demo.out, "==> demo complete")) << demo.out;
  EXPECT_FALSE(Contains(demo.out, "MISMATCH")) << demo.out;
  EXPECT_TRUE(Contains(demo.err, "[32] RukKTX: Interface Card Open Successful !")) << demo.err;

  std::smatch shm;
  // The path is taken from the demo's own output, as the test does not choose it. It lies under
  // /dev/shm, where TMPDIR has no effect.
  ASSERT_TRUE(std::regex_search(demo.out, shm, std::regex("serves the card on (/dev/shm/\\S+)"))) << demo.out;
  EXPECT_FALSE(workbench::Exists(shm[1].str()));
  std::smatch scratch;
  ASSERT_TRUE(std::regex_search(demo.out, scratch, std::regex("==> scratch directory (\\S+)"))) << demo.out;
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(scratch[1].str().rfind(bench.dir() + "/rukhost-demo-", 0), 0u) << scratch[1].str();
  EXPECT_FALSE(workbench::Exists(scratch[1].str()));
}

// --- the simulator's lifecycle ----------------------------------------------------------------

TEST(Ktxsim, RemovesItsFileWhenStopped) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator());
  bench.simulator().Signal(SIGTERM);
  // Waiting for the exit comes first; checking for the file straight after the signal would race
  // with the simulator's clean-up.
  EXPECT_EQ(bench.simulator().Wait(5000), 0);
  EXPECT_FALSE(workbench::Exists(bench.shm()));
  EXPECT_TRUE(Contains(bench.simulator().out(), "ktxsim: stopped; removed " + bench.shm()));
}

TEST(Ktxsim, ASecondSimulatorOnAServedNameIsRefusedNamingTheFirstWhichKeepsServing) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator());
  workbench::Process second;
  // Given the first simulator's file by name, so both compete for the same path.
  ASSERT_TRUE(
      second.Start({workbench::Ktxsim(), "--file", bench.shm(), "plant.txt"}, bench.dir(), {}, "second"));
  EXPECT_EQ(second.Wait(5000), 1);
  const std::string pid = std::to_string(bench.simulator().Pid());
  EXPECT_TRUE(Contains(second.err(), bench.shm() + " is served by process " + pid + " (another ktxsim)"))
      << second.err();
  EXPECT_TRUE(workbench::Exists(bench.shm())) << "the refused one removed the served file";

  // The file's existence alone would not show that the first simulator still answers; a read
  // through it does.
  Outcome read = bench.Rukhost({"read", "01$N7:0"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "01$N7:0 = 4660\n")) << read.out;
}

TEST(Ktxsim, FilesAreTheOwnersOnlyAndAStaleLockIsTakenOver) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  // What a simulator killed without a chance to clean up leaves: a lock file nobody holds.
  const std::string lock = bench.shm() + ".lock";
  // The temporary stream is closed at the end of this statement, so the lock file is complete
  // before the simulator starts.
  std::ofstream(lock) << "999999\n";
  ASSERT_TRUE(workbench::Exists(lock));
  ASSERT_TRUE(bench.StartSimulator()) << bench.simulator().err();
  struct stat shm {
  }, held{};
  ASSERT_EQ(stat(bench.shm().c_str(), &shm), 0);
  ASSERT_EQ(stat(lock.c_str(), &held), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(shm.st_mode & 0777, 0600u);
  EXPECT_EQ(held.st_mode & 0777, 0600u);
  // An exact match shows that the old "999999" was replaced, not added to.
  EXPECT_EQ(workbench::ReadAll(lock), std::to_string(bench.simulator().Pid()) + "\n");
  bench.simulator().Signal(SIGTERM);
  EXPECT_EQ(bench.simulator().Wait(5000), 0);
  EXPECT_FALSE(workbench::Exists(bench.shm()));
  EXPECT_FALSE(workbench::Exists(lock));
}

TEST(Ktxsim, RemovesOnlyTheFileItCreated) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator());
  // Someone puts another file in its place while it serves.
  ASSERT_EQ(unlink(bench.shm().c_str()), 0);
  // unlink removed only the name, so this creates a different file at the same path. The simulator
  // has to tell the two apart by something other than the name.
  std::ofstream(bench.shm()) << "not the card";
  bench.simulator().Signal(SIGTERM);
  EXPECT_EQ(bench.simulator().Wait(5000), 0);
  EXPECT_EQ(workbench::ReadAll(bench.shm()), "not the card");
}

// The card stepped every 100 us beside the driver looking every millisecond: the pairing the
// short poll step is measured with serves writes and reads as the standard one does.
TEST(Ktxsim, AFinerCardStepServesTheDriversShortPollStep) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator({"--step-us", "100"}));
  // Extends a copy of the bench's environment, so the device path stays set alongside the poll
  // step. Both commands below need it, hence Run in place of Bench::Rukhost.
  std::vector<std::string> environment = bench.Environment();
  environment.push_back("RUKKTX_POLL_STEP_MS=1");
  const std::string rukhost = workbench::Rukhost();
  Outcome wrote =
      workbench::Run({rukhost, "write", "01$N7:3", "4321", "02$N7:4", "-17"}, bench.dir(), environment, 60000);
  ASSERT_EQ(wrote.exitCode, 0) << wrote.out << wrote.err;
  Outcome got = workbench::Run({rukhost, "read", "01$N7:3", "02$N7:4"}, bench.dir(), environment, 60000);
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_TRUE(Contains(got.out, "01$N7:3 = 4321\n")) << got.out;
  EXPECT_TRUE(Contains(got.out, "02$N7:4 = -17\n")) << got.out;
  // A reply's command byte is the request's with 0x40 set: 0x0F becomes 0x4F.
  EXPECT_TRUE(Contains(bench.simulator().out(), "reply CMD 0x4F")) << bench.simulator().out();
}

TEST(Ktxsim, VerboseTraceIsTimedFromStartWithTheRateAndDecodedFrames) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PrepareDhPlus(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Outcome read = bench.Rukhost({"read", "02$N7:0"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const std::string seen = bench.simulator().out();
  // The pattern allows one digit before the point: "[   2.345]" matches, "[  12.345]" does not. It
  // therefore fails for a line stamped ten seconds or more after the start, and for clock time.
  EXPECT_TRUE(
      std::regex_search(seen, std::regex(R"(\[ +[0-9]\.[0-9]{3}\] card running the card-resident loader)")))
      << "the first lines come within seconds of the start:\n"
      << seen;
  EXPECT_TRUE(Contains(seen, "card started as node 010 at 115.2 kbit/s")) << seen;
  EXPECT_TRUE(Contains(seen, "network: card on the link as node 10, 115.2 kbit/s, 3 active nodes")) << seen;
  // The frame bytes follow the decoded text: 0F is the command, 00 the status, and 01 00 the
  // transaction number 0x0001, low byte first. It is the first number used, so another request
  // sent before this read would change the expected line.
  EXPECT_TRUE(Contains(seen,
                       "network: command to node 02: CMD 0x0F typed read, TNS 0x0001, file N7 (type 0x89), "
                       "element 0, sub-element 0, 2 bytes  [0F 00 01 00 A2"))
      << seen;
  EXPECT_TRUE(
      Contains(seen, "from node 02, length 8: reply CMD 0x4F, TNS 0x0001, STS 0x00 (success), 2 data bytes"))
      << seen;
}

}  // namespace
