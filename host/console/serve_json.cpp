// JSON shapes of the console (see serve_json.h).
#include "serve_json.h"

#include <cmath>

#include "serve_gate_words.h"

namespace rukhost {
namespace {
Json Number(const Gate& gate, double v) {
  if (!std::isfinite(v)) return nullptr;
  if (gate.definition.dataWidth == 32) return static_cast<double>(static_cast<float>(v));
  return static_cast<int64_t>(v);
}
}  // namespace

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json ValueToJson(const Gate& gate, const Value& value) {
  if (value.isText) return value.text;
  if (gate.count > 0) {
    Json list = Json::array();
    for (double v : value.numbers) list.push_back(Number(gate, v));
    return list;
  }
  return value.numbers.empty() ? Json(nullptr) : Number(gate, value.numbers[0]);
}

Json DefinitionToJson(const Gate& gate, bool dh485) { return DefinitionWords(gate, dh485); }

Json GateToJson(const ScanGate& gate, size_t index, const ScanSettings& settings, int64_t nowWallMs) {
  const Gate& g = gate.entry.gate;
  Json out = {{"index", index},           {"address", g.address},      {"label", gate.entry.label},
              {"type", KindName(g.kind)}, {"demoted", gate.demoted},   {"reads", gate.reads},
              {"failures", gate.failures}, {"changes", gate.changes}};
  PutNode(out, g.definition.node, settings.dh485);
  out["value"] = gate.hasValue ? ValueToJson(g, gate.value) : Json(nullptr);
  out.update(OutcomeToJson(gate.outcome));
  const int64_t age = nowWallMs - gate.valueWallMs;
  out["age_ms"] = gate.hasValue && gate.valueWallMs != 0 ? Json(age < 0 ? 0 : age) : Json(nullptr);
  if (GateIsStale(gate, settings, nowWallMs)) {
    out["quality"] = "stale";
    out["error"] = "not read for " + std::to_string(age) + " ms, more than " +
                   std::to_string(settings.staleAfterIntervals) + " scan intervals";
    out["error_code"] = "stale";
  }
  return out;
}

Json StationToJson(const StationState& s, const LinkCounters& counters) {
  Json out = {{"family", s.family.empty() ? Json(nullptr) : Json(s.family)},
              {"state", s.demoted                   ? "demoted"
                        : s.consecutiveFailures > 0 ? "failing"
                                                    : "ok"},
              {"demoted", s.demoted},
              {"consecutive_failures", s.consecutiveFailures},
              {"demotions", s.demotions},
              {"last_good", s.lastGoodMs != 0 ? Json(IsoTime(s.lastGoodMs)) : Json(nullptr)}};
  PutNode(out, s.node, counters.dh485());
  out["reason"] = s.lastReason.empty() ? Json(nullptr) : Json(s.lastReason);
  const RequestCounters* c = counters.station(s.node);
  out["counters"] = RequestCountersToJson(c != nullptr ? *c : RequestCounters{});
  return out;
}

Json CardToJson(const CardState& card, const ScanSettings& settings, const LinkCounters& counters) {
  int64_t now = WallClockMs();
  return {{"variant", card.variant},
          {"configuration", card.configuration},
          {"state", card.state},
          {"opens", card.opens},
          {"restarts", card.opens > 0 ? card.opens - 1 : 0},
          {"reopen_attempts", card.reopenAttempts},
          {"started", card.startedMs != 0 ? Json(IsoTime(card.startedMs)) : Json(nullptr)},
          {"uptime_seconds", card.startedMs != 0 ? static_cast<double>(now - card.startedMs) / 1000.0 : 0.0},
          {"cycles", card.cycles},
          {"overruns", card.overruns},
          {"last_cycle_seconds", card.lastCycleSeconds},
          {"interval_ms", settings.intervalMs},
          {"stale_after_ms", settings.staleAfterMs()},
          {"maximum_gates", settings.maximumGates},
          {"demote_after", settings.demoteAfter},
          {"demotion_period_ms", settings.demotionPeriodMs},
          {"counters", RequestCountersToJson(counters.card())}};
}

Json LogToJson(const LogEntry& e) {
  return {{"sequence", e.sequence}, {"time", IsoTime(e.timeMs)}, {"level", e.level}, {"text", e.text}};
}

}  // namespace rukhost
