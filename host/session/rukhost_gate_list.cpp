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
    std::string address, type;
    if (!(words >> address)) continue;
    PollGate entry;
    entry.gate.address = address;
    entry.gate.kind = GateKind::kAuto;
    entry.line = number;
    auto where = [&] { return fileName + ":" + std::to_string(number) + ": "; };
    std::string word, label;
    auto take = [&](const std::string& next) {
      if (!IsAlarmWord(next)) return true;
      std::string why;
      if (!ReadAlarmWord(next, &entry.alarms, &why)) {
        *error = where() + why;
        return false;
      }
      return true;
    };
    if (words >> type && IsAlarmWord(type)) {
      if (!take(type)) return false;
      type.clear();
    }
    if (!type.empty() && !ParseKind(type, &entry.gate.kind)) {
      *error = fileName + ":" + std::to_string(number) + ": unknown gate type \"" + type +
               "\" (auto, word, bit, float, string)";
      return false;
    }
    while (words >> word) {
      if (!take(word)) return false;
      if (!IsAlarmWord(word)) label += (label.empty() ? "" : " ") + word;
    }
    std::string why;
    if (!CheckAlarmLimits(entry.alarms, &why)) {
      *error = where() + why;
      return false;
    }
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
