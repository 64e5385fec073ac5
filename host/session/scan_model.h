// The scan that rukhost poll and the console share: a list of gates read one after another,
// cycle after cycle, through a GateLink, and the rules both follow:
//   - cycle timing: a cycle's duration, and an overrun when it took longer than the interval;
//   - demotion: a station that did not answer demoteAfter times in a row is read once per
//     demotion period instead of every cycle (its gates keep their values, shown as kept), and
//     promoted on its first reply;
//   - card outage: while the card is closed the scan does not ask the driver once per gate (each
//     request would start a reopen of its own); it makes one request per probe interval, which
//     the driver takes to reopen the card, and resumes when the card is back. The card carries the
//     cause meanwhile, every gate is bad with its last good value beside it, every station unknown;
//   - outcomes and counters: every request counted per station and for the card.
// Nothing here sleeps, locks or reads a clock of its own: the caller brings the clock (real or
// virtual) and, when other threads look at the state, a mutex held around every change.
//
// How to use it:
//   ScanModel model(settings, link.dh485());
//   model.SetGates(gates);                     // parsed already (GateLink::Prepare)
//   while (...) RunScanCycle(model, link, clock, hooks);
//   model.gates(), model.StationList(), model.card(), model.counters()
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "counters.h"
#include "gate_link.h"
#include "gate_list.h"
#include "gate_model.h"
#include "outcome.h"

namespace rukhost {

struct ScanSettings {
  uint32_t intervalMs = 1000;
  int demoteAfter = 3;                // consecutive failures of a station before it is demoted
  uint32_t demotionPeriodMs = 10000;  // a demoted station's gates are read once per this
  uint32_t staleAfterIntervals = 3;   // a value older than this many intervals is shown stale
  size_t maximumGates = 1000;         // gates in the scan, from the list and the API together
  uint32_t cardProbeIntervalMs = 5000;  // while the card is closed: one request per this
  bool dh485 = false;                 // nodes shown decimal (DH-485) or octal (DH+)

  uint64_t staleAfterMs() const { return static_cast<uint64_t>(staleAfterIntervals) * intervalMs; }
};

struct ScanGate {
  PollGate entry;
  bool hasValue = false;  // value is the last good one, read at valueWallMs
  Value value;
  std::string shown;
  Outcome outcome = RefusedOutcome(Failure::kNotRead, "not read yet");
  uint64_t reads = 0, failures = 0, changes = 0;
  bool demoted = false;
  bool held = false;  // not read while the card is closed
  int32_t parseResult = 0;
  int64_t valueWallMs = 0;   // wall-clock time of the read that gave the value
  bool staleShown = false;   // a stale event was sent for the value it holds
};

// A period given in seconds on a command line, in the ms the settings hold.
uint32_t SecondsToMs(double seconds);

// Whether a gate's good value is older than the settings allow, at the wall-clock time now.
bool GateIsStale(const ScanGate& gate, const ScanSettings& settings, int64_t nowWallMs);

struct StationState {
  int node = 0;
  std::string family;  // as configured: "PLC5", "SLC500", or "" when not in the configuration
  bool configured = false;  // named by the configuration: kept whether the scan reads it or not
  bool demoted = false;
  int consecutiveFailures = 0;
  std::string lastReason;
  int64_t lastGoodMs = 0;
  uint64_t nextProbeMs = 0;  // clock time of a demoted station's next read
  uint64_t demotions = 0;
  bool cardClosed = false;  // the card is closed: nothing is known of the station now
};

struct CardState {
  std::string variant;           // "KTX (DH+)", ...
  std::string configuration;     // the card line
  std::string state = "closed";  // closed, open, reopening
  uint64_t opens = 0;            // successful opens: start-up's, then each reopen or restart
  uint64_t reopenAttempts = 0;
  int64_t startedMs = 0;
  uint64_t cycles = 0;
  uint64_t overruns = 0;
  double lastCycleSeconds = 0;
  // A card outage: a request found the card closed and the driver could not reopen it.
  bool outage = false;
  std::string reason;            // why, in the driver's words as the outcome gave them
  int64_t closedWallMs = 0;      // since when
  uint64_t probes = 0;           // requests made to reopen it since start
  uint64_t nextProbeMs = 0;      // clock time of the next one
  int64_t nextProbeWallMs = 0;
};

// Whether an outcome says the station did not answer (what demotes it), the card was not
// there to ask, or the request was refused before anything was sent.
bool StationSilent(const Outcome& outcome);
bool CardUnavailable(const Outcome& outcome);
bool RefusedUnsent(const Outcome& outcome);

// Where the scan takes its time: NowMs for intervals and periods (monotonic), WallMs for the
// times shown.
class ScanClock {
 public:
  virtual ~ScanClock() = default;
  virtual uint64_t NowMs() = 0;
  virtual int64_t WallMs() = 0;
};

class SystemScanClock : public ScanClock {
 public:
  uint64_t NowMs() override;
  int64_t WallMs() override;
};

class ScanModel {
 public:
  ScanModel(const ScanSettings& settings, bool dh485) : settings_(settings), counters_(dh485) {}

  const ScanSettings& settings() const { return settings_; }
  std::vector<ScanGate>& gates() { return gates_; }
  const std::vector<ScanGate>& gates() const { return gates_; }
  std::map<int, StationState>& stations() { return stations_; }
  const CardState& card() const { return card_; }
  CardState& card() { return card_; }
  const LinkCounters& counters() const { return counters_; }
  // The stations as they are known now: every one unknown while the card is closed.
  std::vector<StationState> StationList() const;

  // Gates already parsed. Each one's station is known from then on.
  void SetGates(std::vector<ScanGate> gates);
  // The list changed while the scan runs (gates added, edited, removed or reordered): the cycle
  // under way ends, and a station stays while the configuration names it or a gate reads it.
  void ReplaceGates(std::vector<ScanGate> gates);
  uint64_t generation() const { return generation_; }  // counts the list's changes
  void AddConfiguredStation(int node, const std::string& family);

  // What the scan does with a gate this cycle.
  enum class Step {
    kRead,  // read it
    kKeep,  // its station is demoted and not due: the value is kept, marked as kept
    kHold,  // the card is closed and this is no probe: not asked, bad, last good value beside
  };
  struct Plan {
    Step step = Step::kRead;
    bool changed = false;  // kKeep, kHold: the gate's state changed (shown once, not each cycle)
  };
  void BeginCycle(uint64_t nowMs);
  Plan PlanGate(size_t index, uint64_t nowMs, int64_t wallMs);
  void RecordRead(size_t index, const Outcome& outcome, const Value& value, uint64_t nowMs, int64_t wallMs);
  // A gate the cycle did not reach (it was stopped): what it holds is kept, not shown as fresh.
  void MarkNotRead(size_t index, int64_t wallMs);
  // The cycle's end: true when it overran the interval.
  bool EndCycle(uint64_t durationMs);

  // Every request's outcome, the scan's and any other's through the same card: counters, the
  // station's demotion or promotion, the card's outage or its end. mayAdd: the node becomes a
  // station of the list if it is not one (a scan gate's); a node only the API asked for does not.
  void RecordRequest(int node, const Outcome& outcome, uint64_t nowMs, int64_t wallMs, bool mayAdd = true);
  // One of the driver's log lines about the card (opens, reopens, restarts).
  void RecordCardLine(LineKind kind, int64_t wallMs);

 private:
  void RecordCard(const Outcome& outcome, uint64_t nowMs, int64_t wallMs);
  void RecordStation(int node, const Outcome& outcome, uint64_t nowMs, bool mayAdd);
  void AddStation(int node);

  const ScanSettings settings_;
  std::vector<ScanGate> gates_;
  uint64_t generation_ = 0;
  std::map<int, StationState> stations_;
  std::map<int, bool> due_;  // this cycle: the stations whose gates are read
  CardState card_;
  LinkCounters counters_;
};

// What the caller of RunScanCycle does between the scan's requests.
struct ScanHooks {
  // Before each request; scanMs is the time the scan's requests took so far in this cycle.
  // False stops the cycle there (the gates not reached are marked not read).
  std::function<bool(uint64_t scanMs)> beforeRequest;
  // After a gate's state changed (read, or newly kept or held), without the guard held.
  std::function<void(size_t index)> changed;
  // Held around every look at and change to the model (nullptr: none needed).
  std::mutex* guard = nullptr;
};

struct CycleResult {
  uint64_t durationMs = 0;
  bool overrun = false;
  bool stopped = false;  // beforeRequest stopped it before every gate was read
};

// One cycle: every gate of the model, in order, as the model plans it; the requests through link.
CycleResult RunScanCycle(ScanModel& model, GateLink& link, ScanClock& clock, const ScanHooks& hooks);

}  // namespace rukhost
