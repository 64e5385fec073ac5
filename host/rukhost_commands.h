// rukhost's commands, shared between the command line (rukhost.cpp), poll and the demonstration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  int level = 8;
  bool quiet = false;
  std::string argv0;
  std::string command;  // the one running, for the card lock's record of who holds the card
};

// Prints "rukhost: <reason>" on stderr and returns code.
int Fail(int code, const std::string& reason);

// Loads the driver and runs start-up; with connect, insists that the card opened. Returns an exit
// code (kExitOk on success).
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session);

// A gate list for poll: one gate a line, "ADDRESS [TYPE] [LABEL...]"; '#' starts a comment.
struct PollGate {
  Gate gate;
  std::string label;
};
bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error);

enum class PollFormat { kTable, kJson, kCsv };
bool ParsePollFormat(const std::string& text, PollFormat* format);

struct PollSettings {
  uint32_t intervalMs = 1000;
  double durationS = 0;  // 0: until Ctrl-C (or cycles)
  long cycles = 0;       // 0: no limit
  PollFormat format = PollFormat::kTable;
  std::string title;
};

// Parses every gate (rejections are reported and make it fail), then reads them all once per
// interval and shows the values. Returns an exit code; read failures are shown, not fatal.
int RunPoll(Session& session, std::vector<PollGate>& gates, const PollSettings& settings);

// "rukhost demo".
int RunDemo(const CommonOptions& options, const std::vector<std::string>& args);
extern const char* const kDemoHelp;

// Text helpers for the output formats.
std::string JsonString(const std::string& text);
std::string CsvField(const std::string& text);

}  // namespace rukhost
