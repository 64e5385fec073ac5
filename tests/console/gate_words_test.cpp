// Sub-element names as the console shows them beside a gate definition: each mnemonic of the
// driver's parser for timers, counters, controls and PID files, by word and bit, and none where
// a file has no such word.
#include <gtest/gtest.h>

#include <string>

#include "serve_gate_words.h"

namespace rukhost {
namespace {

struct NameCase {
  char letter;
  int sub;
  int bit;
  const char* name;  // nullptr: none
};

class SubElements : public ::testing::TestWithParam<NameCase> {};

TEST_P(SubElements, AreNamedAsTheParserTakesThem) {
  const NameCase& c = GetParam();
  const char* name = SubElementName(c.letter, c.sub, c.bit);
  if (c.name == nullptr) {
    EXPECT_EQ(name, nullptr) << c.letter << " " << c.sub << "/" << c.bit << ": " << name;
  } else {
    ASSERT_NE(name, nullptr) << c.letter << " " << c.sub << "/" << c.bit;
    EXPECT_EQ(std::string(name), c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    GateWords, SubElements,
    ::testing::Values(NameCase{'T', 2, kNoBit, "ACC"}, NameCase{'T', 1, kNoBit, "PRE"}, NameCase{'T', 0, 13, "DN"},
                      NameCase{'C', 0, 11, "UN"}, NameCase{'C', 2, kNoBit, "ACC"}, NameCase{'R', 2, kNoBit, "POS"},
                      NameCase{'R', 1, kNoBit, "LEN"}, NameCase{'R', 0, 8, "FD"}, NameCase{'P', 2, kNoBit, "SP"},
                      NameCase{'P', 4, kNoBit, "KP"}, NameCase{'P', 48, kNoBit, "TIE"}, NameCase{'P', 1, 0, "PVHA"},
                      NameCase{'P', 3, kNoBit, nullptr},   // the low word of SP: no name of its own
                      NameCase{'P', 50, kNoBit, nullptr},  // beyond TIE
                      NameCase{'T', 0, 12, nullptr},       // a timer has no bit 12 name
                      NameCase{'N', 0, kNoBit, nullptr}, NameCase{'N', 0, 13, nullptr}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      const NameCase& c = info.param;
      return std::string(1, c.letter) + "_word" + std::to_string(c.sub) +
             (c.bit == kNoBit ? std::string() : "_bit" + std::to_string(c.bit)) + "_" + (c.name ? c.name : "none");
    });

}  // namespace
}  // namespace rukhost
