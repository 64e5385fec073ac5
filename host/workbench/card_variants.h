// The three cards as the workbench names them, in one table: the configuration reading's card
// type, the card line's letter, the name shown everywhere (console, ktxsim, checker), ktxsim's
// --card spelling, the link, and where the card's memory window sits. The driver keeps its own
// table (driver/card/variants.h) of how each card is driven; this one is only what a person or
// another program is told, and where the card lock finds the window.
#pragma once

#include <cstdint>
#include <string>

namespace rukhost {

struct CardVariantText {
  int cardType;               // as the configuration reading has it: 0 KT, 1 KTX DH+, 2 KTX DH-485
  char letter;                // the card line's first field
  const char* name;           // "KTX (DH+)"
  const char* simulatorName;  // ktxsim --card
  bool dh485;
  uint32_t segmentOffset;  // paragraphs above the configured segment where the window starts
};

// The row of a card type, or nullptr for one the driver does not drive.
const CardVariantText* CardVariantOfType(int cardType);
// The name of a card type, "unknown" for none of the three.
const char* CardVariantName(int cardType);
// The row ktxsim's --card names, or nullptr.
const CardVariantText* CardVariantOfSimulatorName(const std::string& name);

}  // namespace rukhost
