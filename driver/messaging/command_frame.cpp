// PCCC command frames: PLC-5 word range read and write and read-modify-write with a PLC-5
// system address, SLC 500 protected typed logical read and write and masked bit write with
// three address fields.
#include <cstdint>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"
#include "messaging/messaging.h"

namespace {

constexpr uint8_t kCommand = 0x0F;

constexpr uint8_t kFncWordRangeRead = 0x01;
constexpr uint8_t kFncWordRangeWrite = 0x00;
constexpr uint8_t kFncReadModifyWrite = 0x26;
constexpr uint8_t kFncTypedRead = 0xA2;
constexpr uint8_t kFncTypedWrite = 0xAA;
constexpr uint8_t kFncMaskedBitWrite = 0xAB;

// PLC-5 logical binary level masks: which address levels follow the mask byte.
constexpr uint8_t kLevelsFileElement = 0x06;
constexpr uint8_t kLevelsFileElementSub = 0x0E;

// Values of 255 and up do not fit the one-byte form; 0xFF announces a 16-bit value.
constexpr uint16_t kEscape = 0xFF;

constexpr const char* kInvalidFunction = "rukKtx: Request with invalid Function type, Gate Address: %s";
constexpr const char* kInvalidPlcType = "rukKtx: Request with invalid PLC type, Gate Address: %s";
constexpr const char* kInvalidPlcTypeWordWrite = "rukKtx: Request with invalid PLC type, Gate Address %s";
constexpr const char* kInvalidSlcFileType = "rukKtx: SLC Request with invalid File type, Gate Address: %s";

// SLC file type byte by file-type code; 0 where the code has none.
constexpr uint8_t kSlcFileType[] = {
    0x8B,  // 0 output, logical by slot
    0x8C,  // 1 input, logical by slot
    0x84,  // 2 status
    0x85,  // 3 bit
    0x86,  // 4 timer
    0x87,  // 5 counter
    0x88,  // 6 control
    0x89,  // 7 integer
    0x8A,  // 8 floating point
    0x8E,  // 9 ASCII
    0x00,  // 10 none
    0x8D,  // 11 string
    0x89,  // 12 integer
    0x89,  // 13 integer
};

void PutAddressValue(ByteWriter& out, uint16_t value) {
  if (value < kEscape) {
    out.Put8(static_cast<uint8_t>(value));
  } else {
    out.Put8(static_cast<uint8_t>(kEscape));
    out.Put16(value);
  }
}

bool HasSubElementLevel(int32_t fileTypeCode) {
  // Timers, counters, control and PID elements are structures addressed down to the word.
  return fileTypeCode == 4 || fileTypeCode == 5 || fileTypeCode == 6 || fileTypeCode == 14;
}

bool VariantServes(const card::CardVariant& variant, int32_t plcType) {
  if (plcType == kPlcSlc500) return true;
  return plcType == kPlc5 && variant.servesPlc5;
}

const char* AddressText(const TransferRecord& transfer) {
  return transfer.addressText != nullptr ? transfer.addressText : "";
}

// One shifted left by the bit number, in 16 bits.
uint16_t BitMask(uint8_t bit) { return bit < 16 ? static_cast<uint16_t>(1u << bit) : 0; }

}  // namespace

int32_t PlcTypeOfNode(const InstanceContext& ctx, int32_t node) {
  if (node < 0 || node >= kNodeCount) return kPlcNone;
  return ctx.plcType[node];
}

int EncodePlc5Address(ByteWriter& out, const InstanceContext& ctx) {
  size_t start = out.size();
  bool withSub = HasSubElementLevel(ctx.fileTypeCode);
  out.Put8(withSub ? kLevelsFileElementSub : kLevelsFileElement);
  PutAddressValue(out, ctx.requestFile);
  PutAddressValue(out, ctx.requestElement);
  if (withSub) out.Put8(ctx.requestSubElement);
  return static_cast<int>(out.size() - start);
}

int EncodeSlcAddress(ByteWriter& out, const InstanceContext& ctx) {
  size_t start = out.size();
  PutAddressValue(out, ctx.requestFile);
  int32_t code = ctx.fileTypeCode;
  if (code < 0 || code >= static_cast<int32_t>(sizeof kSlcFileType) || kSlcFileType[code] == 0) return -1;
  out.Put8(kSlcFileType[code]);
  PutAddressValue(out, ctx.requestElement);
  out.Put8(ctx.requestSubElement);
  return static_cast<int>(out.size() - start);
}

int32_t BuildCommandFrame(const card::CardVariant& variant, InstanceContext& ctx,
                          const TransferRecord& transfer) {
  const auto function = static_cast<uint32_t>(ctx.requestFunction);
  if (function > kRequestWordWrite) {
    err(kLogDetail, kInvalidFunction, AddressText(transfer));
    return kRequestFunctionInvalid;
  }
  if (!VariantServes(variant, ctx.requestPlcType)) {
    err(kLogDetail, function == kRequestWordWrite ? kInvalidPlcTypeWordWrite : kInvalidPlcType,
        AddressText(transfer));
    return kPlcTypeInvalid;
  }
  // Reads come back into the data buffer and word writes go out of it: a count it cannot hold
  // is refused before the transaction number is used.
  const uint16_t words = ctx.requestWordCount;
  if (function != kRequestBitWrite && words > kMaxRequestWords) return kFrameTooLong;

  const bool plc5 = ctx.requestPlcType == kPlc5;
  const bool read = function == kRequestSingleRead || function == kRequestBlockRead;
  const auto byteSize = static_cast<uint8_t>((2u * words) & 0xFF);
  const uint16_t bitMask = BitMask(ctx.requestBit);
  const bool bitSet = DataWord(ctx, 0) != 0;

  ByteWriter out(ctx.commandFrame, sizeof ctx.commandFrame);
  out.Put8(kCommand);
  out.Put8(0);  // STS
  ctx.tnsCounter = static_cast<uint16_t>(ctx.tnsCounter + 1);
  out.Put16(ctx.tnsCounter);

  if (plc5) {
    if (read) {
      out.Put8(kFncWordRangeRead);
      out.Put16(0);      // packet offset
      out.Put16(words);  // total transaction
      EncodePlc5Address(out, ctx);
      out.Put8(byteSize);
    } else if (function == kRequestWordWrite) {
      out.Put8(kFncWordRangeWrite);
      out.Put16(0);
      out.Put16(words);
      EncodePlc5Address(out, ctx);
      out.PutBytes(ctx.data, 2u * words);
    } else {
      out.Put8(kFncReadModifyWrite);
      EncodePlc5Address(out, ctx);
      out.Put16(static_cast<uint16_t>(~bitMask));  // AND mask
      out.Put16(bitSet ? bitMask : 0);             // OR mask
    }
  } else {
    out.Put8(read ? kFncTypedRead : function == kRequestWordWrite ? kFncTypedWrite : kFncMaskedBitWrite);
    out.Put8(byteSize);
    if (EncodeSlcAddress(out, ctx) < 0) {
      err(kLogDetail, kInvalidSlcFileType, AddressText(transfer));
      return kSlcFileTypeInvalid;
    }
    if (function == kRequestWordWrite) {
      out.PutBytes(ctx.data, 2u * words);
    } else if (function == kRequestBitWrite) {
      out.Put16(bitMask);
      out.Put16(bitSet ? bitMask : 0);
    }
  }

  if (out.failed()) return kFrameTooLong;
  ctx.commandFrameLength = static_cast<int32_t>(out.size());
  return kOk;
}
