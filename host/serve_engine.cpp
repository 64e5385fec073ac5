// The console's driver thread (see serve_engine.h).
#include "serve_engine.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "rukhost_os.h"
#include "serve_json.h"

namespace rukhost {
namespace {

constexpr size_t kLogKept = 2000;            // lines of the driver's log kept for the API
// Bounds how long queued work can hold up the next gate. With 20 jobs waiting and none added, 8
// run before the first gate, 8 before the second and 4 before the third.
constexpr size_t kJobsBetweenScanReads = 8;  // API work served in one gap of the scan
// These three are matched as parts of the driver's log lines, and the card's state is derived from
// them, so they must match its wording exactly.
constexpr const char* kCardOpened = "Interface Card Open Successful";
constexpr const char* kCardNotOpen = "Interface Card not Open";
constexpr const char* kCardOpenFailed = "Interface Card Open Failed";

// Wall clock, for the times shown to clients. Durations and deadlines use steady_clock or NowMs
// instead.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

// The status code after "label 0x" in a line, or -1.
int CodeAfter(const std::string& line, const char* label) {
  // "Local Sts Error: 0x05" with the label "Local Sts Error:" gives 5. A label without a hex
  // number after it gives -1, as a missing label does, so callers test for >= 0.
  size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  unsigned code = 0;
  return std::sscanf(line.c_str() + at + std::strlen(label), " 0x%x", &code) == 1 ? static_cast<int>(code) : -1;
}

std::string Hex(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code) & 0xFFFFu);
  return text;
}

// The outcome of one request from its result and the driver's log lines for it. The line after
// an STS error line is the driver's description of the code.
RequestOutcome Classify(int32_t result, const std::vector<std::string>& lines) {
  // Retries are counted for good results too. For a bad one, the first line that matches a known
  // text decides and ends the search. stationSilent is set for a time-out or a local STS, but not
  // for a remote or extended status, which the station sent itself; RecordStation demotes on that
  // difference.
  RequestOutcome outcome;
  for (const std::string& line : lines)
    if (Has(line, "Retry due to")) ++outcome.retries;
  if (result == 0) {
    outcome.quality = "good";
    return outcome;
  }
  outcome.quality = "bad";
  auto detailAfter = [&](size_t i) { return i + 1 < lines.size() ? ": " + lines[i + 1] : std::string(); };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    int code;
    if (Has(line, "Communications Time-out")) {
      // The first try is not logged as a retry, hence the 1: two "Retry due to" lines before the
      // time-out make 3 tries.
      outcome.reason = "time-out after " + std::to_string(outcome.retries + 1) + " tries";
      outcome.code = "timeout";
      outcome.stationSilent = true;
    } else if ((code = CodeAfter(line, "Local Sts Error:")) >= 0) {
      outcome.reason = "local STS " + Hex(code) + detailAfter(i);
      outcome.code = "local_sts_" + Hex(code);
      outcome.stationSilent = true;
    } else if ((code = CodeAfter(line, "Remote Sts Error:")) >= 0) {
      outcome.reason = "remote STS " + Hex(code) + detailAfter(i);
      outcome.code = "remote_sts_" + Hex(code);
    } else if ((code = CodeAfter(line, "Extended Status Error:")) >= 0) {
      outcome.reason = "EXT STS " + Hex(code) + detailAfter(i);
      outcome.code = "ext_sts_" + Hex(code);
    } else if (Has(line, kCardNotOpen) || Has(line, kCardOpenFailed)) {
      outcome.reason = "the card is not open";
      outcome.code = "card_closed";
      outcome.cardClosed = true;
    } else if (Has(line, "Parseing Error")) {
      outcome.reason = "the driver could not parse the gate";
      outcome.code = "refused";
      outcome.refused = true;
    } else {
      continue;
    }
    break;
  }
  // No line was recognised, so the bare result serves as reason and code: -3 gives "result_-3".
  if (outcome.reason.empty()) {
    outcome.reason = "the driver answered result " + std::to_string(result);
    outcome.code = "result_" + std::to_string(result);
  }
  return outcome;
}

}  // namespace

// A time-out is counted both in timeouts and under errors["timeout"], so the two must not be added
// together. Retries and durations include good requests.
void RequestCounters::Count(const RequestOutcome& outcome) {
  ++requests;
  retries += static_cast<uint64_t>(outcome.retries);
  lastSeconds = outcome.seconds;
  totalSeconds += outcome.seconds;
  if (outcome.seconds > maximumSeconds) maximumSeconds = outcome.seconds;
  if (outcome.quality == "good") {
    ++good;
    return;
  }
  if (outcome.code == "timeout") ++timeouts;
  if (outcome.refused) ++refused;
  if (!outcome.code.empty()) ++errors[outcome.code];
}

ScanEngine::ScanEngine(Session& session, ScanSettings settings) : session_(session), settings_(settings) {}

// The log observer holds a bare pointer to this engine, so it must be removed before the engine is
// gone.
ScanEngine::~ScanEngine() { ObserveLogLines(nullptr, nullptr); }

void ScanEngine::CaptureLog() { ObserveLogLines(&ScanEngine::OnLogLine, this); }

// Takes mutex_, which is not recursive, so a driver call that may log must not be made with mutex_
// held. That is why Measure, SetGates and Execute call the session unlocked.
void ScanEngine::OnLogLine(void* user, int level, const char* line) {
  auto* self = static_cast<ScanEngine*>(user);
  std::string text = line;
  std::string event;
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (self->capturing_) self->requestLines_.push_back(text);
    LogEntry entry{++self->logSequence_, WallMs(), level, text};
    self->log_.push_back(entry);
    while (self->log_.size() > kLogKept) self->log_.pop_front();
    CardState& card = self->card_;
    if (Has(text, kCardOpened)) {
      ++card.opens;
      card.state = "open";
      // Set by the first opening only; later ones raise opens but keep the start time.
      if (card.startedMs == 0) card.startedMs = entry.timeMs;
    } else if (Has(text, kCardNotOpen)) {
      ++card.reopenAttempts;
      card.state = "reopening";
    } else if (Has(text, kCardOpenFailed)) {
      card.state = "closed";
    }
    // Driver text may hold bytes that are not UTF-8, on which dump would throw by default; replace
    // puts a substitute character there.
    event = LogToJson(entry).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // Outside the block above, because Emit locks mutex_ itself.
  self->Emit("log", event);
}

// Leaves the card's state alone, since that comes from the log lines. Configured stations are
// entered now so that they are listed before any request to them.
void ScanEngine::CardOpened(const std::string& cardLine, const std::string& variant,
                            const std::map<int, std::string>& configuredStations) {
  std::lock_guard<std::mutex> hold(mutex_);
  card_.configuration = cardLine;
  card_.variant = variant;
  for (const auto& station : configuredStations) {
    stations_[station.first].node = station.first;
    stations_[station.first].family = station.second;
  }
}

// All or nothing: each gate is parsed even after a refusal, so the error names every refused
// address, and gates_ is replaced only when none was refused.
bool ScanEngine::SetGates(std::vector<PollGate> gates, std::string* error) {
  std::vector<ScanGate> scan;
  std::string refused;
  for (PollGate& entry : gates) {
    ScanGate gate;
    gate.entry = entry;
    gate.parseResult = session_.Parse(gate.entry.gate);
    TakeOperatorLines();
    if (gate.parseResult != 0) refused += (refused.empty() ? "" : ", ") + entry.gate.address;
    scan.push_back(gate);
  }
  if (!refused.empty()) {
    *error = "the driver refused the gate(s) " + refused;
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  gates_ = std::move(scan);
  for (const ScanGate& gate : gates_) stations_[gate.entry.gate.definition.node].node = gate.entry.gate.definition.node;
  return true;
}

void ScanEngine::SetListener(EventListener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

// The listener is copied under the lock and called without it, so it may call back into methods
// that lock, such as Gates().
void ScanEngine::Emit(const std::string& name, const std::string& json) {
  EventListener listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
  }
  if (listener) listener(name, json);
}

// False means the job was not taken and its done will not be called, so the caller must answer it.
// Testing stopping_ and queueing under one lock ensures that no job slips in after Run has emptied
// the queue.
bool ScanEngine::Submit(Job job) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return true;
}

void ScanEngine::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

// Call without mutex_ held, from the driver thread: there is one requestLines_, so two requests at
// once would mix their lines. The time measured includes the driver's retries.
RequestOutcome ScanEngine::Measure(const std::function<int32_t()>& request) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requestLines_.clear();
    capturing_ = true;
  }
  auto start = std::chrono::steady_clock::now();
  int32_t result = request();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TakeOperatorLines();  // the console keeps its own log; this list must not grow
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    capturing_ = false;
    lines.swap(requestLines_);
  }
  RequestOutcome outcome = Classify(result, lines);
  outcome.seconds = seconds;
  outcome.timeMs = WallMs();
  return outcome;
}

// With mutex_ held.
void ScanEngine::RecordStation(int node, const RequestOutcome& outcome) {
  card_.counters.Count(outcome);
  if (outcome.refused || outcome.cardClosed) return;  // says nothing about the station
  StationState& station = stations_[node];
  station.node = node;
  station.counters.Count(outcome);
  if (!outcome.stationSilent) {
    // The station answered, if only to refuse: it is there.
    station.consecutiveFailures = 0;
    if (outcome.quality == "good") {
      station.lastGoodMs = outcome.timeMs;
      station.lastReason.clear();
    } else {
      station.lastReason = outcome.reason;
    }
    station.demoted = false;
    return;
  }
  station.lastReason = outcome.reason;
  ++station.consecutiveFailures;
  // With demoteAfter 3, the third silent failure in a row demotes; further ones do not raise
  // demotions again, but each moves the next probe a full period on.
  if (!station.demoted && station.consecutiveFailures >= settings_.demoteAfter) {
    station.demoted = true;
    ++station.demotions;
  }
  if (station.demoted) station.nextProbeMs = NowMs() + settings_.demotionPeriodMs;
}

// Runs the job's gates in order and stops at the first failure, so writes before it stay done.
// Demotion is not consulted: a job reaches a demoted station, and an answer there lifts the
// demotion. A refused gate gets an outcome but no value, so values can be shorter than outcomes.
// done is called on this thread with no lock held.
void ScanEngine::Execute(Job& job) {
  TransferResult out;
  for (size_t i = 0; i < job.gates.size(); ++i) {
    Gate& gate = job.gates[i];
    int32_t prepared = gate.count > 0 ? session_.CheckBlock(gate, gate.count) : session_.Parse(gate);
    TakeOperatorLines();
    if (prepared != 0) {
      out.prepared = false;
      out.result = prepared;
      RequestOutcome refused;
      refused.quality = "bad";
      refused.refused = true;
      refused.code = "refused";
      refused.reason = "the driver refused the address as a " + std::string(KindName(gate.kind)) +
                       (gate.count > 0 ? " block of " + std::to_string(gate.count) : std::string(" gate")) +
                       " (result " + std::to_string(prepared) + ")";
      refused.timeMs = WallMs();
      out.gates.push_back(gate);
      out.outcomes.push_back(refused);
      break;
    }
    if (job.kind == Job::Kind::kAddGate) {
      std::lock_guard<std::mutex> hold(mutex_);
      ScanGate scan;
      scan.entry.gate = gate;
      scan.entry.label = job.label.empty() ? gate.address : job.label;
      gates_.push_back(scan);
      stations_[gate.definition.node].node = gate.definition.node;
      out.gates.push_back(gate);
      out.outcomes.push_back(RequestOutcome{});
      // Adding takes just the first gate of the job. It is appended, so the indexes a running
      // ScanCycle uses stay valid.
      break;
    }
    Value value;
    RequestOutcome outcome;
    if (job.kind == Job::Kind::kWrite) {
      std::string error;
      // The text can be checked only after the gate is prepared, as ParseValue works from the
      // gate. A bad value ends the job before this write is sent.
      if (!ParseValue(gate, job.valueTexts.at(i), &value, &error)) {
        out.prepared = false;
        out.result = -1;
        outcome.quality = "bad";
        outcome.refused = true;
        outcome.code = "bad_value";
        outcome.reason = gate.address + ": " + error;
        outcome.timeMs = WallMs();
        out.gates.push_back(gate);
        out.outcomes.push_back(outcome);
        break;
      }
      outcome = Measure([&] { return session_.Write(gate, value); });
    } else {
      outcome = Measure([&] { return session_.Read(gate, &value); });
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      RecordStation(gate.definition.node, outcome);
    }
    out.gates.push_back(gate);
    out.values.push_back(value);
    out.outcomes.push_back(outcome);
    if (outcome.quality != "good") {
      out.result = out.result == 0 ? -1 : out.result;
      break;
    }
  }
  if (job.done) job.done(out);
}

// Each job is moved out under the lock and run without it, because Execute locks mutex_ itself. On
// a stop, the rest stay queued for Run to answer.
void ScanEngine::ServeQueued(size_t maximum) {
  for (size_t served = 0; served < maximum; ++served) {
    Job job;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (jobs_.empty() || stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Execute(job);
  }
}

// True when work is queued; false when the deadline passes with none, or on a stop.
// StopRequested() does not signal wake_, so waits are cut to 50 ms to poll it: 120 ms left become
// about 50, 50 and 20.
bool ScanEngine::WaitForWork(uint64_t untilMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_ && jobs_.empty()) {
    uint64_t now = NowMs();
    if (now >= untilMs) return false;
    wake_.wait_for(hold, std::chrono::milliseconds(untilMs - now > 50 ? 50 : untilMs - now));
    if (StopRequested()) stopping_ = true;
  }
  return !stopping_;
}

// Reads gates_ without locking, as CycleEventJson does card_ and stations_: call both with mutex_
// held.
std::string ScanEngine::GateEventJson(size_t index) const { return GateToJson(gates_[index], index).dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string ScanEngine::CycleEventJson() const {
  bool dh485 = card_.variant.find("485") != std::string::npos;
  Json stations = Json::array();
  for (const auto& s : stations_) stations.push_back(StationToJson(s.second, dh485));
  return Json{{"card", CardToJson(card_, settings_)}, {"stations", stations}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ScanEngine::ScanCycle() {
  uint64_t cycleStart = NowMs();
  size_t count;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Fixed at the start, so a gate added by a job during this cycle is first read in the next
    // one.
    count = gates_.size();
  }
  // Which demoted stations are due for their one read this cycle.
  std::map<int, bool> due;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Decided once, so a station's gates are treated alike for the whole cycle, even if a read
    // halfway demotes or restores it.
    for (auto& s : stations_) due[s.first] = !s.second.demoted || cycleStart >= s.second.nextProbeMs;
  }
  for (size_t i = 0; i < count; ++i) {
    ServeQueued(kJobsBetweenScanReads);
    Gate gate;
    bool skip = false, newlyKept = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      ScanGate& scan = gates_[i];
      gate = scan.entry.gate;
      auto found = due.find(gate.definition.node);
      skip = found != due.end() && !found->second;
      if (skip) {
        // Demoted and not due: the value is kept, and shown as kept.
        newlyKept = !scan.demoted || scan.outcome.quality == "good";
        scan.demoted = true;
        if (scan.outcome.quality == "good") scan.outcome.quality = "stale";
        scan.outcome.reason = "station demoted: " + stations_[gate.definition.node].lastReason;
      }
    }
    if (skip && !newlyKept) continue;
    if (!skip) {
      Value value;
      RequestOutcome outcome = Measure([&] { return session_.Read(gate, &value); });
      std::lock_guard<std::mutex> hold(mutex_);
      RecordStation(gate.definition.node, outcome);
      ScanGate& scan = gates_[i];
      ++scan.reads;
      scan.demoted = stations_[gate.definition.node].demoted;
      if (outcome.quality == "good") {
        std::string shown = FormatValue(gate, value);
        // Compared as formatted text, so a change too small to show is not counted; nor is the
        // first value. A failed read replaces the outcome but leaves value and shown as they were.
        if (scan.hasValue && shown != scan.shown) ++scan.changes;
        scan.hasValue = true;
        scan.value = value;
        scan.shown = shown;
        scan.outcome = outcome;
      } else {
        ++scan.failures;
        scan.outcome = outcome;
      }
    }
    std::string event;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      event = GateEventJson(i);
    }
    Emit("gate", event);
  }
  std::string event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++card_.cycles;
    // Includes the API work served between reads, so a busy queue can cause an overrun by itself.
    // A cycle cut short by a stop returns earlier and is not counted.
    card_.lastCycleSeconds = static_cast<double>(NowMs() - cycleStart) / 1000.0;
    if (NowMs() - cycleStart > settings_.intervalMs) ++card_.overruns;
    event = CycleEventJson();
  }
  Emit("cycle", event);
}

void ScanEngine::Run() {
  while (true) {
    uint64_t cycleStart = NowMs();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Needed besides the poll in WaitForWork, which returns before polling when the cycle has
      // already used up its interval.
      if (StopRequested()) stopping_ = true;
      if (stopping_) break;
    }
    ScanCycle();
    // Counted from the cycle's start: at 1000 ms, a cycle of 300 leaves 700 for jobs. After one of
    // 1200 the next starts without a wait, and the lost time is not made up.
    uint64_t next = cycleStart + settings_.intervalMs;
    while (WaitForWork(next)) ServeQueued(kJobsBetweenScanReads);
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) break;
  }
  // Work still queued is answered, not dropped: the caller learns the console stopped.
  std::deque<Job> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    left.swap(jobs_);
  }
  // stopping_ is set by now, so Submit takes nothing new and this list is final. These answers
  // hold one outcome but no gates, so done must not assume a gate for each outcome.
  for (Job& job : left) {
    TransferResult stopped;
    stopped.result = -1;
    RequestOutcome outcome;
    outcome.quality = "bad";
    outcome.cardClosed = true;
    outcome.code = "stopping";
    outcome.reason = "the console is stopping";
    stopped.outcomes.push_back(outcome);
    if (job.done) job.done(stopped);
  }
}

// Returns a copy, as Stations() and Card() do, so HTTP threads can work on it without holding up
// the scan.
std::vector<ScanGate> ScanEngine::Gates() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return gates_;
}

std::vector<StationState> ScanEngine::Stations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<StationState> out;
  for (const auto& s : stations_) out.push_back(s.second);
  return out;
}

CardState ScanEngine::Card() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return card_;
}

std::vector<LogEntry> ScanEngine::LogSince(uint64_t sequence, size_t maximum) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<LogEntry> out;
  for (const LogEntry& e : log_)
    if (e.sequence > sequence) out.push_back(e);
  // Drops the oldest and keeps the newest: of 500 newer lines with a maximum of 200, the first 300
  // go. A caller that lags can therefore see a gap in the sequence numbers.
  if (out.size() > maximum) out.erase(out.begin(), out.end() - static_cast<long>(maximum));
  return out;
}

uint64_t ScanEngine::LastLogSequence() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return logSequence_;
}

}  // namespace rukhost
