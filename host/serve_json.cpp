// JSON shapes of the console (see serve_json.h).
#include "serve_json.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace rukhost {

// Formats in UTC with milliseconds: 1500 gives "1970-01-01T00:00:01.500Z". Zero and negative times
// return early, so a moment that was never set isn't shown as a date in 1970.
std::string IsoTime(int64_t timeMs) {
  if (timeMs <= 0) return "";
  std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(timeMs % 1000));
  return text;
}

namespace {
// JSON has no NaN or infinity, so those become null. With a data width of 32 the value is rounded
// to float precision, so 0.1 comes out as the float nearest to it; with other widths the fraction
// is cut off and an integer is written.
Json Number(const Gate& gate, double v) {
  if (!std::isfinite(v)) return nullptr;
  if (gate.definition.dataWidth == 32) return static_cast<double>(static_cast<float>(v));
  return static_cast<int64_t>(v);
}
}  // namespace

// The gate, not the number of values, decides the shape: a count above zero gives an array even
// for one element, and otherwise the first number stands alone, or null if there is none. Text
// goes out as it is, whatever the count.
Json ValueToJson(const Gate& gate, const Value& value) {
  if (value.isText) return value.text;
  if (gate.count > 0) {
    Json list = Json::array();
    for (double v : value.numbers) list.push_back(Number(gate, v));
    return list;
  }
  return value.numbers.empty() ? Json(nullptr) : Number(gate, value.numbers[0]);
}

Json OutcomeToJson(const RequestOutcome& outcome) {
  Json out = {{"quality", outcome.quality},
              {"retries", outcome.retries},
              {"seconds", outcome.seconds},
              {"time", IsoTime(outcome.timeMs)}};
  // An empty reason or code becomes null, so the key is present in every outcome.
  out["reason"] = outcome.reason.empty() ? Json(nullptr) : Json(outcome.reason);
  out["code"] = outcome.code.empty() ? Json(nullptr) : Json(outcome.code);
  return out;
}

Json CountersToJson(const RequestCounters& c) {
  return {{"requests", c.requests},
          {"good", c.good},
          {"timeouts", c.timeouts},
          {"retries", c.retries},
          {"refused", c.refused},
          {"errors", c.errors},
          {"round_trip_seconds",
           {{"last", c.lastSeconds},
            {"mean", c.requests > 0 ? c.totalSeconds / static_cast<double>(c.requests) : 0.0},
            {"max", c.maximumSeconds}}}};
}

Json GateToJson(const ScanGate& gate, size_t index) {
  const Gate& g = gate.entry.gate;
  Json out = {{"index", index},
              {"address", g.address},
              {"label", gate.entry.label},
              {"type", KindName(g.kind)},
              {"node", g.definition.node},
              {"demoted", gate.demoted},
              {"reads", gate.reads},
              {"failures", gate.failures},
              {"changes", gate.changes}};
  // Null until the gate has a value, which tells "never read" from a value of zero.
  out["value"] = gate.hasValue ? ValueToJson(g, gate.value) : Json(nullptr);
  // Merges the outcome's keys into the same object instead of nesting them. A key added to
  // OutcomeToJson that is also used above would overwrite the gate's own.
  out.update(OutcomeToJson(gate.outcome));
  return out;
}

std::string NodeText(int node, bool dh485) {
  char text[16];
  // Node 8 is "10" in octal and "08" in decimal, so the flag must match the network the node is
  // on.
  std::snprintf(text, sizeof text, dh485 ? "%02d" : "%02o", node);
  return text;
}

// Demotion takes precedence in the state: a demoted station reads "demoted" even while its
// failures go on, and "failing" means at least one consecutive failure without demotion.
Json StationToJson(const StationState& s, bool dh485) {
  Json out = {{"node", NodeText(s.node, dh485)},
              {"family", s.family.empty() ? Json(nullptr) : Json(s.family)},
              {"state", s.demoted ? "demoted" : s.consecutiveFailures > 0 ? "failing" : "ok"},
              {"demoted", s.demoted},
              {"consecutive_failures", s.consecutiveFailures},
              {"demotions", s.demotions},
              {"last_good", IsoTime(s.lastGoodMs)},
              {"counters", CountersToJson(s.counters)}};
  out["reason"] = s.lastReason.empty() ? Json(nullptr) : Json(s.lastReason);
  return out;
}

// The first open is not a restart, so 3 opens give 2 restarts, and the check keeps a card never
// opened at 0 rather than below it. The interval and demotion figures come from the settings, the
// rest from the card's state.
Json CardToJson(const CardState& card, const ScanSettings& settings) {
  return {{"variant", card.variant},
          {"configuration", card.configuration},
          {"state", card.state},
          {"opens", card.opens},
          {"restarts", card.opens > 0 ? card.opens - 1 : 0},
          {"reopen_attempts", card.reopenAttempts},
          {"started", IsoTime(card.startedMs)},
          {"cycles", card.cycles},
          {"overruns", card.overruns},
          {"last_cycle_seconds", card.lastCycleSeconds},
          {"interval_ms", settings.intervalMs},
          {"demote_after", settings.demoteAfter},
          {"demotion_period_ms", settings.demotionPeriodMs},
          {"counters", CountersToJson(card.counters)}};
}

Json LogToJson(const LogEntry& e) {
  return {{"sequence", e.sequence}, {"time", IsoTime(e.timeMs)}, {"level", e.level}, {"text", e.text}};
}

}  // namespace rukhost
