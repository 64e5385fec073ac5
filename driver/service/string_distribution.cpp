// Strings a PLC keeps in an integer file, two characters to a word, reach their gates whenever
// a block read of that file covers them: one poll of the block refreshes every such string.
#include <cstdint>

#include "addressing/addressing.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "service/service.h"

namespace service {
namespace {

constexpr int32_t kPutAsString = 2;

}  // namespace

void DistributeStrings(InstanceContext& ctx, const TransferRecord& transfer) {
  const GateDefinition& gate = transfer.gate;
  const int32_t fileNumber = FileNumberOf(gate.packedAddress);
  const int64_t first = ElementOf(gate.packedAddress);
  const int64_t last = first + transfer.count - 1;
  for (const StringDefinition* def = ctx.stringDefinitions; def != nullptr; def = def->next) {
    if (def->node != gate.node || def->fileNumber != fileNumber) continue;
    const int64_t start = def->startElement;
    const int64_t length = def->length < 0 ? 0 : def->length;
    // The block must reach length - 1 elements past the start, although the string itself
    // ends at start + length / 2 - 1: hosts have been set up to this rule.
    if (start < first || start + length - 1 > last) continue;
    // The string buffer holds 81 characters and a NUL; a longer definition is delivered cut.
    const int64_t chars = length < kDistributedChars ? length : kDistributedChars;
    const int64_t from = 2 * (start - first);
    // Y keeps its first character in the high byte: read each word's bytes the other way.
    const int64_t swap = def->fileLetter == 'Y' ? 1 : 0;
    if (from + chars + swap > kDataBufferSize) continue;  // cannot happen for a block that fits
    for (int64_t i = 0; i < chars; ++i) ctx.stringBuffer[i] = static_cast<char>(ctx.data[from + (i ^ swap)]);
    ctx.stringBuffer[chars] = '\0';
    int16_t put = QorPutGateStr(ctx.clientHandle, def->gateId, kPutAsString, ctx.stringBuffer, 0, 0);
    if (put != 0) err(kLogError, "rukKTX: Error %d on call to Qor5PutGateStr", static_cast<int>(put));
  }
}

}  // namespace service
