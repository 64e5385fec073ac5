// The console's readers of request targets (see serve_query.h).
#include "serve_query.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rukhost {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from text[*at] on into a number of at most limit; false when there are none or the
// number passes the limit (read no further than that).
bool ReadBounded(const std::string& text, size_t* at, long limit, long* number) {
  long n = 0;
  size_t start = *at;
  while (*at < text.size() && IsDigit(text[*at])) {
    int digit = text[*at] - '0';
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
    ++*at;
  }
  if (*at == start) return false;
  *number = n;
  return true;
}

}  // namespace

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& query, std::string* repeated) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string name = PercentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
      if (!out.emplace(name, value).second && repeated != nullptr && repeated->empty()) *repeated = name;
    }
    start = end + 1;
  }
  return out;
}

bool ParseNumberParameter(const std::string& text, long minimum, long maximum, const char* what, long* number,
                          std::string* reason) {
  if (text.empty()) return true;
  size_t at = 0;
  bool negative = text[0] == '-' && minimum < 0;
  if (negative) at = 1;
  long n = 0;
  long limit = negative ? -minimum : maximum;
  if (!ReadBounded(text, &at, limit, &n) || at != text.size() || (negative ? -n : n) < minimum) {
    *reason = std::string(what) + " is a number from " + std::to_string(minimum) + " to " +
              std::to_string(maximum) + ", not \"" + text + "\"";
    return false;
  }
  *number = negative ? -n : n;
  return true;
}

bool ParseRangeStart(const std::string& text, RangeStart* start) {
  size_t dollar = text.find('$');
  if (dollar == std::string::npos || dollar == 0 || dollar > 3) return false;
  start->node = text.substr(0, dollar);
  if (!std::all_of(start->node.begin(), start->node.end(), IsDigit)) return false;
  if (start->node.size() == 1) start->node = "0" + start->node;
  size_t at = dollar + 1;
  std::string type;
  while (at < text.size() && type.size() < 2 && std::isalpha(static_cast<unsigned char>(text[at])))
    type += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
  // The file types a range may be of, with the letter the driver gives each (PD is P, ST is G)
  // and the file number an address without one gets (none: it must be given).
  struct RangeType {
    const char* name;
    char letter;
    int defaultFile;
  };
  static const RangeType kTypes[] = {{"N", 'N', -1}, {"B", 'B', -1}, {"F", 'F', -1}, {"I", 'I', 1},
                                     {"O", 'O', 0},  {"S", 'S', 2},  {"A", 'A', -1}, {"T", 'T', -1},
                                     {"C", 'C', -1}, {"R", 'R', -1}, {"PD", 'P', -1}, {"ST", 'G', -1}};
  const RangeType* found = nullptr;
  for (const RangeType& t : kTypes)
    if (type == t.name) found = &t;
  if (found == nullptr) return false;
  long file = -1;
  if (at < text.size() && IsDigit(text[at])) {
    if (!ReadBounded(text, &at, 999, &file)) return false;
  } else {
    file = found->defaultFile;  // I, O and S files have their number implied (I1, O0, S2)
    if (file < 0) return false;
  }
  if (at >= text.size() || text[at] != ':') return false;
  ++at;
  long element = 0;
  if (!ReadBounded(text, &at, 999, &element) || at != text.size()) return false;
  start->type = found->name;
  start->letter = found->letter;
  start->file = static_cast<int>(file);
  start->element = static_cast<int>(element);
  return true;
}

std::string SymbolicAddress(const RangeStart& start, int element) {
  return start.node + "$" + start.type + std::to_string(start.file) + ":" + std::to_string(element);
}

std::string FixedColumnAddress(const RangeStart& start, int element) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%c%03d%03d", start.node.c_str(), start.letter, start.file, element);
  return text;
}

}  // namespace rukhost
