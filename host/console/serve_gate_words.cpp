// Gate definitions in words (see serve_gate_words.h).
#include "serve_gate_words.h"

#include "addressing/sub_elements.h"
#include "counters.h"

namespace rukhost {
namespace {

// Describes a parsed gate as JSON, unpacking the file number, element and sub-element from its
// packed address. Fields that do not apply to a gate are null rather than absent, so the keys stay
// the same for every gate.
std::string FileType(char letter) {
  if (letter == 'G') return "ST";
  if (letter == 'P') return "PD";
  return std::string(1, letter);
}

}  // namespace

// The parser's own table: the word and bit it gives a name are the ones named here.
const char* SubElementName(char fileLetter, int sub, int bit) {
  const SubElementTable table = SubElementsOf(fileLetter);
  // The table marks a whole word with its own constant, so a gate without a bit is translated
  // before the comparison.
  const int tableBit = bit == kNoBit ? kSubElementWholeWord : bit;
  for (int i = 0; i < table.count; ++i)
    if (table.names[i].word == sub && table.names[i].bit == tableBit) return table.names[i].name;
  return nullptr;
}

void PutNode(nlohmann::json& out, int node, bool dh485) {
  out["node"] = NodeText(node, dh485);
  out["node_number"] = node;
}

nlohmann::json DefinitionWords(const Gate& gate, bool dh485) {
  const GateDefinition& d = gate.definition;
  // Unsigned, so that a top byte of 128 or more shifts down without sign bits.
  const auto packed = static_cast<uint32_t>(d.packedAddress);
  // The low 12 bits are the element, the next 12 the file and the top 8 the sub-element:
  // 0x02007005 is file 7, element 5, sub-element 2.
  const int fileNumber = static_cast<int>((packed >> 12) & 0xFFF);
  const int sub = static_cast<int>((packed >> 24) & 0xFF);
  const char letter = gate.fileLetter();
  const bool lengthNotSub = letter == 'X' || letter == 'Y';  // their sub-element field is the length
  nlohmann::json out = nlohmann::json::object();
  PutNode(out, d.node, dh485);
  out["file"] = FileType(letter) + std::to_string(fileNumber);
  out["file_type"] = FileType(letter);
  out["file_number"] = fileNumber;
  out["element"] = packed & 0xFFF;
  out["sub_element"] = lengthNotSub ? nlohmann::json(nullptr) : nlohmann::json(sub);
  const char* name = lengthNotSub ? nullptr : SubElementName(letter, sub, d.bit);
  out["sub_element_name"] = name != nullptr ? nlohmann::json(name) : nlohmann::json(nullptr);
  // For X and Y the same top byte comes out here instead of as a sub-element: 0x14 gives a length
  // of 20.
  out["string_length"] = lengthNotSub ? nlohmann::json(sub) : nlohmann::json(nullptr);
  out["bit"] = d.bit == kNoBit ? nlohmann::json(nullptr) : nlohmann::json(d.bit);
  out["data_width"] = d.dataWidth;
  out["count"] = gate.count;
  out["file_letter"] = std::string(1, letter);
  out["packed_address"] = packed;
  return out;
}

}  // namespace rukhost
