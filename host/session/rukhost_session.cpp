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

// Runs a driver library through one numbered entry point and turns its results and log lines into
// values and outcomes. Loading fetches the context size and allocates the context that later calls
// pass along; start-up sets the instance; a parse or block check fills the gate's definition,
// which reads and writes then send back with a value area. The log sink is one process-wide state
// filled while a driver call runs, so the outcome methods empty its request lines before a request
// and classify what has gathered after it. The order is therefore load, start, parse, then
// transfer.
constexpr size_t kValueAreaMinimum = 512;
constexpr size_t kRecentLinesKept = 200;
// A request logs a handful of lines; a reopen's bring-up some dozens. Beyond this, lines of one
// request are not kept for its outcome (they still reach the log).
constexpr size_t kRequestLinesKept = 400;
// A failed step shows its latest lines; a reopen's bring-up inside one request stays within this.
constexpr size_t kHeldLinesKept = 400;
constexpr uint32_t kDriverMinimumTimeoutMs = 3000;

// Shared by all sessions in the process. The two vectors grow until someone takes their lines,
// while the deques drop their oldest line at the limit, so they hold the latest ones.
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

// The state is built on first use, so a line logged early still finds it constructed.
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
  // Clearing the progress line and printing must happen under one lock; otherwise the ticker
  // thread could redraw between them and the two texts would run together.
  LockOutput();
  Progress::ClearLine();
  std::fprintf(stderr, "%s\n", tagged.c_str());
  std::fflush(stderr);
  UnlockOutput();
}

// The collecting steps come before the filters on purpose: quiet, minimumLevel and the file
// settings change what is shown or stored in the file, but not what a request's classification or
// the operator lines see.
void WriteLogLine(void*, int level, const char* line) {
  SinkState& s = Sink();
  if (s.observer != nullptr) s.observer(s.observerUser, level, line);
  if (level >= kOperatorLevel) s.operatorLines.push_back(line);
  // Keeps the first lines of a request and ignores later ones, the opposite of the held and recent
  // queues.
  if (s.requestLines.size() < kRequestLinesKept) s.requestLines.push_back(LoggedLine{level, line});
  // The extra 8 bytes take the level prefix, 5 characters for a two-digit level as in "[32] ". A
  // longer line is cut by snprintf rather than overrunning the buffer.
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
  // The line waits in held until EndLoggedStep either prints or drops it, so a step that is not
  // ended leaves its lines to be mixed with those of the next.
  if (s.options.onlyFailedSteps) {
    s.held.push_back(tagged);
    while (s.held.size() > kHeldLinesKept) s.held.pop_front();
    return;
  }
  ShowOnTerminal(s, tagged);
}

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes from
// 0x80 up have where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The list must end with nullptr, which is the loop's stop mark.
bool InList(const std::string& name, const char* const* list) {
  for (; *list != nullptr; ++list)
    if (name == *list) return true;
  return false;
}

// Sub-element names that address one bit, in timers, counters, controls and PID files.
const char* const kBitMnemonics[] = {"EN",  "TT",  "DN",   "CU",   "CD",   "OV",   "UN",   "EU",
                                     "EM",  "ER",  "UL",   "IN",   "FD",   "CT",   "CL",   "PVT",
                                     "DO",  "SWM", "CA",   "MO",   "PE",   "INI",  "SPOR", "OLL",
                                     "OLH", "EWD", "DVNA", "DVPA", "PVLA", "PVHA", nullptr};
// PID words from 2 on: each starts a 32-bit floating-point value.
const char* const kPidFloats[] = {"SP",   "KP",   "KI",   "KD",   "BIAS", "MAXS", "MINS", "DB",  "SO",
                                  "MAXO", "MINO", "UPD",  "PV",   "ERR",  "OUT",  "PVH",  "PVL", "DVP",
                                  "DVN",  "PVDB", "DVDB", "MAXI", "MINI", "TIE",  nullptr};

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12. GetU16 is the exact
// reverse.
void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
// Copies the float's bytes in the machine's own order; memcpy also avoids the alignment and
// aliasing trouble of writing through a float pointer.
void PutFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }
float GetFloat(const uint8_t* at) {
  float v;
  std::memcpy(&v, at, 4);
  return v;
}

// A steady clock, so that setting the system time during a request cannot distort its measured
// duration.
uint64_t MonotonicMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsWide(const Gate& gate) { return gate.definition.dataWidth == 32; }

// Reserves 4 bytes a value even for words, because Read and Write use up to that stride, plus 16
// spare. A count of 124 gives exactly 512; 125 gives 516. Single gates and small blocks get the
// minimum.
size_t AreaSize(int32_t count) {
  size_t needed = count > 0 ? static_cast<size_t>(count) * 4 + 16 : 0;
  return needed > kValueAreaMinimum ? needed : kValueAreaMinimum;
}

// A 32-bit float as the shortest text that reads back as the same float (2.6, not 2.5999999),
// a word as its integer.
std::string FormatNumber(double v, bool wide) {
  char text[64];
  if (!wide) {
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
  }
  // Narrowing first makes the comparison below a 32-bit one; a double beyond float range becomes
  // infinite here and is caught by the next line.
  const float f = static_cast<float>(v);
  // NaN is the one value that differs from itself, which separates it from the infinities.
  if (!std::isfinite(f)) return f != f ? "nan" : (f < 0 ? "-inf" : "inf");
  // Tries one significant digit more each time until the text reads back equal. 2.6 fails with "3"
  // and stops at "2.6"; nine digits are enough for any 32-bit float, so the last try is exact.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(text, nullptr) == f) break;
  }
  return text;
}

// The file as the engineer writes it: ST9 and PD10, where the gate definition says G and P.
std::string FileName(const Gate& gate, uint32_t fileNumber) {
  const char letter = gate.fileLetter();
  const char* name = letter == 'G' ? "ST" : letter == 'P' ? "PD" : nullptr;
  return (name != nullptr ? std::string(name) : std::string(1, letter)) + std::to_string(fileNumber);
}

constexpr size_t kStElementCharacters = 82;

}  // namespace

// The names are also compared with the result of FixedColumnGateType in ExplainSilentRejection, so
// changing one alters which refusals are explained there.
const char* KindName(GateKind kind) {
  switch (kind) {
    case GateKind::kAuto:
      return "auto";
    case GateKind::kWord:
      return "word";
    case GateKind::kBit:
      return "bit";
    case GateKind::kFloat:
      return "float";
    case GateKind::kString:
      return "string";
  }
  return "word";
}

// Accepts full names and, except for auto, one-letter forms in either case. On an unknown word
// *kind keeps its earlier value.
bool ParseKind(const std::string& text, GateKind* kind) {
  const std::string t = Upper(text);
  if (t == "AUTO")
    *kind = GateKind::kAuto;
  else if (t == "WORD" || t == "W")
    *kind = GateKind::kWord;
  else if (t == "BIT" || t == "B")
    *kind = GateKind::kBit;
  else if (t == "FLOAT" || t == "F")
    *kind = GateKind::kFloat;
  else if (t == "STRING" || t == "S")
    *kind = GateKind::kString;
  else
    return false;
  return true;
}

// A '$' marks the symbolic form, where the letters after it name the file type; without it the
// third column decides. "$N7:0/3" gives a bit, "$F8:0" a float, and "01N007000" a word.
GateKind GuessKind(const std::string& address) {
  const std::string a = Upper(address);
  size_t dollar = a.find('$');
  if (dollar == std::string::npos) {
    // Fixed-column form: the file letter is column 3.
    char letter = a.size() > 2 ? a[2] : ' ';
    if (letter == 'G' || letter == 'X' || letter == 'Y') return GateKind::kString;
    if (letter == 'F') return GateKind::kFloat;
    return GateKind::kWord;
  }
  std::string rest = a.substr(dollar + 1);
  size_t n = 0;
  while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n]))) ++n;
  const std::string type = rest.substr(0, n);
  // String types are settled before the search for '/', so a slash in such an address cannot turn
  // it into a bit gate.
  if (type == "ST" || type == "X" || type == "Y") return GateKind::kString;
  if (rest.find('/') != std::string::npos) return GateKind::kBit;
  size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    // Blanks are removed so that a padded name still matches the tables.
    std::string name;
    for (char c : rest.substr(dot + 1))
      if (c != ' ') name += c;
    // "$T4:0.DN" becomes a bit here, and "$PD10:0.SP" a float on the next line. The float names
    // count in PD files alone; elsewhere such a name ends as a word, or as a float in an F file.
    if (InList(name, kBitMnemonics)) return GateKind::kBit;
    if (type == "PD" && InList(name, kPidFloats)) return GateKind::kFloat;
  }
  if (type == "F") return GateKind::kFloat;
  return GateKind::kWord;
}

// kAuto falls into the default and would be sent as a word, which is why SendParseRecord resolves
// it before calling this.
int32_t GateTypeCode(GateKind kind) {
  switch (kind) {
    case GateKind::kFloat:
      return kGateFloat;
    case GateKind::kBit:
      return kGateBit;
    case GateKind::kString:
      return kGateString;
    default:
      return kHostWordGateType;
  }
}

// Looks at the definition the driver filled in, not at kind or the address text, so the answer
// means something after a successful parse.
bool Gate::isString() const {
  char letter = fileLetter();
  return letter == 'G' || letter == 'X' || letter == 'Y';
}

// The length is the top byte of the packed address: 0x0A007005 gives 10. For other file letters
// DescribeDefinition shows the same byte as a sub-element. The unsigned cast keeps a set top bit
// from spreading in the shift.
int Gate::stringLength() const {
  return static_cast<int>((static_cast<uint32_t>(definition.packedAddress) >> 24) & 0xFF);
}

std::string DescribeDefinition(const Gate& gate) {
  const GateDefinition& d = gate.definition;
  // From the top, 8 bits hold the sub-element or length, 12 the file and 12 the element:
  // 0x0A007005 splits into 10, file 7 and element 5.
  uint32_t packed = static_cast<uint32_t>(d.packedAddress);
  const uint32_t sub = (packed >> 24) & 0xFF;
  const char letter = gate.fileLetter();
  std::string third;
  if (letter == 'X' || letter == 'Y') {
    third = "length " + std::to_string(sub);
  } else {
    third = "sub-element " + std::to_string(sub);
  }
  char text[256];
  // The temporary strings behind the c_str() arguments live until this whole call ends, so they
  // must stay inside the expression.
  std::snprintf(text, sizeof text,
                "node %d (octal %02o), file %s, element %u, %s, bit %s, width %d [packed 0x%08X]", d.node,
                static_cast<unsigned>(d.node), FileName(gate, (packed >> 12) & 0xFFF).c_str(), packed & 0xFFF,
                third.c_str(), d.bit == kNoBit ? "none" : std::to_string(d.bit).c_str(), d.dataWidth, packed);
  return text;
}

std::string FormatValue(const Gate& gate, const Value& value) {
  if (value.isText) return "\"" + value.text + "\"";
  std::string out;
  for (size_t i = 0; i < value.numbers.size(); ++i) {
    if (i > 0) out += " ";
    out += FormatNumber(value.numbers[i], IsWide(gate));
  }
  return out;
}

nlohmann::json NumberToJson(const Gate& gate, double v) {
  if (!std::isfinite(v)) return nullptr;
  if (!IsWide(gate)) return static_cast<int64_t>(v);
  const float f = static_cast<float>(v);
  // A finite double such as 1e39 overflows to infinity as a float, so the check is repeated after
  // narrowing.
  if (!std::isfinite(f)) return nullptr;
  // Going through the shortest text matters: widening the float nearest 2.6 directly would put
  // 2.5999999046... into the JSON.
  return std::strtod(FormatNumber(v, true).c_str(), nullptr);
}

// Needs a parsed gate, since the string test and the width come from its definition. Text is taken
// whole, separators included; numbers are split on blanks and commas. On failure *value may
// already hold the numbers read so far.
bool ParseValue(const Gate& gate, const std::string& text, Value* value, std::string* error) {
  *value = Value{};
  if (gate.isString()) {
    value->isText = true;
    value->text = text;
    return true;
  }
  size_t wanted = gate.count > 0 ? static_cast<size_t>(gate.count) : 1;
  // Width is tested before kind, so a gate the driver made 32 bits wide takes floats even when it
  // was asked for as a word.
  const NumberForm form = IsWide(gate)                   ? NumberForm::kFloat
                          : gate.kind == GateKind::kBit ? NumberForm::kBit
                                                        : NumberForm::kWord;
  const char* p = text.c_str();
  while (true) {
    while (*p == ' ' || *p == ',') ++p;
    if (*p == '\0') break;
    double v = 0;
    // Receives p twice, as the start and as the place to report where the number ended; the loop
    // moves forward through that second use.
    if (!ReadNumberToWrite(form, p, &p, &v, error)) return false;
    value->numbers.push_back(v);
  }
  if (value->numbers.size() != wanted) {
    *error = "expected " + std::to_string(wanted) + " value" + (wanted == 1 ? "" : "s") + ", got " +
             std::to_string(value->numbers.size());
    return false;
  }
  return true;
}

// Works before any parse, so it can judge only by address text and kind. The requested kind is
// kept apart from the guessed one because the two are trusted differently below.
bool PrecheckValue(const std::string& address, GateKind kind, const std::string& text, std::string* error) {
  const GateKind given = kind;
  if (kind == GateKind::kAuto) kind = GuessKind(address);
  if (kind == GateKind::kString) {
    for (size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      // Bytes 0x20 to 0x7F pass; tabs, line ends and the bytes of UTF-8 sequences are refused. The
      // position reported counts from 1.
      if (c >= 0x80 || c < 0x20) {
        *error = "the text has a character that is not ASCII at position " + std::to_string(i + 1) +
                 ": a PLC string holds ASCII characters only";
        return false;
      }
    }
    // The length of an X or Y gate is written after its ','; an ST element holds 82.
    size_t limit = kStElementCharacters;
    const std::string upper = Upper(address);
    size_t comma = upper.find(',');
    // A "10" after the comma replaces the limit of 82 with 10. With no digits there strtoul yields
    // 0, and any non-empty text is then too long.
    if (comma != std::string::npos)
      limit = static_cast<size_t>(std::strtoul(upper.c_str() + comma + 1, nullptr, 10));
    if (text.size() > limit) {
      *error = "the text has " + std::to_string(text.size()) + " characters; this gate holds " +
               std::to_string(limit);
      return false;
    }
    return true;
  }
  // A word or bit is checked here only when the type was given: the driver may make a guessed word
  // gate 32 bits wide, and ParseValue checks again once the gate is known.
  if (given == GateKind::kWord) return CheckNumbersToWrite(NumberForm::kWord, text, error);
  if (given == GateKind::kBit) return CheckNumbersToWrite(NumberForm::kBit, text, error);
  // Tests the resolved kind, so a float is checked whether it was given or guessed.
  if (kind == GateKind::kFloat) return CheckNumbersToWrite(NumberForm::kFloat, text, error);
  return true;
}

// The options are copied but the FILE pointer inside is not owned: the file must stay open for as
// long as lines may be logged. Before this call nothing feeds the sink, so Start cannot see its
// success line.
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

// Empties the held lines in either case, so one step's lines do not show up with the next. While
// onlyFailedSteps is off nothing new is held.
void EndLoggedStep(bool failed) {
  SinkState& s = Sink();
  std::deque<std::string> held;
  held.swap(s.held);
  if (failed)
    for (const std::string& line : held) ShowOnTerminal(s, line);
}

void DivertLogLines(bool divert) { Sink().divert = divert; }

// The observer runs inside the driver's log call, and user must stay valid until another observer
// or null is set. The line pointer is the driver's own argument, so copy what must be kept.
void ObserveLogLines(LogObserver observer, void* user) {
  Sink().observer = observer;
  Sink().observerUser = user;
}

// Returns the newest lines in the order logged, and leaves them in place: with 200 kept and a
// maximum of 20, copying starts at index 180.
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
  // Identification goes out with a null context because its answer gives the size needed to
  // allocate one.
  RequestRecord request{nullptr, kFnIdentify, 0, 0, &identification_};
  int32_t result = driver_.Call(&request);
  // Sizes from 1 byte to 1 MiB are accepted, which also keeps the conversion to an unsigned size
  // below from meeting a negative number.
  if (result != 0 || identification_.contextSize <= 0 || identification_.contextSize > (1 << 20)) {
    *error = "the driver's identification failed (result " + std::to_string(result) + ", context size " +
             std::to_string(identification_.contextSize) + ")";
    return false;
  }
  // Rounds up to whole words, so 10 bytes become 3 words. The trailing () in the allocation zeroes
  // the context.
  size_t words = (static_cast<size_t>(identification_.contextSize) + 3) / 4;
  context_.reset(new uint32_t[words]());
  return true;
}

// Builds a fresh request for each call, but the context behind it persists between calls and
// belongs to this session, so Load must have succeeded first.
int32_t Session::Call(int32_t functionCode, void* parameters) {
  RequestRecord request{reinterpret_cast<InstanceContext*>(context_.get()), functionCode, instance_, 0,
                        parameters};
  return driver_.Call(&request);
}

// Unlike Disconnect, this does not end the logged step: lines held back during start-up wait for
// the caller's EndLoggedStep.
int32_t Session::Start(uint32_t instance, bool connect, uint32_t timeout10ms, bool showProgress,
                       bool* opened) {
  instance_ = instance;
  uint32_t timeoutMs = timeout10ms * 10;
  // The minimum applies to the time-out used for classifying requests, not to the record sent
  // below. With timeout10ms at 100 the driver is given 100, while requestContext_ holds 3000 ms.
  requestContext_.timeoutMs = timeoutMs < kDriverMinimumTimeoutMs ? kDriverMinimumTimeoutMs : timeoutMs;
  StartupRecord record{};
  record.connect = connect ? 1 : 0;
  record.timeout10ms = timeout10ms;
  // Drops older operator lines; otherwise a success message from an earlier start could set
  // opened.
  TakeOperatorLines();
  Progress progress;
  if (connect && showProgress) progress.Start("rukhost: bringing the card up", progressWhenPiped_);
  int32_t result = Call(kFnStartInstance, &record);
  progress.Stop();
  if (opened != nullptr) {
    *opened = false;
    // Reads the lines without taking them, so the caller can still fetch them to tell the operator
    // why a start failed.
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
  // The guessed kind is stored in the gate, so later steps see a definite kind instead of kAuto.
  if (gate.kind == GateKind::kAuto) gate.kind = GuessKind(gate.address);
  // Each attempt uses up a number, refused ones included, so ids may have gaps and change when a
  // gate is parsed again.
  gate.id = nextGateId_++;
  ParseRecord record{};
  record.addressText = gate.address.c_str();
  record.gateId = gate.id;
  record.gateType = GateTypeCode(gate.kind);
  record.count = count;
  int32_t result = Call(functionCode, &record);
  // Copied even when the driver refuses the gate; parsed tells whether the definition may be
  // relied on.
  gate.definition = record.gate;
  gate.parsed = result == 0;
  return result;
}

int32_t Session::Parse(Gate& gate) { return SendParseRecord(gate, kFnParse, gate.count); }

// The gate takes the new count only after success, so a refused check leaves it single, or at its
// former block size.
int32_t Session::CheckBlock(Gate& gate, int32_t count) {
  int32_t result = SendParseRecord(gate, kFnBlockCheck, count);
  if (gate.parsed) gate.count = count;
  return result;
}

// Serves both directions: a read has the driver fill area, a write has it take values from there.
// The definition must come from an earlier parse, and area must be large enough for count values.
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
  // The scan is bounded at 82 bytes, so a full string without a terminator ends at the right
  // place.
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
      // Block values start at offset 0, 4 bytes apart for floats and 2 for words. The cast to
      // int16_t restores the sign, so 0xFFFF reads as -1.
      value->numbers.push_back(IsWide(gate)
                                   ? GetFloat(&area[4 * static_cast<size_t>(i)])
                                   : static_cast<int16_t>(GetU16(&area[2 * static_cast<size_t>(i)])));
    }
  } else if (IsWide(gate)) {
    value->numbers.push_back(GetFloat(&area[0]));
  } else {
    // A single word sits at offset 2 of the area, unlike the first word of a block; Write uses the
    // same place.
    value->numbers.push_back(static_cast<int16_t>(GetU16(&area[2])));
  }
  return 0;
}

namespace {

// Runs one request with its log lines collected, timed and stamped.
template <typename Request>
Outcome Classified(RequestContext context, RequestContext::Operation operation, Request request) {
  // The context came in by value, so setting the operation does not touch the session's own copy.
  context.operation = operation;
  // Discards lines left by earlier calls, which would otherwise be classified as this request's
  // and use up part of its line limit.
  TakeRequestLines();
  uint64_t start = MonotonicMicroseconds();
  int32_t result = request();
  double ms = static_cast<double>(MonotonicMicroseconds() - start) / 1000.0;
  Outcome outcome = ClassifyRequest(result, TakeRequestLines(), ms, context);
  outcome.wallMs = WallClockMs();
  // Comes after classification because the outcome decides whether held lines are shown; a result
  // the classifier does not call good prints them.
  EndLoggedStep(!outcome.good());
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
  // The tests run from specific to general and the first match wins: an error found in the address
  // text, then block rules, then a clash of kind and address, and last the fixed-column pattern.
  for (const AddressFinding& f : CheckAddressText(gate.address, config))
    if (f.severity == Finding::Severity::kError)
      return f.problem + (f.hint.empty() ? "" : " (hint: " + f.hint + ")");
  const std::string a = Upper(gate.address);
  const bool symbolic = a.find('$') != std::string::npos;
  if (count > 0) {
    if (gate.kind == GateKind::kString) return "a string gate is never a block";
    if (symbolic) return "a block is given in fixed-column form with no bit, such as 01N007000";
    // A blank stands in for a missing third column. A zero character would not do, since strchr
    // below finds the terminator and would report a match.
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
  // The GuessKind test lets names such as .DN through, which are bits without a slash. "$N7:0"
  // given as a bit fails both tests and gets this hint.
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

// A count above 0 chooses the block check. The detailed explanation replaces one exact general
// sentence, so that text must stay equal to the classifier's, or the replacement silently stops;
// reasons drawn from the log are kept.
Outcome Session::ParseOutcome(Gate& gate) {
  const int32_t count = gate.count;
  Outcome outcome = Classified(requestContext_, RequestContext::Operation::kParse,
                               [&] { return count > 0 ? CheckBlock(gate, count) : Parse(gate); });
  if (!outcome.good() && outcome.failure == Failure::kRejected &&
      outcome.reason == "the driver refused the gate")
    outcome.reason = ExplainSilentRejection(gate, count, configuration_);
  return outcome;
}

// Mirrors the layout Read expects. It does not compare the value with the gate's kind or count:
// ParseValue does that beforehand.
int32_t Session::Write(const Gate& gate, const Value& value) {
  bool block = gate.count > 0;
  // Room for the text and its terminator is added on top, so the copy below fits even when the
  // text is longer than the minimum area.
  std::vector<uint8_t> area(AreaSize(gate.count) + value.text.size() + 1, 0);
  if (value.isText) {
    std::memcpy(area.data(), value.text.c_str(), value.text.size() + 1);
  } else if (block) {
    // Stops at the shorter of the two counts; block places without a value stay zero from the
    // initial fill.
    for (size_t i = 0; i < value.numbers.size() && i < static_cast<size_t>(gate.count); ++i) {
      if (IsWide(gate)) {
        PutFloat(&area[4 * i], static_cast<float>(value.numbers[i]));
      } else {
        // Goes through long because converting a negative double straight to an unsigned type is
        // undefined. This way -1 becomes 0xFFFF, the same pattern as 65535.
        PutU16(&area[2 * i], static_cast<uint16_t>(static_cast<long>(value.numbers[i])));
      }
    }
  } else if (IsWide(gate)) {
    PutFloat(&area[0], value.numbers.empty() ? 0.0f : static_cast<float>(value.numbers[0]));
  } else {
    long n = value.numbers.empty() ? 0 : static_cast<long>(value.numbers[0]);
    PutU16(&area[2], static_cast<uint16_t>(n));
  }
  return Transfer(block ? kFnWriteBlock : kFnWriteGate, gate, block ? gate.count : 1, area.data());
}

}  // namespace rukhost
