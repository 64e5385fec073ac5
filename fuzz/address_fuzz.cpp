// Fuzz target for gate addressing: any address text, gate type, count and configuration goes
// through the parse and block-check handlers, and what comes back must be sound: 0 or 1,
// nothing written past the working copy, a gate definition within the ranges that
// driver/common/records.h gives for its fields,
// the block-mode flag back at 0, and a symbolic address that parses the same as its
// fixed-column result.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "addressing/string_definition.h"
#include "entry/handlers.h"
#include "fuzz_input.h"
#include "qorpro.h"

namespace {

// Decodes the fuzzer's bytes into a configuration and an address, then runs the real handlers on a
// zeroed context. RunOnce brackets each call with a snapshot of the context and the log lines
// caught by Sink, and passes accepted gates to CheckGate. A broken rule ends in Broken, which
// aborts so that the fuzzer records the input. The entry point may run the same input twice on one
// context, and parses an accepted symbolic address again from its fixed-column form.
struct Captured {
  std::vector<std::pair<int, std::string>> lines;
};

// Copies the line, so the captured text does not depend on the logger's buffer after the call.
void Sink(void* user, int level, const char* line) {
  static_cast<Captured*>(user)->lines.emplace_back(level, line);
}

[[noreturn]] void Broken(const char* what, const fuzzinput::Decoded& d) {
  std::fprintf(
      stderr, "address fuzz: %s (card type %d, gate type %d, count %d, %s, text of %zu: \"%.60s\")\n", what,
      d.cardType, d.gateType, d.count, d.blockCheck ? "block check" : "parse", d.text.size(), d.text.c_str());
  std::abort();
}

void Check(bool ok, const char* what, const fuzzinput::Decoded& d) {
  if (!ok) Broken(what, d);
}

// Everything after the working copy but the string-definition head.
std::vector<unsigned char> Tail(const InstanceContext& ctx) {
  // Compares raw bytes, so a changed field is noticed without being named here. The list head is
  // blanked because an accepted X or Y gate rightly changes it. The erase counts from offset 0 and
  // so needs the working copy to be the first member of the context.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  std::vector<unsigned char> out(bytes, bytes + sizeof ctx);
  std::memset(out.data() + offsetof(InstanceContext, stringDefinitions), 0, sizeof ctx.stringDefinitions);
  out.erase(out.begin(), out.begin() + kWorkingCopyColumns + 1);
  return out;
}

int CountDefinitions(const StringDefinition* d) {
  int n = 0;
  for (; d != nullptr; d = d->next) ++n;
  return n;
}

// A letter in neither list gives 0, so an accepted block of that file may not have a positive
// count. Letter 0 would match the terminator in strchr, which is why CheckGate runs first.
int32_t MaxBlock(int32_t letter) {
  if (std::strchr("BINOS", letter) != nullptr) return 100;
  return letter == 'F' ? 50 : 0;
}

// The packed address holds the element in bits 0-11, the file number in bits 12-23 and the
// sub-element above: file 7, element 10 is 7 * 4096 + 10 = 28682. The fields could hold 4095 or
// 255, so the decimal limits are checked separately.
void CheckGate(const GateDefinition& g, const InstanceContext& ctx, const fuzzinput::Decoded& d, bool block) {
  const int highest = ctx.cardType == kCardKtxDh485 ? ctx.maxNode : 63;
  Check(g.node >= 0 && g.node <= highest && g.node < kNodeCount, "node out of range", d);
  // The test for above 0 is needed because strchr also finds the terminating NUL.
  Check(g.fileLetter > 0 && std::strchr("OISBTCRNFPGXY", g.fileLetter) != nullptr, "unknown file letter", d);
  Check((g.packedAddress & 0xFFF) <= 999, "element above 999", d);
  Check(((g.packedAddress >> 12) & 0xFFF) <= 999, "file number above 999", d);
  Check(((g.packedAddress >> 24) & 0xFF) <= 99, "sub-element field above 99", d);
  Check(g.dataWidth == 16 || g.dataWidth == 32, "data width not 16 or 32", d);
  if (block || d.gateType != kGateBit) {
    Check(g.bit == kNoBit, "a bit outside a bit gate", d);
  } else {
    Check(g.bit >= 0 && g.bit <= 15, "bit gate without a bit 0..15", d);
  }
  Check(g.dataWidth == 16 || g.fileLetter == 'F' || g.fileLetter == 'P', "32 bits for a 16-bit file", d);
}

struct Outcome {
  int32_t result;
  GateDefinition gate;
};

// The snapshot, the definition count and the cleared log must come before the handler call, as the
// checks after it compare against them.
Outcome RunOnce(InstanceContext& ctx, const fuzzinput::Decoded& d, const char* text, bool block,
                Captured& log) {
  ParseRecord record{};
  record.addressText = text;
  record.gateId = 9;
  record.gateType = d.gateType;
  record.count = d.count;
  RequestRecord request{&ctx, block ? kFnBlockCheck : kFnParse, 1, 0, &record};

  const std::vector<unsigned char> before = Tail(ctx);
  const int definitionsBefore = CountDefinitions(ctx.stringDefinitions);
  log.lines.clear();
  const int32_t result = block ? CheckBlock(&request) : ParseGate(&request);

  Check(result == 0 || result == 1, "result neither 0 nor 1", d);
  Check(Tail(ctx) == before, "wrote past the working copy", d);
  Check(ctx.addressWorkingCopy[kWorkingCopyColumns] == '\0', "working copy lost its terminator", d);
  Check(ctx.blockMode == 0, "block-mode flag left set", d);
  const int added = CountDefinitions(ctx.stringDefinitions) - definitionsBefore;
  const bool integerString = record.gate.fileLetter == 'X' || record.gate.fileLetter == 'Y';
  // Only an accepted parse of an X or Y gate adds a definition, and exactly one; a block check or
  // a rejected address adds none.
  Check(added == (result == 0 && !block && integerString ? 1 : 0), "string definition count", d);
  Check(log.lines.size() <= 2, "more than two log lines for one request", d);
  for (const auto& line : log.lines) Check(line.second.compare(0, 6, "rukKTX") == 0, "log line prefix", d);
  // Two lines are allowed in one case only: the scanner's detail line followed by the parser's
  // own.
  if (log.lines.size() == 2) {
    Check(log.lines[0].first == 8 && log.lines[1].first == 32 &&
              log.lines[1].second == "rukKTX: Kt-parse AsciiGas returned Null",
          "scanner failure not one detail line and the parser's line", d);
  }
  if (result == 0) {
    CheckGate(record.gate, ctx, d, block);
    if (block) Check(d.count <= MaxBlock(record.gate.fileLetter), "block above its maximum count", d);
  }
  return {result, record.gate};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzinput::Decoded d = fuzzinput::Decode(data, size);
  InstanceContext ctx;
  // Clears padding as well as fields, so the byte comparison in Tail starts from defined memory.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.cardDriverHandle = kNoCardHandle;
  ctx.cardType = d.cardType;
  ctx.maxNode = d.maxNode;
  for (int node = 0; node < kNodeCount; ++node) ctx.plcType[node] = d.plcType[node];

  Captured log;
  QorproSetSink(&Sink, &log);
  const Outcome first = RunOnce(ctx, d, d.text.c_str(), d.blockCheck, log);
  // The second run starts from what the first left behind, which shows up state that leaks from
  // one request into the next.
  if (d.twice) RunOnce(ctx, d, d.text.c_str(), d.blockCheck, log);

  // A symbolic address and its fixed-column result are the same gate.
  const bool symbolic = d.text.size() > 2 && d.text[2] == '$';
  if (!d.blockCheck && symbolic && first.result == 0) {
    // Copied out first, because the next parse writes to the same working copy. strnlen bounds the
    // read to the columns.
    const std::string fixed(ctx.addressWorkingCopy, strnlen(ctx.addressWorkingCopy, kWorkingCopyColumns));
    const Outcome again = RunOnce(ctx, d, fixed.c_str(), false, log);
    Check(again.result == 0, "fixed-column result of an accepted address rejected", d);
    Check(std::memcmp(&again.gate, &first.gate, sizeof first.gate) == 0,
          "fixed-column result is another gate", d);
  }

  // The context is local, so definitions added by the runs must be released here or each such
  // input would leak them.
  FreeStringDefinitions(ctx.stringDefinitions);
  // The log is about to go out of scope; the sink must not keep a pointer to it.
  QorproSetSink(nullptr, nullptr);
  return 0;
}
