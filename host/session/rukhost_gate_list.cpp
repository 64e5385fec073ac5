// Gate lists as rukhost poll and rukhost serve read them (see gate_list.h). A file of its own so
// that the reader links without the poll loop.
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
    std::string address;
    if (!(words >> address)) continue;
    PollGate entry;
    entry.gate.address = address;
    entry.gate.kind = GateKind::kAuto;
    entry.line = number;
    auto where = [&] { return fileName + ":" + std::to_string(number) + ": "; };
    // The alarm words, wherever they stand after the address; the rest are the type and label.
    std::vector<std::string> rest;
    std::string why;
    for (std::string word; words >> word;) {
      if (!IsAlarmWord(word)) {
        rest.push_back(word);
      } else if (!ReadAlarmWord(word, &entry.alarms, &why)) {
        *error = where() + why;
        return false;
      }
    }
    if (!CheckAlarmLimits(entry.alarms, &why)) {
      *error = where() + why;
      return false;
    }
    if (!rest.empty() && !ParseKind(rest.front(), &entry.gate.kind)) {
      *error = where() + "unknown gate type \"" + rest.front() + "\" (auto, word, bit, float, string)";
      return false;
    }
    std::string label;
    for (size_t w = 1; w < rest.size(); ++w) label += (label.empty() ? "" : " ") + rest[w];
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
