// The gate list's text: lines, comments and words.
#include "gate_list_text.h"

#include <sstream>

#include "alarm_limits.h"

namespace rukhost {

std::vector<GateListEntry> ReadGateListText(const std::string& text) {
  std::vector<GateListEntry> entries;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::istringstream words(raw.substr(0, raw.find('#')));
    GateListEntry entry;
    entry.line = number;
    if (!(words >> entry.address)) continue;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) (IsAlarmWord(word) ? entry.alarmWords : rest).push_back(word);
    if (!rest.empty()) entry.type = rest.front();
    for (size_t w = 1; w < rest.size(); ++w) entry.label += (entry.label.empty() ? "" : " ") + rest[w];
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace rukhost
