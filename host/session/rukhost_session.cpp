// A driver instance run as the host runs it, through RukMain only.
#include "rukhost_session.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "qorpro.h"
#include "rukhost_os.h"
#include "write_values.h"

namespace rukhost {
namespace {

constexpr size_t kValueAreaMinimum = 512;
constexpr size_t kRecentLinesKept = 200;
// A request logs a handful of lines; a reopen's bring-up some dozens. Beyond this, lines of one
// request are not kept for its outcome (they still reach the log).
constexpr size_t kRequestLinesKept = 400;
// A failed step shows its latest lines; a reopen's bring-up inside one request stays within this.
constexpr size_t kHeldLinesKept = 400;
constexpr uint32_t kDriverMinimumTimeoutMs = 3000;

struct SinkState {
  LogOptions options;
  std::vector<std::string> operatorLines;
  std::vector<LoggedLine> requestLines;
  bool divert = false;
  std::deque<std::string> recent;
  std::deque<std::string> held;  // the current step's lines, until it ends (onlyFailedSteps)
  LogObserver observer = nullptr;
  void* observerUser = nullptr;
};

SinkState& Sink() {
  static SinkState state;
  return state;
}

// A line for the terminal: under poll's live table, or on stderr.
void ShowOnTerminal(SinkState& s, const std::string& tagged) {
  if (s.divert) {
    s.recent.push_back(tagged);
    while (s.recent.size() > kRecentLinesKept) s.recent.pop_front();
    return;
  }
  LockOutput();
  Progress::ClearLine();
  std::fprintf(stderr, "%s\n", tagged.c_str());
  std::fflush(stderr);
  UnlockOutput();
}

void WriteLogLine(void*, int level, const char* line) {
  SinkState& s = Sink();
  if (s.observer != nullptr) s.observer(s.observerUser, level, line);
  if (level >= kOperatorLevel) s.operatorLines.push_back(line);
  if (s.requestLines.size() < kRequestLinesKept) s.requestLines.push_back(LoggedLine{level, line});
  char tagged[kQorproLineSize + 8];
  std::snprintf(tagged, sizeof tagged, "[%2d] %s", level, line);
  if (s.options.file != nullptr && level >= s.options.fileLevel) {
    LockOutput();
    std::fprintf(s.options.file, "%s\n", tagged);
    std::fflush(s.options.file);
    UnlockOutput();
  }
  if (s.options.quiet || level < s.options.minimumLevel) return;
  if (s.options.file != nullptr && !s.options.terminalBesideFile) return;
  if (s.options.onlyFailedSteps) {
    s.held.push_back(tagged);
    while (s.held.size() > kHeldLinesKept) s.held.pop_front();
    return;
  }
  ShowOnTerminal(s, tagged);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
void PutFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }
float GetFloat(const uint8_t* at) {
  float v;
  std::memcpy(&v, at, 4);
  return v;
}

uint64_t MonotonicMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

size_t AreaSize(int32_t count) {
  size_t needed = count > 0 ? static_cast<size_t>(count) * 4 + 16 : 0;
  return needed > kValueAreaMinimum ? needed : kValueAreaMinimum;
}

}  // namespace

void InstallLogSink(const LogOptions& options) {
  Sink().options = options;
  QorproSetMinimumLevel(0);  // this sink filters, so that operator lines are always seen
  QorproSetSink(&WriteLogLine, nullptr);
}

std::vector<std::string> TakeOperatorLines() {
  std::vector<std::string> lines;
  lines.swap(Sink().operatorLines);
  return lines;
}

void EndLoggedStep(bool failed) {
  SinkState& s = Sink();
  std::deque<std::string> held;
  held.swap(s.held);
  if (failed)
    for (const std::string& line : held) ShowOnTerminal(s, line);
}

void DivertLogLines(bool divert) { Sink().divert = divert; }

void ObserveLogLines(LogObserver observer, void* user) {
  Sink().observer = observer;
  Sink().observerUser = user;
}

std::vector<std::string> RecentLogLines(size_t maximum) {
  const auto& recent = Sink().recent;
  size_t from = recent.size() > maximum ? recent.size() - maximum : 0;
  return std::vector<std::string>(recent.begin() + static_cast<long>(from), recent.end());
}

std::vector<LoggedLine> TakeRequestLines() {
  std::vector<LoggedLine> lines;
  lines.swap(Sink().requestLines);
  return lines;
}

std::string DefaultDriverPath(const char* argv0) {
#if defined(_WIN32)
  return ProgramDirectory(argv0) + "\\rukktx.dll";
#else
  return ProgramDirectory(argv0) + "/librukktx.so";
#endif
}

bool Session::Load(const std::string& path, std::string* error) {
  if (!driver_.Load(path, error)) return false;
  RequestRecord request{nullptr, kFnIdentify, 0, 0, &identification_};
  int32_t result = driver_.Call(&request);
  if (result != 0 || identification_.contextSize <= 0 || identification_.contextSize > (1 << 20)) {
    *error = "the driver's identification failed (result " + std::to_string(result) + ", context size " +
             std::to_string(identification_.contextSize) + ")";
    return false;
  }
  size_t words = (static_cast<size_t>(identification_.contextSize) + 3) / 4;
  context_.reset(new uint32_t[words]());
  return true;
}

int32_t Session::Call(int32_t functionCode, void* parameters) {
  RequestRecord request{reinterpret_cast<InstanceContext*>(context_.get()), functionCode, instance_, 0,
                        parameters};
  return driver_.Call(&request);
}

int32_t Session::Start(uint32_t instance, bool connect, uint32_t timeout10ms, bool showProgress,
                       bool* opened) {
  instance_ = instance;
  uint32_t timeoutMs = timeout10ms * 10;
  requestContext_.timeoutMs = timeoutMs < kDriverMinimumTimeoutMs ? kDriverMinimumTimeoutMs : timeoutMs;
  StartupRecord record{};
  record.connect = connect ? 1 : 0;
  record.timeout10ms = timeout10ms;
  TakeOperatorLines();
  Progress progress;
  if (connect && showProgress) progress.Start("rukhost: bringing the card up", progressWhenPiped_);
  int32_t result = Call(kFnStartInstance, &record);
  progress.Stop();
  if (opened != nullptr) {
    *opened = false;
    for (const std::string& line : Sink().operatorLines)
      if (line.find("Interface Card Open Successful") != std::string::npos) *opened = true;
  }
  return result;
}

int32_t Session::Disconnect() {
  int32_t result = Call(kFnDisconnect, nullptr);
  EndLoggedStep(result != 0);
  return result;
}

// Parse and block check take the same record; the driver fills in the gate definition.
int32_t Session::SendParseRecord(Gate& gate, int32_t functionCode, int32_t count) {
  if (gate.kind == GateKind::kAuto) gate.kind = GuessKind(gate.address);
  gate.id = nextGateId_++;
  ParseRecord record{};
  record.addressText = gate.address.c_str();
  record.gateId = gate.id;
  record.gateType = GateTypeCode(gate.kind);
  record.count = count;
  int32_t result = Call(functionCode, &record);
  gate.definition = record.gate;
  gate.parsed = result == 0;
  return result;
}

int32_t Session::Parse(Gate& gate) { return SendParseRecord(gate, kFnParse, gate.count); }

int32_t Session::CheckBlock(Gate& gate, int32_t count) {
  int32_t result = SendParseRecord(gate, kFnBlockCheck, count);
  if (gate.parsed) gate.count = count;
  return result;
}

int32_t Session::Transfer(int32_t functionCode, const Gate& gate, int32_t count, void* area) {
  TransferRecord record{};
  record.addressText = gate.address.c_str();
  record.gate = gate.definition;
  record.count = count;
  record.value = area;
  return Call(functionCode, &record);
}

int32_t Session::Read(const Gate& gate, Value* value) {
  std::vector<uint8_t> area(AreaSize(gate.count), 0);
  bool block = gate.count > 0;
  int32_t result = Transfer(block ? kFnReadBlock : kFnReadGate, gate, block ? gate.count : 1, area.data());
  *value = Value{};
  if (result != 0) return result;
  char letter = gate.fileLetter();
  if (!block && letter == 'G') {
    value->isText = true;
    value->text.assign(reinterpret_cast<const char*>(area.data()),
                       strnlen(reinterpret_cast<const char*>(area.data()), 82));
  } else if (!block && (letter == 'X' || letter == 'Y')) {
    // Strings in integer files come back without a terminator: as many bytes as whole words.
    size_t bytes = static_cast<size_t>(gate.stringLength() / 2 * 2);
    value->isText = true;
    value->text.assign(reinterpret_cast<const char*>(area.data()),
                       strnlen(reinterpret_cast<const char*>(area.data()), bytes));
  } else if (block) {
    for (int32_t i = 0; i < gate.count; ++i) {
      value->numbers.push_back(gate.isFloat()
                                   ? GetFloat(&area[4 * static_cast<size_t>(i)])
                                   : static_cast<int16_t>(GetU16(&area[2 * static_cast<size_t>(i)])));
    }
  } else if (gate.isFloat()) {
    value->numbers.push_back(GetFloat(&area[0]));
  } else {
    value->numbers.push_back(static_cast<int16_t>(GetU16(&area[2])));
  }
  return 0;
}

namespace {

// Runs one request with its log lines collected, timed and stamped.
template <typename Request>
Outcome Classified(RequestContext context, RequestContext::Operation operation, Request request) {
  context.operation = operation;
  TakeRequestLines();
  uint64_t start = MonotonicMicroseconds();
  int32_t result = request();
  double ms = static_cast<double>(MonotonicMicroseconds() - start) / 1000.0;
  Outcome outcome = ClassifyRequest(result, TakeRequestLines(), ms, context);
  outcome.wallMs = WallClockMs();
  EndLoggedStep(!outcome.good());
  TakeOperatorLines();  // the request's lines are in its outcome; the list keeps start-up's only
  return outcome;
}

}  // namespace

Outcome Session::ReadOutcome(const Gate& gate, Value* value) {
  return Classified(requestContext_, RequestContext::Operation::kRead, [&] { return Read(gate, value); });
}

Outcome Session::WriteOutcome(const Gate& gate, const Value& value) {
  return Classified(requestContext_, RequestContext::Operation::kWrite, [&] { return Write(gate, value); });
}

namespace {

// Many parse and block-check refusals log nothing; the gate's own text tells why.
std::string ExplainSilentRejection(const Gate& gate, int32_t count, const ConfigurationReading& config) {
  for (const AddressFinding& f : CheckAddressText(gate.address, config))
    if (f.severity == Finding::Severity::kError)
      return f.problem + (f.hint.empty() ? "" : " (hint: " + f.hint + ")");
  const std::string a = Upper(gate.address);
  const bool symbolic = a.find('$') != std::string::npos;
  if (count > 0) {
    if (gate.kind == GateKind::kString) return "a string gate is never a block";
    if (symbolic) return "a block is given in fixed-column form with no bit, such as 01N007000";
    const char letter = a.size() > 2 ? a[2] : ' ';
    if (letter == 'F' && count > 50) return "a block of an F file holds at most 50 floats";
    if (std::strchr("BINOS", letter) != nullptr && count > 100) return "a block holds at most 100 words";
    if (std::strchr("TCRPG", letter) != nullptr)
      return "timer, counter, control, PID and string files are not blocks";
    return "the driver does not admit this block (a bit in the address, or a file that has no blocks)";
  }
  const bool hasBit = symbolic && a.find('/', a.find('$')) != std::string::npos;
  if (hasBit && gate.kind != GateKind::kBit)
    return "the address names a bit: read it as a bit gate (--type bit)";
  if (gate.kind == GateKind::kBit && !hasBit && GuessKind(gate.address) != GateKind::kBit)
    return "a bit gate needs a bit: /N or a bit name such as .DN";
  if (gate.kind == GateKind::kString && GuessKind(gate.address) != GateKind::kString)
    return "only ST, X and Y files are string gates";
  if (gate.kind != GateKind::kString && GuessKind(gate.address) == GateKind::kString && symbolic)
    return "an ST, X or Y address is a string gate (--type string)";
  if (!symbolic) {
    // The fixed-column form names no type: the columns say which one the gate must be given as.
    const std::string needed = FixedColumnGateType(gate.address, config);
    if (!needed.empty() && needed != KindName(gate.kind))
      return "a fixed-column address " + a + " is a " + needed + " gate by its columns (--type " + needed + ")";
    return "the address matches no fixed-column pattern (node, file letter, file and element digits)";
  }
  return "the driver refused the gate without saying why";
}

}  // namespace

Outcome Session::ParseOutcome(Gate& gate) {
  const int32_t count = gate.count;
  Outcome outcome = Classified(requestContext_, RequestContext::Operation::kParse,
                               [&] { return count > 0 ? CheckBlock(gate, count) : Parse(gate); });
  if (!outcome.good() && outcome.failure == Failure::kRejected &&
      outcome.reason == "the driver refused the gate")
    outcome.reason = ExplainSilentRejection(gate, count, configuration_);
  return outcome;
}

int32_t Session::Write(const Gate& gate, const Value& value) {
  bool block = gate.count > 0;
  std::vector<uint8_t> area(AreaSize(gate.count) + value.text.size() + 1, 0);
  if (value.isText) {
    std::memcpy(area.data(), value.text.c_str(), value.text.size() + 1);
  } else if (block) {
    for (size_t i = 0; i < value.numbers.size() && i < static_cast<size_t>(gate.count); ++i) {
      if (gate.isFloat()) {
        PutFloat(&area[4 * i], static_cast<float>(value.numbers[i]));
      } else {
        PutU16(&area[2 * i], static_cast<uint16_t>(static_cast<long>(value.numbers[i])));
      }
    }
  } else if (gate.isFloat()) {
    PutFloat(&area[0], value.numbers.empty() ? 0.0f : static_cast<float>(value.numbers[0]));
  } else {
    long n = value.numbers.empty() ? 0 : static_cast<long>(value.numbers[0]);
    PutU16(&area[2], static_cast<uint16_t>(n));
  }
  return Transfer(block ? kFnWriteBlock : kFnWriteGate, gate, block ? gate.count : 1, area.data());
}

}  // namespace rukhost
