// rukhost demo: a whole commissioning session without hardware. In a scratch directory it writes
// the stand-in firmware, a configuration and a plant, starts ktxsim, brings the card up through
// RukMain, parses a dozen gates, polls them, writes and reads back, and cleans everything away.
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {

#if !defined(_WIN32)
namespace {

// Written out as rukKT01.int and read twice: ktxsim gets it through --config, and OpenInstance
// reads it for instance 1. Its node entries 01 and 02 name the same two stations as kDemoPlant, so
// a change to one belongs in the other.
const char* const kDemoConfiguration =
    "X,D000,0300,10,2,3\n"
    "01=PLC5\n"
    "02=SLC500\n";

// The gates and writes below address only files declared here. Words N7:4 and N7:5 hold text with
// the first character in the low byte: 0x4241 then 0x4443 gives the bytes 41 42 43 44, "ABCD".
const char* const kDemoPlant =
    "# The demonstration plant: a PLC-5 and an SLC 500 on DH+.\n"
    "network DH+\n"
    "\n"
    "station 01 PLC-5\n"
    "  file N7 20 = 0 0 300 400\n"
    "  file F8 10 = 12.5 3.25\n"
    "  file B3 4\n"
    "  file T4 4\n"
    "  file C5 4\n"
    "  file ST9 4 = \"PLC-5 ONLINE\"\n"
    "  set N7:4 = 0x4241          # \"ABCD\" two characters to a word, for 01$X7:4,4\n"
    "  set N7:5 = 0x4443\n"
    "  set B3:0/3 = 1\n"
    "  set T4:0.PRE = 40\n"
    "  set C5:0.PRE = 1000\n"
    "  live counter N7:0 250\n"
    "  live timer T4:0 100\n"
    "  live counter C5:0 500\n"
    "  live ramp F8:0 200 0.25\n"
    "\n"
    "station 02 SLC-500\n"
    "  file N7 20 = 7 0 9\n"
    "  file F8 5 = 98.5\n"
    "  file T4 4\n"
    "  file ST9 2 = \"SLC 500 READY\"\n"
    "  set T4:1.PRE = 30\n"
    "  live timer T4:1 100\n"
    "  live counter N7:1 1000\n"
    "  live ramp F8:0 500 1.5\n";

// Each address must exist in kDemoPlant and parse as its type, since a single rejected gate ends
// the demo.
const char* const kDemoGates =
    "# ADDRESS      TYPE    LABEL\n"
    "01$N7:0        word    PLC-5 counting word\n"
    "01$N7:3        word    PLC-5 word\n"
    "01$B3:0/3      bit     PLC-5 bit\n"
    "01$T4:0.ACC    word    PLC-5 timer ACC\n"
    "01$T4:0.DN     bit     PLC-5 timer DN\n"
    "01$C5:0.ACC    word    PLC-5 counter ACC\n"
    "01$F8:0        float   PLC-5 moving float\n"
    "01$ST9:0       string  PLC-5 string\n"
    "01$X7:4,4      string  PLC-5 text in N7\n"
    "02$N7:1        word    SLC counting word\n"
    "02$T4:1.ACC    word    SLC timer ACC\n"
    "02$T4:1.TT     bit     SLC timer TT\n"
    "02$F8:0        float   SLC moving float\n"
    "02$ST9:0       string  SLC string\n";

// A write as text: ParseValue turns value into a Value according to kind.
struct DemoWrite {
  const char* address;
  GateKind kind;
  const char* value;
};

// None of these targets is driven by a "live" line of kDemoPlant. A live one could change between
// the write and the read and be counted as a mismatch.
const DemoWrite kDemoWrites[] = {
    {"01$N7:10", GateKind::kWord, "1234"},         {"02$N7:10", GateKind::kWord, "-42"},
    {"02$F8:1", GateKind::kFloat, "3.5"},          {"01$ST9:1", GateKind::kString, "HELLO FROM RUKHOST"},
    {"02$ST9:1", GateKind::kString, "SLC STRING"},
};

// Flushes so that a heading appears at once when stdout is a pipe, and keeps its place among lines
// sent to stderr.
void Step(const std::string& text) {
  std::fflush(stdout);
  std::printf("\n==> %s\n", text.c_str());
  std::fflush(stdout);
}

// Must match the path ktxsim derives from --name, because Run waits for this file and hands it to
// the driver.
std::string ShmPathFor(const std::string& name) { return "/dev/shm/ktxsim-" + name; }

// Owns what the demo leaves outside the process: the scratch directory, the simulator and the
// changed working directory. Run can return at any step, as the destructor undoes whatever had
// been set up by then.
class DemoRun {
 public:
  explicit DemoRun(const CommonOptions& options) : options_(options) {}
  ~DemoRun() { CleanUp(); }

  int Run(double durationS, bool keep, const std::string& ktxsimPath);

 private:
  int Failed(const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "rukhost: demo: %s\n", reason.c_str());
    if (!scratch_.empty())
      std::fprintf(stderr, "rukhost: demo: the simulator's output is in %s/ktxsim.log\n", scratch_.c_str());
    // CleanUp then keeps the scratch directory, with the logs the message points to, even without
    // keep.
    keepForInspection_ = true;
    return kExitFailed;
  }
  void CleanUp();

  CommonOptions options_;
  std::string origin_;
  // Empty until the directory is made and again after CleanUp, so a repeated CleanUp neither
  // removes nor reports it twice.
  std::string scratch_;
  std::string shm_;
  bool keep_ = false;
  bool keepForInspection_ = false;
  ChildProcess ktxsim_;
};

// The order matters: the simulator writes its log in the scratch directory, so it stops first, and
// the process leaves the directory before it is removed.
void DemoRun::CleanUp() {
  if (ktxsim_.Running()) ktxsim_.Stop();
  if (!origin_.empty()) ChangeDirectory(origin_);
  if (!scratch_.empty()) {
    if (keep_ || keepForInspection_) {
      std::printf("scratch directory kept: %s\n", scratch_.c_str());
    } else {
      RemoveTree(scratch_);
    }
    scratch_.clear();
  }
}

int DemoRun::Run(double durationS, bool keep, const std::string& ktxsimPath) {
  keep_ = keep;
  // Taken before the first step that can fail, so CleanUp has a directory to return to.
  origin_ = CurrentDirectory();
  if (!FileExists(ktxsimPath))
    return Failed("the simulator is missing: " + ktxsimPath + " (build it: ./dev build linux)");
  if (!MakeScratchDirectory("rukhost-demo", &scratch_)) return Failed("cannot make a scratch directory");
  // From here on the bare file names, the logs and the "." given to ktxsim all mean the scratch
  // directory.
  if (!ChangeDirectory(scratch_)) return Failed("cannot enter " + scratch_);

  Step("scratch directory " + scratch_);
  std::string error;
  if (!WriteTextFile("rukKT01.int", kDemoConfiguration, &error) ||
      !WriteTextFile("demo.plant", kDemoPlant, &error) || !WriteTextFile("demo.gates", kDemoGates, &error))
    return Failed(error);
  std::printf("configuration rukKT01.int:\n%s", kDemoConfiguration);
  {
    ChildProcess firmware;
    if (!firmware.Start({ktxsimPath, "--write-firmware", "."}, "firmware.log", &error)) return Failed(error);
    // The firmware has to be complete before start-up loads it, so this run is waited for, unlike
    // the serving one below.
    if (firmware.Wait(10000) != 0)
      return Failed("ktxsim could not write the stand-in firmware (see firmware.log)");
  }
  std::printf(
      "stand-in firmware written to KtBin/ and KtxBin/; plant demo.plant: a PLC-5 at node 01, an SLC 500 at "
      "02\n");

  Step("starting ktxsim");
  // The process id keeps demos running side by side apart: pid 4242 gives
  // /dev/shm/ktxsim-demo-4242.
  const std::string name = "demo-" + std::to_string(static_cast<long>(getpid()));
  shm_ = ShmPathFor(name);
  if (!ktxsim_.Start({ktxsimPath, "--config", "rukKT01.int", "--name", name, "-v", "demo.plant"},
                     "ktxsim.log", &error))
    return Failed(error);
  uint64_t waitStart = NowMs();
  // The file's appearance is the sign that ktxsim is ready. It is looked for every 20 ms for up to
  // 5 s, and an early exit of ktxsim ends the wait at once.
  while (!FileExists(shm_)) {
    if (!ktxsim_.Running()) return Failed("ktxsim ended before it served the card");
    if (NowMs() - waitStart > 5000) return Failed("ktxsim did not create " + shm_);
    SleepMs(20);
  }
  std::printf("ktxsim (pid %ld) serves the card on %s\n", ktxsim_.pid(), shm_.c_str());
  // Has to be set before OpenInstance, so that start-up finds the simulated card. The 1 replaces a
  // value inherited from the shell.
  setenv("RUKKTX_DEVICE", shm_.c_str(), 1);
  unsetenv("RUKKTX_WINDIR");  // the driver falls back to the firmware directory KtxBin here

  Step("start-up through RukMain: configuration, card bring-up (memory test, self tests, firmware, start)");
  // Local to Run, so on every return it is destroyed before the destructor of DemoRun stops the
  // simulator.
  Session session;
  session.ShowProgressWhenPiped(true);
  CommonOptions options = options_;
  // The configuration was written as rukKT01.int, so another instance given on the command line
  // would not find its file.
  options.instance = 1;
  uint64_t started = NowMs();
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return Failed("the instance did not start");
  std::printf("card open after %.1f s\n", static_cast<double>(NowMs() - started) / 1000.0);

  Step("parsing the gates of demo.gates");
  std::string gatesText;
  std::vector<PollGate> gates;
  if (!ReadTextFile("demo.gates", &gatesText, &error) ||
      !ParseGateList(gatesText, "demo.gates", &gates, &error))
    return Failed(error);
  for (PollGate& entry : gates) {
    // A copy is parsed, only to show its definition; RunPoll prepares the entries of gates itself.
    Gate probe = entry.gate;
    if (session.Parse(probe) != 0) return Failed(probe.address + " was rejected");
    std::printf("  %-14s %-7s %s\n", probe.address.c_str(), KindName(probe.kind),
                DescribeDefinition(probe).c_str());
  }

  Step("polling for " + std::to_string(static_cast<int>(durationS)) +
       " s on a 115.2 kbit/s link (each gate costs its wire time, the token and a turnaround)");
  PollSettings settings;
  // With the default 5 s, cycles start at 0, 0.5 and so on to 4.5 s: ten, if none overruns.
  settings.intervalMs = 500;
  settings.durationS = durationS;
  settings.format = IsTerminal(stdout) ? PollFormat::kTable : PollFormat::kJson;
  settings.title = "demo.gates";
  if (RunPoll(session, gates, settings) != kExitOk) return Failed("polling failed");
  // RunPoll returns kExitOk after Ctrl-C too, so the stop has to be asked for separately.
  if (StopRequested()) return Failed("stopped by Ctrl-C");

  Step("writing and reading back");
  int mismatches = 0;
  for (const DemoWrite& w : kDemoWrites) {
    Gate gate;
    gate.address = w.address;
    gate.kind = w.kind;
    if (session.Parse(gate) != 0) return Failed(gate.address + " was rejected");
    Value value, back;
    if (!ParseValue(gate, w.value, &value, &error)) return Failed(error);
    int32_t wrote = session.Write(gate, value);
    // A failed write is not read back; -1 marks the read as not done, and the row counts as a
    // mismatch.
    int32_t read = wrote == 0 ? session.Read(gate, &back) : -1;
    // Compared as formatted text, so values count as equal when they display alike.
    bool same = wrote == 0 && read == 0 && FormatValue(gate, back) == FormatValue(gate, value);
    std::printf("  %-10s <- %-22s write %s, read back %s%s\n", w.address, FormatValue(gate, value).c_str(),
                wrote == 0 ? "ok" : ("result " + std::to_string(wrote)).c_str(),
                read == 0 ? FormatValue(gate, back).c_str() : "(no value)", same ? "" : "   MISMATCH");
    if (!same) ++mismatches;
  }

  Step("disconnect and stop ktxsim");
  session.Disconnect();
  // Stopped here and not left to CleanUp, because its exit status and the removal of its file are
  // part of what the demo checks.
  int status = ktxsim_.Stop();
  std::printf("ktxsim ended with status %d; %s %s\n", status, shm_.c_str(),
              FileExists(shm_) ? "is still there" : "removed");
  if (status != 0) return Failed("ktxsim did not end cleanly");
  if (FileExists(shm_)) return Failed(shm_ + " was left behind");
  // Judged last, so one bad value neither hides the rest of the table nor skips the orderly
  // shutdown.
  if (mismatches > 0) return Failed(std::to_string(mismatches) + " value(s) did not read back as written");
  Step("demo complete");
  return kExitOk;
}

}  // namespace
#endif

int RunDemo(const CommonOptions& options, const DemoSettings& settings) {
#if defined(_WIN32)
  (void)options;
  (void)settings;
  return Fail(kExitUsage,
              "demo runs on Linux, where ktxsim runs; under Wine, start ktxsim on the Linux side");
#else
  // The destructor runs after Run has produced the exit code, so clean-up does not alter it.
  DemoRun run(options);
  return run.Run(settings.durationS, settings.keep, settings.ktxsimPath);
#endif
}

}  // namespace rukhost
