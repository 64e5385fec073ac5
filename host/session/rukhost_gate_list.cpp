// Gate lists as rukhost poll and rukhost serve take them: the list's text (gate_list_text.h) into
// gates of the type each line names. A file of its own so that the reader links without the
// poll loop.
#include <string>
#include <vector>

#include "gate_list.h"
#include "gate_list_text.h"

namespace rukhost {

bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error) {
  for (const GateListEntry& line : ReadGateListText(text)) {
    PollGate entry;
    entry.gate.address = line.address;
    entry.gate.kind = GateKind::kAuto;
    entry.line = line.line;
    if (!line.type.empty() && !ParseKind(line.type, &entry.gate.kind)) {
      *error = fileName + ":" + std::to_string(line.line) + ": unknown gate type \"" + line.type +
               "\" (auto, word, bit, float, string)";
      return false;
    }
    entry.label = line.label.empty() ? line.address : line.label;
    gates->push_back(entry);
  }
  if (gates->empty()) {
    *error = fileName + ": no gates in the file";
    return false;
  }
  return true;
}

}  // namespace rukhost
