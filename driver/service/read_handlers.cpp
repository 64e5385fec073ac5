// Reads: single gates (function code 5), blocks (6) and G strings. Each runs the transaction of
// the configured card up to tries times and moves the reply into the host's value area in the
// order the host expects, whatever order the PLC family keeps it in.
#include <cstdint>
#include <cstring>

#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"
#include "messaging/messaging.h"
#include "service/service.h"
#include "status/status.h"

namespace service {
namespace {

constexpr char kReadFailed[] = "Read Failed";

bool IsStringInInteger(int32_t fileLetter) { return fileLetter == 'X' || fileLetter == 'Y'; }

// A read changes nothing in the PLC, so it is simply tried again, whatever went wrong.
int32_t TransactWithTries(InstanceContext& ctx, const TransferRecord& transfer) {
  if (ctx.cardType < kCardKt || ctx.cardType > kCardUnsupported) {
    err(kLogError, "RukKTX: Invalid Interface Card Type !");
    return kCardTypeInvalid;
  }
  // At least one attempt, even with a tries count the configuration never set: a read that
  // never ran must not come back as a success.
  int32_t result = kOk;
  int attempt = 0;
  do {
    result = TransactByType(ctx, transfer);
    ++attempt;
  } while (result != kOk && attempt < ctx.tries);
  return result;
}

int32_t RunRead(InstanceContext& ctx, const TransferRecord& transfer) {
  return ReportStatus(TransactWithTries(ctx, transfer), ctx, kReadFailed, transfer);
}

// A gate definition the parser cannot have made names no PLC file; nothing is sent for it.
int32_t RefuseUnknownFile(InstanceContext& ctx, const TransferRecord& transfer) {
  return ReportStatus(kSlcFileTypeInvalid, ctx, kReadFailed, transfer);
}

void CopyBytes(void* value, const InstanceContext& ctx, int64_t bytes) {
  if (bytes > 0) std::memcpy(value, ctx.data, static_cast<size_t>(bytes));
}

}  // namespace

void MoveBlockToValueArea(InstanceContext& ctx, const TransferRecord& transfer) {
  auto* value = static_cast<uint8_t*>(transfer.value);
  const GateDefinition& gate = transfer.gate;
  int64_t plainBytes = static_cast<int64_t>(transfer.count) * gate.dataWidth / 8;
  if (gate.fileLetter == 'N') {
    CopyBytes(value, ctx, plainBytes);
  } else if (ctx.fileTypeCode == kFileStringInIntegerSwapped) {
    // Y strings keep their first character in the high byte of each word.
    for (int word = 0; word < ctx.requestWordCount; ++word) {
      value[2 * word] = ctx.data[2 * word + 1];
      value[2 * word + 1] = ctx.data[2 * word];
    }
  } else if (ctx.fileTypeCode == kFileStringInInteger) {
    CopyBytes(value, ctx, static_cast<int64_t>(ctx.requestWordCount) * 2);
  } else if (ctx.requestPlcType == kPlc5 &&
             (ctx.fileTypeCode == kFileFloat || ctx.fileTypeCode == kFilePid) && gate.dataWidth == 32) {
    // A PLC-5 sends the high half of a 32-bit value first; the host's value is little-endian.
    int64_t values = static_cast<int64_t>(transfer.count) * gate.dataWidth / 32;
    for (int64_t k = 0; k < values; ++k) {
      std::memcpy(value + 4 * k, ctx.data + 4 * k + 2, 2);
      std::memcpy(value + 4 * k + 2, ctx.data + 4 * k, 2);
    }
  } else {
    CopyBytes(value, ctx, plainBytes);
  }
}

void MoveStringElementToValueArea(const InstanceContext& ctx, char* value) {
  auto length = static_cast<int16_t>(DataWord(ctx, 0));
  // A negative length word is no string at all; the host gets an empty one rather than a
  // copy running off either end of its value area.
  if (length < 0) length = 0;
  // The host's area holds 80 characters and a NUL, though the element holds 82.
  if (length > kStringReadChars) length = kStringReadChars;
  // The string element keeps its characters high byte first within each word.
  int evenLength = (length + 1) & ~1;
  for (int i = 0; i < evenLength; i += 2) {
    value[i] = static_cast<char>(ctx.data[3 + i]);
    value[i + 1] = static_cast<char>(ctx.data[2 + i]);
  }
  value[length] = '\0';
}

int32_t ReadStringGate(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  const auto& transfer = *static_cast<const TransferRecord*>(request->parameters);
  ctx.requestNode = static_cast<uint8_t>(transfer.gate.node & 0xFF);
  ctx.requestFunction = kRequestBlockRead;
  MapBlockRequest(transfer, ctx);
  if (int32_t status = RunRead(ctx, transfer); status != 0) return status;
  MoveStringElementToValueArea(ctx, static_cast<char*>(transfer.value));
  return 0;
}

}  // namespace service

using namespace service;

int32_t ReadGate(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  auto& transfer = *static_cast<TransferRecord*>(request->parameters);
  const GateDefinition& gate = transfer.gate;
  ctx.requestNode = static_cast<uint8_t>(gate.node & 0xFF);
  if (gate.fileLetter == 'G') return ReadStringGate(request);
  if (gate.bit == kNoBit) {
    // One value is a block of one; a 16-bit value sits at offset 2 of the host's area.
    transfer.count = 1;
    if (gate.dataWidth == 16 && !IsStringInInteger(gate.fileLetter))
      transfer.value = static_cast<uint8_t*>(transfer.value) + 2;
    return ReadBlock(request);
  }
  if (!FileLetterKnown(gate.fileLetter)) return RefuseUnknownFile(ctx, transfer);
  ctx.requestFunction = kRequestSingleRead;
  MapBitRequest(gate, ctx);
  if (int32_t status = RunRead(ctx, transfer); status != 0) return status;
  // Bits 16 to 19 are allowed by the address forms but lie outside the word: they read 0.
  uint16_t word = DataWord(ctx, 0);
  uint16_t bitValue = (ctx.requestBit < 16 && ((word >> ctx.requestBit) & 1u) != 0) ? 1 : 0;
  std::memcpy(static_cast<uint8_t*>(transfer.value) + 2, &bitValue, sizeof bitValue);
  return 0;
}

int32_t ReadBlock(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  const auto& transfer = *static_cast<const TransferRecord*>(request->parameters);
  const GateDefinition& gate = transfer.gate;
  ctx.requestNode = static_cast<uint8_t>(gate.node & 0xFF);
  ctx.requestFunction = kRequestBlockRead;
  if (!FileLetterKnown(gate.fileLetter)) return RefuseUnknownFile(ctx, transfer);
  if (int32_t refused = RefuseOversizedBlock(transfer, kReadFailed); refused != 0) return refused;
  MapBlockRequest(transfer, ctx);
  if (int32_t status = RunRead(ctx, transfer); status != 0) return status;
  MoveBlockToValueArea(ctx, transfer);
  // One read of an integer block refreshes every string the PLC keeps inside it.
  if (gate.fileLetter == 'N' && transfer.count != 1) DistributeStrings(ctx, transfer);
  return 0;
}
