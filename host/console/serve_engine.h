// The console's driver thread: one instance kept up, a list of gates scanned at an interval one
// request at a time through RukMain, work from the HTTP threads run between two scan requests (so
// a write never waits behind a whole cycle) but only within its share of the driver's time (so
// that no API load starves the scan), stations that keep failing demoted to one read per
// demotion period, and everything the API shows kept as a snapshot the HTTP threads copy.
// Only the thread in Run() ever calls the driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "counters.h"
#include "outcome.h"
#include "gate_list.h"
#include "rukhost_session.h"

namespace rukhost {

struct ScanSettings {
  uint32_t intervalMs = 1000;
  int demoteAfter = 3;                // consecutive failures of a station before it is demoted
  uint32_t demotionPeriodMs = 10000;  // a demoted station's gates are read once per this
  uint32_t staleAfterIntervals = 3;   // a value older than this many intervals is shown stale
  size_t maximumGates = 1000;         // gates in the scan, from the list and the API together
  bool dh485 = false;                 // nodes shown decimal (DH-485) or octal (DH+)

  uint64_t staleAfterMs() const { return static_cast<uint64_t>(staleAfterIntervals) * intervalMs; }
};

// Work queued for the driver thread at most (more is refused as busy): far more than the HTTP
// side's connections can have outstanding, each of which waits for its answer.
constexpr size_t kJobQueueMaximum = 256;

struct ScanGate {
  PollGate entry;
  bool hasValue = false;
  Value value;
  std::string shown;
  Outcome outcome = RefusedOutcome(Failure::kNotRead, "not read yet");
  uint64_t reads = 0, failures = 0, changes = 0;
  bool demoted = false;
  int32_t parseResult = 0;
  int64_t valueWallMs = 0;   // wall-clock time of the read that gave the value
  bool staleShown = false;   // a stale event was sent for the value it holds
};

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
  uint64_t nextProbeMs = 0;  // NowMs() time of a demoted station's next read
  uint64_t demotions = 0;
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
};

struct LogEntry {
  uint64_t sequence = 0;
  int64_t timeMs = 0;
  int level = 0;
  std::string text;
};

// Why a change of the scan's gate list was not made: an error code of the API and its reason.
struct Refusal {
  std::string code;
  std::string reason;
};

// What a piece of API work came to.
struct TransferResult {
  int32_t result = 0;  // the driver's, of the first failing step
  bool prepared = true;
  Refusal refused;  // a gate-list change its check refused (code empty: none)
  std::vector<Gate> gates;
  std::vector<Value> values;
  std::vector<Outcome> outcomes;
};

// Work for the driver thread.
struct Job {
  enum class Kind { kParse, kRead, kWrite, kChangeGates };
  Kind kind = Kind::kRead;
  // read: one or several (a file range as blocks); parse, write: one; change: those it brings in
  std::vector<Gate> gates;
  std::vector<std::string> valueTexts;  // write: one, turned into a value once the gate is parsed
  // change: once every gate is parsed, called with the engine's lock held on a copy of the scan's
  // list and the parsed gates; the copy becomes the scan's list only when it returns true.
  std::function<bool(std::vector<ScanGate>& scan, const std::vector<Gate>& parsed, Refusal* refused)> change;
  std::function<void(const TransferResult&)> done;
};

// Whoever wants the events as they happen (the SSE streams): called on the driver thread with
// the event's name and its JSON data.
using EventListener = std::function<void(const std::string& name, const std::string& json)>;

// HOOK for the MQTT publisher (mqtt_publisher.h): whoever follows each gate as the scan records
// it, with the station and the card as they stand then. Called on the driver thread, outside the
// engine's lock, after every scan read (and when a demoted station's gate is first shown as
// kept); it must only copy what it needs and hand it to a thread of its own.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void GateRecorded(size_t index, const ScanGate& gate, const StationState& station,
                            const CardState& card) = 0;
  // A good value that has just turned stale (GateIsStale), once, as the gate events show it.
  virtual void GateTurnedStale(size_t /*index*/, const ScanGate& /*gate*/) {}
};

// Whether an outcome says the station did not answer (what demotes it), the card was not
// there to ask, or the request was refused before anything was sent.
bool StationSilent(const Outcome& outcome);
bool CardUnavailable(const Outcome& outcome);
bool RefusedUnsent(const Outcome& outcome);

class ScanEngine {
 public:
  ScanEngine(Session& session, ScanSettings settings, bool dh485);
  ~ScanEngine();

  // Log lines: install before bring-up so that its lines are in the log too.
  void CaptureLog();
  // After bring-up: the card as configured and opened.
  void CardOpened(const std::string& cardLine, const std::string& variant,
                  const std::map<int, std::string>& configuredStations);
  // Parses the gates (on the calling thread, before Run); false when one is refused.
  bool SetGates(std::vector<PollGate> gates, std::string* error);

  // The driver thread: scans until Stop, then fails the work still queued.
  void Run();
  void Stop();

  // From any thread. Anything but kQueued: done is not called.
  enum class Submitted { kQueued, kStopping, kBusy };
  Submitted Submit(Job job);

  // Snapshots.
  std::vector<ScanGate> Gates() const;
  std::vector<ScanGate> Gates(size_t from, size_t count) const;  // a page of them
  size_t GateCount() const;
  std::vector<StationState> Stations() const;
  CardState Card() const;
  LinkCounters Counters() const;
  std::vector<LogEntry> LogSince(uint64_t sequence, size_t maximum) const;
  uint64_t LastLogSequence() const;
  const ScanSettings& settings() const { return settings_; }

  void SetListener(EventListener listener);
  // HOOK: the one observer of recorded gates (nullptr: none); see ScanObserver.
  void SetObserver(ScanObserver* observer);

  static void OnLogLine(void* user, int level, const char* line);

 private:
  void ScanCycle();
  // Serves queued work while its time in this cycle is at most the scan's (*apiMs grows).
  void ServeShare(uint64_t scanMs, uint64_t* apiMs);
  // Serves one piece of queued work; false when there was none or the engine is stopping.
  bool ServeOne();
  bool Stopping();  // also notices a stop asked by a signal
  // Gate events for values that turned stale since they were last shown, at most every 200 ms.
  void EmitNewlyStale();
  bool WaitForWork(uint64_t untilMs);
  void Execute(Job& job);
  void Finish(Job& job, const TransferResult& result);
  // mayAdd: a scan gate's station is kept from then on; a node only the API asked for is not.
  void RecordStation(int node, const Outcome& outcome, bool mayAdd);
  void ChangeGates(Job& job, TransferResult* out);
  void Emit(const std::string& name, const std::string& json);
  std::string GateEventJson(size_t index) const;  // with mutex_ held
  std::string CycleEventJson() const;             // with mutex_ held

  Session& session_;
  const ScanSettings settings_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<Job> jobs_;
  std::vector<ScanGate> gates_;
  uint64_t gatesGeneration_ = 0;  // counts changes of the list: a cycle ends at one
  std::map<int, StationState> stations_;
  CardState card_;
  LinkCounters counters_;
  std::deque<LogEntry> log_;
  uint64_t logSequence_ = 0;
  EventListener listener_;
  uint64_t lastStaleCheckMs_ = 0;  // the driver thread's only
  ScanObserver* observer_ = nullptr;
};

}  // namespace rukhost
