/*
 * Turns the scan engine's counters and states into one block of Prometheus text. ConsoleMetrics
 * asks the engine for its figures, then writes one family after another through MetricsText, which
 * only appends to its string, so the order of calls is the order of the output. The format wants a
 * family's HELP and TYPE ahead of its samples and those samples kept together, so the stations are
 * walked again for each family rather than once for all.
 */
#include "metrics.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "serve_engine.h"
#include "serve_json.h"

namespace rukhost {

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

// The help text goes in unescaped, so it must hold no line feed or backslash.
void MetricsText::Family(const std::string& name, const char* type, const char* help) {
  text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// With labels station=1 and sts=0x10 and the value 3, the line is name{station="1",sts="0x10"} 3;
// without labels the braces are left out too.
void MetricsText::Sample(const std::string& name, const MetricLabels& labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i)
      text_ += (i ? "," : "") + labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
    text_ += '}';
  }
  char number[48];
  // Nine significant digits: 0.25 stays 0.25, while 1234567891 is written as 1.23456789e+09.
  std::snprintf(number, sizeof number, "%.9g", value);
  text_ += std::string(" ") + number + "\n";
}

std::string ConsoleMetrics(const ScanEngine& engine) {
  MetricsText out;
  LinkCounters counters = engine.Counters();
  std::vector<StationState> stations = engine.Stations();
  CardState card = engine.Card();
  auto station = [&](int node) { return MetricLabels{{"station", NodeText(node, counters.dh485())}}; };
  // Takes the labels by value, so each call extends its own copy and calls can be nested to add a
  // second label.
  auto with = [](MetricLabels labels, const std::string& name, const std::string& value) {
    labels.emplace_back(name, value);
    return labels;
  };
  auto each = [&](const std::function<void(int, const RequestCounters&)>& write) {
    for (const auto& s : counters.stations()) write(s.first, s.second);
  };
  // Keeps the low byte only, always as two digits: 5 gives 0x05 and 16 gives 0x10.
  auto code = [](int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
    return std::string(text);
  };

  out.Family("rukktx_requests_total", "counter", "Requests through RukMain, by station and result.");
  each([&](int node, const RequestCounters& c) {
    // The good line is written even at zero, while an error has a line only once it is in the map.
    // Adding up over the result label gives the station's total.
    out.Sample("rukktx_requests_total", with(station(node), "result", "good"), static_cast<double>(c.good));
    for (const auto& e : c.failuresByError)
      out.Sample("rukktx_requests_total", with(station(node), "result", e.first), static_cast<double>(e.second));
  });
  out.Family("rukktx_timeouts_total", "counter", "Tries that ended without a reply, by station.");
  each([&](int node, const RequestCounters& c) {
    out.Sample("rukktx_timeouts_total", station(node), static_cast<double>(c.timeouts));
  });
  out.Family("rukktx_retries_total", "counter", "Tries beyond each request's first, by station.");
  each([&](int node, const RequestCounters& c) {
    out.Sample("rukktx_retries_total", station(node), static_cast<double>(c.retries));
  });
  out.Family("rukktx_sts_errors_total", "counter", "Failed requests by station and STS code (EXT STS for 0xF0).");
  each([&](int node, const RequestCounters& c) {
    for (const auto& e : c.stsByCode)
      out.Sample("rukktx_sts_errors_total", with(station(node), "sts", code(e.first)), static_cast<double>(e.second));
    // Extended codes carry a fixed sts of 0xF0 and their own value in a second label.
    for (const auto& e : c.extStsByCode)
      out.Sample("rukktx_sts_errors_total", with(with(station(node), "sts", "0xF0"), "ext_sts", code(e.first)),
                 static_cast<double>(e.second));
  });
  out.Family("rukktx_round_trip_seconds", "summary", "Time of one request through RukMain, by station.");
  each([&](int node, const RequestCounters& c) {
    // A summary without quantiles: the sum divided by the count gives the mean, so 500 ms over 2
    // requests reads as 0.5 and 2, or 0.25 s each.
    out.Sample("rukktx_round_trip_seconds_sum", station(node), c.roundTrip.totalMs / 1000.0);
    out.Sample("rukktx_round_trip_seconds_count", station(node), static_cast<double>(c.roundTrip.samples));
  });
  out.Family("rukktx_round_trip_max_seconds", "gauge", "Longest request through RukMain so far, by station.");
  each([&](int node, const RequestCounters& c) {
    out.Sample("rukktx_round_trip_max_seconds", station(node), c.roundTrip.maxMs / 1000.0);
  });
  out.Family("rukktx_station_demoted", "gauge", "1 while a station is demoted for not answering.");
  for (const StationState& s : stations) out.Sample("rukktx_station_demoted", station(s.node), s.demoted ? 1 : 0);
  out.Family("rukktx_station_demotions_total", "counter", "Times a station was demoted.");
  for (const StationState& s : stations)
    out.Sample("rukktx_station_demotions_total", station(s.node), static_cast<double>(s.demotions));
  out.Family("rukktx_card_open", "gauge", "1 while the card is open.");
  out.Sample("rukktx_card_open", {}, card.state == "open" ? 1 : 0);
  out.Family("rukktx_card_restarts_total", "counter", "Times the driver restarted or reopened the card after start-up.");
  // The first opening is the start-up and is not a restart: 3 opens give 2. The test keeps a card
  // never opened at 0.
  out.Sample("rukktx_card_restarts_total", {}, static_cast<double>(card.opens > 0 ? card.opens - 1 : 0));
  out.Family("rukktx_card_reopen_attempts_total", "counter",
             "Requests that found the card closed or without send permission.");
  out.Sample("rukktx_card_reopen_attempts_total", {}, static_cast<double>(card.reopenAttempts));
  out.Family("rukktx_scan_cycles_total", "counter", "Scan cycles completed.");
  out.Sample("rukktx_scan_cycles_total", {}, static_cast<double>(card.cycles));
  out.Family("rukktx_scan_overruns_total", "counter", "Scan cycles that took longer than the interval.");
  out.Sample("rukktx_scan_overruns_total", {}, static_cast<double>(card.overruns));
  out.Family("rukktx_scan_cycle_seconds", "gauge", "Duration of the last scan cycle.");
  out.Sample("rukktx_scan_cycle_seconds", {}, card.lastCycleSeconds);
  out.Family("rukktx_scan_interval_seconds", "gauge", "The scan interval asked for.");
  out.Sample("rukktx_scan_interval_seconds", {}, engine.settings().intervalMs / 1000.0);
  out.Family("rukktx_gates", "gauge", "Gates in the scan.");
  // Both gate figures come from this one copy, so the stale count cannot exceed the total.
  std::vector<ScanGate> gates = engine.Gates();
  out.Sample("rukktx_gates", {}, static_cast<double>(gates.size()));
  out.Family("rukktx_gates_stale", "gauge", "Gates whose value is older than the stale limit.");
  // Read once, so that all gates are judged against the same moment.
  const int64_t now = WallClockMs();
  out.Sample("rukktx_gates_stale", {}, static_cast<double>(std::count_if(gates.begin(), gates.end(), [&](const ScanGate& g) {
               return GateIsStale(g, engine.settings(), now);
             })));
  out.Family("rukktx_log_lines_total", "counter", "Lines the driver logged.");
  out.Sample("rukktx_log_lines_total", {}, static_cast<double>(engine.LastLogSequence()));
  return out.text();
}

}  // namespace rukhost
