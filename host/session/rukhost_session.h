// One driver instance as a host runs it: the library loaded, a context of the size the driver
// reports, start-up from the instance's configuration file, then parse, block checks, reads and
// writes of gates. Everything goes through RukMain with records laid out as the host lays them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "driver_loader.h"
#include "file_check.h"
#include "gate_link.h"
#include "gate_model.h"
#include "outcome.h"
#include "value_text.h"

namespace rukhost {

// The driver's log levels: 32 for the lines an operator reads (failures, the card's state), below
// that the detail of every step.
constexpr int kOperatorLevel = 32;
constexpr int kAllLevels = 0;

// Where the driver's log lines go: the terminal (stderr) and, with --log, a file.
struct LogOptions {
  std::FILE* file = nullptr;  // --log: every line from fileLevel up, as it comes
  int fileLevel = 0;
  int minimumLevel = 0;  // the terminal: lines below this level are dropped
  bool quiet = false;    // the terminal shows none
  // The terminal shows a step's lines (start-up, one request) only when that step fails, so that
  // a command that succeeds prints its answer and nothing of the driver's.
  bool onlyFailedSteps = false;
  // With a file, the terminal keeps its own lines beside it (serve); otherwise the file takes
  // the place of the terminal.
  bool terminalBesideFile = false;
};
void InstallLogSink(const LogOptions& options);
// The end of a step whose lines onlyFailedSteps holds back: shown when it failed, else dropped.
void EndLoggedStep(bool failed);
// Every line the driver logged at level 32 since the last call, for telling the operator why.
std::vector<std::string> TakeOperatorLines();
// Lines kept for a live display instead of being written out (poll's table).
void DivertLogLines(bool divert);
std::vector<std::string> RecentLogLines(size_t maximum);
// Every line (all levels) the driver logged since the last call: the lines of one request.
std::vector<LoggedLine> TakeRequestLines();
// Sees every line the driver logs, before any filter (serve's log of the driver).
using LogObserver = void (*)(void* user, int level, const char* line);
void ObserveLogLines(LogObserver observer, void* user);

class Session {
 public:
  // The library beside the program when path is empty.
  bool Load(const std::string& path, std::string* error);
  const IdentificationRecord& identification() const { return identification_; }

  // Start-up (function code 1). connect: open the card; timeout in 10 ms units.
  // opened: whether the card open was reported successful (only meaningful with connect).
  int32_t Start(uint32_t instance, bool connect, uint32_t timeout10ms, bool showProgress, bool* opened);
  int32_t Disconnect();
  // Progress during bring-up on a pipe too (one line a second), not only on a terminal.
  void ShowProgressWhenPiped(bool on) { progressWhenPiped_ = on; }
  int32_t Parse(Gate& gate);
  int32_t CheckBlock(Gate& gate, int32_t count);
  int32_t Read(const Gate& gate, Value* value);
  int32_t Write(const Gate& gate, const Value& value);

  // Read and write with their outcome: the driver's log lines of this request classified, the
  // round trip timed and the wall clock stamped. value is left empty when the read failed.
  Outcome ReadOutcome(const Gate& gate, Value* value);
  Outcome WriteOutcome(const Gate& gate, const Value& value);
  // Parse or block check with its outcome (the scanner's reason when the gate is rejected).
  Outcome ParseOutcome(Gate& gate);
  // The configuration's tries (read from the file by the caller) and the driver's timeout, which
  // tell how many tries a time-out took; Start sets the timeout.
  void SetTries(int tries) { requestContext_.tries = tries < 3 ? 3 : tries; }
  const RequestContext& requestContext() const { return requestContext_; }
  // The instance's configuration file as the driver reads it (node families, tries); set by
  // OpenInstance before start-up, empty when the file could not be read.
  void SetConfiguration(const ConfigurationReading& reading) {
    configuration_ = reading;
    SetTries(reading.tries);
  }
  const ConfigurationReading& configuration() const { return configuration_; }

 private:
  int32_t Call(int32_t functionCode, void* parameters);
  int32_t SendParseRecord(Gate& gate, int32_t functionCode, int32_t count);
  int32_t Transfer(int32_t functionCode, const Gate& gate, int32_t count, void* area);

  DriverLibrary driver_;
  IdentificationRecord identification_{};
  std::unique_ptr<uint32_t[]> context_;  // contextSize bytes, word aligned as a host allocates
  uint32_t instance_ = 1;
  int32_t nextGateId_ = 1;
  bool progressWhenPiped_ = false;
  RequestContext requestContext_;
  ConfigurationReading configuration_;
};

// The link to the driver in this process (gate_link.h).
class SessionLink : public GateLink {
 public:
  explicit SessionLink(Session& session) : session_(session) {}
  Outcome Prepare(Gate& gate) override { return session_.ParseOutcome(gate); }
  Outcome Read(const Gate& gate, Value* value) override { return session_.ReadOutcome(gate, value); }
  Outcome Write(const Gate& gate, const Value& value) override { return session_.WriteOutcome(gate, value); }
  bool dh485() const override { return session_.configuration().dh485; }

 private:
  Session& session_;
};

// Default library path: librukktx.so (rukktx.dll) in the program's directory.
std::string DefaultDriverPath(const char* argv0);

}  // namespace rukhost
