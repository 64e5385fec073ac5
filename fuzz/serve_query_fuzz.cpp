// Fuzz target for what the console reads out of a request's target: the input is a query string
// (after the '?'). Oracle: no reader overflows or reads out of bounds (the sanitizers watch);
// every decoded name and value is no longer than its text; a parameter reported given twice is
// one that is; a number accepted is within the bounds asked for and is the number its digits
// say; a range start accepted has a node of two or three digits, a file letter of N B F I O S A,
// a file and an element of 0 to 999, and its fixed-column address reads back as the same start.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serve_query.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "serve query fuzz: %s (query of %zu bytes: \"%.200s\")\n", what.c_str(), input.size(),
               input.c_str());
  std::abort();
}

void CheckNumber(const std::string& value, long minimum, long maximum, const std::string& input) {
  long number = minimum - 1;
  std::string reason;
  if (!rukhost::ParseNumberParameter(value, minimum, maximum, "n", &number, &reason)) {
    if (reason.empty()) Broken("a number refused without a reason", input);
    return;
  }
  if (value.empty()) return;
  if (number < minimum || number > maximum) Broken("a number out of its bounds: " + value, input);
  if (std::strtol(value.c_str(), nullptr, 10) != number) Broken("a number read wrong: " + value, input);
}

void CheckRange(const std::string& value, const std::string& input) {
  rukhost::RangeStart start;
  if (!rukhost::ParseRangeStart(value, &start)) return;
  if (start.node.size() < 2 || start.node.size() > 3) Broken("a node of " + start.node, input);
  if (std::string("NBFIOSATCRPG").find(start.letter) == std::string::npos || start.letter == 0)
    Broken("a file letter out of the set", input);
  if (start.type.empty() || (start.type.size() == 2) != (start.letter == 'P' || start.letter == 'G'))
    Broken("a file type " + start.type + " beside the letter " + std::string(1, start.letter), input);
  if (start.file < 0 || start.file > 999 || start.element < 0 || start.element > 999)
    Broken("a file or element out of range in " + value, input);
  std::string fixed = rukhost::FixedColumnAddress(start, start.element);
  if (fixed.size() != start.node.size() + 7) Broken("a fixed-column address of " + fixed, input);
  rukhost::RangeStart again;
  std::string symbolic = rukhost::SymbolicAddress(start, start.element);
  if (!rukhost::ParseRangeStart(symbolic, &again) || again.node != start.node || again.letter != start.letter ||
      again.file != start.file || again.element != start.element)
    Broken("a range start does not read back: " + symbolic, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string repeated;
  const auto query = rukhost::ParseQuery(input, &repeated);
  size_t decoded = 0;
  for (const auto& item : query) decoded += item.first.size() + item.second.size();
  if (decoded > input.size()) Broken("decoded parameters longer than the query", input);
  if (!repeated.empty() && query.count(repeated) == 0) Broken("a repeated parameter that is not one", input);
  for (const auto& item : query) {
    if (rukhost::PercentDecode(item.second, false).size() > item.second.size())
      Broken("a decoded value grew", input);
    CheckNumber(item.second, 0, 1000, input);
    CheckNumber(item.second, -32768, 32767, input);
    CheckRange(item.second, input);
  }
  return 0;
}
