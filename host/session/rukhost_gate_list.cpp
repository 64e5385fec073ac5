// Gate lists as rukhost poll and rukhost serve read them: "ADDRESS [TYPE] [LABEL...]" a line,
// text after '#' ignored. A file of its own so that the reader links without the poll loop.
#include <sstream>
#include <string>
#include <vector>

#include "gate_list.h"

namespace rukhost {

bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string content = raw.substr(0, raw.find('#'));
    std::istringstream words(content);
    std::string address, type;
    if (!(words >> address)) continue;
    PollGate entry;
    entry.gate.address = address;
    entry.gate.kind = GateKind::kAuto;
    entry.line = number;
    if (words >> type && !ParseKind(type, &entry.gate.kind)) {
      *error = fileName + ":" + std::to_string(number) + ": unknown gate type \"" + type +
               "\" (auto, word, bit, float, string)";
      return false;
    }
    std::string word, label;
    while (words >> word) label += (label.empty() ? "" : " ") + word;
    entry.label = label.empty() ? address : label;
    gates->push_back(entry);
  }
  if (gates->empty()) {
    *error = fileName + ": no gates in the file";
    return false;
  }
  return true;
}

}  // namespace rukhost
