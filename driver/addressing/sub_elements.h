// The structured files' sub-elements by name: the word of the element each one names and its
// bit, or kSubElementWholeWord. The parser looks names up here (scanner.cpp); the workbench names
// the definitions the parser returns from the same table, so that a sub-element is added in one
// place. In a PID element each name from word 2 on starts a 32-bit float.
#pragma once

struct SubElementName {
  const char* name;
  int word;
  int bit;  // kSubElementWholeWord: the whole word
};

inline constexpr int kSubElementWholeWord = -1;

inline constexpr SubElementName kTimerSubElements[] = {
    {"EN", 0, 15}, {"TT", 0, 14}, {"DN", 0, 13}, {"CTL", 0, -1}, {"PRE", 1, -1}, {"ACC", 2, -1},
};

inline constexpr SubElementName kCounterSubElements[] = {
    {"CU", 0, 15}, {"CD", 0, 14}, {"DN", 0, 13},   {"OV", 0, 12},
    {"UN", 0, 11}, {"CTL", 0, -1}, {"PRE", 1, -1}, {"ACC", 2, -1},
};

inline constexpr SubElementName kControlSubElements[] = {
    {"EN", 0, 15}, {"EU", 0, 14}, {"DN", 0, 13}, {"EM", 0, 12},  {"ER", 0, 11},  {"UL", 0, 10},
    {"IN", 0, 9},  {"FD", 0, 8},  {"CTL", 0, -1}, {"LEN", 1, -1}, {"POS", 2, -1},
};

inline constexpr SubElementName kPidSubElements[] = {
    {"EN", 0, 15},    {"CT", 0, 9},     {"CL", 0, 8},     {"PVT", 0, 7},    {"DO", 0, 6},     {"SWM", 0, 4},
    {"CA", 0, 2},     {"MO", 0, 1},     {"PE", 0, 0},     {"INI", 1, 12},   {"SPOR", 1, 11},  {"OLL", 1, 10},
    {"OLH", 1, 9},    {"EWD", 1, 8},    {"DVNA", 1, 3},   {"DVPA", 1, 2},   {"PVLA", 1, 1},   {"PVHA", 1, 0},
    {"CTL0", 0, -1},  {"CTL1", 1, -1},  {"SP", 2, -1},    {"KP", 4, -1},    {"KI", 6, -1},    {"KD", 8, -1},
    {"BIAS", 10, -1}, {"MAXS", 12, -1}, {"MINS", 14, -1}, {"DB", 16, -1},   {"SO", 18, -1},   {"MAXO", 20, -1},
    {"MINO", 22, -1}, {"UPD", 24, -1},  {"PV", 26, -1},   {"ERR", 28, -1},  {"OUT", 30, -1},  {"PVH", 32, -1},
    {"PVL", 34, -1},  {"DVP", 36, -1},  {"DVN", 38, -1},  {"PVDB", 40, -1}, {"DVDB", 42, -1}, {"MAXI", 44, -1},
    {"MINI", 46, -1}, {"TIE", 48, -1},
};
inline constexpr int kPidFirstFloatWord = 2;

struct SubElementTable {
  const SubElementName* names;
  int count;
};

// The table of a file as the parser reports its letter: T, C, R, P (PD); none for the others.
constexpr SubElementTable SubElementsOf(char fileLetter) {
  auto of = [](const auto& table) { return SubElementTable{table, static_cast<int>(sizeof table / sizeof table[0])}; };
  switch (fileLetter) {
    case 'T':
      return of(kTimerSubElements);
    case 'C':
      return of(kCounterSubElements);
    case 'R':
      return of(kControlSubElements);
    case 'P':
      return of(kPidSubElements);
    default:
      return {nullptr, 0};
  }
}
