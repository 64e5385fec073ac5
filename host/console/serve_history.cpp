// The console's history, event list and alarm routes (see serve_history.h).
#include "serve_history.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "csv_table.h"
#include "metrics.h"
#include "request_parameters.h"
#include "serve_bodies.h"
#include "serve_json.h"
#include "serve_query.h"

namespace rukhost {
namespace {

// The byte order mark goes ahead of the rows so that a spreadsheet reads the file as UTF-8. The
// file name is put between the quotes as it stands, so it must hold no quote or line break; both
// callers pass a fixed one.
HttpResponse CsvResponse(const std::string& fileName, const std::string& rows) {
  HttpResponse response;
  response.contentType = "text/csv; charset=utf-8";
  response.headers["Content-Disposition"] = "attachment; filename=\"" + fileName + "\"";
  response.body = std::string(kCsvByteOrderMark) + rows;
  return response;
}

// A JSON value as a CSV cell: text guarded as text, numbers as written, null as empty.
std::string JsonCell(const Json& value) {
  // Null is taken first, so a bad value or a column the gate does not have leaves an empty cell
  // rather than the word null. An object or an array falls through to the last line and is written
  // as JSON text in one cell.
  if (value.is_null()) return "";
  if (value.is_string()) return CsvTextField(value.get<std::string>());
  if (value.is_number() || value.is_boolean()) return CsvField(value.dump());
  return CsvTextField(Dump(value));
}

// An unset low or high is sent as null, not left out, so a client can tell no limit from a limit
// of 0.
Json LimitsToJson(const AlarmLimits& limits) {
  return {{"bad", limits.onBad},
          {"low", limits.low ? Json(*limits.low) : Json(nullptr)},
          {"high", limits.high ? Json(*limits.high) : Json(nullptr)},
          {"deadband", limits.deadband}};
}

// The recorder knows a gate by its key, the page by its number in the scan, so the number is
// looked up in gates on each call. It stays null when no gate has the key; when several have it,
// the last one's number is given.
Json AlarmToJson(const GateAlarms& alarms, const std::vector<ScanGate>& gates) {
  Json out = LimitsToJson(alarms.limits);
  out["gate"] = nullptr;
  for (size_t i = 0; i < gates.size(); ++i)
    if (GateKey(gates[i].entry.gate) == alarms.key) out["gate"] = i;
  out["address"] = alarms.address;
  out["label"] = alarms.label;
  Json raised = Json::array();
  for (AlarmKind kind : {AlarmKind::kBad, AlarmKind::kHigh, AlarmKind::kLow})
    if (alarms.state.raised(kind)) raised.push_back(AlarmKindName(kind));
  out["raised"] = raised;
  return out;
}

}  // namespace

// On false the refusal is filled in and ask may be half filled, so the caller returns the refusal
// and drops ask.
bool HistoryRoutes::ReadTrendAsk(const HttpRequest& request, TrendAsk* ask, HttpResponse* refusal) const {
  if (!OnlyParameters(request, {"gates", "minutes"}, refusal)) return false;
  // Whole minutes, rounded down but at least 1, so that the range asked for below is never empty:
  // a window of 90 minutes gives 90, one of 36 seconds gives 0 and so 1.
  const long windowMinutes = std::max<long>(1, static_cast<long>(parts_.store->windowMs() / 60000));
  // The default has to lie within the window too: 60 minutes, or 30 where only half an hour is
  // kept.
  long minutes = std::min<long>(60, windowMinutes);
  std::string reason;
  if (!ParseNumberParameter(QueryText(request, "minutes"), 1, windowMinutes, "minutes", &minutes, &reason)) {
    *refusal = ErrorResponse(400, "bad_request", reason);
    return false;
  }
  // One list serves the whole request, so a number checked against its size also picks the gate
  // from it.
  const std::vector<ScanGate> all = engine_.Gates();
  std::istringstream list(QueryText(request, "gates"));
  // Split at the commas: "0,,2" has an empty item in the middle, which is refused, while a comma
  // at the end adds none. An empty list runs no pass and is refused by the count below.
  for (std::string item; std::getline(list, item, ',');) {
    long index = 0;
    // The order counts: index means something only after the parse has succeeded, and a parsed
    // index is not negative, so the cast for the comparison keeps its value.
    if (item.empty() || !ParseNumberParameter(item, 0, 1000000, "a gate number", &index, &reason) ||
        static_cast<size_t>(index) >= all.size()) {
      *refusal = ErrorResponse(400, "bad_request",
                               "gates lists the scan's gate numbers, 0 to " + std::to_string(all.size()) +
                                   " less one, separated by commas, not \"" + item + "\"");
      return false;
    }
    // A gate named twice is taken once, at its first place: "0,2,0" gives gates 0 and 2. The
    // maximum below therefore counts different gates.
    if (std::find(ask->indexes.begin(), ask->indexes.end(), static_cast<size_t>(index)) != ask->indexes.end()) continue;
    // The two lists grow together: indexes[i] is the scan number of gates[i], and both routes rely
    // on that.
    ask->indexes.push_back(static_cast<size_t>(index));
    ask->gates.push_back(all[static_cast<size_t>(index)]);
  }
  if (ask->indexes.empty() || ask->indexes.size() > kTrendGatesMaximum) {
    *refusal = ErrorResponse(400, "bad_request",
                             "gates names 1 to " + std::to_string(kTrendGatesMaximum) + " gates, as gates=0,2");
    return false;
  }
  // The clock is read once, so the range is exactly as long as asked: 60 minutes start 3,600,000
  // ms before nowMs.
  ask->nowMs = WallClockMs();
  ask->fromMs = ask->nowMs - minutes * 60000;
  return true;
}

// The series come in the order the gates were first named, and a gate without samples still has
// its series, with an empty points list.
HttpResponse HistoryRoutes::Trend(const HttpRequest& request) const {
  TrendAsk ask;
  HttpResponse refusal;
  if (!ReadTrendAsk(request, &ask, &refusal)) return refusal;
  Json series = Json::array();
  for (size_t i = 0; i < ask.gates.size(); ++i) {
    const Gate& gate = ask.gates[i].entry.gate;
    HistorySeries kept = parts_.store->Query(GateKey(gate), ask.fromMs, ask.nowMs);
    Json points = Json::array();
    // A sample without a value is kept as its time and null, so a bad read stays visible as a gap
    // instead of being joined over.
    for (const HistoryPoint& p : kept.points)
      points.push_back(Json::array({p.wallMs, p.value ? NumberToJson(gate, *p.value) : Json(nullptr)}));
    series.push_back({{"gate", ask.indexes[i]},
                      {"address", gate.address},
                      {"label", ask.gates[i].entry.label},
                      {"type", KindName(gate.kind)},
                      {"last_seen_ms", kept.lastSeenMs != 0 ? Json(kept.lastSeenMs) : Json(nullptr)},
                      {"points", points}});
  }
  return JsonResponse(200, Json{{"from_ms", ask.fromMs},
                                {"now_ms", ask.nowMs},
                                {"window_ms", parts_.store->windowMs()},
                                {"samples_per_gate", parts_.store->samplesPerGate()},
                                {"series", series}});
}

// Takes the same request as Trend, but the rows run gate by gate, not merged by time. A bad sample
// keeps its row, with an empty value and the quality "bad".
HttpResponse HistoryRoutes::TrendCsv(const HttpRequest& request) const {
  TrendAsk ask;
  HttpResponse refusal;
  if (!ReadTrendAsk(request, &ask, &refusal)) return refusal;
  std::string rows = CsvLine({"local_time", "utc_time", "gate", "address", "label", "value", "quality"});
  for (size_t i = 0; i < ask.gates.size(); ++i) {
    const Gate& gate = ask.gates[i].entry.gate;
    for (const HistoryPoint& p : parts_.store->Query(GateKey(gate), ask.fromMs, ask.nowMs).points)
      rows += CsvLine({CsvField(LocalTimeText(p.wallMs)), CsvField(IsoTime(p.wallMs)),
                       std::to_string(ask.indexes[i]), CsvTextField(gate.address),
                       CsvTextField(ask.gates[i].entry.label),
                       p.value ? JsonCell(NumberToJson(gate, *p.value)) : "", p.value ? "good" : "bad"});
  }
  return CsvResponse("trend.csv", rows);
}

HttpResponse HistoryRoutes::GatesCsv(const HttpRequest& request) const {
  HttpResponse refusal;
  if (!OnlyParameters(request, {}, &refusal)) return refusal;
  // One time for the whole table: each row carries it, and it is the moment handed to GateToJson
  // for each gate.
  const int64_t now = WallClockMs();
  // These names are both the header and the keys looked up in GateToJson's object, so a key
  // renamed there has to be renamed here.
  static const char* const kColumns[] = {"index", "label", "address", "type", "value", "quality", "age_ms", "error"};
  std::vector<std::string> header = {"local_time", "utc_time"};
  header.insert(header.end(), std::begin(kColumns), std::end(kColumns));
  std::string rows = CsvLine(header);
  const std::vector<ScanGate> gates = engine_.Gates();
  for (size_t i = 0; i < gates.size(); ++i) {
    // The row says what the API says of the gate, as of now.
    Json gate = GateToJson(gates[i], i, engine_.settings(), now);
    std::vector<std::string> row = {CsvField(LocalTimeText(now)), CsvField(IsoTime(now))};
    // A key the object lacks gives null and so an empty cell, which keeps the later cells under
    // their own headers.
    for (const char* column : kColumns) row.push_back(JsonCell(gate.value(column, Json())));
    rows += CsvLine(row);
  }
  return CsvResponse("gates.csv", rows);
}

HttpResponse HistoryRoutes::Events(const HttpRequest& request) const {
  HttpResponse refusal;
  if (!OnlyParameters(request, {"since", "limit"}, &refusal)) return refusal;
  long since = 0, limit = 1000;
  std::string reason;
  // The upper bound of since fits a long of 32 bits. If both parameters are wrong, only since is
  // reported, as the second is not parsed then.
  if (!ParseNumberParameter(QueryText(request, "since"), 0, 2147483647L, "since", &since, &reason) ||
      !ParseNumberParameter(QueryText(request, "limit"), 1, static_cast<long>(kEventAnswerMaximum), "limit", &limit,
                            &reason))
    return ErrorResponse(400, "bad_request", reason);
  Json events = Json::array();
  // Without since, the newest; with it, the next ones after it, so that a client pages on.
  const bool newest = request.query.count("since") == 0;
  for (const JournalEvent& e : parts_.journal->Since(static_cast<uint64_t>(since), static_cast<size_t>(limit), newest))
    events.push_back(JournalEventToJson(e));
  std::string fileError = parts_.journal->FileError();
  // The last sequence is asked for after the events, so it can be ahead of the list: when limit
  // cut the list short, or when an event was recorded in between.
  return JsonResponse(200, Json{{"events", events},
                                {"last", parts_.journal->LastSequence()},
                                {"directory", parts_.directory.empty() ? Json(nullptr) : Json(parts_.directory)},
                                {"file_error", fileError.empty() ? Json(nullptr) : Json(fileError)}});
}

HttpResponse HistoryRoutes::Alarms(const HttpRequest& request) const {
  HttpResponse refusal;
  if (!OnlyParameters(request, {}, &refusal)) return refusal;
  const std::vector<ScanGate> gates = engine_.Gates();
  Json list = Json::array();
  for (const GateAlarms& alarms : parts_.recorder->Alarms()) list.push_back(AlarmToJson(alarms, gates));
  return JsonResponse(200, Json{{"alarms", list}});
}

// The recorder takes the limits first and the journal then notes the change with the client's
// address, so a refused request leaves no event.
HttpResponse HistoryRoutes::SetAlarms(const HttpRequest& request) const {
  if (readOnly_)
    return ErrorResponse(403, "read_only", "this console was started with --read-only: alarms are not changed");
  AlarmBody body;
  HttpResponse refusal;
  if (!ReadAlarmBody(request.body, &body, &refusal)) return refusal;
  const std::vector<ScanGate> gates = engine_.Gates();
  if (body.gate >= gates.size())
    return ErrorResponse(404, "not_found", "the scan has no gate " + std::to_string(body.gate));
  const ScanGate& gate = gates[body.gate];
  parts_.recorder->SetAlarms(gate, body.limits);
  JournalEvent changed;
  changed.wallMs = WallClockMs();
  changed.kind = "alarm_set";
  changed.gate = gate.entry.gate.address;
  changed.label = gate.entry.label;
  changed.source = request.peer;
  changed.detail = body.limits.any() ? AlarmWords(body.limits) : "no alarms";
  parts_.journal->Record(changed);
  // The answer if the recorder lists no alarms for this gate: the limits just sent, nothing
  // raised. If it does list the gate, its own entry replaces this one and brings the current
  // raised state.
  GateAlarms set{GateKey(gate.entry.gate), gate.entry.gate.address, gate.entry.label, body.limits, {}};
  for (const GateAlarms& alarms : parts_.recorder->Alarms())
    if (alarms.key == set.key) set = alarms;
  return JsonResponse(200, AlarmToJson(set, gates));
}

namespace {

// A ring holds a sample per scan read at most, over the whole window.
size_t SamplesPerGate(int64_t windowMs, uint32_t intervalMs) {
  // An interval of 0 counts as 1 ms, to avoid dividing by zero. The 2 covers the remainder the
  // division drops and a sample at either end: 2,500 ms at 1,000 ms can hold 3 samples and gets
  // room for 4.
  return static_cast<size_t>(windowMs / std::max<uint32_t>(intervalMs, 1)) + 2;
}

}  // namespace

// The recorder is built on the store and the journal, and the routes point at all three, so the
// members must stay declared in that order and the object must stay where it was built. The store
// is sized from the scan interval as it is now; half an hour is 1,800,000 ms.
ConsoleHistory::ConsoleHistory(ScanEngine& engine, const std::string& directory, double hours, bool dh485,
                               bool readOnly)
    : engine_(engine),
      directory_(directory),
      store_(static_cast<int64_t>(hours * 3600000.0), SamplesPerGate(static_cast<int64_t>(hours * 3600000.0),
                                                                     engine.settings().intervalMs)),
      recorder_(store_, journal_, dh485),
      routes_(engine, HistoryParts{&store_, &journal_, &recorder_, directory}, readOnly) {}

// Without a directory nothing is opened, error is left alone and the journal stays in memory.
bool ConsoleHistory::Open(std::string* error) {
  return directory_.empty() || journal_.Open(directory_, error);
}

// Gates and entries are matched by position alone, up to the end of the shorter list. An entry
// without alarms is passed over, so it clears nothing set before.
void ConsoleHistory::SetAlarms(const std::vector<PollGate>& listed) {
  const std::vector<ScanGate> gates = engine_.Gates();
  for (size_t i = 0; i < gates.size() && i < listed.size(); ++i)
    if (listed[i].alarms.any()) recorder_.SetAlarms(gates[i], listed[i].alarms);
}

void ConsoleHistory::Note(const char* kind, const std::string& detail) {
  JournalEvent event;
  event.wallMs = WallClockMs();
  event.kind = kind;
  event.detail = detail;
  journal_.Record(event);
}

std::string ConsoleHistory::Metrics() const {
  MetricsText out;
  out.Family("rukktx_history_samples", "gauge", "Gate samples kept for trends.");
  out.Sample("rukktx_history_samples", {}, static_cast<double>(store_.SamplesHeld()));
  out.Family("rukktx_history_bytes", "gauge", "Memory the kept samples take.");
  out.Sample("rukktx_history_bytes", {}, static_cast<double>(store_.BytesReserved()));
  out.Family("rukktx_history_bound_bytes", "gauge", "The most memory the samples of the scan's gates may take.");
  // The bound follows the number of gates in the scan at the time of the call, not at
  // construction.
  out.Sample("rukktx_history_bound_bytes", {}, static_cast<double>(store_.BoundBytes(engine_.GateCount())));
  return recorder_.AlarmMetrics() + out.text();
}

// Only the figures go through the fixed buffer, where snprintf would cut a longer text; the
// directory is appended afterwards, so a long path is shown whole.
std::string ConsoleHistory::Summary() const {
  char text[160];
  std::snprintf(text, sizeof text, "trends keep %.1f h of each gate, at most %.1f MB for %zu gate(s) (8 bytes a change)",
                static_cast<double>(store_.windowMs()) / 3600000.0,
                static_cast<double>(store_.BoundBytes(engine_.GateCount())) / 1e6, engine_.GateCount());
  return text + std::string("; events ") + (directory_.empty() ? "in memory only" : "kept in " + directory_);
}

}  // namespace rukhost
