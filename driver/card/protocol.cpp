// Protocol firmware: clear the card, place the card-resident loader, hand it the protocol file
// chunk by chunk, then write the start record and start the card on its network.
#include <cstdio>

#include "card/card.h"
#include "card/memory.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/host.h"
#include "common/result.h"

namespace card {
namespace {

constexpr uint32_t kClearRunMs = 2000;
constexpr uint32_t kChunkAckLimitMs = 5000;
constexpr uint32_t kDhPlusStartLimitMs = 1000;
constexpr uint32_t kDh485StopLimitMs = 1000;
constexpr uint32_t kDh485HoldSettleMs = 10;
constexpr uint32_t kDh485StartLimitMs = 3000;
constexpr uint32_t kCommandLimitMs = 3000;
constexpr const char* kLoaderFile = "LOADPCL.BIN";

// The KT card has no clear program file; this routine, run from card memory, clears the
// card's own RAM.
constexpr uint8_t kKtClearRoutine[13] = {0x21, 0x0D, 0xF8, 0x11, 0x0E, 0xF8, 0x36,
                                         0x00, 0x01, 0xFF, 0xFF, 0xED, 0xB0};

// Start record bytes the firmware reads at 0x000..0x009.
constexpr uint8_t kJumpOpcode = 0xC3;
constexpr uint8_t kDhPlusLinkMode = 1;
constexpr uint8_t kDh485LinkMode = 5;
constexpr uint8_t kKtBaud = 0xFC;  // 57.6 kbaud, the KT card's only speed
// This configured code selects the default speed: 255 is replaced by 6 in the start record, and
// other codes are written unchanged.
constexpr uint8_t kDh485DefaultBaudCode = 255;
constexpr uint8_t kDh485DefaultBaud = 6;  // 19200
constexpr uint8_t kDhPlusStartByte008 = 0x80;
// The PC puts this in the status byte before the start, and the card replaces it. If it is still
// there after the wait, the card never answered.
constexpr uint8_t kStartPending = 0xFF;

constexpr uint8_t kGetLinkParameters = 3;
constexpr uint8_t kSetLinkParameters = 2;

// Fills bytes 0x000 to 0x004 of the start record; the callers add the bytes specific to their
// link. The state byte given here is provisional, as both callers set it to 0 just before the run
// byte.
void WriteStartHeader(const CardMemory& memory, uint8_t stateByte) {
  memory.Write8(kStartRecord + 0, kJumpOpcode);
  memory.Write8(kStartRecord + 1, 0);
  memory.Write8(kStartRecord + 2, 0);
  memory.Write8(kStartRecord + 3, 0);
  memory.Write8(kStateByte, stateByte);
}

}  // namespace

int32_t PrepareProtocolLoad(const CardVariant& variant, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  CardMemory memory(ctx.cardMemory);
  memory.Fill(kRamArea, 0x00, kRamAreaSize);
  // A variant without a clear program file gets the built-in routine; the others load theirs from
  // the firmware directory.
  if (variant.clearProgramFile == nullptr) {
    memory.CopyIn(kRamArea, kKtClearRoutine, sizeof kKtClearRoutine);
  } else {
    int32_t loaded = LoadCardFile(variant, variant.clearProgramFile, ctx);
    if (loaded != kOk) return loaded;
  }
  memory.Write8(kRunByte, 1);
  // Nothing is polled for the end of the clear program, so this fixed wait has to cover its whole
  // run. The hold must follow before the loader is copied, since both programs occupy the start of
  // card memory.
  platform::SleepMs(kClearRunMs);
  memory.Write8(kHoldByte, 1);
  // The card stays held with the loader in place until LoadProtocolFile offers the first chunk.
  return LoadCardFile(variant, kLoaderFile, ctx);
}

int32_t LoadProtocolFile(const CardVariant& variant, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  CardMemory memory(ctx.cardMemory);
  int32_t result = kOk;
  char path[kPathSize];
  std::FILE* file = FirmwarePath(ctx, variant.protocolFile, path) ? platform::OpenFile(path, "rb") : nullptr;
  if (file == nullptr) {
    err(kLogError, "%s", variant.messages.protocolOpenError);
    result = kFirmwareOpenFailed;
  } else {
    long size = platform::FileSize(file);
    if (size < 0) {
      err(kLogError, "%s", variant.messages.protocolReadError);
      result = kFirmwareLoadFailed;
    }
    long offset = 0;
    long chunk = static_cast<long>(kLoaderChunkSize);
    while (result == kOk && offset < size) {
      // Only the last chunk can be shorter: a file of 5000 bytes goes over as 1920, 1920 and 1160
      // bytes.
      if (offset + chunk > size) chunk = size - offset;
      auto count = static_cast<size_t>(chunk);
      if (platform::ReadBytes(file, ctx.fileStaging, count) < count) {
        err(kLogError, "%s", variant.messages.protocolReadError);
        result = kFirmwareLoadFailed;
        break;
      }
      // Data and length must both be in place before the card is signalled, because the loader may
      // read them at once. Every chunk lands in the same area, so the next one may be copied only
      // after this one has been acknowledged.
      memory.CopyIn(kLoaderChunkArea, ctx.fileStaging, count);
      memory.Write16(kLoaderChunkLength, static_cast<uint16_t>(count));
      // The first chunk lets the loader run; it then takes each later one when the PC clears
      // the acknowledgement it left.
      if (offset == 0)
        memory.Write8(kRunByte, 1);
      else
        memory.Write8(kLoaderAcknowledge, 0);
      // The limit applies to each chunk separately, so a long file may take far more than five
      // seconds in all.
      if (!BoundedPoll(kChunkAckLimitMs, kPollStepMs,
                       [&] { return memory.Read8(kLoaderAcknowledge) == 1; })) {
        err(kLogError, "%s", variant.messages.protocolLoaderFailed);
        result = kFirmwareLoadFailed;
        break;
      }
      offset += chunk;
    }
    platform::CloseFile(file);
  }
  // The hold is written on success and failure alike: the loader must not be running when the
  // start code clears and rewrites its memory.
  memory.Write8(kHoldByte, 1);
  return result;
}

int32_t LoadProtocol(const CardVariant& variant, InstanceContext& ctx) {
  // The chunks can be delivered only to a loader already in card memory, so a failed preparation
  // ends the load here.
  int32_t prepared = PrepareProtocolLoad(variant, ctx);
  if (prepared != kOk) return prepared;
  return LoadProtocolFile(variant, ctx);
}

int32_t StartCard(const CardVariant& variant, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  CardMemory memory(ctx.cardMemory);
  // Only the KTX DH+ start has a status byte to wait for and takes its speed from the
  // configuration; the KT start uses its fixed speed and returns at once.
  bool confirms = variant.startKind == StartKind::kKtxDhPlus;
  StopCard(variant, ctx);
  memory.Write8(kHoldByte, 1);
  // The processor must be held before this clear, which wipes the memory its program uses, and the
  // start record has to be written afterwards or it would be wiped too.
  memory.Fill(kRamArea, 0x00, kRamAreaSize);
  WriteStartHeader(memory, 0xFF);
  memory.Write8(0x005, ctx.ownNode);
  memory.Write8(0x006, kDhPlusLinkMode);
  memory.Write8(0x007, confirms ? ctx.baudCode : kKtBaud);
  memory.Write8(0x008, kDhPlusStartByte008);
  memory.Write8(kByte016, 0);
  if (confirms) memory.Write8(kStartStatus, kStartPending);
  // The state byte changes from 0xFF to 0 only when the rest of the record is complete, and the
  // run byte follows last, so the card cannot start on a half-written record.
  memory.Write8(kStateByte, 0);
  memory.Write8(kByte016, 0);
  memory.Write8(kRunByte, 1);
  if (!confirms) return kOk;  // the KT card gives no sign that it started

  // The poll's result is not needed, since the status read next decides. After a timeout it still
  // holds 0xFF, which is nonzero and so gives kStartFailed, just like an error code from the card.
  BoundedPoll(kDhPlusStartLimitMs, kPollStepMs, [&] { return memory.Read8(kStartStatus) != kStartPending; });
  uint8_t status = memory.Read8(kStartStatus);
  if (status != 0) {
    err(kLogError, "rukKTX: Start Failure Init Status: 0x%02X", status);
    return kStartFailed;
  }
  return kOk;
}

int32_t Ktx485StartCard(const CardVariant&, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  CardMemory memory(ctx.cardMemory);

  // A card still running its DH-485 firmware leaves the link cleanly when asked first.
  memory.Write8(kStateByte, 1);
  // The old acknowledgement is cleared before the request is raised; otherwise a 0xFF from an
  // earlier stop would pass for the answer to this one.
  memory.Write8(kStopAcknowledge, 0);
  memory.Write8(kStopRequest, 1);
  // With no answer within a second the PC writes the acknowledgement itself, so a card that was
  // not running only costs the wait.
  if (!BoundedPoll(kDh485StopLimitMs, kPollStepMs, [&] { return memory.Read8(kStopAcknowledge) == 0xFF; }))
    memory.Write8(kStopAcknowledge, 0xFF);
  memory.Write8(kHoldByte, 1);
  platform::SleepMs(kDh485HoldSettleMs);
  // The clear also covers the duplicate node flag at 0x013 and the command mailbox at 0x200, so
  // values found there later come from the newly started firmware.
  memory.Fill(kRamArea, 0x00, kRamAreaSize);

  WriteStartHeader(memory, 1);
  memory.Write8(0x005, ctx.ownNode);
  memory.Write8(0x006, kDh485LinkMode);
  memory.Write8(0x007, ctx.baudCode == kDh485DefaultBaudCode ? kDh485DefaultBaud : ctx.baudCode);
  memory.Write8(0x009, 0);
  memory.Write8(kStartStatus, kStartPending);
  memory.Write8(kDh485Start301, 1);
  memory.Write8(kDh485Start302, 1);
  memory.Write8(kStateByte, 0);
  memory.Write8(kRunByte, 1);

  // From here on nothing fails the open: the card is on the link, and what went wrong is told.
  BoundedPoll(kDh485StartLimitMs, kPollStepMs, [&] { return memory.Read8(kStartStatus) != kStartPending; });
  // After a timeout this reads 0xFF and is logged like any other nonzero status.
  uint8_t status = memory.Read8(kStartStatus);
  if (status != 0) err(kLogError, "rukKtx:  DH-485 Start Status: 0x%02X", status);
  if (memory.Read8(kDuplicateNodeFlag) != 0)
    err(kLogError, "rukKtx: DH-485 Start up Duplicate Node Detected");

  // The owner byte serves twice: 1 first grants the PC the mailbox, and after a command it says
  // that the card has finished.
  auto commandDone = [&] { return memory.Read8(kCommandOwner) == 1; };
  if (!BoundedPoll(kCommandLimitMs, kPollStepMs, commandDone)) {
    err(kLogError, "rukKTX: Ktx485StartCard Timeout waiting for Command Mailbox Access");
    return kOk;
  }
  // The code goes in before the owner byte is cleared, because that write hands the mailbox to the
  // card.
  memory.Write8(kCommandCode, kGetLinkParameters);
  memory.Write8(kCommandOwner, 0);
  if (!BoundedPoll(kCommandLimitMs, kPollStepMs, commandDone)) {
    err(kLogError, "rukKTX: KTXDH485 Start Card, Timeout Get Link Parameters Command");
    return kOk;
  }
  uint8_t getStatus = memory.Read8(kCommandStatus);
  if (getStatus != 0) {
    err(kLogError, "rukKTX: KTXDH485 Start Card Get Link Parameter Failed 0x%02X", getStatus);
    return kOk;
  }
  // The Get command has just completed, so the PC owns the mailbox again. It changes three
  // parameter bytes and the command code; the others stay as they were for the Set command.
  memory.Write8(kLinkMaxNode, ctx.maxNode);
  memory.Write8(kLinkParam207, 1);
  memory.Write8(kLinkParam208, 2);
  memory.Write8(kCommandCode, kSetLinkParameters);
  memory.Write8(kCommandOwner, 0);
  if (!BoundedPoll(kCommandLimitMs, kPollStepMs, commandDone)) {
    err(kLogError, "rukKTX: KTXDH485 Start Card, Timeout Set Link Parameters Command");
  } else {
    uint8_t setStatus = memory.Read8(kCommandStatus);
    if (setStatus != 0)
      err(kLogError, "rukKTX: KTXDH485 Start Card Set Link Parameter Failed 0x%02X 0x%02X", setStatus,
          memory.Read8(kCommandStatus2));
  }
  return kOk;
}

}  // namespace card
