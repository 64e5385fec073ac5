// The console's JSON: one shape for each thing the API, the event stream and the page show
// (gates, outcomes, stations, counters, the card, log lines), written with nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "serve_engine.h"

namespace rukhost {

using Json = nlohmann::json;

std::string IsoTime(int64_t timeMs);  // "2026-12-18T20:00:00.123Z"
Json ValueToJson(const Gate& gate, const Value& value);
Json OutcomeToJson(const RequestOutcome& outcome);
Json CountersToJson(const RequestCounters& counters);
Json GateToJson(const ScanGate& gate, size_t index);
Json StationToJson(const StationState& station, bool dh485);
Json CardToJson(const CardState& card, const ScanSettings& settings);
Json LogToJson(const LogEntry& entry);
std::string NodeText(int node, bool dh485);  // octal on DH+, decimal on DH-485, two digits

}  // namespace rukhost
