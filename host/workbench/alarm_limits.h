// A gate's alarms: on bad quality, and above a high or below a low limit, each cleared only once
// the value is back inside its limit by the deadband (so that a value hovering at the limit does
// not raise and clear on every read). Set in a gate list by words after the label, or from the
// console's page; evaluated by the console on every scan read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rukhost {

struct AlarmLimits {
  bool onBad = false;           // raised while the gate cannot be read
  std::optional<double> low;    // raised below this
  std::optional<double> high;   // raised above this
  double deadband = 0;          // a limit alarm clears this far back inside its limit

  bool any() const { return onBad || low.has_value() || high.has_value(); }
  bool operator==(const AlarmLimits& other) const {
    return onBad == other.onBad && low == other.low && high == other.high && deadband == other.deadband;
  }
};

enum class AlarmKind { kBad, kHigh, kLow };
const char* AlarmKindName(AlarmKind kind);  // "bad", "high", "low"

// Which of a gate's alarms are raised.
struct AlarmState {
  bool bad = false, high = false, low = false;
  bool raised(AlarmKind kind) const;
};

struct AlarmChange {
  AlarmKind kind;
  bool raised;  // false: cleared
};

// One read of the gate against its limits: value is empty when the read failed. While the value
// is unknown the limit alarms stay as they were (a failed read says nothing of the level); when
// the limits no longer ask for an alarm that is raised, it is cleared.
std::vector<AlarmChange> EvaluateAlarms(const AlarmLimits& limits, std::optional<double> value,
                                        AlarmState* state);

// Limits that can be evaluated: finite numbers, low below high, a deadband of zero or more that
// fits between them. false with the reason.
bool CheckAlarmLimits(const AlarmLimits& limits, std::string* error);

// The gate list's alarm words: alarm-bad, alarm-low=N, alarm-high=N, alarm-deadband=N.
// Returns false for a word that is not one (it belongs to the label); a word that starts with
// "alarm-" but is none of them is an error (*error set), so a mistyped limit is never taken for
// part of a label.
bool IsAlarmWord(const std::string& word);
bool ReadAlarmWord(const std::string& word, AlarmLimits* limits, std::string* error);
// The words that give these limits back, space-separated ("" when there are none).
std::string AlarmWords(const AlarmLimits& limits);

}  // namespace rukhost
