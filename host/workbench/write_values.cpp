// The check of numbers to be written (see write_values.h).
#include "write_values.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace rukhost {
namespace {

bool EndsToken(char c) { return c == '\0' || c == ' ' || c == ','; }

std::string Token(const char* text) {
  const char* p = text;
  while (!EndsToken(*p)) ++p;
  return std::string(text, static_cast<size_t>(p - text));
}

// "TEXT" is not a WHAT, built by appending (GCC 12 warns falsely on a literal + a temporary).
std::string NotA(const char* text, const char* what) {
  std::string out = "\"";
  out += Token(text);
  out += "\" is not a ";
  out += what;
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* const kWordRange = "a word holds -32768 to 32767 (or 0x0000 to 0xFFFF as a bit pattern)";

// Digits are read into a value that stops growing once it is past any limit, so that no text,
// however long, overflows the reader.
constexpr long kPastEveryLimit = 1L << 20;

bool ReadWord(const char* text, const char** end, long* value, std::string* error) {
  const char* p = text;
  long n = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    const char* digits = p;
    while (HexValue(*p) >= 0) {
      if (n < kPastEveryLimit) n = n * 16 + HexValue(*p);
      ++p;
    }
    if (p == digits || !EndsToken(*p)) {
      *error = NotA(text, "16-bit integer");
      return false;
    }
    if (n > 0xFFFF) {
      *error = Token(text) + " is out of range: " + kWordRange;
      return false;
    }
    *end = p;
    *value = n > kWordMaximum ? n - 0x10000 : n;
    return true;
  }
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    if (n < kPastEveryLimit) n = n * 10 + (*p - '0');
    ++p;
  }
  if (p == digits || !EndsToken(*p)) {
    *error = NotA(text, "16-bit integer");
    return false;
  }
  if (negative) n = -n;
  if (n < kWordMinimum || n > kWordMaximum) {
    *error = Token(text) + " is out of range: " + kWordRange;
    return false;
  }
  *end = p;
  *value = n;
  return true;
}

// The smallest magnitude that rounds to infinity as a 32-bit float: FLT_MAX and half a unit in
// its last place (a tie rounds to the even neighbour, which is infinity).
const double kFloatOverflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);

bool ReadFloat(const char* text, const char** end, double* value, std::string* error) {
  char* stop = nullptr;
  double v = std::strtod(text, &stop);
  if (stop == text || !EndsToken(*stop)) {
    *error = NotA(text, "number");
    return false;
  }
  const std::string shown = Token(text);
  if (!std::isfinite(v) || std::fabs(v) >= kFloatOverflow) {
    *error = shown +
             " does not fit a 32-bit float (largest magnitude 3.4028235e38, and no infinity or NaN)";
    return false;
  }
  if (v != 0 && static_cast<float>(v) == 0.0f) {
    *error = shown + " is too small for a 32-bit float: it would be written as 0 (smallest magnitude 1.4e-45)";
    return false;
  }
  *end = stop;
  *value = v;
  return true;
}

}  // namespace

bool ReadNumberToWrite(NumberForm form, const char* text, const char** end, double* value, std::string* error) {
  if (form == NumberForm::kFloat) return ReadFloat(text, end, value, error);
  long n = 0;
  if (!ReadWord(text, end, &n, error)) return false;
  if (form == NumberForm::kBit && n != 0 && n != 1) {
    *error = std::string("a bit is 0 or 1, not ") += Token(text);
    return false;
  }
  *value = static_cast<double>(n);
  return true;
}

bool CheckNumbersToWrite(NumberForm form, const std::string& text, std::string* error) {
  const char* p = text.c_str();
  while (true) {
    while (*p == ' ' || *p == ',') ++p;
    if (*p == '\0') return true;
    double ignored = 0;
    if (!ReadNumberToWrite(form, p, &p, &ignored, error)) return false;
  }
}

}  // namespace rukhost
