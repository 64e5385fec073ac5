// rukhost's commands, shared between the command line (rukhost.cpp), poll and the demonstration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gate_list.h"
#include "rukhost_session.h"

namespace rukhost {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the driver refused or failed a request
constexpr int kExitUsage = 2;   // the command line or a file given on it is wrong
constexpr int kExitSetup = 3;   // driver not loadable, start-up failed, or the card did not open

// Settings every command understands.
struct CommonOptions {
  std::string driverPath;  // empty: beside the program
  uint32_t instance = 1;
  uint32_t timeout10ms = 300;
  std::string logPath;
  int level = 32;          // --level N: the terminal's lowest level
  bool levelGiven = false;  // --level was given
  bool verbose = false;     // -v: every line as it comes
  bool quiet = false;
  std::string argv0;
  std::string command;  // the one running, for the card lock's record of who holds the card
};

// Prints "rukhost: <reason>" on stderr and returns code.
int Fail(int code, const std::string& reason);

// Loads the driver and runs start-up; with connect, insists that the card opened. Returns an exit
// code (kExitOk on success). The instance's configuration file is read here, unless the caller
// read it already and passes its text (nullptr: the file could not be read).
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session);
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session,
                 const std::string* configText);

enum class PollFormat { kTable, kJson, kCsv };
bool ParsePollFormat(const std::string& text, PollFormat* format);

struct PollSettings {
  uint32_t intervalMs = 1000;
  double durationS = 0;  // 0: until Ctrl-C (or cycles)
  long cycles = 0;       // 0: no limit
  PollFormat format = PollFormat::kTable;
  bool wideCsv = false;   // one column per gate, one row per cycle
  bool counters = false;  // JSON: counters in every cycle and a summary line at the end
  std::string title;
};

// Parses every gate (rejections are reported and make it fail), then reads them all once per
// interval and shows the values with their outcomes. Returns an exit code; read failures are
// shown, not fatal.
int RunPoll(Session& session, std::vector<PollGate>& gates, const PollSettings& settings);
// The same through another link (a running rukhost serve, --server).
class GateLink;
int RunPoll(GateLink& link, std::vector<PollGate>& gates, const PollSettings& settings);

// "rukhost demo".
struct DemoSettings {
  double durationS = 5;
  bool keep = false;
  std::string ktxsimPath;  // empty: beside rukhost
};
int RunDemo(const CommonOptions& options, const DemoSettings& settings);

// "rukhost stations": every node of the link probed through RukMain.
struct StationsSettings {
  std::string nodes;  // "" all; else a list such as "01-04,10" in the link's numbering
  bool json = false;
};
int RunStations(const CommonOptions& options, const StationsSettings& settings);

// "rukhost check": the configuration file and gate lists.
struct CheckSettings {
  std::string configPath;  // empty: rukKT<NN>.int of the instance
  std::vector<std::string> gateFiles;
  bool withDriver = true;  // parse every gate through RukMain too
};
int RunCheck(const CommonOptions& options, const CheckSettings& settings);

// The configuration file of an instance: "rukKT01.int".
std::string ConfigurationFileName(uint32_t instance);

// Text helper for CSV.
std::string CsvField(const std::string& text);

}  // namespace rukhost
