// The one check of numbers before they are written (host/workbench/write_values.h): what each gate form
// takes, what it refuses, and that every refusal names the limit. The API and the command line
// both come here, so their verdicts are these.
#include "write_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rukhost::NumberForm;

// One row is one call of ReadNumberToWrite that must succeed. The value is compared exactly, so
// each row gives the double the call hands back.
struct Accepted {
  NumberForm form;
  const char* text;
  double value;
};

// The hexadecimal rows show how a word's upper half turns negative: 0x8000 is 32768, less 65536
// gives -32768, and 0xffff is 65535, less 65536 gives -1. The same 32768 written in decimal is
// refused in the table further down.
const Accepted kAccepted[] = {
    {NumberForm::kWord, "0", 0},
    {NumberForm::kWord, "-32768", -32768},
    {NumberForm::kWord, "32767", 32767},
    {NumberForm::kWord, "+12", 12},
    {NumberForm::kWord, "010", 10},  // decimal, not octal
    {NumberForm::kWord, "0x7FFF", 32767},
    {NumberForm::kWord, "0x8000", -32768},  // the bit pattern: its signed value goes to the gate
    {NumberForm::kWord, "0xffff", -1},
    {NumberForm::kBit, "1", 1},
    {NumberForm::kBit, "0", 0},
    {NumberForm::kFloat, "1.5", 1.5},
    {NumberForm::kFloat, "-0", 0},
    {NumberForm::kFloat, "3.4028235e38", 3.4028235e38},  // rounds to the largest float
    {NumberForm::kFloat, "1.4e-45", 1.4e-45},            // the smallest, kept
};

TEST(WriteValues, NumbersInRangeAreTakenAsTheGateHoldsThem) {
  for (const Accepted& c : kAccepted) {
    // No row expects -99, so a call that returns true without storing a value fails the comparison
    // below.
    double value = -99;
    const char* end = nullptr;
    std::string error;
    EXPECT_TRUE(rukhost::ReadNumberToWrite(c.form, c.text, &end, &value, &error)) << c.text << ": " << error;
    // The float rows expect the double as written, not the float nearest to it: 3.4028235e38 comes
    // back unrounded. The row for -0 passes with either sign, since the two zeros compare equal.
    EXPECT_EQ(value, c.value) << c.text;
    // The end pointer must stand on the terminator, which proves that the whole text was read and
    // not just its leading digits.
    EXPECT_EQ(*end, '\0') << c.text;
  }
}

// One row is one call that must fail, with the words its message must contain.
struct Refused {
  NumberForm form;
  const char* text;
  const char* reason;  // part of the refusal: the limit it names
};

const Refused kRefused[] = {
    {NumberForm::kWord, "32768", "32768 is out of range: a word holds -32768 to 32767"},
    {NumberForm::kWord, "65535", "a word holds -32768 to 32767 (or 0x0000 to 0xFFFF as a bit pattern)"},
    {NumberForm::kWord, "-32769", "out of range"},
    {NumberForm::kWord, "18446744073709551615", "out of range"},  // 2^64-1: no wrap to -1
    {NumberForm::kWord, "9223372036854775808", "out of range"},
    {NumberForm::kWord, "99999999999999999999999999999999999999", "out of range"},
    {NumberForm::kWord, "0x10000", "out of range"},
    {NumberForm::kWord, "-0x1", "is not a 16-bit integer"},
    {NumberForm::kWord, "1.5", "\"1.5\" is not a 16-bit integer"},
    {NumberForm::kWord, "1e3", "is not a 16-bit integer"},
    {NumberForm::kWord, "", "is not a 16-bit integer"},
    {NumberForm::kWord, "0x", "is not a 16-bit integer"},
    {NumberForm::kBit, "2", "a bit is 0 or 1, not 2"},
    {NumberForm::kBit, "-1", "a bit is 0 or 1"},
    {NumberForm::kFloat, "nan", "nan does not fit a 32-bit float (largest magnitude 3.4028235e38, and no infinity or NaN)"},
    {NumberForm::kFloat, "inf", "does not fit a 32-bit float"},
    {NumberForm::kFloat, "-inf", "does not fit a 32-bit float"},
    {NumberForm::kFloat, "1e40", "1e40 does not fit a 32-bit float"},
    {NumberForm::kFloat, "3.5e38", "does not fit a 32-bit float"},
    {NumberForm::kFloat, "-3.5e38", "does not fit a 32-bit float"},
    {NumberForm::kFloat, "3.4028236e38", "does not fit a 32-bit float"},  // rounds to infinity
    {NumberForm::kFloat, "1e-50", "1e-50 is too small for a 32-bit float: it would be written as 0"},
    {NumberForm::kFloat, "-1e-46", "too small"},
    {NumberForm::kFloat, "1.5x", "\"1.5x\" is not a number"},
};

TEST(WriteValues, ValuesTheGateCannotHoldAreRefusedNamingTheLimit) {
  for (const Refused& c : kRefused) {
    double value = 0;
    const char* end = nullptr;
    std::string error;
    EXPECT_FALSE(rukhost::ReadNumberToWrite(c.form, c.text, &end, &value, &error)) << c.text;
    // A substring search, so a row may give the whole message or only the part that matters to it.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
}

TEST(WriteValues, ABlockIsRefusedAtItsFirstBadNumber) {
  std::string error;
  // Commas, blanks and both together separate the numbers of a block.
  EXPECT_TRUE(rukhost::CheckNumbersToWrite(NumberForm::kWord, "1,2, 3 -4", &error)) << error;
  // The good 1 comes before the bad number, so the message has to quote the one that failed and
  // not the start of the block.
  EXPECT_FALSE(rukhost::CheckNumbersToWrite(NumberForm::kWord, "1,18446744073709551615,3", &error));
  EXPECT_NE(error.find("18446744073709551615 is out of range"), std::string::npos) << error;
  EXPECT_FALSE(rukhost::CheckNumbersToWrite(NumberForm::kFloat, "1.5 inf", &error));
  // The string still held the previous refusal before this call. The words sought here do not
  // occur in that one, so a stale message cannot pass.
  EXPECT_NE(error.find("inf does not fit"), std::string::npos) << error;
}

}  // namespace
