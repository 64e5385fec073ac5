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
// Least time between two passes over the gates for stale values; EmitNewlyStale is called after
// each recorded gate and after each short wait.
constexpr uint64_t kStaleCheckMs = 200;

}  // namespace

// Only a good value grows stale: a gate whose last read failed shows that failure instead. The age
// must exceed the limit, so with a limit of 3000 ms a value aged 3000 is fresh and one aged 3001
// is stale.
bool GateIsStale(const ScanGate& gate, const ScanSettings& settings, int64_t nowWallMs) {
  return gate.hasValue && gate.outcome.good() && gate.valueWallMs != 0 &&
         nowWallMs - gate.valueWallMs > static_cast<int64_t>(settings.staleAfterMs());
}

// The failures that count as no answer. RecordStation adds these up towards demotion, and takes
// any failure outside this group and the two below as a sign that the station is there.
bool StationSilent(const Outcome& outcome) {
  return outcome.failure == Failure::kTimeout || outcome.failure == Failure::kLocalSts;
}

bool CardUnavailable(const Outcome& outcome) {
  return outcome.failure == Failure::kCardClosed || outcome.failure == Failure::kCardNotSending ||
         outcome.failure == Failure::kCardConfig;
}

// Failures settled before a request went out, which therefore say nothing about the station.
bool RefusedUnsent(const Outcome& outcome) {
  return outcome.failure == Failure::kRejected || outcome.failure == Failure::kInvalidValue ||
         outcome.failure == Failure::kRefusedByDriver || outcome.failure == Failure::kPacketLength;
}

ScanEngine::ScanEngine(Session& session, ScanSettings settings, bool dh485)
    : session_(session), settings_(settings), counters_(dh485) {}

// The log callback holds a pointer to this engine, so it is taken away before the engine goes.
ScanEngine::~ScanEngine() { ObserveLogLines(nullptr, nullptr); }

void ScanEngine::CaptureLog() { ObserveLogLines(&ScanEngine::OnLogLine, this); }

// Keeps the line, derives the card's state from it and announces it. It locks mutex_, which is not
// recursive, so driver calls that may log must be made without holding it.
void ScanEngine::OnLogLine(void* user, int level, const char* line) {
  auto* self = static_cast<ScanEngine*>(user);
  std::string text = line;
  std::string event, cardFileEvent;
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    LogEntry entry{++self->logSequence_, WallClockMs(), level, text};
    self->log_.push_back(entry);
    while (self->log_.size() > kLogKept) self->log_.pop_front();
    CardState& card = self->card_;
    const LineKind kind = ClassifyLine(text).kind;
    // The driver's "Improper Installation?" does not say that the card file is missing.
    if ((kind == LineKind::kCardOpenFailed || kind == LineKind::kReopenFailed) && card.state != "closed") {
      // The state is still the one before this line, since the switch below is what sets it to
      // closed. So a second failure in a row adds no second note.
      const std::string problem = MissingCardFileProblem();
      if (!problem.empty()) {
        LogEntry note{++self->logSequence_, entry.timeMs, level, "rukhost: " + problem};
        self->log_.push_back(note);
        cardFileEvent = Dump(LogToJson(note));
      }
    }
    switch (kind) {
      case LineKind::kCardOpenSucceeded:
      case LineKind::kReopenSucceeded:
      case LineKind::kCardRestarted:
        ++card.opens;
        card.state = "open";
        // Set at the first opening and kept through later ones, while opens counts them all.
        if (card.startedMs == 0) card.startedMs = entry.timeMs;
        break;
      case LineKind::kCardNotOpen:
      case LineKind::kSendPermissionRestart:
        ++card.reopenAttempts;
        card.state = "reopening";
        break;
      case LineKind::kCardOpenFailed:
      case LineKind::kReopenFailed:
      case LineKind::kRestartFailed:
        card.state = "closed";
        break;
      default:
        break;
    }
    event = Dump(LogToJson(entry));
  }
  // Sent after the lock is released because Emit takes it again. The driver's line goes out before
  // the note that explains it.
  self->Emit("log", event);
  if (!cardFileEvent.empty()) self->Emit("log", cardFileEvent);
}

void ScanEngine::CardOpened(const std::string& cardLine, const std::string& variant,
                            const std::map<int, std::string>& configuredStations) {
  std::lock_guard<std::mutex> hold(mutex_);
  card_.configuration = cardLine;
  card_.variant = variant;
  for (const auto& station : configuredStations) {
    // An existing station keeps its counts and state here. The configured mark is what stops
    // ChangeGates from erasing a station no gate reads.
    stations_[station.first].node = station.first;
    stations_[station.first].family = station.second;
    stations_[station.first].configured = true;
  }
}

// All or nothing: the whole list is parsed first and gates_ is replaced only if no gate was
// refused. Unlike ChangeGates it does not raise gatesGeneration_, by which a running ScanCycle
// notices a new list, so it must not overlap one.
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
    // Refusals are collected rather than stopping at the first, so the caller sees all the bad
    // gates at once.
    if (!parsed.good()) refused += (refused.empty() ? "" : "; ") + entry.gate.address + ": " + parsed.reason;
    scan.push_back(gate);
  }
  if (!refused.empty()) {
    *error = "the driver refused " + refused;
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  gates_ = std::move(scan);
  for (const ScanGate& gate : gates_)
    stations_[gate.entry.gate.definition.node].node = gate.entry.gate.definition.node;
  return true;
}

void ScanEngine::SetListener(EventListener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

// The observer is not owned. A call under way works on a pointer copied earlier and is not waited
// for here, so the observer must outlive that call even after it has been replaced.
void ScanEngine::SetObserver(ScanObserver* observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  observer_ = observer;
}

// The listener is copied under the lock and called without it, so it may use the engine's getters.
// For the same reason Emit must not be called with mutex_ held. A listener just replaced may still
// get one last event.
void ScanEngine::Emit(const std::string& name, const std::string& json) {
  EventListener listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
  }
  if (listener) listener(name, json);
}

// Never waits for room. Unless the answer is kQueued the job is dropped and its done is not
// called, so the caller has to answer for it.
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

// Once seen, a stop request stays set in stopping_. This takes mutex_, which is why code already
// holding it repeats the test inline.
bool ScanEngine::Stopping() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (StopRequested()) stopping_ = true;
  return stopping_;
}

// Sets the mark and wakes the wait; it does not wait for Run to end.
void ScanEngine::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

// With mutex_ held.
void ScanEngine::RecordStation(int node, const Outcome& outcome, bool mayAdd) {
  // Counted before the filters below, so refusals and card failures appear in the counters though
  // they leave the station's state alone.
  counters_.Count(node, outcome);
  if (RefusedUnsent(outcome) || CardUnavailable(outcome)) return;  // says nothing about the station
  // The scan may add a station, an API job may not: a single write to a node outside the scan does
  // not put it in the list.
  if (!mayAdd && stations_.count(node) == 0) return;
  StationState& station = stations_[node];
  station.node = node;
  if (!StationSilent(outcome)) {
    // The station answered, if only to refuse: it is there.
    station.consecutiveFailures = 0;
    if (outcome.good()) {
      station.lastGoodMs = outcome.wallMs;
      station.lastReason.clear();
    } else {
      station.lastReason = outcome.reason;
    }
    // A single answer, even a refusal, ends the demotion.
    station.demoted = false;
    return;
  }
  station.lastReason = outcome.reason;
  ++station.consecutiveFailures;
  // With demoteAfter at 3, the third silence in a row demotes. Further silences do not raise
  // demotions again; they just move the next probe.
  if (!station.demoted && station.consecutiveFailures >= settings_.demoteAfter) {
    station.demoted = true;
    ++station.demotions;
  }
  // Each silence of a demoted station puts the probe off by a full period from now, one met by an
  // API request included.
  if (station.demoted) station.nextProbeMs = NowMs() + settings_.demotionPeriodMs;
}

// Works through the job's gates in order, stops at the first failure, and hands the result to
// Finish once. prepared turns false when a gate is refused before its request is sent; a request
// that was sent and failed shows in result alone.
void ScanEngine::Execute(Job& job) {
  TransferResult out;
  for (size_t i = 0; i < job.gates.size(); ++i) {
    // The first gate needs no test, as ServeOne looked for a stop just before.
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
      // A gate that does not parse never reached the station, so an unnamed failure is filed as a
      // rejection.
      if (prepared.failure == Failure::kUnknown) prepared.failure = Failure::kRejected;
      out.gates.push_back(gate);
      out.outcomes.push_back(prepared);
      break;
    }
    // A parse job looks at its first gate alone and sends nothing.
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
      // A write needs one value text for each gate; at() throws if the list is shorter.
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
      RecordStation(gate.definition.node, outcome, false);
    }
    // A failed request gets its value entry too, so values[i] belongs to gates[i]. A gate refused
    // before sending is added to gates and outcomes only.
    out.gates.push_back(gate);
    out.values.push_back(value);
    out.outcomes.push_back(outcome);
    if (!outcome.good()) {
      out.result = outcome.result;
      break;
    }
  }
  // Runs before Finish, so listeners hear of the new list before the caller gets its answer.
  if (job.kind == Job::Kind::kChangeGates && out.prepared) ChangeGates(job, &out);
  Finish(job, out);
}

void ScanEngine::ChangeGates(Job& job, TransferResult* out) {
  std::string event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The change is made on a copy, and a false leaves gates_ untouched. job.change runs with
    // mutex_ held, so it must not call the engine's locking methods.
    std::vector<ScanGate> scan = gates_;
    if (!job.change || !job.change(scan, out->gates, &out->refused)) {
      out->prepared = false;
      out->result = -1;
      return;
    }
    gates_ = std::move(scan);
    // Tells a ScanCycle that is serving this job between two reads that its index no longer fits
    // the list.
    ++gatesGeneration_;
    // A station stays while the configuration names it or a gate of the scan reads it.
    std::map<int, bool> read;
    for (const ScanGate& gate : gates_) read[gate.entry.gate.definition.node] = true;
    for (auto s = stations_.begin(); s != stations_.end();)
      s = s->second.configured || read.count(s->first) != 0 ? std::next(s) : stations_.erase(s);
    // Adds stations for nodes new to the scan and leaves known ones with their state. If the last
    // gate moves from node 5 to node 7, 5 goes unless configured, and 7 begins afresh.
    for (const auto& node : read) stations_[node.first].node = node.first;
    Json list = Json::array();
    const int64_t now = WallClockMs();
    for (size_t i = 0; i < gates_.size(); ++i) list.push_back(GateToJson(gates_[i], i, settings_, now));
    event = Dump(Json{{"gates", list}, {"total", gates_.size()}});
  }
  Emit("gates", event);
}

void ScanEngine::Finish(Job& job, const TransferResult& result) {
  if (!job.done) return;
  try {
    // Runs on the thread that scans, with no lock held, so a slow answer delays the next read.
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
    // When stopping, jobs stay in the queue for the end of Run to answer.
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
  // Both times start at 0, so one job may go before the first read. If it took 30 ms and each read
  // takes 20, none is served after the first read (30 > 20), and one may be after the second (30
  // <= 40).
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
    // At most 50 ms at a time, so that a stop request that does not signal wake_, and values
    // growing stale, are noticed while nothing is queued.
    wake_.wait_for(hold, std::chrono::milliseconds(untilMs - now > 50 ? 50 : untilMs - now));
    if (StopRequested()) stopping_ = true;
    // EmitNewlyStale takes the lock itself. The loop then tests stop, time and queue anew, as all
    // may have changed meanwhile.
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
    for (size_t i = 0; i < gates_.size(); ++i) {
      ScanGate& gate = gates_[i];
      // staleShown limits this to one event for each stale spell; ScanCycle clears it at the next
      // good read.
      if (gate.staleShown || !GateIsStale(gate, settings_, wall)) continue;
      gate.staleShown = true;
      events.push_back(GateEventJson(i));
      if (observer != nullptr) observed.emplace_back(i, gate);
    }
  }
  for (const std::string& event : events) Emit("gate", event);
  for (const auto& gate : observed) observer->GateTurnedStale(gate.first, gate.second);
}

// Reads gates_ without locking: the caller holds mutex_ and passes an index within the list.
std::string ScanEngine::GateEventJson(size_t index) const {
  return Dump(GateToJson(gates_[index], index, settings_, WallClockMs()));
}

// As with GateEventJson, the caller holds mutex_.
std::string ScanEngine::CycleEventJson() const {
  Json stations = Json::array();
  for (const auto& s : stations_) stations.push_back(StationToJson(s.second, counters_));
  return Dump(Json{{"card", CardToJson(card_, settings_, counters_)}, {"stations", stations}});
}

void ScanEngine::ScanCycle() {
  uint64_t cycleStart = NowMs();
  uint64_t scanMs = 0, apiMs = 0;  // the driver's time in this cycle, for the scan and for the API
  size_t count;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    count = gates_.size();
    generation = gatesGeneration_;
  }
  // Which demoted stations are due for their one read this cycle.
  std::map<int, bool> due;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& s : stations_) due[s.first] = !s.second.demoted || cycleStart >= s.second.nextProbeMs;
  }
  for (size_t i = 0; i < count; ++i) {
    // A job served here may change the list or take long enough for a stop to arrive, so both are
    // tested again below before i is used.
    ServeShare(scanMs, &apiMs);
    Gate gate;
    bool skip = false, newlyKept = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (StopRequested()) stopping_ = true;
      // A stopped cycle ends without being counted or announced, whereas the break below still
      // does both.
      if (stopping_) return;
      // The API changed the list between two reads: what i counted is gone, the next cycle
      // starts on the new list.
      if (gatesGeneration_ != generation) break;
      ScanGate& scan = gates_[i];
      gate = scan.entry.gate;
      auto found = due.find(gate.definition.node);
      skip = found != due.end() && !found->second;
      if (skip) {
        // Demoted and not due: the value is kept, and shown as kept.
        newlyKept = !scan.demoted || scan.outcome.good();
        // Set after newlyKept is worked out from the old mark. One event tells that the gate is
        // kept; later cycles pass over it silently.
        scan.demoted = true;
        std::string why = "station demoted: " + stations_[gate.definition.node].lastReason;
        // A good outcome must not stand for a value no longer being read, so it becomes kNotRead.
        // An earlier failure keeps its kind and gets the new reason. The value itself stays.
        if (scan.outcome.good()) {
          scan.outcome = RefusedOutcome(Failure::kNotRead, why);
          scan.outcome.wallMs = WallClockMs();
        } else {
          scan.outcome.reason = why;
        }
      }
    }
    if (skip && !newlyKept) continue;
    if (!skip) {
      Value value;
      uint64_t readStart = NowMs();
      Outcome outcome = session_.ReadOutcome(gate, &value);
      TakeOperatorLines();
      // Only the driver's read counts as scan time, not the events and observer calls that follow.
      scanMs += NowMs() - readStart;
      std::lock_guard<std::mutex> hold(mutex_);
      RecordStation(gate.definition.node, outcome, true);
      // i still names the gate that was read: jobs run in ServeShare at the top of the loop, not
      // in between.
      ScanGate& scan = gates_[i];
      ++scan.reads;
      scan.demoted = stations_[gate.definition.node].demoted;
      if (outcome.good()) {
        std::string shown = FormatValue(gate, value);
        // Changes are judged on the text shown, so a difference that formatting hides does not
        // count, nor does the first value.
        if (scan.hasValue && shown != scan.shown) ++scan.changes;
        scan.hasValue = true;
        scan.value = value;
        scan.shown = shown;
        scan.outcome = outcome;
        // Falls back to the present time, because GateIsStale takes 0 as no time and would never
        // call the value stale.
        scan.valueWallMs = outcome.wallMs != 0 ? outcome.wallMs : WallClockMs();
        scan.staleShown = false;
      } else {
        // The last good value, its text and its time are kept; only the outcome says that the read
        // failed.
        ++scan.failures;
        scan.outcome = outcome;
      }
    }
    std::string event;
    // HOOK: the gate's new value and quality, its station and the card, for the observer.
    ScanObserver* observer;
    ScanGate recorded;
    StationState station;
    CardState card;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      event = GateEventJson(i);
      observer = observer_;
      if (observer != nullptr) {
        // Copies, so that the observer can be called without the lock.
        recorded = gates_[i];
        station = stations_[gate.definition.node];
        card = card_;
      }
    }
    Emit("gate", event);
    EmitNewlyStale();
    if (observer != nullptr) observer->GateRecorded(i, recorded, station, card);
  }
  std::string event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++card_.cycles;
    card_.lastCycleSeconds = static_cast<double>(NowMs() - cycleStart) / 1000.0;
    // The time includes API jobs served between the reads, so these can cause an overrun too.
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
      if (StopRequested()) stopping_ = true;
      if (stopping_) break;
    }
    // The next start is reckoned from this one's. With an interval of 1000 ms, a cycle of 300
    // leaves 700 for the API; one of 1400 is followed at once by the next, and the missed start is
    // not made up.
    ScanCycle();
    // The rest of the interval is the API's; a cycle that ran late leaves it none.
    uint64_t next = cycleStart + settings_.intervalMs;
    while (WaitForWork(next)) ServeOne();
    std::lock_guard<std::mutex> hold(mutex_);
    // WaitForWork is false both when the time has come and on a stop; this tells the two apart.
    if (stopping_) break;
  }
  // Work still queued is answered, not dropped: the caller learns the console stopped.
  std::deque<Job> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // stopping_ is set by now, so Submit lets nothing more in and this takes the last of the
    // queue. The answers are given without the lock.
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
  return gates_.size();
}

std::vector<ScanGate> ScanEngine::Gates(size_t from, size_t count) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (from >= gates_.size()) return {};
  // Compared by subtraction so that a huge count cannot overflow from + count. With 10 gates, from
  // 8 and count 5, the end is 10.
  size_t end = gates_.size() - from < count ? gates_.size() : from + count;
  return std::vector<ScanGate>(gates_.begin() + static_cast<std::ptrdiff_t>(from),
                               gates_.begin() + static_cast<std::ptrdiff_t>(end));
}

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

LinkCounters ScanEngine::Counters() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return counters_;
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
  // The newest entries win: of 50 matches with a maximum of 20, the last 20 are returned, oldest
  // first.
  if (out.size() > maximum) out.erase(out.begin(), out.end() - static_cast<long>(maximum));
  return out;
}

uint64_t ScanEngine::LastLogSequence() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return logSequence_;
}

}  // namespace rukhost
