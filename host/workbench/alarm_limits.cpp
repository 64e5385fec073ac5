// Alarm limits and their evaluation (see alarm_limits.h).
#include "alarm_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rukhost {
namespace {

// IsAlarmWord compares exactly six characters, the length of this prefix, so the two must change
// together.
constexpr const char* kAlarmPrefix = "alarm-";

// One alarm kind's turn: raise when asked and not raised, clear when no longer asked.
void Turn(AlarmKind kind, bool wanted, bool* raised, std::vector<AlarmChange>* changes) {
  // A change is reported only when the state flips, so an alarm that stays raised is told once.
  if (wanted == *raised) return;
  *raised = wanted;
  changes->push_back(AlarmChange{kind, wanted});
}

// Nine significant digits without trailing zeros: 2.6 gives "2.6" and 1e10 gives "1e+10", a form
// ReadAlarmWord can parse.
std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

const char* AlarmKindName(AlarmKind kind) {
  switch (kind) {
    case AlarmKind::kBad:
      return "bad";
    case AlarmKind::kHigh:
      return "high";
    case AlarmKind::kLow:
      return "low";
  }
  return "bad";
}

bool AlarmState::raised(AlarmKind kind) const {
  return kind == AlarmKind::kBad ? bad : kind == AlarmKind::kHigh ? high : low;
}

std::vector<AlarmChange> EvaluateAlarms(const AlarmLimits& limits, std::optional<double> value,
                                        AlarmState* state) {
  std::vector<AlarmChange> changes;
  // Bad quality has no deadband: one successful read clears it.
  Turn(AlarmKind::kBad, limits.onBad && !value.has_value(), &state->bad, &changes);
  // Starting from the present state is what leaves the limit alarms alone when there is no value.
  bool high = state->high, low = state->low;
  if (!limits.high) {
    high = false;
  } else if (value) {
    // With a high limit of 100 and a deadband of 5, 100 does not raise but 100.1 does; the alarm
    // then holds at 96 and clears at 95.
    high = state->high ? *value > *limits.high - limits.deadband : *value > *limits.high;
  }
  if (!limits.low) {
    low = false;
  } else if (value) {
    low = state->low ? *value < *limits.low + limits.deadband : *value < *limits.low;
  }
  // High is turned before low, so on a jump from low to high the raise is listed first, until the
  // partition below puts the clear ahead of it.
  Turn(AlarmKind::kHigh, high, &state->high, &changes);
  Turn(AlarmKind::kLow, low, &state->low, &changes);
  // What clears is told before what is raised: a jump from low to high reads in that order.
  std::stable_partition(changes.begin(), changes.end(), [](const AlarmChange& c) { return !c.raised; });
  return changes;
}

bool CheckAlarmLimits(const AlarmLimits& limits, std::string* error) {
  // Finiteness is tested first because comparisons with NaN are false, and a NaN deadband would
  // pass the checks below.
  if ((limits.low && !std::isfinite(*limits.low)) || (limits.high && !std::isfinite(*limits.high)) ||
      !std::isfinite(limits.deadband)) {
    *error = "alarm limits and the deadband are finite numbers";
    return false;
  }
  if (limits.deadband < 0) {
    *error = "the alarm deadband is zero or more";
    return false;
  }
  if (limits.low && limits.high && !(*limits.low < *limits.high)) {
    *error = "the low alarm limit must be below the high one";
    return false;
  }
  // With limits 10 and 100 a deadband of 90 is still accepted. At 91 the high alarm would hold
  // down to 9, so a value of 9.5 would have both alarms raised.
  if (limits.low && limits.high && limits.deadband > *limits.high - *limits.low) {
    *error = "the alarm deadband must fit between the low and high limits";
    return false;
  }
  return true;
}

bool IsAlarmWord(const std::string& word) { return word.compare(0, 6, kAlarmPrefix) == 0; }

// Judges one word by itself. Whether the limits fit together, and whether the deadband is
// negative, is left to CheckAlarmLimits.
bool ReadAlarmWord(const std::string& word, AlarmLimits* limits, std::string* error) {
  if (word == "alarm-bad") {
    limits->onBad = true;
    return true;
  }
  // Without an equals sign the name is the whole word and the text is empty, so a bare "alarm-low"
  // gets the "takes a number" error.
  size_t equals = word.find('=');
  std::string name = word.substr(0, equals);
  std::optional<double>* limit = name == "alarm-low" ? &limits->low : name == "alarm-high" ? &limits->high : nullptr;
  if (limit == nullptr && name != "alarm-deadband") {
    *error = "unknown alarm setting \"" + word + "\" (alarm-bad, alarm-low=N, alarm-high=N, alarm-deadband=N)";
    return false;
  }
  std::string text = equals == std::string::npos ? "" : word.substr(equals + 1);
  char* end = nullptr;
  double number = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // The empty test must stay first, since end is null when strtod was not called. "10x" fails on
  // the leftover x, and "inf" on the finite test.
  if (text.empty() || *end != '\0' || !std::isfinite(number)) {
    *error = name + " takes a number, as in " + name + "=10, not \"" + word + "\"";
    return false;
  }
  if (limit != nullptr)
    *limit = number;
  else
    limits->deadband = number;
  return true;
}

std::string AlarmWords(const AlarmLimits& limits) {
  std::string words;
  auto add = [&](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
  if (limits.onBad) add("alarm-bad");
  if (limits.low) add("alarm-low=" + Number(*limits.low));
  if (limits.high) add("alarm-high=" + Number(*limits.high));
  // A zero deadband is the default and is left out; low 10, high 100 and deadband 5 give
  // "alarm-low=10 alarm-high=100 alarm-deadband=5".
  if (limits.deadband != 0) add("alarm-deadband=" + Number(limits.deadband));
  return words;
}

}  // namespace rukhost
