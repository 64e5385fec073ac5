// The console's JSON: one shape for each thing the API, the event stream and the page show
// (gates, outcomes, stations, counters, the card, log lines), written with nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "serve_engine.h"

namespace rukhost {

using Json = nlohmann::json;

// Outcomes, counters, times and node names as everything else in rukhost shows them
// (outcome.h, counters.h); what only the console shows, here.
Json ValueToJson(const Gate& gate, const Value& value);
// The gate definition the driver made, in words (serve_gate_words.h), the node as the link
// numbers it.
Json DefinitionToJson(const Gate& gate, bool dh485);
// A gate of the scan as of the wall-clock time now: its value's age_ms, and a good value older
// than the settings allow shown as stale, with the reason; its node as the link numbers it.
Json GateToJson(const ScanGate& gate, size_t index, const ScanSettings& settings, int64_t nowWallMs);
Json StationToJson(const StationState& station, const LinkCounters& counters);
Json CardToJson(const CardState& card, const ScanSettings& settings, const LinkCounters& counters);
Json LogToJson(const LogEntry& entry);
std::string Dump(const Json& json);  // never throws: text that is not UTF-8 is replaced

}  // namespace rukhost
