// Strings a PLC keeps in an integer file, two characters to a word (X and Y gates): each
// accepted gate adds a definition to the instance's list, which block reads walk to hand the
// strings they cover to their gates.
#include <new>

#include "addressing/addressing.h"
#include "addressing/string_definition.h"
#include "common/host.h"

namespace {

constexpr char kMsgNotInBlocks[] = "rukKTX Kt-Parse 'X' or 'Y' File type not allowed in Blocks use 'N'";
constexpr char kMsgNeedsStringGate[] = "rukKTX Kt-Parse Must use String gate with 'X' or 'Y' File type";
constexpr char kMsgNoMemory[] =
    "rukKTX Kt-parse(ParseStringInNFIle) unable to allocate string definition structure";

// A string definition belongs to the instance for good; nothing releases it while the instance
// lives. Allocated here alone, so that a leak checker can be told of exactly these blocks by
// this function's name.
StringDefinition* AllocateStringDefinition() { return new (std::nothrow) StringDefinition(); }

}  // namespace

int32_t ParseStringInNFIle(RequestRecord* request) {
  InstanceContext& ctx = *request->context;
  auto* record = static_cast<ParseRecord*>(request->parameters);
  GateDefinition& gate = record->gate;
  const char* wc = ctx.addressWorkingCopy;

  if (ctx.blockMode != 0) {
    err(kLogDetail, "%s", kMsgNotInBlocks);
    return 1;
  }
  if (record->gateType != kGateString) {
    err(kLogDetail, "%s", kMsgNeedsStringGate);
    return 1;
  }
  if (!MatchAddressPattern(kRowIntegerString, wc)) return 1;
  gate.bit = kNoBit;
  gate.dataWidth = 16;
  int node = 0;
  if (!ReadNode(ctx, wc, node)) return 1;
  gate.node = node;
  if (ctx.plcType[node] == kPlcNone) return 1;

  // A fixed-column text may carry an odd length; it is used as it stands.
  int file = 0, start = 0, length = 0;
  ReadColumns(wc + 3, 3, 10, file);
  ReadColumns(wc + 6, 3, 10, start);
  ReadColumns(wc + 9, 2, 10, length);
  gate.packedAddress = start + file * kFileNumberUnit + length * kSubElementUnit;
  gate.fileLetter = wc[2];

  StringDefinition* definition = AllocateStringDefinition();
  if (definition == nullptr) {
    err(kLogError, "%s", kMsgNoMemory);
    return 1;
  }
  definition->gateId = record->gateId;
  definition->node = node;
  definition->fileLetter = wc[2];
  definition->fileNumber = file;
  definition->startElement = start;
  definition->length = length;
  definition->next = ctx.stringDefinitions;
  ctx.stringDefinitions = definition;
  return 0;
}

void FreeStringDefinitions(StringDefinition*& head) {
  while (head != nullptr) {
    StringDefinition* next = head->next;
    delete head;
    head = next;
  }
}
