// The gate list's text, as rukhost poll, rukhost serve and rukhost check read it: one gate a line,
// "ADDRESS [TYPE] [LABEL...]", words split at blanks, text after '#' ignored, lines with no
// word skipped. Plain text in, entries out; what a type or an address means is the reader's.
//
//   for (const GateListEntry& e : ReadGateListText(text)) ...   // e.line counts from 1
//
// A byte-order mark is not dropped: it is part of the first address, as the driver gets it.
#pragma once

#include <string>
#include <vector>

namespace rukhost {

struct GateListEntry {
  int line = 0;
  std::string address;
  std::string type;   // as written; "" when the line has none
  std::string label;  // the words after the type, joined by one blank; "" when none
};

std::vector<GateListEntry> ReadGateListText(const std::string& text);

}  // namespace rukhost
