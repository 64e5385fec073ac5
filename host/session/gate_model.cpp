// Gates and their values (see gate_model.h).
#include "gate_model.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "addressing/sub_elements.h"
#include "write_values.h"

namespace rukhost {
namespace {

// Turns the text of a gate's address, type and value into kinds and numbers for the driver, and a
// parsed definition back into words. Before the driver has seen a gate, GuessKind and
// PrecheckValue work from the address text alone. Once the definition is filled in, isString,
// ParseValue and DescribeDefinition go by its file letter, width and packed address instead. The
// two stages can disagree about a gate, so a value that passes the precheck may still be refused
// by ParseValue. No state is kept between calls.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Whether a sub-element name addresses one bit in a timer, counter, control or PID file, as the
// parser's own table says.
bool NamesABit(const std::string& name) {
  // All four tables are searched whatever file the address names. The comparison is
  // case-sensitive, and GuessKind passes a name it has already upper-cased.
  for (char letter : {'T', 'C', 'R', 'P'}) {
    const SubElementTable table = SubElementsOf(letter);
    for (int i = 0; i < table.count; ++i)
      if (name == table.names[i].name && table.names[i].bit != kSubElementWholeWord) return true;
  }
  return false;
}

// Whether a PID sub-element name starts a 32-bit float (a whole word from word 2 on).
bool NamesAPidFloat(const std::string& name) {
  const SubElementTable table = SubElementsOf('P');
  for (int i = 0; i < table.count; ++i)
    if (name == table.names[i].name && table.names[i].bit == kSubElementWholeWord &&
        table.names[i].word >= kPidFirstFloatWord)
      return true;
  return false;
}

// The file as the engineer writes it: ST9 and PD10, where the gate definition says G and P.
std::string FileName(const Gate& gate, uint32_t fileNumber) {
  const char letter = gate.fileLetter();
  const char* name = letter == 'G' ? "ST" : letter == 'P' ? "PD" : nullptr;
  return (name != nullptr ? std::string(name) : std::string(1, letter)) + std::to_string(fileNumber);
}

// The limit PrecheckValue uses for a string address with no ','; a number after a ',' replaces it.
constexpr size_t kStElementCharacters = 82;

}  // namespace

const char* KindName(GateKind kind) {
  switch (kind) {
    case GateKind::kAuto:
      return "auto";
    case GateKind::kWord:
      return "word";
    case GateKind::kBit:
      return "bit";
    case GateKind::kFloat:
      return "float";
    case GateKind::kString:
      return "string";
  }
  // Reached only by a value outside the enumerators; it reads as a word, as in GateTypeCode.
  return "word";
}

bool ParseKind(const std::string& text, GateKind* kind) {
  // Case does not matter. For an unknown name *kind keeps the value it had.
  const std::string t = Upper(text);
  if (t == "AUTO")
    *kind = GateKind::kAuto;
  else if (t == "WORD" || t == "W")
    *kind = GateKind::kWord;
  else if (t == "BIT" || t == "B")
    *kind = GateKind::kBit;
  else if (t == "FLOAT" || t == "F")
    *kind = GateKind::kFloat;
  else if (t == "STRING" || t == "S")
    *kind = GateKind::kString;
  else
    return false;
  return true;
}

GateKind GuessKind(const std::string& address) {
  const std::string a = Upper(address);
  size_t dollar = a.find('$');
  if (dollar == std::string::npos) {
    // Fixed-column form: the file letter is column 3.
    char letter = a.size() > 2 ? a[2] : ' ';
    if (letter == 'G' || letter == 'X' || letter == 'Y') return GateKind::kString;
    if (letter == 'F') return GateKind::kFloat;
    // No bit is guessed in the fixed-column form; an address shorter than three characters also
    // ends here as a word.
    return GateKind::kWord;
  }
  std::string rest = a.substr(dollar + 1);
  size_t n = 0;
  while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n]))) ++n;
  const std::string type = rest.substr(0, n);
  // The string test comes before the '/' and '.' tests, so neither mark can turn a string file
  // into a bit. "$ST9:0" gives type "ST" and returns here.
  if (type == "ST" || type == "X" || type == "Y") return GateKind::kString;
  // Tested before the file type, so "$F8:0/3" is a bit although "$F8:0" is a float.
  if (rest.find('/') != std::string::npos) return GateKind::kBit;
  size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    std::string name;
    for (char c : rest.substr(dot + 1))
      if (c != ' ') name += c;
    if (NamesABit(name)) return GateKind::kBit;
    if (type == "PD" && NamesAPidFloat(name)) return GateKind::kFloat;
  }
  if (type == "F") return GateKind::kFloat;
  return GateKind::kWord;
}

int32_t GateTypeCode(GateKind kind) {
  switch (kind) {
    case GateKind::kFloat:
      return kGateFloat;
    case GateKind::kBit:
      return kGateBit;
    case GateKind::kString:
      return kGateString;
    default:
      // kAuto lands here too, so a kind that was never resolved goes out as a word gate.
      return kHostWordGateType;
  }
}

bool Gate::isString() const {
  char letter = fileLetter();
  return letter == 'G' || letter == 'X' || letter == 'Y';
}

int Gate::stringLength() const {
  return static_cast<int>((static_cast<uint32_t>(definition.packedAddress) >> 24) & 0xFF);
}

std::string DescribeDefinition(const Gate& gate) {
  const GateDefinition& d = gate.definition;
  // The top 8 bits hold the sub-element or length, the next 12 the file number and the low 12 the
  // element. 0x02007005 reads as sub-element 2, file 7, element 5.
  uint32_t packed = static_cast<uint32_t>(d.packedAddress);
  const uint32_t sub = (packed >> 24) & 0xFF;
  const char letter = gate.fileLetter();
  std::string third;
  if (letter == 'X' || letter == 'Y') {
    third = "length " + std::to_string(sub);
  } else {
    third = "sub-element " + std::to_string(sub);
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "node %d (octal %02o), file %s, element %u, %s, bit %s, width %d [packed 0x%08X]", d.node,
                static_cast<unsigned>(d.node), FileName(gate, (packed >> 12) & 0xFFF).c_str(), packed & 0xFFF,
                third.c_str(), d.bit == kNoBit ? "none" : std::to_string(d.bit).c_str(), d.dataWidth, packed);
  return text;
}

bool ParseValue(const Gate& gate, const std::string& text, Value* value, std::string* error) {
  *value = Value{};
  if (gate.isString()) {
    // The text is taken as it stands; its length and characters are checked only in PrecheckValue.
    value->isText = true;
    value->text = text;
    return true;
  }
  size_t wanted = gate.count > 0 ? static_cast<size_t>(gate.count) : 1;
  // The definition's width comes first: a gate the driver made 32 bits wide takes floats even if
  // it was asked for as a word.
  const NumberForm form = gate.isFloat()                   ? NumberForm::kFloat
                          : gate.kind == GateKind::kBit ? NumberForm::kBit
                                                        : NumberForm::kWord;
  const char* p = text.c_str();
  // Any run of spaces and commas separates values, so "1, 2" and "1,,2" both give two. The loop
  // relies on ReadNumberToWrite moving p past what it read.
  while (true) {
    while (*p == ' ' || *p == ',') ++p;
    if (*p == '\0') break;
    double v = 0;
    if (!ReadNumberToWrite(form, p, &p, &v, error)) return false;
    value->numbers.push_back(v);
  }
  // The number of values must match exactly: a block of 3 given "1 2" fails with "expected 3
  // values, got 2". *value then still holds the numbers read, so it must not be used after false.
  if (value->numbers.size() != wanted) {
    *error = "expected " + std::to_string(wanted) + " value" + (wanted == 1 ? "" : "s") + ", got " +
             std::to_string(value->numbers.size());
    return false;
  }
  return true;
}

bool PrecheckValue(const std::string& address, GateKind kind, const std::string& text, std::string* error) {
  // Kept because kind is overwritten by the guess, and the word and bit checks below depend on
  // what the caller asked for.
  const GateKind given = kind;
  if (kind == GateKind::kAuto) kind = GuessKind(address);
  if (kind == GateKind::kString) {
    for (size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || c < 0x20) {
        *error = "the text has a character that is not ASCII at position " + std::to_string(i + 1) +
                 ": a PLC string holds ASCII characters only";
        return false;
      }
    }
    // The length of an X or Y gate is written after its ','; an ST element holds 82.
    size_t limit = kStElementCharacters;
    const std::string upper = Upper(address);
    // ",40" sets the limit to 40, so 40 characters pass and 41 are refused. Without digits after
    // the ',' the limit is 0 and only empty text passes.
    size_t comma = upper.find(',');
    if (comma != std::string::npos)
      limit = static_cast<size_t>(std::strtoul(upper.c_str() + comma + 1, nullptr, 10));
    if (text.size() > limit) {
      *error = "the text has " + std::to_string(text.size()) + " characters; this gate holds " +
               std::to_string(limit);
      return false;
    }
    return true;
  }
  // A word or bit is checked here only when the type was given: the driver may make a guessed word
  // gate 32 bits wide, and ParseValue checks again once the gate is known.
  if (given == GateKind::kWord) return CheckNumbersToWrite(NumberForm::kWord, text, error);
  if (given == GateKind::kBit) return CheckNumbersToWrite(NumberForm::kBit, text, error);
  if (kind == GateKind::kFloat) return CheckNumbersToWrite(NumberForm::kFloat, text, error);
  return true;
}

}  // namespace rukhost
