// The console's history, events and alarms from its scan (see history_recorder.h).
#include "history_recorder.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "counters.h"
#include "metrics.h"
#include "serve_json.h"

namespace rukhost {
namespace {

// The gate's number, when it has one that can be trended and compared with limits.
std::optional<double> NumberOf(const ScanGate& gate) {
  // A bad read, text or several numbers give no value; GateRecorded passes that on to the store
  // and to the alarms as it is.
  if (!gate.outcome.good() || !gate.hasValue || gate.value.isText || gate.value.numbers.size() != 1)
    return std::nullopt;
  return gate.value.numbers[0];
}

bool Trended(const ScanGate& gate) {
  return gate.entry.gate.kind != GateKind::kString && gate.entry.gate.count <= 1;
}

bool AlarmSet(const AlarmLimits& limits, AlarmKind kind) {
  return kind == AlarmKind::kBad ? limits.onBad : kind == AlarmKind::kHigh ? limits.high.has_value() : limits.low.has_value();
}

std::string LimitText(const AlarmLimits& limits, AlarmKind kind, bool raised) {
  if (kind == AlarmKind::kBad) return raised ? "the gate cannot be read" : "the gate is read again";
  char text[96];
  // A high limit of 80 with deadband 2 reads "beyond the limit 80, deadband 2" when raised and
  // "back inside the limit 80, deadband 2" when cleared. The limit must be set; Evaluate asks
  // AlarmSet first.
  std::snprintf(text, sizeof text, "%s limit %.9g, deadband %.9g", raised ? "beyond the" : "back inside the",
                kind == AlarmKind::kHigh ? *limits.high : *limits.low, limits.deadband);
  return text;
}

}  // namespace

// The type is added as its enum number, so one address read as two types has two histories; N7:0
// with type number 2 gives N7:0#2.
std::string GateKey(const Gate& gate) { return gate.address + "#" + std::to_string(static_cast<int>(gate.kind)); }

HistoryRecorder::HistoryRecorder(HistoryStore& store, EventJournal& journal, bool dh485)
    : store_(store), journal_(journal), dh485_(dh485) {}

JournalEvent HistoryRecorder::GateEvent(const ScanGate& gate, const char* kind, int64_t wallMs) const {
  JournalEvent event;
  event.wallMs = wallMs;
  event.kind = kind;
  event.gate = gate.entry.gate.address;
  event.label = gate.entry.label;
  event.station = NodeText(gate.entry.gate.definition.node, dh485_);
  return event;
}

void HistoryRecorder::GateRecorded(size_t, const ScanGate& gate, const StationState& station,
                                   const CardState& card) {
  // A time of 0 means the outcome carries none, so the present is used. One time serves the sample
  // and all events of this read.
  const int64_t wallMs = gate.outcome.wallMs != 0 ? gate.outcome.wallMs : WallClockMs();
  std::optional<double> value = NumberOf(gate);
  if (Trended(gate)) store_.Record(GateKey(gate.entry.gate), wallMs, value);
  // The order sets the events' numbers: a closed card is listed before the station and gate
  // trouble of the same read. Each call takes mutex_ itself, so it must not be held here.
  Card(card, gate, wallMs);
  Station(station, gate, wallMs);
  Quality(gate, gate.outcome.good(), wallMs);
  Evaluate(gate, value, wallMs);
}

// Bad after good (or from the first read), and good again: the first good read is no event.
void HistoryRecorder::Quality(const ScanGate& gate, bool good, int64_t wallMs) {
  JournalEvent event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    GateMemory& memory = gates_[GateKey(gate.entry.gate)];
    bool changed = memory.known ? memory.good != good : !good;
    memory.known = true;
    memory.good = good;
    if (!changed) return;
    event = GateEvent(gate, good ? "quality_good" : "quality_bad", wallMs);
    if (good) event.value = gate.shown;
    else event.detail = gate.outcome.reason;
  }
  // As in Station, Card and Evaluate, recorded after mutex_ is released: the journal calls its
  // listener on this thread, and a listener asking this recorder for its alarms would otherwise
  // block on it.
  journal_.Record(event);
}

void HistoryRecorder::Station(const StationState& station, const ScanGate& gate, int64_t wallMs) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = demoted_.find(station.node);
    // A node not seen before counts as promoted, so a healthy station's first read makes no event.
    // The state belongs to the node: of several gates on one station, the first read to show the
    // change reports it.
    bool changed = found == demoted_.end() ? station.demoted : found->second != station.demoted;
    demoted_[station.node] = station.demoted;
    if (!changed) return;
  }
  JournalEvent event;
  event.wallMs = wallMs;
  event.kind = station.demoted ? "station_demoted" : "station_promoted";
  event.station = NodeText(station.node, dh485_);
  event.detail = station.demoted ? station.lastReason : "answered again at " + gate.entry.gate.address;
  journal_.Record(event);
}

// The card as the driver's log lines leave it: open, or closed / reopening.
void HistoryRecorder::Card(const CardState& card, const ScanGate& gate, int64_t wallMs) {
  JournalEvent event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only open or not open matters: going from closed to reopening makes no event.
    const bool open = card.state == "open", wasOpen = cardState_ == "open";
    const bool first = cardState_.empty();
    cardState_ = card.state;
    // An empty cardState_ means no card seen yet; then open is silent, and a card first seen
    // closed is reported.
    if (first ? open : open == wasOpen) return;
    event.kind = open ? "card_reopened" : "card_closed";
    event.detail = open ? "the card answers again" : gate.outcome.reason;
  }
  event.wallMs = wallMs;
  journal_.Record(event);
}

void HistoryRecorder::Evaluate(const ScanGate& gate, std::optional<double> value, int64_t wallMs) {
  std::vector<JournalEvent> events;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = alarms_.find(GateKey(gate.entry.gate));
    if (found == alarms_.end()) return;
    GateAlarms& alarms = found->second;
    for (const AlarmChange& change : EvaluateAlarms(alarms.limits, value, &alarms.state)) {
      JournalEvent event = GateEvent(gate, change.raised ? "alarm_raised" : "alarm_cleared", wallMs);
      event.value = value ? gate.shown : "";
      // The limits may have been taken away while the alarm was up; then there is no number to
      // show, and the detail says the alarm was removed.
      event.detail = std::string(AlarmKindName(change.kind)) + ": " +
                     (AlarmSet(alarms.limits, change.kind) ? LimitText(alarms.limits, change.kind, change.raised)
                                                           : "the alarm was removed");
      if (change.raised) ++raisedTotal_[change.kind];
      events.push_back(event);
    }
    // An entry emptied by SetAlarms lives until this read, so that the clearing above could be
    // reported; alarms refers into it and must not be used after the erase.
    if (!alarms.limits.any()) alarms_.erase(found);
  }
  for (const JournalEvent& event : events) journal_.Record(event);
}

void HistoryRecorder::SetAlarms(const ScanGate& gate, const AlarmLimits& limits) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string key = GateKey(gate.entry.gate);
  auto found = alarms_.find(key);
  if (found == alarms_.end()) {
    // Removing limits from a gate that has none must not leave an empty entry behind.
    if (!limits.any()) return;
    found = alarms_.emplace(key, GateAlarms{key, gate.entry.gate.address, gate.entry.label, {}, {}}).first;
  }
  // Kept until the next read clears what is raised; then gone if there are no limits.
  found->second.limits = limits;
  found->second.label = gate.entry.label;
}

std::vector<GateAlarms> HistoryRecorder::Alarms() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<GateAlarms> out;
  for (const auto& entry : alarms_) out.push_back(entry.second);
  return out;
}

AlarmLimits HistoryRecorder::LimitsOf(const Gate& gate) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = alarms_.find(GateKey(gate));
  return found == alarms_.end() ? AlarmLimits{} : found->second.limits;
}

std::string HistoryRecorder::AlarmMetrics() const {
  std::lock_guard<std::mutex> hold(mutex_);
  const AlarmKind kinds[] = {AlarmKind::kBad, AlarmKind::kHigh, AlarmKind::kLow};
  MetricsText out;
  out.Family("rukktx_alarms_active", "gauge", "Gate alarms raised now, by kind.");
  for (AlarmKind kind : kinds)
    out.Sample("rukktx_alarms_active", {{"kind", AlarmKindName(kind)}},
               static_cast<double>(std::count_if(alarms_.begin(), alarms_.end(), [&](const auto& entry) {
                 return entry.second.state.raised(kind);
               })));
  out.Family("rukktx_alarms_raised_total", "counter", "Gate alarms raised since the console started, by kind.");
  // A kind never raised is still given, as 0, so that its series exists from the start.
  for (AlarmKind kind : kinds) {
    auto found = raisedTotal_.find(kind);
    out.Sample("rukktx_alarms_raised_total", {{"kind", AlarmKindName(kind)}},
               static_cast<double>(found == raisedTotal_.end() ? 0 : found->second));
  }
  out.Family("rukktx_alarm_gates", "gauge", "Gates with alarm limits set.");
  out.Sample("rukktx_alarm_gates", {}, static_cast<double>(alarms_.size()));
  return out.text();
}

JournalEvent ChangeEvent(const std::string& what, const std::string& source, const nlohmann::json& details,
                         int64_t wallMs) {
  // Strings go in without quotes, null as empty, anything else as its JSON text.
  auto text = [](const nlohmann::json& json) {
    return json.is_string() ? json.get<std::string>() : json.is_null() ? std::string() : Dump(json);
  };
  JournalEvent event;
  event.wallMs = wallMs;
  event.kind = what;
  std::replace(event.kind.begin(), event.kind.end(), ' ', '_');
  event.source = source;
  if (!details.is_object()) return event;
  event.gate = text(details.value("address", nlohmann::json()));
  event.label = text(details.value("label", nlohmann::json()));
  event.value = text(details.value("value", nlohmann::json()));
  nlohmann::json rest = details;
  // What has been shown elsewhere is taken out, so that only the other details are dumped at the
  // end; erasing a name that is absent does nothing.
  for (const char* shown : {"address", "label", "value", "reason", "status"}) rest.erase(shown);
  std::string status = details.contains("status") ? "status " + text(details["status"]) : "";
  std::string reason = text(details.value("reason", nlohmann::json()));
  // Status 5 and reason refused give "status 5: refused"; one of them alone stands without the
  // colon. Other details follow after "; ", or alone when both are missing.
  event.detail = status + (!status.empty() && !reason.empty() ? ": " : "") + reason;
  if (!rest.empty()) event.detail += (event.detail.empty() ? "" : "; ") + Dump(rest);
  return event;
}

}  // namespace rukhost
