// One PLC transaction: the frame is built once and offered again, same bytes and same TNS,
// while the PLC refuses it, up to the configured number of tries.
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "common/records.h"
#include "common/result.h"
#include "messaging/messaging.h"

namespace {

constexpr uint32_t kRetryPauseMs = 100;
constexpr uint8_t kStsExtended = 0xF0;

// From the reply's command byte: STS one byte on, EXT STS and data four bytes on.
constexpr int kStsAfterCommand = 1;
constexpr int kDataAfterCommand = 4;

// Copies what the request asked for out of the reply. A reply that says STS 0 but carries
// fewer bytes than asked for is not good data.
int32_t CopyReadData(InstanceContext& ctx, int dataOffset) {
  size_t count = 0;
  if (ctx.requestFunction == kRequestSingleRead) {
    count = 2;
  } else if (ctx.requestFunction == kRequestBlockRead) {
    count = 2u * ctx.requestWordCount;
  } else {
    return kOk;
  }
  if (count > sizeof ctx.data) return kFrameTooLong;
  if (ctx.replyLength < dataOffset || static_cast<size_t>(ctx.replyLength - dataOffset) < count)
    return kFrameTooLong;
  std::memcpy(ctx.data, ctx.reply + dataOffset, count);
  return kOk;
}

}  // namespace

int32_t Transact(const card::CardVariant& variant, InstanceContext& ctx, const TransferRecord& transfer) {
  if (ctx.cardDriverHandle == kNoCardHandle || ctx.cardMemory == nullptr) return kCardNotOpen;

  int32_t result = BuildCommandFrame(variant, ctx, transfer);
  if (result != kOk) return result;

  const int stsOffset = variant.replyCommandOffset + kStsAfterCommand;
  const int dataOffset = variant.replyCommandOffset + kDataAfterCommand;
  for (int attempt = 0; attempt < ctx.tries; ++attempt) {
    result = SendCommandFrame(variant, ctx);
    if (result != kOk) return result;
    result = WaitForReply(variant, ctx);
    if (result != kOk) return result;

    ctx.replySts = ctx.reply[stsOffset];
    if (ctx.replySts == 0) {
      ctx.replyExtSts = 0;
      return CopyReadData(ctx, dataOffset);
    }
    // The EXT STS byte is there only behind STS 0xF0, and only if the reply is long enough.
    ctx.replyExtSts =
        ctx.replySts == kStsExtended && ctx.replyLength > dataOffset ? ctx.reply[dataOffset] : 0;
    platform::SleepMs(kRetryPauseMs);
    err(kLogDetail, "rukKTX: Retry due to Sts: 0x%02X ExtSts: 0x%02X", ctx.replySts, ctx.replyExtSts);
  }
  return kOk;
}

int32_t TransactByType(InstanceContext& ctx, const TransferRecord& transfer) {
  const card::CardVariant* variant = card::VariantOf(ctx.cardType);
  if (variant == nullptr) return kCardTypeNotSupported;
  return Transact(*variant, ctx, transfer);
}
