// The scan's gate list as the console changes it: adding, editing, removing, moving and loading
// gates, each checked against the list as it stands on the driver thread (the place still holds
// the gate the client saw, no two gates read the same data, the scan's cap), and the list written
// back as a gate file that rukhost poll and rukhost serve --gates read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "alarm_limits.h"
#include "serve_engine.h"

namespace rukhost {

// A gate parsed by the driver, with the label it is shown by (empty: its address).
struct NewGate {
  Gate gate;
  std::string label;
};

// Whether two parsed gates read the same data: the same station, file, element, sub-element,
// bit, width and count (01$N7:0 and 1$N7:0 are one gate).
bool SameData(const Gate& a, const Gate& b);

// Each change works on scan (a copy of the engine's list) and says no with its reason; on no,
// the caller drops the copy. maximum: the scan's cap (--max-gates).
bool AddGates(std::vector<ScanGate>& scan, const std::vector<NewGate>& gates, size_t maximum,
              Refusal* refused);
// The gate at index (which must still be was) becomes replacement; a gate whose address and
// type stay keeps its value and counts, another starts unread.
bool EditGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, const NewGate& replacement,
              Refusal* refused);
bool RemoveGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, Refusal* refused);
// The gate at index takes place to; those between shift by one.
bool MoveGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, size_t to, Refusal* refused);

// The scan as a gate file: "ADDRESS TYPE [LABEL] [ALARMS]" a line, the label left out when it is
// the address, each gate's alarm words (alarmsOf, when given) after it, under a comment naming
// what wrote it.
std::string GateFileText(const std::vector<ScanGate>& scan, const std::string& heading,
                         const std::function<AlarmLimits(const Gate&)>& alarmsOf = {});

}  // namespace rukhost
