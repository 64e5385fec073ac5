// The card memory and I/O port driver: device open and close, the map and unmap requests, and
// the stop sequence that holds the card's processor.
#include "card/card.h"
#include "card/memory.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/host.h"
#include "common/result.h"

namespace card {

// The segment counts 16-byte units, so the sum with the variant's offset is multiplied by 16 to
// get a byte address: segment 0xD000 with offset 0 gives 0xD0000.
uint32_t CardPhysicalAddress(const CardVariant& variant, uint16_t segment) {
  return (static_cast<uint32_t>(segment) + variant.segmentOffset) * 16u;
}

int32_t OpenCardDriver(const CardVariant& variant, InstanceContext& ctx) {
  // A handle still held from an earlier open goes through the full close first; overwriting it
  // would lose the device and leave its mapping behind. The message is only a notice, and the open
  // goes on.
  if (ctx.cardDriverHandle != kNoCardHandle) {
    CloseCard(variant, ctx);
    err(kLogError, "rukKTX:  Open of Card Memory and I/O Port when not initialized !");
  }
  ctx.cardDriverHandle = platform::OpenCardDevice();
  // A failed open is stored as kNoCardHandle, the value CloseCardDriver tests, so a later close
  // finds nothing to do.
  if (ctx.cardDriverHandle == platform::kInvalidDevice) {
    ctx.cardDriverHandle = kNoCardHandle;
    err(kLogError, "rukKTX:  Open of Card Memory and I/O Port driver failed !");
    return kDeviceOpenFailed;
  }
  return kOk;
}

int32_t MapCardMemory(const CardVariant& variant, InstanceContext& ctx) {
  // A mapping already in place is kept, because mapping again would overwrite the only pointer to
  // it.
  if (ctx.cardMemory != nullptr) return kOk;
  platform::MapRequest request{};
  request.busInterfaceType = 1;  // ISA
  request.busNumber = 0;
  request.physicalAddressLow = CardPhysicalAddress(variant, ctx.dualPortSegment);
  request.physicalAddressHigh = 0;
  request.addressSpace = 0;  // memory space
  request.length = static_cast<uint32_t>(kWindowSize);
  if (!platform::MapCardWindow(ctx.cardDriverHandle, request, &ctx.cardMemory)) {
    err(kLogError, "rukKTX:  IOCtl Failure with Card Memory I/O Port Driver");
    return kMapFailed;
  }
  return kOk;
}

int32_t UnmapCardMemory(const CardVariant&, InstanceContext& ctx) {
  // Unmapping needs the driver handle, so it has to come before CloseCardDriver. Clearing the
  // pointer makes a second call do nothing and makes StopCard report kMapFailed.
  if (ctx.cardMemory != nullptr) {
    platform::UnmapCardWindow(ctx.cardDriverHandle, ctx.cardMemory);
    ctx.cardMemory = nullptr;
  }
  return kOk;
}

int32_t CloseCardDriver(const CardVariant&, InstanceContext& ctx) {
  if (ctx.cardDriverHandle != kNoCardHandle) {
    platform::CloseCardDevice(ctx.cardDriverHandle);
    ctx.cardDriverHandle = kNoCardHandle;
  }
  return kOk;
}

void WriteStopSequence(const CardMemory& memory, uint32_t waitBeforeAcknowledgeMs, uint32_t waitAfterHoldMs) {
  memory.Write8(kStateByte, 0xFF);
  memory.Write8(kStopRequest, 0);
  if (waitBeforeAcknowledgeMs > 0) platform::SleepMs(waitBeforeAcknowledgeMs);
  if (memory.Read8(kStopAcknowledge) != 0xFF) memory.Write8(kStopAcknowledge, 0xFF);
  // The hold comes last because the card can answer the stop request only while its processor
  // runs.
  memory.Write8(kHoldByte, 1);
  if (waitAfterHoldMs > 0) platform::SleepMs(waitAfterHoldMs);
}

int32_t StopCard(const CardVariant&, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  WriteStopSequence(CardMemory(ctx.cardMemory), 0, 0);
  return kOk;
}

int32_t CloseCard(const CardVariant& variant, InstanceContext& ctx) {
  StopCard(variant, ctx);  // nothing mapped: nothing to stop
  // The order is fixed: stopping writes through the mapping, and unmapping goes through the
  // handle. Each step checks its own state, so an open that failed halfway can be closed here too.
  UnmapCardMemory(variant, ctx);
  CloseCardDriver(variant, ctx);
  return kOk;
}

}  // namespace card
