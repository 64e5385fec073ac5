// Gate lists, as poll and the console read them: one gate a line, "ADDRESS [TYPE] [LABEL...]";
// '#' starts a comment; words starting "alarm-" after the address are the console's alarms on
// the gate (alarm_limits.h), not part of the label.
#pragma once

#include <string>
#include <vector>

#include "alarm_limits.h"
#include "rukhost_session.h"

namespace rukhost {

struct PollGate {
  Gate gate;
  std::string label;
  int line = 0;  // in the gate file
  AlarmLimits alarms;
};
bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error);

}  // namespace rukhost
