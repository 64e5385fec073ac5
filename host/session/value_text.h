// The one encoder of gate values: how a word, a bit, a float, a block and a text are written,
// for the operator (rukhost's lines and tables, CSV, the console's page) and in JSON (the API, its
// events, --format json). Every output goes through here, so that a PLC float reads the same
// everywhere: 2.6 is "2.6" on the command line, in a CSV cell and in the API, never
// 2.5999999046325684 in one of them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "gate_model.h"

namespace rukhost {

// A 32-bit float as the shortest text that reads back as the same float ("2.6", "1e-07",
// "3.4028235e+38", "-0"), and "nan", "inf", "-inf" for what is not a finite number.
std::string FloatText(float value);
// One number of a gate: a float gate's as FloatText, any other's as its integer.
std::string NumberText(const Gate& gate, double number);
// A value as the operator reads it: the numbers of a block separated by blanks, a text as it is.
std::string ValueText(const Gate& gate, const Value& value);
// As ValueText, with a text in double quotes: the command line's "ADDRESS = VALUE" lines.
std::string FormatValue(const Gate& gate, const Value& value);

// JSON: a float as the number its FloatText writes (so a JSON reader gets 2.6), a word or bit as
// an integer. NaN and the infinities are no JSON numbers: they are null, and the value's text
// beside it says which.
nlohmann::json NumberToJson(const Gate& gate, double number);
// A single gate's value as one number or text, a block's as a list.
nlohmann::json ValueToJson(const Gate& gate, const Value& value);

// The fields every JSON answer that carries a value has: {"value": ..., "text": ...}, the text
// as ValueText writes it ("nan" where the value is null because JSON has no NaN); both null
// without a value (a read that failed).
nlohmann::json ValueFields(const Gate& gate, const Value* value);
// A gate's last good value where a failure or a kept value is shown: {"value", "text", "time"}
// (ISO 8601, UTC), or null before the first good read.
nlohmann::json LastGoodToJson(const Gate& gate, const Value* lastGood, int64_t wallMs);

}  // namespace rukhost
