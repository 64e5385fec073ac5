// What a number may be before it is written to a gate: the one check that rukhost write, the
// console's API and every other way of writing go through, so that each refuses the same text
// with the same words, naming the limit. Nothing here knows the driver: the caller says what the
// gate holds (a word, a bit, a 32-bit float).
#pragma once

#include <string>

namespace rukhost {

enum class NumberForm { kWord, kBit, kFloat };

// A word is -32768..32767 in decimal; 0x0000..0xFFFF (hex, no sign) is the same 16 bits as a
// pattern, so 0xFFFF is written as -1. Decimal digits are decimal, leading zeros or not.
constexpr long kWordMinimum = -32768;
constexpr long kWordMaximum = 32767;

// Reads one number from text (up to the first blank or the end) as the form takes it. On
// success *end points past it and *value holds what goes to the gate (a word as its signed
// value, a float as the double that rounds to the float written). Refused, with the reason: text
// that is not a number of the form, a word outside its range, a bit other than 0 or 1, a float
// that is not finite (nan, inf), that rounds to infinity as a 32-bit float, or that is not zero
// and would be written as zero.
bool ReadNumberToWrite(NumberForm form, const char* text, const char** end, double* value, std::string* error);

// Every number of a text (separated by blanks or commas) checked as above; false at the first
// refused one.
bool CheckNumbersToWrite(NumberForm form, const std::string& text, std::string* error);

}  // namespace rukhost
