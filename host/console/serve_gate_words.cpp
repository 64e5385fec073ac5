// Gate definitions in words (see serve_gate_words.h).
#include "serve_gate_words.h"

#include "counters.h"

namespace rukhost {
namespace {

// Sub-elements by file letter, word and bit: the names the driver's parser takes.
struct SubElementWord {
  char letter;
  int sub;
  int bit;  // kNoBit: the whole word
  const char* name;
};

constexpr SubElementWord kSubElements[] = {
    {'T', 0, kNoBit, "CTL"}, {'T', 1, kNoBit, "PRE"},  {'T', 2, kNoBit, "ACC"},  {'T', 0, 15, "EN"},
    {'T', 0, 14, "TT"},      {'T', 0, 13, "DN"},       {'C', 0, kNoBit, "CTL"},  {'C', 1, kNoBit, "PRE"},
    {'C', 2, kNoBit, "ACC"}, {'C', 0, 15, "CU"},       {'C', 0, 14, "CD"},       {'C', 0, 13, "DN"},
    {'C', 0, 12, "OV"},      {'C', 0, 11, "UN"},       {'R', 0, kNoBit, "CTL"},  {'R', 1, kNoBit, "LEN"},
    {'R', 2, kNoBit, "POS"}, {'R', 0, 15, "EN"},       {'R', 0, 14, "EU"},       {'R', 0, 13, "DN"},
    {'R', 0, 12, "EM"},      {'R', 0, 11, "ER"},       {'R', 0, 10, "UL"},       {'R', 0, 9, "IN"},
    {'R', 0, 8, "FD"},       {'P', 0, kNoBit, "CTL0"}, {'P', 1, kNoBit, "CTL1"}, {'P', 0, 15, "EN"},
    {'P', 0, 9, "CT"},       {'P', 0, 8, "CL"},        {'P', 0, 7, "PVT"},       {'P', 0, 6, "DO"},
    {'P', 0, 4, "SWM"},      {'P', 0, 2, "CA"},        {'P', 0, 1, "MO"},        {'P', 0, 0, "PE"},
    {'P', 1, 12, "INI"},     {'P', 1, 11, "SPOR"},     {'P', 1, 10, "OLL"},      {'P', 1, 9, "OLH"},
    {'P', 1, 8, "EWD"},      {'P', 1, 3, "DVNA"},      {'P', 1, 2, "DVPA"},      {'P', 1, 1, "PVLA"},
    {'P', 1, 0, "PVHA"},
};

// PID words from 2 on, two to a 32-bit float, in the order of their words.
constexpr const char* kPidFloatWords[] = {"SP",  "KP",   "KI",   "KD",   "BIAS", "MAXS", "MINS", "DB",
                                          "SO",  "MAXO", "MINO", "UPD",  "PV",   "ERR",  "OUT",  "PVH",
                                          "PVL", "DVP",  "DVN",  "PVDB", "DVDB", "MAXI", "MINI", "TIE"};
constexpr int kPidFirstFloatWord = 2;

std::string FileType(char letter) {
  if (letter == 'G') return "ST";
  if (letter == 'P') return "PD";
  return std::string(1, letter);
}

}  // namespace

const char* SubElementName(char fileLetter, int sub, int bit) {
  for (const SubElementWord& s : kSubElements)
    if (s.letter == fileLetter && s.sub == sub && s.bit == bit) return s.name;
  const int pidFloat = sub - kPidFirstFloatWord;
  constexpr int kPidFloats = static_cast<int>(sizeof kPidFloatWords / sizeof kPidFloatWords[0]);
  if (fileLetter == 'P' && bit == kNoBit && pidFloat >= 0 && pidFloat % 2 == 0 && pidFloat / 2 < kPidFloats)
    return kPidFloatWords[pidFloat / 2];
  return nullptr;
}

void PutNode(nlohmann::json& out, int node, bool dh485) {
  out["node"] = NodeText(node, dh485);
  out["node_number"] = node;
}

nlohmann::json DefinitionWords(const Gate& gate, bool dh485) {
  const GateDefinition& d = gate.definition;
  const auto packed = static_cast<uint32_t>(d.packedAddress);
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
  out["string_length"] = lengthNotSub ? nlohmann::json(sub) : nlohmann::json(nullptr);
  out["bit"] = d.bit == kNoBit ? nlohmann::json(nullptr) : nlohmann::json(d.bit);
  out["data_width"] = d.dataWidth;
  out["count"] = gate.count;
  out["file_letter"] = std::string(1, letter);
  out["packed_address"] = packed;
  return out;
}

}  // namespace rukhost
