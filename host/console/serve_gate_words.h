// A gate definition in the engineer's words: the file as written (N7, T4, ST9, PD10), the
// element, the sub-element and its mnemonic (T4:0.ACC, R6:0.POS, PD10:0.SP, T4:0.DN), the bit and
// the width, from the codes the driver's parser returns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "rukhost_session.h"

namespace rukhost {

// The mnemonic of sub-element sub (and bit, kNoBit for the whole word) in a file of the letter
// the driver reports (T, C, R, P); nullptr where the file has none (N7:0, PD10:0 word 3).
const char* SubElementName(char fileLetter, int sub, int bit);

// "node" the address form (octal on DH+, decimal on DH-485) and "node_number" the number.
void PutNode(nlohmann::json& out, int node, bool dh485);

// The definition as words; beside them the driver's own codes (file_letter, packed_address),
// which a client hands back when it asks again through the console (rukhost --server).
nlohmann::json DefinitionWords(const Gate& gate, bool dh485);

}  // namespace rukhost
