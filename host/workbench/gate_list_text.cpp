// The gate list's text: lines, comments and words.
#include "gate_list_text.h"

#include <sstream>

namespace rukhost {

std::vector<GateListEntry> ReadGateListText(const std::string& text) {
  std::vector<GateListEntry> entries;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counted before a blank or comment-only line is skipped, so an entry's line is its place in
    // the file.
    ++number;
    // Without a '#', find gives npos and the whole line is kept; a '#' inside a word cuts that
    // word too.
    std::istringstream words(raw.substr(0, raw.find('#')));
    GateListEntry entry;
    entry.line = number;
    if (!(words >> entry.address)) continue;
    words >> entry.type;
    for (std::string word; words >> word;) entry.label += (entry.label.empty() ? "" : " ") + word;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace rukhost
