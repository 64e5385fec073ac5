// Fuzz target for the gate lists rukhost polls ("ADDRESS [TYPE] [LABEL...]" a line, '#' to the
// end of a line a comment). Oracle: the list read as its format says, line by line and word by
// word here: every line with a word is one gate in order, with its address, line number and
// label (its remaining words, or the address); an unknown type refuses the list naming the first
// line that has one; a list without a gate is refused as such.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gate_list.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "gate list fuzz: %s (list of %zu bytes: \"%.80s\")\n", what.c_str(), text.size(),
               text.c_str());
  std::abort();
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool KnownType(std::string type) {
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* known : {"AUTO", "WORD", "W", "BIT", "B", "FLOAT", "F", "STRING", "S"})
    if (type == known) return true;
  return false;
}

struct Expected {
  std::string address, label;
  int line;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = "fuzz.gates";

  std::vector<Expected> expected;
  int badLine = 0;
  std::string badType;
  int number = 0;
  for (size_t start = 0; start < text.size() && badLine == 0;) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++number;
    const std::vector<std::string> words = Words(line.substr(0, line.find('#')));
    if (words.empty()) continue;
    if (words.size() > 1 && !KnownType(words[1])) {
      badLine = number;
      badType = words[1];
      break;
    }
    std::string label;
    for (size_t i = 2; i < words.size(); ++i) label += (label.empty() ? "" : " ") + words[i];
    expected.push_back({words[0], label.empty() ? words[0] : label, number});
  }

  std::vector<rukhost::PollGate> gates;
  std::string error;
  const bool read = rukhost::ParseGateList(text, name, &gates, &error);
  if (badLine != 0) {
    if (read) Broken("a list with the unknown type \"" + badType + "\" read", text);
    if (error.rfind(name + ":" + std::to_string(badLine) + ": unknown gate type \"" + badType + "\"", 0) != 0)
      Broken("refusal not naming line " + std::to_string(badLine) + ": " + error, text);
    return 0;
  }
  if (expected.empty()) {
    if (read || error != name + ": no gates in the file") Broken("a list without gates: " + error, text);
    return 0;
  }
  if (!read) Broken("a good list refused: " + error, text);
  if (gates.size() != expected.size())
    Broken(std::to_string(gates.size()) + " gates for " + std::to_string(expected.size()) + " lines", text);
  for (size_t i = 0; i < gates.size(); ++i) {
    if (gates[i].gate.address != expected[i].address || gates[i].label != expected[i].label ||
        gates[i].line != expected[i].line)
      Broken(
          "gate " + std::to_string(i) + " not its line's: " + gates[i].gate.address + " / " + gates[i].label,
          text);
  }
  return 0;
}
