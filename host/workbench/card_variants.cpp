/*
 * Looks up rows of one constant table, by card type or by simulator spelling. Both lookups scan
 * the table and return a pointer into it, so a result stays valid for the whole run and is not the
 * caller's to free; a key without a row gives nullptr. The name lookup builds on the card type
 * lookup and turns nullptr into "unknown".
 */
#include "card_variants.h"

namespace rukhost {
namespace {

// The KT's window sits 0x300 paragraphs above its segment; the KTX cards' at the segment.
constexpr CardVariantText kCardVariants[] = {
    {.cardType = 0, .letter = 'T', .name = "KT (DH+)", .simulatorName = "kt", .dh485 = false, .segmentOffset = 0x300},
    {.cardType = 1, .letter = 'X', .name = "KTX (DH+)", .simulatorName = "ktx", .dh485 = false, .segmentOffset = 0},
    {.cardType = 2, .letter = '4', .name = "KTX (DH-485)", .simulatorName = "ktx485", .dh485 = true, .segmentOffset = 0},
};

}  // namespace

const CardVariantText* CardVariantOfType(int cardType) {
  for (const CardVariantText& variant : kCardVariants)
    if (variant.cardType == cardType) return &variant;
  return nullptr;
}

const char* CardVariantName(int cardType) {
  const CardVariantText* variant = CardVariantOfType(cardType);
  return variant ? variant->name : "unknown";
}

const CardVariantText* CardVariantOfSimulatorName(const std::string& name) {
  for (const CardVariantText& variant : kCardVariants)
    if (name == variant.simulatorName) return &variant;
  return nullptr;
}

}  // namespace rukhost
