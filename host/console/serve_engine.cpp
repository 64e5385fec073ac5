// The console's driver thread (see serve_engine.h).
#include "serve_engine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "rukhost_os.h"
#include "serve_json.h"

namespace rukhost {
namespace {

constexpr size_t kLogKept = 2000;  // lines of the driver's log kept for the API
constexpr uint64_t kStaleCheckMs = 200;

}  // namespace

ScanEngine::ScanEngine(Session& session, ScanSettings settings, bool dh485)
    : session_(session), link_(session), settings_(settings), model_(settings, dh485) {}

ScanEngine::~ScanEngine() { ObserveLogLines(nullptr, nullptr); }

void ScanEngine::CaptureLog() { ObserveLogLines(&ScanEngine::OnLogLine, this); }

void ScanEngine::OnLogLine(void* user, int level, const char* line) {
  auto* self = static_cast<ScanEngine*>(user);
  std::string text = line;
  std::string event, cardFileEvent;
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    LogEntry entry{++self->logSequence_, WallClockMs(), level, text};
    self->log_.push_back(entry);
    while (self->log_.size() > kLogKept) self->log_.pop_front();
    const LineKind kind = ClassifyLine(text).kind;
    // The driver's "Improper Installation?" does not say that the card file is missing.
    if ((kind == LineKind::kCardOpenFailed || kind == LineKind::kReopenFailed) &&
        self->model_.card().state != "closed") {
      const std::string problem = MissingCardFileProblem();
      if (!problem.empty()) {
        LogEntry note{++self->logSequence_, entry.timeMs, level, "rukhost: " + problem};
        self->log_.push_back(note);
        cardFileEvent = Dump(LogToJson(note));
      }
    }
    self->model_.RecordCardLine(kind, entry.timeMs);
    event = Dump(LogToJson(entry));
  }
  self->Emit("log", event);
  if (!cardFileEvent.empty()) self->Emit("log", cardFileEvent);
}

void ScanEngine::CardOpened(const std::string& cardLine, const std::string& variant,
                            const std::map<int, std::string>& configuredStations) {
  std::lock_guard<std::mutex> hold(mutex_);
  model_.card().configuration = cardLine;
  model_.card().variant = variant;
  for (const auto& station : configuredStations) model_.AddConfiguredStation(station.first, station.second);
}

bool ScanEngine::SetGates(std::vector<PollGate> gates, std::string* error) {
  if (gates.size() > settings_.maximumGates) {
    *error = "the gate list has " + std::to_string(gates.size()) + " gates; this console scans at most " +
             std::to_string(settings_.maximumGates) + " (--max-gates)";
    return false;
  }
  std::vector<ScanGate> scan;
  std::string refused;
  for (PollGate& entry : gates) {
    ScanGate gate;
    gate.entry = entry;
    Outcome parsed = session_.ParseOutcome(gate.entry.gate);
    TakeOperatorLines();
    gate.parseResult = parsed.result;
    if (!parsed.good()) refused += (refused.empty() ? "" : "; ") + entry.gate.address + ": " + parsed.reason;
    scan.push_back(gate);
  }
  if (!refused.empty()) {
    *error = "the driver refused " + refused;
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  model_.SetGates(std::move(scan));
  return true;
}

void ScanEngine::SetListener(EventListener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

void ScanEngine::SetObserver(ScanObserver* observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  observer_ = observer;
}

void ScanEngine::Emit(const std::string& name, const std::string& json) {
  EventListener listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
  }
  if (listener) listener(name, json);
}

ScanEngine::Submitted ScanEngine::Submit(Job job) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ || StopRequested()) return Submitted::kStopping;
    if (jobs_.size() >= kJobQueueMaximum) return Submitted::kBusy;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return Submitted::kQueued;
}

bool ScanEngine::Stopping() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (StopRequested()) stopping_ = true;
  return stopping_;
}

void ScanEngine::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void ScanEngine::Execute(Job& job) {
  TransferResult out;
  for (size_t i = 0; i < job.gates.size(); ++i) {
    if (i > 0 && Stopping()) {
      // A stop is acted on between any two requests, those of one job too.
      out.prepared = false;
      out.result = -1;
      out.gates.push_back(job.gates[i]);
      out.outcomes.push_back(RefusedOutcome(Failure::kCardClosed, "the console is stopping"));
      break;
    }
    Gate& gate = job.gates[i];
    Outcome prepared = session_.ParseOutcome(gate);
    TakeOperatorLines();
    if (!prepared.good()) {
      out.prepared = false;
      out.result = prepared.result;
      if (prepared.failure == Failure::kUnknown) prepared.failure = Failure::kRejected;
      out.gates.push_back(gate);
      out.outcomes.push_back(prepared);
      break;
    }
    if (job.kind == Job::Kind::kParse) {
      out.gates.push_back(gate);
      out.outcomes.push_back(prepared);
      break;
    }
    if (job.kind == Job::Kind::kChangeGates) {
      // Every gate is parsed before the list changes at all.
      out.gates.push_back(gate);
      out.outcomes.push_back(prepared);
      continue;
    }
    Value value;
    Outcome outcome;
    if (job.kind == Job::Kind::kWrite) {
      std::string error;
      if (!ParseValue(gate, job.valueTexts.at(i), &value, &error)) {
        out.prepared = false;
        out.result = -1;
        out.gates.push_back(gate);
        out.outcomes.push_back(RefusedOutcome(Failure::kInvalidValue, error));
        break;
      }
      outcome = session_.WriteOutcome(gate, value);
    } else {
      outcome = session_.ReadOutcome(gate, &value);
    }
    TakeOperatorLines();  // the console keeps its own log; this list must not grow
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // A node only the API asked for is not kept as a station.
      model_.RecordRequest(gate.definition.node, outcome, clock_.NowMs(), clock_.WallMs(), false);
    }
    out.gates.push_back(gate);
    out.values.push_back(value);
    out.outcomes.push_back(outcome);
    if (!outcome.good()) {
      out.result = outcome.result;
      break;
    }
  }
  if (job.kind == Job::Kind::kChangeGates && out.prepared) ChangeGates(job, &out);
  Finish(job, out);
}

void ScanEngine::ChangeGates(Job& job, TransferResult* out) {
  std::string event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<ScanGate> scan = model_.gates();
    if (!job.change || !job.change(scan, out->gates, &out->refused)) {
      out->prepared = false;
      out->result = -1;
      return;
    }
    model_.ReplaceGates(std::move(scan));
    Json list = Json::array();
    const int64_t now = WallClockMs();
    const std::vector<ScanGate>& gates = model_.gates();
    for (size_t i = 0; i < gates.size(); ++i) list.push_back(GateToJson(gates[i], i, settings_, now));
    event = Dump(Json{{"gates", list}, {"total", gates.size()}});
  }
  Emit("gates", event);
}

void ScanEngine::Finish(Job& job, const TransferResult& result) {
  if (!job.done) return;
  try {
    job.done(result);
  } catch (const std::exception& e) {
    // The answer could not be made; the scan must not end for it.
    std::fprintf(stderr, "rukhost serve: an answer failed: %s\n", e.what());
  }
}

bool ScanEngine::ServeOne() {
  Job job;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (StopRequested()) stopping_ = true;
    if (jobs_.empty() || stopping_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  Execute(job);
  return true;
}

// The scan's share: before each scan request, API work is served only while the API's time in
// this cycle is no more than the scan's. So under any API load the scan has at least half of the
// driver's time, less one piece of API work (one request, or the blocks of one range); a write
// still waits behind at most one scan request when the API is not busy.
void ScanEngine::ServeShare(uint64_t scanMs, uint64_t* apiMs) {
  while (*apiMs <= scanMs) {
    uint64_t start = NowMs();
    if (!ServeOne()) return;
    *apiMs += NowMs() - start;
  }
}

// True when there is work to serve before untilMs. Queued work never holds off the next cycle:
// once its time has come, the answer is false whatever is waiting.
bool ScanEngine::WaitForWork(uint64_t untilMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (StopRequested()) stopping_ = true;
  while (!stopping_) {
    uint64_t now = NowMs();
    if (now >= untilMs) return false;
    if (!jobs_.empty()) return true;
    wake_.wait_for(hold, std::chrono::milliseconds(untilMs - now > 50 ? 50 : untilMs - now));
    if (StopRequested()) stopping_ = true;
    hold.unlock();
    EmitNewlyStale();
    hold.lock();
  }
  return false;
}

void ScanEngine::EmitNewlyStale() {
  uint64_t now = NowMs();
  if (now - lastStaleCheckMs_ < kStaleCheckMs) return;
  lastStaleCheckMs_ = now;
  std::vector<std::string> events;
  std::vector<std::pair<size_t, ScanGate>> observed;  // HOOK: the same gates, for the observer
  ScanObserver* observer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    observer = observer_;
    const int64_t wall = WallClockMs();
    for (size_t i = 0; i < model_.gates().size(); ++i) {
      ScanGate& gate = model_.gates()[i];
      if (gate.staleShown || !GateIsStale(gate, settings_, wall)) continue;
      gate.staleShown = true;
      events.push_back(GateEventJson(i));
      if (observer != nullptr) observed.emplace_back(i, gate);
    }
  }
  for (const std::string& event : events) Emit("gate", event);
  for (const auto& gate : observed) observer->GateTurnedStale(gate.first, gate.second);
}

std::string ScanEngine::GateEventJson(size_t index) const {
  return Dump(GateToJson(model_.gates()[index], index, settings_, WallClockMs()));
}

std::string ScanEngine::CycleEventJson() const {
  Json stations = Json::array();
  for (const StationState& s : model_.StationList()) stations.push_back(StationToJson(s, model_.counters()));
  return Dump(Json{{"card", CardToJson(model_.card(), settings_, model_.counters())}, {"stations", stations}});
}

void ScanEngine::ScanCycle() {
  uint64_t apiMs = 0;  // the driver's time in this cycle for the API's work
  ScanHooks hooks;
  hooks.guard = &mutex_;
  hooks.beforeRequest = [this, &apiMs](uint64_t scanMs) {
    ServeShare(scanMs, &apiMs);
    return !Stopping();
  };
  hooks.changed = [this](size_t index) {
    std::string event;
    // HOOK: the gate's new value and quality, its station and the card, for the observer.
    ScanObserver* observer;
    ScanGate recorded;
    StationState station;
    CardState card;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (index >= model_.gates().size()) return;
      event = GateEventJson(index);
      observer = observer_;
      if (observer != nullptr) {
        recorded = model_.gates()[index];
        station = model_.stations()[recorded.entry.gate.definition.node];
        station.cardClosed = model_.card().outage;
        card = model_.card();
      }
    }
    Emit("gate", event);
    EmitNewlyStale();
    if (observer != nullptr) observer->GateRecorded(index, recorded, station, card);
  };
  const CycleResult cycle = RunScanCycle(model_, link_, clock_, hooks);
  if (cycle.stopped) return;
  std::string event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    event = CycleEventJson();
  }
  Emit("cycle", event);
}

void ScanEngine::Run() {
  while (true) {
    uint64_t cycleStart = NowMs();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (StopRequested()) stopping_ = true;
      if (stopping_) break;
    }
    ScanCycle();
    // The rest of the interval is the API's; a cycle that ran late leaves it none.
    uint64_t next = cycleStart + settings_.intervalMs;
    while (WaitForWork(next)) ServeOne();
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) break;
  }
  // Work still queued is answered, not dropped: the caller learns the console stopped.
  std::deque<Job> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    left.swap(jobs_);
  }
  for (Job& job : left) {
    TransferResult stopped;
    stopped.result = -1;
    stopped.gates = job.gates;
    stopped.outcomes.push_back(RefusedOutcome(Failure::kCardClosed, "the console is stopping"));
    Finish(job, stopped);
  }
}

size_t ScanEngine::GateCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_.gates().size();
}

std::vector<ScanGate> ScanEngine::Gates(size_t from, size_t count) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::vector<ScanGate>& gates = model_.gates();
  if (from >= gates.size()) return {};
  size_t end = gates.size() - from < count ? gates.size() : from + count;
  return std::vector<ScanGate>(gates.begin() + static_cast<std::ptrdiff_t>(from),
                               gates.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<ScanGate> ScanEngine::Gates() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_.gates();
}

std::vector<StationState> ScanEngine::Stations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_.StationList();
}

LinkCounters ScanEngine::Counters() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_.counters();
}

CardState ScanEngine::Card() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_.card();
}

std::vector<LogEntry> ScanEngine::LogSince(uint64_t sequence, size_t maximum) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<LogEntry> out;
  for (const LogEntry& e : log_)
    if (e.sequence > sequence) out.push_back(e);
  if (out.size() > maximum) out.erase(out.begin(), out.end() - static_cast<long>(maximum));
  return out;
}

uint64_t ScanEngine::LastLogSequence() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return logSequence_;
}

}  // namespace rukhost
