// The scan's rules (see scan_model.h).
#include "scan_model.h"

#include "rukhost_os.h"
#include "value_text.h"

namespace rukhost {
namespace {

// Locks the guard, if there is one, for the scope.
class Guarded {
 public:
  // With a null guard both the constructor and the destructor do nothing, so RunScanCycle takes
  // one path whether or not other threads look at the model.
  explicit Guarded(std::mutex* guard) : guard_(guard) {
    if (guard_ != nullptr) guard_->lock();
  }
  ~Guarded() {
    if (guard_ != nullptr) guard_->unlock();
  }
  // A copy would unlock the same mutex a second time.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

 private:
  std::mutex* guard_;
};

// Shown as kept: a good value is no longer current, so it goes stale with the reason; a gate
// already bad stays bad, with the new reason.
void Keep(ScanGate& gate, const std::string& reason, int64_t wallMs) {
  // kNotRead is treated like good, so a gate kept for several cycles takes the newest reason and
  // time. Any other failure keeps its code and its time, and only the text changes.
  if (gate.outcome.good() || gate.outcome.failure == Failure::kNotRead) {
    gate.outcome = RefusedOutcome(Failure::kNotRead, reason);
    gate.outcome.wallMs = wallMs;
  } else {
    gate.outcome.reason = reason;
  }
}

}  // namespace

// Adding 0.5 before the cast rounds to the nearest millisecond: 0.0006 s gives 1.1 and so 1,
// 0.0004 s gives 0.9 and so 0. The result must fit an unsigned 32-bit number.
uint32_t SecondsToMs(double seconds) { return static_cast<uint32_t>(seconds * 1000 + 0.5); }

// The age must exceed the limit: with the default 3 intervals of 1000 ms, a value 3000 ms old is
// still fresh and one of 3001 ms is stale. A gate whose outcome is bad is not called stale, and
// neither is a value without a time.
bool GateIsStale(const ScanGate& gate, const ScanSettings& settings, int64_t nowWallMs) {
  return gate.hasValue && gate.outcome.good() && gate.valueWallMs != 0 &&
         nowWallMs - gate.valueWallMs > static_cast<int64_t>(settings.staleAfterMs());
}

// A failure that is in none of these three groups, and is not kNotRead, is taken by RecordStation
// as an answer from the station.
bool StationSilent(const Outcome& outcome) {
  return outcome.failure == Failure::kTimeout || outcome.failure == Failure::kLocalSts;
}

bool CardUnavailable(const Outcome& outcome) {
  return outcome.failure == Failure::kCardClosed || outcome.failure == Failure::kCardNotSending ||
         outcome.failure == Failure::kCardConfig;
}

bool RefusedUnsent(const Outcome& outcome) {
  return outcome.failure == Failure::kRejected || outcome.failure == Failure::kInvalidValue ||
         outcome.failure == Failure::kRefusedByDriver || outcome.failure == Failure::kPacketLength;
}

uint64_t SystemScanClock::NowMs() { return rukhost::NowMs(); }
int64_t SystemScanClock::WallMs() { return WallClockMs(); }

// cardClosed is set on the copies only, from the outage flag, so an entry of stations_ does not
// show the outage itself.
std::vector<StationState> ScanModel::StationList() const {
  std::vector<StationState> out;
  for (const auto& s : stations_) {
    out.push_back(s.second);
    out.back().cardClosed = card_.outage;
  }
  return out;
}

// Unlike ReplaceGates this leaves the generation alone, so a cycle under way would not notice the
// new list.
void ScanModel::SetGates(std::vector<ScanGate> gates) {
  gates_ = std::move(gates);
  for (const ScanGate& gate : gates_) AddStation(gate.entry.gate.definition.node);
}

void ScanModel::ReplaceGates(std::vector<ScanGate> gates) {
  gates_ = std::move(gates);
  ++generation_;
  std::map<int, bool> read;
  for (const ScanGate& gate : gates_) read[gate.entry.gate.definition.node] = true;
  // erase returns the next entry, which is why the loop has no step of its own. When gates on
  // nodes 1 and 2 give way to gates on 2 and 3, station 1 goes unless configured, 2 keeps its
  // failure count and demotion, and 3 starts fresh.
  for (auto s = stations_.begin(); s != stations_.end();)
    s = s->second.configured || read.count(s->first) != 0 ? std::next(s) : stations_.erase(s);
  for (const auto& node : read) AddStation(node.first);
}

void ScanModel::AddConfiguredStation(int node, const std::string& family) {
  AddStation(node);
  stations_[node].family = family;
  stations_[node].configured = true;
}

void ScanModel::AddStation(int node) { stations_[node].node = node; }

// Whether a station is due is settled once for the whole cycle. The first failed read of a demoted
// station moves nextProbeMs on, and a test made per gate would then skip the station's other
// gates.
void ScanModel::BeginCycle(uint64_t nowMs) {
  due_.clear();
  for (const auto& s : stations_) due_[s.first] = !s.second.demoted || nowMs >= s.second.nextProbeMs;
}

ScanModel::Plan ScanModel::PlanGate(size_t index, uint64_t nowMs, int64_t wallMs) {
  ScanGate& gate = gates_[index];
  const int node = gate.entry.gate.definition.node;
  Plan plan;
  // The outage comes before demotion, so even a gate of a demoted station can serve as the probe.
  if (card_.outage) {
    if (nowMs >= card_.nextProbeMs) {
      // This gate's request is the probe: the driver reopens the card for it, or says why not.
      ++card_.probes;
      // Moved on before the request is made, so that the gates after this one are held: a probe at
      // 20000 ms puts the next at 25000 with the default interval.
      card_.nextProbeMs = nowMs + settings_.cardProbeIntervalMs;
      card_.nextProbeWallMs = wallMs + settings_.cardProbeIntervalMs;
      return plan;
    }
    plan.step = Step::kHold;
    plan.changed = !gate.held;
    if (plan.changed) {
      gate.held = true;
      gate.outcome = RefusedOutcome(Failure::kCardClosed, "the card is closed: " + card_.reason);
      gate.outcome.wallMs = wallMs;
    }
    return plan;
  }
  auto due = due_.find(node);
  // A station added since BeginCycle has no entry here, and its gate is read.
  if (due == due_.end() || due->second) return plan;
  plan.step = Step::kKeep;
  // Worked out before the lines below overwrite the flags and the outcome it looks at.
  plan.changed = !gate.demoted || gate.outcome.good() || gate.held;
  gate.demoted = true;
  gate.held = false;
  Keep(gate, "station demoted: " + stations_[node].lastReason, wallMs);
  return plan;
}

void ScanModel::RecordRead(size_t index, const Outcome& outcome, const Value& value, uint64_t nowMs,
                           int64_t wallMs) {
  ScanGate& gate = gates_[index];
  const int node = gate.entry.gate.definition.node;
  // Goes first because it may demote or promote the station, and the gate copies that flag just
  // below.
  RecordRequest(node, outcome, nowMs, wallMs);
  ++gate.reads;
  gate.demoted = stations_[node].demoted;
  gate.held = false;
  gate.outcome = outcome;
  // A failed read leaves value, shown and valueWallMs untouched: they remain the last good ones.
  if (!outcome.good()) {
    ++gate.failures;
    return;
  }
  std::string shown = FormatValue(gate.entry.gate, value);
  // Changes are counted on the text, so a difference the text does not show is none, and the first
  // good read is not a change.
  if (gate.hasValue && shown != gate.shown) ++gate.changes;
  gate.hasValue = true;
  gate.value = value;
  gate.shown = shown;
  gate.valueWallMs = outcome.wallMs != 0 ? outcome.wallMs : wallMs;
  gate.staleShown = false;
}

void ScanModel::MarkNotRead(size_t index, int64_t wallMs) { Keep(gates_[index], "not read this cycle", wallMs); }

bool ScanModel::EndCycle(uint64_t durationMs) {
  ++card_.cycles;
  card_.lastCycleSeconds = static_cast<double>(durationMs) / 1000.0;
  // A cycle that takes exactly the interval is no overrun.
  const bool overrun = durationMs > settings_.intervalMs;
  if (overrun) ++card_.overruns;
  return overrun;
}

void ScanModel::RecordRequest(int node, const Outcome& outcome, uint64_t nowMs, int64_t wallMs, bool mayAdd) {
  // The card and the station judge the same outcome separately. A timeout, for one, ends a card
  // outage, since the card took the request, yet counts as a failure of the station.
  counters_.Count(node, outcome);
  RecordCard(outcome, nowMs, wallMs);
  RecordStation(node, outcome, nowMs, mayAdd);
}

void ScanModel::RecordCard(const Outcome& outcome, uint64_t nowMs, int64_t wallMs) {
  if (RefusedUnsent(outcome) || outcome.failure == Failure::kNotRead) return;  // the card was not asked
  if (CardUnavailable(outcome) && !outcome.cardReopened) {
    card_.state = "closed";
    card_.reason = outcome.reason;
    if (card_.outage) return;  // a probe that failed: the next one is due a period after its start
    card_.outage = true;
    card_.closedWallMs = wallMs;
    card_.nextProbeMs = nowMs + settings_.cardProbeIntervalMs;
    card_.nextProbeWallMs = wallMs + settings_.cardProbeIntervalMs;
    return;
  }
  // The card took the request (or was reopened for it): it is there.
  if (!card_.outage) return;
  card_.outage = false;
  card_.state = "open";
  card_.reason.clear();
  card_.closedWallMs = 0;
  card_.nextProbeWallMs = 0;
}

void ScanModel::RecordStation(int node, const Outcome& outcome, uint64_t nowMs, bool mayAdd) {
  if (RefusedUnsent(outcome) || CardUnavailable(outcome) || outcome.failure == Failure::kNotRead)
    return;  // says nothing about the station
  // This must come before the lookup below, which would create the station.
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
    station.demoted = false;
    return;
  }
  station.lastReason = outcome.reason;
  ++station.consecutiveFailures;
  // With demoteAfter at 3, the third silence in a row demotes. Later ones only put off the next
  // read, and demotions counts the step once.
  if (!station.demoted && station.consecutiveFailures >= settings_.demoteAfter) {
    station.demoted = true;
    ++station.demotions;
  }
  if (station.demoted) station.nextProbeMs = nowMs + settings_.demotionPeriodMs;
}

// Only the state text and the counts follow the log lines. The outage, which decides what the scan
// asks, is set and ended by RecordCard alone.
void ScanModel::RecordCardLine(LineKind kind, int64_t wallMs) {
  switch (kind) {
    case LineKind::kCardOpenSucceeded:
    case LineKind::kReopenSucceeded:
    case LineKind::kCardRestarted:
      ++card_.opens;
      card_.state = "open";
      if (card_.startedMs == 0) card_.startedMs = wallMs;
      break;
    case LineKind::kCardNotOpen:
    case LineKind::kSendPermissionRestart:
      ++card_.reopenAttempts;
      card_.state = "reopening";
      break;
    case LineKind::kCardOpenFailed:
    case LineKind::kReopenFailed:
    case LineKind::kRestartFailed:
      card_.state = "closed";
      break;
    default:
      break;
  }
}

// The guard is released while the hooks and the link run, so they may take it themselves and a
// slow read blocks nobody. After each such stretch the generation and the size are checked again
// before i is used.
CycleResult RunScanCycle(ScanModel& model, GateLink& link, ScanClock& clock, const ScanHooks& hooks) {
  CycleResult result;
  const uint64_t start = clock.NowMs();
  uint64_t scanMs = 0;
  uint64_t generation;
  {
    Guarded hold(hooks.guard);
    model.BeginCycle(start);
    generation = model.generation();
  }
  // The list may change by what runs between two requests: then what i counted is gone, and the
  // next cycle starts on the new list.
  for (size_t i = 0;; ++i) {
    {
      Guarded hold(hooks.guard);
      if (model.generation() != generation || i >= model.gates().size()) break;
    }
    // Called before the gate is planned, hence also for one that is then kept or held.
    if (hooks.beforeRequest && !hooks.beforeRequest(scanMs)) {
      Guarded hold(hooks.guard);
      for (size_t rest = i; rest < model.gates().size(); ++rest) model.MarkNotRead(rest, clock.WallMs());
      result.stopped = true;
      break;
    }
    Gate gate;
    ScanModel::Plan plan;
    {
      Guarded hold(hooks.guard);
      if (model.generation() != generation || i >= model.gates().size()) break;
      plan = model.PlanGate(i, clock.NowMs(), clock.WallMs());
      // A copy, because the list may be replaced while the read runs without the guard.
      gate = model.gates()[i].entry.gate;
    }
    if (plan.step == ScanModel::Step::kRead) {
      Value value;
      const uint64_t readStart = clock.NowMs();
      Outcome outcome = link.Read(gate, &value);
      const uint64_t readEnd = clock.NowMs();
      // Counts time in the link only: after reads of 40 and 60 ms the next beforeRequest gets 100.
      // The cycle's duration also includes the hooks.
      scanMs += readEnd - readStart;
      Guarded hold(hooks.guard);
      if (model.generation() != generation || i >= model.gates().size()) {
        model.RecordRequest(gate.definition.node, outcome, readEnd, clock.WallMs());  // still a request
        break;
      }
      model.RecordRead(i, outcome, value, readEnd, clock.WallMs());
    } else if (!plan.changed) {
      continue;
    }
    if (hooks.changed) hooks.changed(i);
  }
  result.durationMs = clock.NowMs() - start;
  Guarded hold(hooks.guard);
  result.overrun = model.EndCycle(result.durationMs);
  return result;
}

}  // namespace rukhost
