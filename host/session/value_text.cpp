// Values as text and JSON (see value_text.h).
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "outcome.h"

namespace rukhost {

std::string FloatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest text that reads back as the same float: what std::to_chars writes when given no
  // format or precision ("1e-07" for 1e-7, "100" for 100).
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string NumberText(const Gate& gate, double number) {
  if (gate.isFloat()) return FloatText(static_cast<float>(number));
  return std::to_string(static_cast<long long>(number));
}

std::string ValueText(const Gate& gate, const Value& value) {
  if (value.isText) return value.text;
  std::string out;
  for (size_t i = 0; i < value.numbers.size(); ++i) {
    if (i > 0) out += ' ';
    out += NumberText(gate, value.numbers[i]);
  }
  return out;
}

std::string FormatValue(const Gate& gate, const Value& value) {
  return value.isText ? "\"" + value.text + "\"" : ValueText(gate, value);
}

nlohmann::json NumberToJson(const Gate& gate, double number) {
  if (!gate.isFloat()) return std::isfinite(number) ? nlohmann::json(static_cast<int64_t>(number)) : nullptr;
  const float single = static_cast<float>(number);
  if (!std::isfinite(single)) return nullptr;
  // The double nearest the float's shortest text, which the JSON writer writes as that text.
  return std::strtod(FloatText(single).c_str(), nullptr);
}

nlohmann::json ValueToJson(const Gate& gate, const Value& value) {
  if (value.isText) return value.text;
  if (gate.count > 0) {
    nlohmann::json list = nlohmann::json::array();
    for (double number : value.numbers) list.push_back(NumberToJson(gate, number));
    return list;
  }
  return value.numbers.empty() ? nlohmann::json(nullptr) : NumberToJson(gate, value.numbers[0]);
}

nlohmann::json ValueFields(const Gate& gate, const Value* value) {
  if (value == nullptr) return {{"value", nullptr}, {"text", nullptr}};
  return {{"value", ValueToJson(gate, *value)}, {"text", ValueText(gate, *value)}};
}

nlohmann::json LastGoodToJson(const Gate& gate, const Value* lastGood, int64_t wallMs) {
  if (lastGood == nullptr) return nullptr;
  nlohmann::json out = ValueFields(gate, lastGood);
  out["time"] = wallMs != 0 ? nlohmann::json(IsoTime(wallMs)) : nlohmann::json(nullptr);
  return out;
}

}  // namespace rukhost
