// The card open sequence, and open and close by the configured card type.
#include <cstdio>
#include <cstring>

#include "card/card.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/result.h"

namespace card {
namespace {

constexpr uint32_t kStartSettleMs = 1500;

// The firmware directory: below the Windows directory when the variant's probe file is there,
// else relative to the current directory. A Windows directory that cannot be had, or that leaves
// no room for the probe path, counts as having no probe file.
void ChooseFirmwareDirectory(const CardVariant& variant, InstanceContext& ctx) {
  char* dir = ctx.firmwareDirectory;
  size_t length = platform::WindowsDirectory(dir, kFirmwareDirSize);
  bool found = false;
  if (length > 0 && length < kFirmwareDirSize) {
    char probe[kFirmwareDirSize];
    int probeLength = std::snprintf(probe, sizeof probe, "%s%s", dir, variant.probePath);
    if (probeLength >= 0 && static_cast<size_t>(probeLength) < sizeof probe) {
      if (std::FILE* file = platform::OpenFile(probe, "r")) {
        platform::CloseFile(file);
        found = true;
      }
    }
  }
  // The probe path runs deeper than the directory name, so when it fitted this fits too.
  if (found)
    std::snprintf(dir + length, kFirmwareDirSize - length, "\\%s", variant.firmwareDirName);
  else
    std::snprintf(dir, kFirmwareDirSize, ".\\%s", variant.firmwareDirName);
}

int32_t BringUp(const CardVariant& variant, InstanceContext& ctx) {
  int32_t result = OpenCardDriver(variant, ctx);
  if (result == kOk) result = MapCardMemory(variant, ctx);
  if (result == kOk) result = TestCardMemory(variant, ctx);
  if (result == kOk) result = RunSelfTests(variant, ctx);
  if (result == kOk) result = LoadProtocol(variant, ctx);
  if (result == kOk)
    result =
        variant.startKind == StartKind::kKtxDh485 ? Ktx485StartCard(variant, ctx) : StartCard(variant, ctx);
  return result;
}

}  // namespace

int32_t OpenCard(const CardVariant& variant, InstanceContext& ctx) {
  ChooseFirmwareDirectory(variant, ctx);
  if (ctx.cardDriverHandle != kNoCardHandle) CloseCard(variant, ctx);

  int32_t result = kOk;
  if (!variant.segmentValid(static_cast<uint8_t>(ctx.dualPortSegment >> 8)))
    result = kSegmentInvalid;
  else if (variant.ownNodeLimit >= 0 && ctx.ownNode > variant.ownNodeLimit)
    result = kNodeAddressInvalid;
  else
    result = BringUp(variant, ctx);

  if (result != kOk)
    CloseCard(variant, ctx);
  else
    platform::SleepMs(kStartSettleMs);
  return result;
}

}  // namespace card

int32_t OpenCardByType(InstanceContext& ctx) {
  if (ctx.cardType == kCardUnsupported) return kCardTypeNotSupported;
  const card::CardVariant* variant = card::VariantOf(ctx.cardType);
  if (variant == nullptr) return kCardTypeInvalid;
  return card::OpenCard(*variant, ctx);
}

void CloseCardByType(InstanceContext& ctx) {
  if (const card::CardVariant* variant = card::VariantOf(ctx.cardType)) card::CloseCard(*variant, ctx);
}
