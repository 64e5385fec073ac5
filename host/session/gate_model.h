// Gates and their values as every part of the workbench holds them: rukhost's commands, poll,
// the console and its MQTT publisher. A gate is an address with the host's gate type, and the
// definition the driver made of it; a value is what one read gave or one write sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace rukhost {

// The host's gate types. The driver knows float (3), bit (6) and string (7); any other code is a
// word gate, and this host sends 1 for it.
enum class GateKind { kAuto, kWord, kBit, kFloat, kString };
constexpr int32_t kHostWordGateType = 1;

const char* KindName(GateKind kind);
bool ParseKind(const std::string& text, GateKind* kind);
// The kind a plain address most likely means: a bit after '/', a float in an F file, a string in
// an ST, X or Y file, a word otherwise. Bits named by mnemonic (T4:0.DN) need an explicit type.
GateKind GuessKind(const std::string& address);
int32_t GateTypeCode(GateKind kind);

struct Gate {
  std::string address;
  GateKind kind = GateKind::kWord;
  int32_t id = 0;
  int32_t count = 0;  // 0: a single gate; otherwise a block of count values
  GateDefinition definition{};
  bool parsed = false;

  char fileLetter() const { return static_cast<char>(definition.fileLetter); }
  bool isString() const;     // G, X or Y
  int stringLength() const;  // characters of an X or Y gate
  bool isFloat() const { return definition.dataWidth == 32; }  // 32-bit floats, one or a block
};

// One value read from or written to a gate.
struct Value {
  bool isText = false;
  std::string text;
  std::vector<double> numbers;  // one for a single gate, count for a block; a float exactly
};

// "node 1, file N7, element 0, ...": the gate definition the way the operator reads it.
std::string DescribeDefinition(const Gate& gate);
// A value checked before the card is brought up, from the address and kind alone: text that is
// not ASCII or longer than the gate holds, a float that does not fit 32 bits. The error names
// the limit.
bool PrecheckValue(const std::string& address, GateKind kind, const std::string& text, std::string* error);
// Text from the command line or a gate list into the value the gate's kind expects.
bool ParseValue(const Gate& gate, const std::string& text, Value* value, std::string* error);

}  // namespace rukhost
