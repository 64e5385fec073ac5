// Writes: single gates (function code 7), blocks (10), G strings and strings kept in integer
// files. The outgoing data are laid out in the data buffer in the PLC's order; a write is sent
// once and repeated only after a time-out, never after the PLC has answered.
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "common/records.h"
#include "common/result.h"
#include "messaging/messaging.h"
#include "service/service.h"
#include "status/status.h"

namespace service {
namespace {

constexpr char kWriteBitFailed[] = "Write Bit Failed";
constexpr char kStringWriteFailed[] = "String Write Failed";
constexpr char kFileStringWriteFailed[] = "NFile String Write Failed";
constexpr char kBitWriteInvalidCard[] = "rukKtx:  Invalid Interface Card Type";
constexpr char kWriteInvalidCard[] = "rukKtx: Invalid Interface Card Type";
constexpr uint32_t kRetryPauseMs = 10;

using RetryMessage = const char* card::CardMessages::*;

// A time-out may have lost the command or only its reply; either way the PLC holds nothing
// half-written, so one more attempt is safe. A PLC that answered is not asked again.
int32_t TransactOnceWithRetry(InstanceContext& ctx, const TransferRecord& transfer, RetryMessage retryMessage,
                              const char* invalidCardLine) {
  if (ctx.cardType < kCardKt || ctx.cardType > kCardUnsupported) {
    err(kLogError, "%s", invalidCardLine);
    return kCardTypeInvalid;
  }
  int32_t result = TransactByType(ctx, transfer);
  if (result == kReplyTimeout) {
    platform::SleepMs(kRetryPauseMs);
    if (const card::CardVariant* variant = card::VariantOf(ctx.cardType); variant != nullptr)
      err(kLogDetail, variant->messages.*retryMessage, static_cast<int>(transfer.gate.node));
    result = TransactByType(ctx, transfer);
  }
  return result;
}

int32_t RunWrite(InstanceContext& ctx, const TransferRecord& transfer, RetryMessage retryMessage,
                 const char* invalidCardLine, const char* operation) {
  int32_t result = TransactOnceWithRetry(ctx, transfer, retryMessage, invalidCardLine);
  return ReportStatus(result, ctx, operation, transfer);
}

// A gate definition the parser cannot have made names no PLC file; nothing is sent for it.
int32_t RefuseUnknownFile(InstanceContext& ctx, const TransferRecord& transfer, const char* operation) {
  return ReportStatus(kSlcFileTypeInvalid, ctx, operation, transfer);
}

}  // namespace

void MoveValueAreaToBlock(InstanceContext& ctx, const TransferRecord& transfer) {
  const auto* value = static_cast<const uint8_t*>(transfer.value);
  const GateDefinition& gate = transfer.gate;
  bool plc5 = PlcTypeOfNode(ctx, gate.node) == kPlc5;
  if (plc5 && (gate.fileLetter == 'F' || gate.fileLetter == 'P') && gate.dataWidth == 32) {
    // A PLC-5 takes the high half of a 32-bit value first.
    int64_t values = static_cast<int64_t>(transfer.count) * gate.dataWidth / 32;
    for (int64_t k = 0; k < values; ++k) {
      std::memcpy(ctx.data + 4 * k, value + 4 * k + 2, 2);
      std::memcpy(ctx.data + 4 * k + 2, value + 4 * k, 2);
    }
    return;
  }
  int64_t bytes = static_cast<int64_t>(transfer.count) * gate.dataWidth / 8;
  if (bytes > 0) std::memcpy(ctx.data, value, static_cast<size_t>(bytes));
}

void MoveTextToStringElement(InstanceContext& ctx, const char* text) {
  constexpr int kElementBytes = 2 * kStringElementWords;
  std::memset(ctx.data, 0, kElementBytes);
  // The element holds 82 characters: a longer text is sent cut to what it holds.
  int length = 0;
  while (length < kStringElementChars && text[length] != '\0') ++length;
  SetDataWord(ctx, 0, static_cast<uint16_t>(length));
  // Characters go high byte first within each word; an odd length pairs its last character
  // with a NUL.
  for (int i = 0; i < length; i += 2) {
    ctx.data[2 + i] = static_cast<uint8_t>(i + 1 < length ? text[i + 1] : '\0');
    ctx.data[3 + i] = static_cast<uint8_t>(text[i]);
  }
}

void MoveTextToFileString(InstanceContext& ctx, const char* text, int32_t length, bool swapped) {
  std::memset(ctx.data, 0, static_cast<size_t>(length));
  for (int32_t i = 0; i < length && text[i] != '\0'; ++i) ctx.data[i] = static_cast<uint8_t>(text[i]);
  if (!swapped) return;
  for (int32_t i = 0; i + 1 < length; i += 2) {
    uint8_t low = ctx.data[i];
    ctx.data[i] = ctx.data[i + 1];
    ctx.data[i + 1] = low;
  }
}

int32_t WriteStringGate(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  const auto& transfer = *static_cast<const TransferRecord*>(request->parameters);
  MoveTextToStringElement(ctx, static_cast<const char*>(transfer.value));
  ctx.requestNode = static_cast<uint8_t>(transfer.gate.node & 0xFF);
  ctx.requestFunction = kRequestWordWrite;
  MapBlockRequest(transfer, ctx);
  return RunWrite(ctx, transfer, &card::CardMessages::writeRetry, kWriteInvalidCard, kStringWriteFailed);
}

int32_t WriteFileString(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  const auto& transfer = *static_cast<const TransferRecord*>(request->parameters);
  int32_t length = SubElementOf(transfer.gate.packedAddress);
  // The length field can name more characters than the data buffer holds.
  if (length > kDataBufferSize) {
    err(kLogError, "RukKtx: %s, Gate Address: %s, Invalid String Length %d", kFileStringWriteFailed,
        transfer.addressText, static_cast<int>(length));
    return 1;
  }
  if (int32_t refused = RefuseOversizedBlock(transfer, kFileStringWriteFailed); refused != 0) return refused;
  MoveTextToFileString(ctx, static_cast<const char*>(transfer.value), length,
                       transfer.gate.fileLetter == 'Y');
  ctx.requestNode = static_cast<uint8_t>(transfer.gate.node & 0xFF);
  ctx.requestFunction = kRequestWordWrite;
  MapBlockRequest(transfer, ctx);
  return RunWrite(ctx, transfer, &card::CardMessages::writeRetry, kWriteInvalidCard, kFileStringWriteFailed);
}

}  // namespace service

using namespace service;

int32_t WriteGate(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  auto& transfer = *static_cast<TransferRecord*>(request->parameters);
  const GateDefinition& gate = transfer.gate;
  ctx.requestNode = static_cast<uint8_t>(gate.node & 0xFF);
  // String gates carry a text from offset 0, possibly shorter than four bytes: the 16-bit word
  // at offset 2 is taken only for the gates whose value it is.
  if (gate.fileLetter == 'G') return WriteStringGate(request);
  if (gate.fileLetter == 'X' || gate.fileLetter == 'Y') return WriteFileString(request);
  uint16_t word = 0;
  std::memcpy(&word, static_cast<const uint8_t*>(transfer.value) + 2, sizeof word);
  SetDataWord(ctx, 0, word);
  if (gate.bit == kNoBit) {
    // One value is a block of one; a 16-bit value sits at offset 2 of the host's area.
    transfer.count = 1;
    if (gate.dataWidth == 16) transfer.value = static_cast<uint8_t*>(transfer.value) + 2;
    return WriteBlock(request);
  }
  if (!FileLetterKnown(gate.fileLetter)) return RefuseUnknownFile(ctx, transfer, kWriteBitFailed);
  // The PLC changes this one bit of the word and leaves the others as its program has them.
  ctx.requestFunction = kRequestBitWrite;
  MapBitRequest(gate, ctx);
  return RunWrite(ctx, transfer, &card::CardMessages::writeBitRetry, kBitWriteInvalidCard, kWriteBitFailed);
}

int32_t WriteBlock(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  const auto& transfer = *static_cast<const TransferRecord*>(request->parameters);
  if (!FileLetterKnown(transfer.gate.fileLetter)) return RefuseUnknownFile(ctx, transfer, kWriteBitFailed);
  if (int32_t refused = RefuseOversizedBlock(transfer, kWriteBitFailed); refused != 0) return refused;
  MoveValueAreaToBlock(ctx, transfer);
  ctx.requestNode = static_cast<uint8_t>(transfer.gate.node & 0xFF);
  ctx.requestFunction = kRequestWordWrite;
  MapBlockRequest(transfer, ctx);
  return RunWrite(ctx, transfer, &card::CardMessages::writeRetry, kWriteInvalidCard, kWriteBitFailed);
}
