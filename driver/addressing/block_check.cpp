// The block admission check (slot 4): may this gate stand for a block of `count` elements?
// The parser runs in block mode, then the fixed-column text must leave its bit columns blank
// and the count must stay within what one request of that file type carries.
#include "addressing/addressing.h"

namespace {

// Elements per block: 16-bit words, or 32-bit values for F files. Timer, counter, control,
// PID and string files are not read as blocks.
int32_t MaxBlockCount(int32_t letter) {
  switch (letter) {
    case 'B':
    case 'I':
    case 'N':
    case 'O':
    case 'S':
      return 100;
    case 'F':
      return 50;
    default:
      return 0;
  }
}

}  // namespace

int32_t CheckBlock(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  auto* record = static_cast<ParseRecord*>(request->parameters);
  if (record == nullptr) return 1;
  if (record->gateType == kGateString) return 1;

  ctx.blockMode = 1;
  const int32_t parsed = KtParse(request);
  ctx.blockMode = 0;
  if (parsed != 0) return 1;

  // Only blanks pass: the terminator a scanned symbolic address leaves there does not.
  const char* wc = ctx.addressWorkingCopy;
  const char letter = static_cast<char>(record->gate.fileLetter);
  const bool wordSubElement = letter == 'T' || letter == 'C' || letter == 'R' || letter == 'P';
  const char* padding = wordSubElement ? wc + 11 : wc + 9;
  if (padding[0] != ' ' || padding[1] != ' ') return 1;

  return record->count > MaxBlockCount(record->gate.fileLetter) ? 1 : 0;
}
