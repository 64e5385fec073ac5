// Request mapping: a gate definition becomes the request fields the frame builder reads (node,
// PLC type, file-type code, file, element, sub-element, word count, bit).
#include <cstdint>

#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "messaging/messaging.h"
#include "service/service.h"

namespace service {
namespace {

enum class FileNumberRule : uint8_t { kFromAddress, kFixed };

// One row per file letter. Image and status files have one file each, whatever number the
// address text carried; the sub-element columns say whether the packed address's top byte
// names the word within the element for one-bit and for whole-word requests.
struct FileLetterRow {
  char letter;
  FileTypeCode code;
  FileNumberRule fileNumberRule;
  uint16_t fixedFileNumber;
  bool bitRequestUsesSubElement;
  bool blockRequestUsesSubElement;
};

// Timers, counters and controls keep their status bits in word 0, so a one-bit request on them
// always addresses the control word; PID, input and output bits live in the word named.
constexpr FileLetterRow kFileLetters[] = {
    {.letter = 'O',
     .code = kFileOutput,
     .fileNumberRule = FileNumberRule::kFixed,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = true,
     .blockRequestUsesSubElement = true},
    {.letter = 'I',
     .code = kFileInput,
     .fileNumberRule = FileNumberRule::kFixed,
     .fixedFileNumber = 1,
     .bitRequestUsesSubElement = true,
     .blockRequestUsesSubElement = true},
    {.letter = 'S',
     .code = kFileStatus,
     .fileNumberRule = FileNumberRule::kFixed,
     .fixedFileNumber = 2,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'B',
     .code = kFileBit,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'T',
     .code = kFileTimer,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = true},
    {.letter = 'C',
     .code = kFileCounter,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = true},
    {.letter = 'R',
     .code = kFileControl,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = true},
    {.letter = 'N',
     .code = kFileInteger,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'F',
     .code = kFileFloat,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'G',
     .code = kFileString,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'X',
     .code = kFileStringInInteger,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'Y',
     .code = kFileStringInIntegerSwapped,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = false,
     .blockRequestUsesSubElement = false},
    {.letter = 'P',
     .code = kFilePid,
     .fileNumberRule = FileNumberRule::kFromAddress,
     .fixedFileNumber = 0,
     .bitRequestUsesSubElement = true,
     .blockRequestUsesSubElement = true},
};

const FileLetterRow* RowOf(int32_t fileLetter) {
  for (const FileLetterRow& row : kFileLetters)
    if (row.letter == fileLetter) return &row;
  return nullptr;
}

bool IsStringInInteger(int32_t fileLetter) { return fileLetter == 'X' || fileLetter == 'Y'; }

// Fields both mappings share: destination, file and element.
void MapCommon(const GateDefinition& gate, const FileLetterRow* row, bool bitRequest, InstanceContext& ctx) {
  ctx.requestNode = static_cast<uint8_t>(gate.node & 0xFF);
  // Judged by the whole node: its low byte alone could name another, configured station.
  ctx.requestPlcType = PlcTypeOfNode(ctx, gate.node);
  ctx.requestElement = static_cast<uint16_t>(ElementOf(gate.packedAddress));
  ctx.requestFile = static_cast<uint16_t>(FileNumberOf(gate.packedAddress));
  ctx.requestSubElement = 0;
  if (row == nullptr) return;  // the handlers refuse such a gate before it gets here
  ctx.fileTypeCode = row->code;
  if (row->fileNumberRule == FileNumberRule::kFixed) ctx.requestFile = row->fixedFileNumber;
  bool usesSubElement = bitRequest ? row->bitRequestUsesSubElement : row->blockRequestUsesSubElement;
  if (usesSubElement) ctx.requestSubElement = static_cast<uint8_t>(SubElementOf(gate.packedAddress));
}

}  // namespace

bool FileLetterKnown(int32_t fileLetter) { return RowOf(fileLetter) != nullptr; }

void MapBitRequest(const GateDefinition& gate, InstanceContext& ctx) {
  MapCommon(gate, RowOf(gate.fileLetter), true, ctx);
  ctx.requestElementCount = 1;
  ctx.requestWordCount = 1;
  ctx.requestBit = static_cast<uint8_t>(gate.bit & 0xFF);
}

int64_t BlockWordCount(const TransferRecord& transfer) {
  const GateDefinition& gate = transfer.gate;
  if (gate.fileLetter == 'G') return kStringElementWords;
  if (IsStringInInteger(gate.fileLetter)) {
    // An odd length leaves its last character out: the PLC moves whole words.
    return transfer.count == 1 ? SubElementOf(gate.packedAddress) / 2 : transfer.count;
  }
  return static_cast<int64_t>(transfer.count) * gate.dataWidth / 16;
}

void MapBlockRequest(const TransferRecord& transfer, InstanceContext& ctx) {
  MapCommon(transfer.gate, RowOf(transfer.gate.fileLetter), false, ctx);
  ctx.requestElementCount = static_cast<int16_t>(transfer.count & 0xFFFF);
  ctx.requestWordCount = static_cast<uint16_t>(BlockWordCount(transfer) & 0xFFFF);
  ctx.requestBit = static_cast<uint8_t>(kNoBit);
}

int32_t RefuseOversizedBlock(const TransferRecord& transfer, const char* operation) {
  // The host may send a block it never had admitted, and a count it never checked: the words
  // travel through the 120-word data buffer, so they are measured before a byte moves.
  // Values move count x data width / 8 bytes, strings in integer files the word count's bytes.
  int64_t words = BlockWordCount(transfer);
  int64_t valueBytes = static_cast<int64_t>(transfer.count) * transfer.gate.dataWidth / 8;
  bool fits = transfer.count >= 0 && words >= 0 && words <= kDataBufferWords && valueBytes >= 0 &&
              valueBytes <= kDataBufferSize;
  if (fits) return 0;
  err(kLogError, "RukKtx: %s, Gate Address: %s, Invalid Block Count %d", operation, transfer.addressText,
      static_cast<int>(transfer.count));
  return 1;
}

}  // namespace service
