// The dual-port memory test: hold the card's processor, then prove every byte of the card RAM
// area stores all zeros and all ones as the PC sees it.
#include "card/card.h"
#include "card/memory.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/host.h"
#include "common/result.h"

namespace card {
namespace {

constexpr uint32_t kHoldSettleMs = 100;

// Writes the whole area, then reads it back from the bottom; true when every byte held.
bool PatternHolds(const CardMemory& memory, uint8_t pattern) {
  memory.Fill(kRamArea, pattern, kRamAreaSize);
  for (size_t offset = kRamArea; offset < kRamArea + kRamAreaSize; ++offset)
    if (memory.Read8(offset) != pattern) return false;
  return true;
}

}  // namespace

int32_t TestCardMemory(const CardVariant& variant, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) {
    err(kLogError, "rukKTX: Invalid Memory Pointer (Card not Open)");
    return kCardNotOpen;
  }
  CardMemory memory(ctx.cardMemory);
  // Time for a running card to notice the stop request, and for the hold to take.
  WriteStopSequence(memory, variant.memoryTestFirstWaitMs, kHoldSettleMs);

  if (!PatternHolds(memory, 0x00)) {
    err(kLogError, "rukKTX: PC <=> Card Zeros Memory Test Failed");
    return kMemoryTestFailed;
  }
  if (!PatternHolds(memory, 0xFF)) {
    err(kLogError, "rukKTX: PC <=> Card Ones Memory Test Failed");
    return kMemoryTestFailed;
  }
  err(kLogError, "rukKTX: PC <=> Card Memory Test Passed");
  return kOk;
}

}  // namespace card
