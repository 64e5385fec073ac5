// What the console keeps of its scan beyond the page: each numeric gate's samples in the history
// store, the kept event list's card, station and quality events, and the gates' alarms raised
// and cleared. Attached to the scan engine as an observer of every recorded gate; called on the
// driver thread, it takes only its own lock and hands file writing to the journal's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alarm_limits.h"
#include "event_journal.h"
#include "history_store.h"
#include "serve_engine.h"

namespace rukhost {

// What names a gate's history and alarms: its address and type, so that a gate moved in the
// list keeps them.
std::string GateKey(const Gate& gate);

struct GateAlarms {
  std::string key;
  std::string address;
  std::string label;
  AlarmLimits limits;
  AlarmState state;
};

class HistoryRecorder : public ScanObserver {
 public:
  HistoryRecorder(HistoryStore& store, EventJournal& journal, bool dh485);

  void GateRecorded(size_t index, const ScanGate& gate, const StationState& station,
                    const CardState& card) override;

  // A gate's alarm limits (from the gate file, or the page); limits with none removes them, and
  // an alarm they no longer ask for is cleared (an event) at the gate's next read.
  void SetAlarms(const ScanGate& gate, const AlarmLimits& limits);
  std::vector<GateAlarms> Alarms() const;
  // The limits set on a gate (none: no limits).
  AlarmLimits LimitsOf(const Gate& gate) const;
  // For /metrics: alarms raised now and raised so far, by kind, and the gates with limits.
  std::string AlarmMetrics() const;

 private:
  struct GateMemory {
    bool known = false;  // read at least once
    bool good = false;
  };
  void Quality(const ScanGate& gate, bool good, int64_t wallMs);
  void Station(const StationState& station, const ScanGate& gate, int64_t wallMs);
  void Card(const CardState& card, const ScanGate& gate, int64_t wallMs);
  void Evaluate(const ScanGate& gate, std::optional<double> value, int64_t wallMs);
  JournalEvent GateEvent(const ScanGate& gate, const char* kind, int64_t wallMs) const;

  HistoryStore& store_;
  EventJournal& journal_;
  const bool dh485_;
  mutable std::mutex mutex_;
  std::map<std::string, GateMemory> gates_;
  std::map<int, bool> demoted_;  // by node, as last seen
  std::string cardState_;        // as last seen
  std::map<std::string, GateAlarms> alarms_;
  std::map<AlarmKind, uint64_t> raisedTotal_;
};

// A change the console reports (a write done or refused, a gate added, edited, moved or removed,
// gates loaded) as the kept list shows it: "write done" as write_done, its gate, label and value
// from the details, the reason (or the other details) as its detail.
JournalEvent ChangeEvent(const std::string& what, const std::string& source, const nlohmann::json& details,
                         int64_t wallMs);

}  // namespace rukhost
