// The one value encoder: a PLC float written as the shortest text that reads back as the same
// 32-bit float, in the operator's text and in JSON alike, with floats that are not exact in
// binary; NaN and the infinities as the API documents them (null, and the text beside it).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "value_text.h"

namespace {

using nlohmann::json;
using rukhost::Gate;
using rukhost::Value;

Gate FloatGate(int32_t count = 0) {
  Gate gate;
  gate.address = "01$F8:0";
  gate.kind = rukhost::GateKind::kFloat;
  gate.definition.dataWidth = 32;
  gate.count = count;
  return gate;
}

Gate WordGate() {
  Gate gate;
  gate.address = "01$N7:0";
  gate.definition.dataWidth = 16;
  return gate;
}

Value Numbers(std::initializer_list<double> numbers) {
  Value value;
  value.numbers = numbers;
  return value;
}

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// What a JSON reader gets: the number's own text in the document.
std::string JsonText(const json& number) { return number.dump(); }

struct FloatCase {
  const char* what;
  float value;
  const char* text;
};

const FloatCase kFloats[] = {
    {"a tenth", 0.1f, "0.1"},
    {"2.6", 2.6f, "2.6"},
    {"1e-7", 1e-7f, "1e-07"},
    {"the largest float", FLT_MAX, "3.4028235e+38"},
    {"the smallest normal float", FLT_MIN, "1.1754944e-38"},
    {"the smallest subnormal float", FloatOf(1), "1e-45"},
    {"a negative", -6.75f, "-6.75"},
    {"a whole number", 100.0f, "100"},
    {"zero", 0.0f, "0"},
    {"a value past 2^24", 123456790.0f, "123456792"},
};

TEST(ValueText, AFloatIsTheShortestTextThatReadsBackAsTheSameFloat) {
  for (const FloatCase& c : kFloats) {
    const std::string text = rukhost::FloatText(c.value);
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << c.what << ": " << text;
    EXPECT_EQ(rukhost::FormatValue(FloatGate(), Numbers({c.value})), c.text) << c.what;
  }
}

// A JSON reader must get the same number the text says: 2.6, never 2.5999999046325684.
TEST(ValueText, AFloatInJsonIsTheSameDecimalAsItsText) {
  for (const FloatCase& c : kFloats) {
    const std::string number = JsonText(rukhost::NumberToJson(FloatGate(), c.value));
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), std::strtod(c.text, nullptr))
        << c.what << ": JSON " << number << ", text " << c.text;
    EXPECT_EQ(std::strtof(number.c_str(), nullptr), c.value) << c.what << ": JSON " << number;
  }
}

// The same for floats across the whole range: every 4099th bit pattern, so that an encoder whose
// JSON number drifts from its text for some exponent or digit count is caught.
TEST(ValueText, JsonAndTextAgreeAcrossTheRangeOfFloats) {
  size_t checked = 0, differing = 0;
  std::string firstDifference;
  for (uint64_t bits = 0; bits < 0x7F800000u; bits += 4099) {
    const float f = FloatOf(static_cast<uint32_t>(bits));
    const std::string text = rukhost::FloatText(f);
    const std::string number = JsonText(rukhost::NumberToJson(FloatGate(), f));
    ++checked;
    if (std::strtof(text.c_str(), nullptr) != f || std::strtod(number.c_str(), nullptr) != std::strtod(text.c_str(), nullptr)) {
      if (differing++ == 0) firstDifference = text + " / " + number;
    }
  }
  EXPECT_GT(checked, 500000u);
  EXPECT_EQ(differing, 0u) << "first: text / JSON " << firstDifference;
}

TEST(ValueText, NanAndInfinitiesAreNullInJsonAndNamedInText) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), "nan"},
                        {std::numeric_limits<float>::infinity(), "inf"},
                        {-std::numeric_limits<float>::infinity(), "-inf"}};
  for (const Case& c : cases) {
    const Value value = Numbers({c.value});
    EXPECT_EQ(rukhost::FloatText(c.value), c.text);
    json fields = rukhost::ValueFields(FloatGate(), &value);
    EXPECT_TRUE(fields["value"].is_null()) << fields.dump();
    EXPECT_EQ(fields["text"], c.text);
  }
  // In a block, the one element that is not a number is null and the others stay numbers.
  const Value block = Numbers({2.6f, std::numeric_limits<float>::quiet_NaN(), 1e-7f});
  json fields = rukhost::ValueFields(FloatGate(3), &block);
  EXPECT_EQ(fields.dump(), R"({"text":"2.6 nan 1e-07","value":[2.6,null,1e-07]})");
}

TEST(ValueText, WordsBlocksAndTextsAreWrittenAsTheOperatorReadsThem) {
  EXPECT_EQ(rukhost::FormatValue(WordGate(), Numbers({-7})), "-7");
  EXPECT_EQ(rukhost::NumberToJson(WordGate(), -32768).dump(), "-32768");
  Gate block = WordGate();
  block.count = 3;
  EXPECT_EQ(rukhost::ValueText(block, Numbers({1, 2, 3})), "1 2 3");
  EXPECT_EQ(rukhost::ValueToJson(block, Numbers({1, 2, 3})).dump(), "[1,2,3]");
  Value text;
  text.isText = true;
  text.text = "BATCH 7";
  EXPECT_EQ(rukhost::FormatValue(WordGate(), text), "\"BATCH 7\"");
  EXPECT_EQ(rukhost::ValueText(WordGate(), text), "BATCH 7");
  EXPECT_EQ(rukhost::ValueFields(WordGate(), nullptr).dump(), R"({"text":null,"value":null})");
}

TEST(ValueText, TheLastGoodValueCarriesItsTextAndTime) {
  const Value value = Numbers({2.6f});
  json last = rukhost::LastGoodToJson(FloatGate(), &value, 1797000000123);
  EXPECT_EQ(last.dump(), R"({"text":"2.6","time":"2026-12-11T14:40:00.123Z","value":2.6})");
  EXPECT_TRUE(rukhost::LastGoodToJson(FloatGate(), nullptr, 0).is_null());
}

}  // namespace
