// The gate definition parser (parse requests, slot 3): checks a gate's address against the
// configured network and PLC family and fills in the five fields every later read and write
// of the gate carries back.
#include <cstring>

#include "addressing/addressing.h"
#include "common/host.h"

namespace {

constexpr char kMsgScannerFailed[] = "rukKTX: Kt-parse AsciiGas returned Null";

constexpr int kMaxDhPlusNode = 077;

bool IsTimerCounterControlOrPid(char letter) {
  return letter == 'T' || letter == 'C' || letter == 'R' || letter == 'P';
}
bool IsIo(char letter) { return letter == 'I' || letter == 'O'; }

// A scan on the caller's own buffers: the host's whole text is held there, so a symbolic
// address longer than the working copy is neither cut short nor written past it.
bool ScanSymbolic(InstanceContext& ctx, const char* address, int length) {
  int node = 0;
  if (!ReadNode(ctx, ctx.addressWorkingCopy, node)) return false;
  ScanBuffers scan;
  if (!AsciiGas(ctx.plcType[node], address, length, scan, ctx.addressWorkingCopy)) {
    err(kLogError, "%s", kMsgScannerFailed);
    return false;
  }
  return true;
}

}  // namespace

bool ReadColumns(const char* columns, int count, int base, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    char c = columns[i];
    if (c < '0' || c > '9') break;
    if (c - '0' >= base) return false;
    value = value * base + (c - '0');
  }
  return true;
}

bool ReadNode(const InstanceContext& ctx, const char* workingCopy, int& node) {
  if (workingCopy[0] < '0' || workingCopy[0] > '9') return false;
  const bool dh485 = ctx.cardType == kCardKtxDh485;
  if (!ReadColumns(workingCopy, 2, dh485 ? 10 : 8, node)) return false;
  const int highest = dh485 ? ctx.maxNode : kMaxDhPlusNode;
  // The PLC type table has one entry per node whatever max node says.
  return node >= 0 && node <= highest && node < kNodeCount;
}

int32_t KtParse(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  auto* record = static_cast<ParseRecord*>(request->parameters);
  if (record == nullptr || record->addressText == nullptr) return 1;
  GateDefinition& gate = record->gate;
  char* wc = ctx.addressWorkingCopy;

  // 1-2: the working copy takes at most its 13 columns; a symbolic text is scanned whole from
  // the scan buffers, a longer fixed-column text cannot be an address.
  const int length = NormalizeAddress(record->addressText, wc, kWorkingCopyColumns);
  if (wc[2] == '$') {
    if (!ScanSymbolic(ctx, record->addressText, length)) return 1;
  } else if (length > kWorkingCopyColumns) {
    return 1;
  }

  // 3: strings kept in integer files.
  const char letter = wc[2];
  if (letter == 'X' || letter == 'Y') return ParseStringInNFIle(request);

  // 4-7: network and node.
  if (!MatchesNetworkPattern(ctx.cardType == kCardKtxDh485, wc)) return 1;
  gate.bit = kNoBit;
  gate.dataWidth = 16;
  int node = 0;
  if (!ReadNode(ctx, wc, node)) return 1;
  gate.node = node;
  const int32_t plcType = ctx.plcType[node];
  if (plcType == kPlcNone) return 1;

  // 8-12: file number, element, sub-element field, packed address, file letter.
  int file = 0, element = 0, subElement = 0;
  ReadColumns(wc + 3, 3, 10, file);
  if (IsIo(letter) && plcType == kPlc5) {
    if (!ReadColumns(wc + 6, 3, 8, element)) return 1;
  } else if (IsIo(letter)) {
    ReadColumns(wc + 6, 3, 10, element);
    if (wc[9] < '0' || wc[9] > '9') return 1;
    ReadColumns(wc + 9, 2, 10, subElement);
  } else {
    ReadColumns(wc + 6, 3, 10, element);
  }
  if (IsTimerCounterControlOrPid(letter)) ReadColumns(wc + 9, 2, 10, subElement);
  gate.packedAddress = element + file * kFileNumberUnit + subElement * kSubElementUnit;
  gate.fileLetter = letter;

  // 13-14: string files and widths.
  const int32_t gateType = record->gateType;
  if ((letter == 'G') != (gateType == kGateString)) return 1;
  if (letter == 'F' || (letter == 'P' && subElement > 1)) gate.dataWidth = 32;

  // 15: a block carries no bit, and the gate-type rules are the block check's to replace.
  if (ctx.blockMode != 0) return 0;

  // 16: the bit.
  int bit = kNoBit;
  if (IsTimerCounterControlOrPid(letter) || (IsIo(letter) && plcType == kPlcSlc500)) {
    if (wc[11] >= '0' && wc[11] <= '9') ReadColumns(wc + 11, 2, 10, bit);
  } else if (wc[9] >= '0' && wc[9] <= '9') {
    if (!ReadColumns(wc + 9, 2, IsIo(letter) ? 8 : 10, bit)) return 1;
  }
  gate.bit = bit;

  // 17: gate-type rules.
  if (gateType == kGateBit) {
    if (bit == kNoBit) return 1;
    if ((letter == 'T' || letter == 'C' || letter == 'R') && subElement != 0) return 1;
    if (letter == 'P' && subElement > 1) return 1;
    if (bit > 15 || letter == 'F') return 1;
    return 0;
  }
  if (bit != kNoBit) return 1;
  if (letter == 'F') return gateType == kGateFloat ? 0 : 1;
  if (letter == 'P') {
    if (subElement <= 1) {
      gate.dataWidth = 16;
      return gateType == kGateFloat ? 1 : 0;
    }
    gate.dataWidth = 32;
    return gateType == kGateFloat ? 0 : 1;
  }
  return 0;
}

int32_t ParseGate(RequestRecord* request) { return KtParse(request); }
