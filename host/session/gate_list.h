// Gate lists, as poll and the console read them: one gate a line, "ADDRESS [TYPE] [LABEL...]";
// '#' starts a comment.
#pragma once

#include <string>
#include <vector>

#include "rukhost_session.h"

namespace rukhost {

struct PollGate {
  Gate gate;
  std::string label;
  int line = 0;  // in the gate file
};
bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error);

}  // namespace rukhost
