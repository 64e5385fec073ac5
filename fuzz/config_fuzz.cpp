// Fuzz target for the instance's configuration file: the input is the file "rukKT01.int", read
// by the start-up request through RukMain with connect 0 (no card is touched). Oracles: the
// result is 0 or 2, exactly as a plain reading of the file's format expects; a usable
// configuration is one the rest of the driver can work with (a card type of 0..3 matching the
// card letter, at least three tries, a PLC type of 1 or 2 for every node, on DH-485 a highest
// node of 2..31 and a known baud code, on DH+ KTX a known baud code); every line logged is the
// driver's; and the file is closed again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "fuzz_scratch.h"
#include "qorpro.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

struct Captured {
  std::vector<std::string> lines;
};

void Sink(void* user, int, const char* line) { static_cast<Captured*>(user)->lines.emplace_back(line); }

[[noreturn]] void Broken(const char* what, const uint8_t* data, size_t size) {
  std::fprintf(stderr, "config fuzz: %s (file of %zu bytes: \"%.*s\")\n", what, size,
               static_cast<int>(size < 80 ? size : 80), reinterpret_cast<const char*>(data));
  std::abort();
}

// The file read as its format says, line by line: only visible characters count, upper-cased,
// at most 135 of them per line; a last line without a newline counts if it keeps anything.
std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool kept = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      kept = false;
      continue;
    }
    if (c < 0x21 || c > 0x7F) continue;
    kept = true;
    if (line.size() < 135) line.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  if (kept) lines.push_back(line);
  return lines;
}

bool NamesAFamily(const std::string& line) {
  if (line.size() < 2 || line[0] < '0' || line[0] > '7' || line[1] < '0' || line[1] > '7') return false;
  const std::string family = line.size() > 3 ? line.substr(3) : "";
  return family.find("PLC5") != std::string::npos || family.find("SLC500") != std::string::npos;
}

// The card type a usable file gives, or -1 for a file the driver must refuse.
int32_t ExpectedCardType(const std::vector<std::string>& lines) {
  if (lines.empty() || lines[0].empty()) return -1;
  switch (lines[0][0]) {
    case '4':
      return kCardKtxDh485;  // the node lines are not read
    case 'T':
    case 'S':
    case 'X':
      for (size_t i = 1; i < lines.size(); ++i) {
        if (NamesAFamily(lines[i]))
          return lines[0][0] == 'T' ? kCardKt : lines[0][0] == 'S' ? kCardUnsupported : kCardKtxDhPlus;
      }
      return -1;
    default:
      return -1;
  }
}

int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzscratch::Enter();
  fuzzscratch::WriteFile("rukKT01.int", data, size);

  Captured log;
  QorproReset();
  QorproSetSink(&Sink, &log);
  const int freeBefore = LowestFreeDescriptor();

  InstanceContext ctx;
  std::memset(&ctx, 0xA5, sizeof ctx);  // whatever the host's memory held
  StartupRecord startup{};
  startup.connect = 0;
  RequestRecord request{&ctx, kFnStartInstance, 1, 0, &startup};
  const int32_t result = RukMain(&request);
  QorproSetSink(nullptr, nullptr);

  auto check = [&](bool ok, const char* what) {
    if (!ok) Broken(what, data, size);
  };
  check(result == 0 || result == 2, "start-up result neither 0 nor 2");
  check(LowestFreeDescriptor() == freeBefore, "the configuration file was left open");
  for (const std::string& line : log.lines)
    check(strncasecmp(line.c_str(), "rukktx", 6) == 0, "a log line that is not the driver's");

  const int32_t expected = ExpectedCardType(Lines(data, size));
  check((result == 0) == (expected >= 0), "usable and refused files told apart wrongly");
  if (result == 0) {
    check(ctx.cardType == expected, "card type not the card letter's");
    check(ctx.tries >= 3, "fewer than three tries");
    check(ctx.cardDriverHandle == kNoCardHandle && ctx.cardMemory == nullptr, "a card opened with connect 0");
    for (int node = 0; node < kNodeCount; ++node)
      check(ctx.plcType[node] == kPlc5 || ctx.plcType[node] == kPlcSlc500, "a node without a PLC type");
    if (ctx.cardType == kCardKtxDh485) {
      check(ctx.maxNode >= 2 && ctx.maxNode <= 31, "highest DH-485 node outside 2..31");
      check(ctx.baudCode <= 6 || ctx.baudCode == 255, "unknown DH-485 baud code");
      for (int node = 0; node < 32; ++node)
        check(ctx.plcType[node] == kPlcSlc500, "a DH-485 node not SLC 500");
    }
    if (ctx.cardType == kCardKtxDhPlus)
      check(ctx.baudCode >= 252 && ctx.baudCode <= 254, "unknown DH+ baud code");
    check(ctx.clientName != nullptr && std::strcmp(ctx.clientName, "RukKtx01") == 0, "client name");
  }
  // The client name block is the instance's for its lifetime; this bench ends the instance.
  std::free(ctx.clientName);
  fuzzscratch::Leave();
  return 0;
}
