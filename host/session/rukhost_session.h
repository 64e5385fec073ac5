// One driver instance as a host runs it: the library loaded, a context of the size the driver
// reports, start-up from the instance's configuration file, then parse, block checks, reads and
// writes of gates. Everything goes through RukMain with records laid out as the host lays them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/records.h"
#include "driver_loader.h"
#include "file_check.h"
#include "outcome.h"

namespace rukhost {

// The host's gate types. The driver knows float (3), bit (6) and string (7); any other code is a
// word gate, and this host sends 1 for it.
enum class GateKind { kAuto, kWord, kBit, kFloat, kString };
constexpr int32_t kHostWordGateType = 1;

const char* KindName(GateKind kind);
bool ParseKind(const std::string& text, GateKind* kind);
// The kind a plain address most likely means: a bit after '/', a float in an F file, a string in
// an ST, X or Y file, a word otherwise. Bits named by mnemonic (T4:0.DN) need an explicit type.
GateKind GuessKind(const std::string& address);
int32_t GateTypeCode(GateKind kind);

struct Gate {
  std::string address;
  GateKind kind = GateKind::kWord;
  int32_t id = 0;
  int32_t count = 0;  // 0: a single gate; otherwise a block of count values
  GateDefinition definition{};
  bool parsed = false;

  char fileLetter() const { return static_cast<char>(definition.fileLetter); }
  bool isString() const;     // G, X or Y
  int stringLength() const;  // characters of an X or Y gate
};

// One value read from or written to a gate.
struct Value {
  bool isText = false;
  std::string text;
  std::vector<double> numbers;  // one for a single gate, count for a block
};

// "node 1, file N7, element 0, ...": the gate definition the way the operator reads it.
std::string DescribeDefinition(const Gate& gate);
std::string FormatValue(const Gate& gate, const Value& value);
// One number of a gate as JSON: a float as the shortest decimal that reads back as the same
// 32-bit float (so 2.6 stays 2.6), a word as an integer, null for what JSON cannot hold.
nlohmann::json NumberToJson(const Gate& gate, double v);
// A value checked before the card is brought up, from the address and kind alone: text that is
// not ASCII or longer than the gate holds, a float that does not fit 32 bits. The error names
// the limit.
bool PrecheckValue(const std::string& address, GateKind kind, const std::string& text, std::string* error);
// Text from the command line or a gate list into the value the gate's kind expects.
bool ParseValue(const Gate& gate, const std::string& text, Value* value, std::string* error);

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

// Default library path: librukktx.so (rukktx.dll) in the program's directory.
std::string DefaultDriverPath(const char* argv0);

}  // namespace rukhost
