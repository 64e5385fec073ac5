// Parse requests per second through RukMain, each set of gate texts beside its floor: a
// one-pass reference scan of the same texts in the same run (see ReferenceScan), the least
// any parser of these texts must do. Each benchmark reports its parse time, the
// floor's and their ratio (counters parse_ns, floor_ns, ratio_to_floor; ratio_to_copy against
// the bare upper-casing copy, see BareCopy) besides the parses
// per second; the texts are those a host sends at configuration time, on a DH+ instance with
// a PLC-5 at node 1 and an SLC 500 at node 2, and on a DH-485 instance for the SLC 500 mix.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "addressing/addressing.h"
#include "addressing/string_definition.h"
#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "qorpro.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

struct Gate {
  const char* text;
  int32_t gateType;
};

constexpr int32_t kWord = 1;

const std::vector<Gate> kSymbolic = {
    {"01$N7:0/3", kGateBit},  {"01$N7:120", kWord},         {"01$F8:2", kGateFloat},
    {"01$T4:2.ACC", kWord},   {"01$T4:2.DN", kGateBit},     {"01$C5:0.PRE", kWord},
    {"01$R6:3.POS", kWord},   {"01$PD10:0.SP", kGateFloat}, {"01$PD10:20.SPOR", kGateBit},
    {"01$I:17/7", kGateBit},  {"01$O:7/17", kGateBit},      {"01$ST9:3", kGateString},
    {"02$I:1.0/5", kGateBit}, {"02$O:2.15/15", kGateBit},   {"02$B3:5/12", kGateBit},
    {"02$n7:0", kWord},
};
const std::vector<Gate> kFixed = {
    {"01N00700003", kGateBit}, {"01N007120", kWord},        {"01F008002", kGateFloat},
    {"01T00400202", kWord},    {"01T0040020013", kGateBit}, {"01P01000002", kGateFloat},
    {"01I00101707", kGateBit}, {"01G009003", kGateString},  {"02I0010010005", kGateBit},
};
const std::vector<Gate> kRejected = {
    {"01$Q7:0", kWord},   {"01$N7:0.EN", kWord}, {"01$N7:0/3", kWord},
    {"81N007000", kWord}, {"01$N7:1000", kWord},
};
// Each accepted X or Y gate adds a string definition; the benchmark frees them as it goes.
const std::vector<Gate> kIntegerStrings = {
    {"01$X7:10,20", kGateString},
    {"01$Y9:0,80", kGateString},
    {"02$X7:40,32", kGateString},
    {"01X00701020", kGateString},
};
// A plant's gate list on both families: timers, counters, PID, I/O and strings, symbolic
// and fixed-column as configurations mix them.
const std::vector<Gate> kPlantMix = {
    {"01$T4:0.ACC", kWord},       {"01$T4:0.DN", kGateBit},
    {"01$T4:1.PRE", kWord},       {"01$C5:0.ACC", kWord},
    {"01$C5:0.CU", kGateBit},     {"01$PD10:0.PV", kGateFloat},
    {"01$PD10:0.SP", kGateFloat}, {"01$PD10:0.OUT", kGateFloat},
    {"01$PD10:0.MO", kGateBit},   {"01$I:0/0", kGateBit},
    {"01$O:1/17", kGateBit},      {"01$N7:10", kWord},
    {"01$F8:0", kGateFloat},      {"01$ST9:0", kGateString},
    {"01N00700003", kGateBit},    {"02$T4:3.ACC", kWord},
    {"02$C5:1.DN", kGateBit},     {"02$I:1.0/3", kGateBit},
    {"02$O:2.0", kWord},          {"02$N7:5", kWord},
    {"02$F8:1", kGateFloat},      {"02$ST10:2", kGateString},
    {"02$B3:0/7", kGateBit},      {"02T00400402", kWord},
};
const std::vector<Gate> kDh485Mix = {
    {"05$T4:0.ACC", kWord}, {"05$C5:0.DN", kGateBit}, {"05$I:1.0/3", kGateBit},   {"05$O:2.0", kWord},
    {"07$N7:5", kWord},     {"07$F8:1", kGateFloat},  {"05G009000", kGateString}, {"12N007000", kWord},
};

std::unique_ptr<InstanceContext> MakeContext(int32_t cardType) {
  auto ctx = std::make_unique<InstanceContext>();
  std::memset(ctx.get(), 0, sizeof(InstanceContext));
  ctx->cardDriverHandle = kNoCardHandle;
  ctx->cardType = cardType;
  for (int32_t& type : ctx->plcType) type = cardType == kCardKtxDh485 ? kPlcSlc500 : kPlc5;
  ctx->plcType[2] = kPlcSlc500;
  ctx->maxNode = cardType == kCardKtxDh485 ? 31 : 0;
  return ctx;
}

// The floor: one pass over the text, as any scanner of these texts must make it. Each
// character is read once, upper-cased into a working buffer (padded to 13 columns) and
// classified through a table; runs of digits are accumulated into numbers and runs of
// letters into a name key, and separators are noted. No name is looked up and no result
// is composed.
enum CharacterClass : uint8_t { kOtherClass, kDigitClass, kLetterClass, kSeparatorClass };
struct CharacterClasses {
  uint8_t of[256];
};
constexpr CharacterClasses MakeClasses() {
  CharacterClasses classes{};
  for (int c = '0'; c <= '9'; ++c) classes.of[c] = kDigitClass;
  for (int c = 'A'; c <= 'Z'; ++c) classes.of[c] = kLetterClass;
  for (const char* s = "$:;./,"; *s != '\0'; ++s)
    classes.of[static_cast<unsigned char>(*s)] = kSeparatorClass;
  return classes;
}
constexpr CharacterClasses kClasses = MakeClasses();

struct Tokens {
  unsigned numbers[8];
  unsigned nameKey;
  unsigned separators;
};

Tokens ReferenceScan(const char* text, char (&buffer)[kMaxSymbolicAddress + 1]) {
  Tokens t{};
  unsigned field = 0;
  int n = 0;
  for (; text[n] != '\0' && n < kMaxSymbolicAddress; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    const auto upper = static_cast<unsigned char>(c >= 0x61 && c <= 0x7F ? c - 0x20 : c);
    buffer[n] = static_cast<char>(upper);
    switch (kClasses.of[upper]) {
      case kDigitClass:
        t.numbers[field & 7] = t.numbers[field & 7] * 10 + (upper - '0');
        break;
      case kLetterClass:
        t.nameKey = t.nameKey << 8 | upper;
        break;
      case kSeparatorClass:
        t.separators = t.separators << 3 | (upper & 7);
        ++field;
        break;
      default:
        break;
    }
  }
  for (; n < kWorkingCopyColumns; ++n) buffer[n] = ' ';
  buffer[n] = '\0';
  return t;
}

// A lower bound still: the bare read, each character upper-cased into the buffer and nothing
// else. Reported beside the floor (ratio_to_copy) to show how far any scanner is from it.
unsigned BareCopy(const char* text, char (&buffer)[kMaxSymbolicAddress + 1]) {
  int n = 0;
  for (; text[n] != '\0' && n < kMaxSymbolicAddress; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    buffer[n] = static_cast<char>(c >= 0x61 && c <= 0x7F ? c - 0x20 : c);
  }
  for (int pad = n; pad < kWorkingCopyColumns; ++pad) buffer[pad] = ' ';
  buffer[n < kWorkingCopyColumns ? kWorkingCopyColumns : n] = '\0';
  return static_cast<unsigned>(n);
}

using Clock = std::chrono::steady_clock;

template <typename Scan>
double PassNs(const std::vector<Gate>& gates, Scan scan) {
  constexpr int kRounds = 200000;
  char buffer[kMaxSymbolicAddress + 1];
  size_t next = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const char* text = gates[next].text;
    benchmark::DoNotOptimize(text);
    auto result = scan(text, buffer);
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(result);
    if (++next == gates.size()) next = 0;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}
double FloorNs(const std::vector<Gate>& gates) { return PassNs(gates, ReferenceScan); }
double CopyNs(const std::vector<Gate>& gates) { return PassNs(gates, BareCopy); }

void RunGates(benchmark::State& state, const std::vector<Gate>& gates, int32_t function, int32_t count,
              int32_t cardType = kCardKtxDhPlus) {
  QorproReset();
  QorproSetMinimumLevel(1000);  // rejected gates log; the log is not what is measured
  auto ctx = MakeContext(cardType);
  std::vector<ParseRecord> records(gates.size());
  for (size_t i = 0; i < gates.size(); ++i) records[i] = {gates[i].text, 1, gates[i].gateType, count, {}};
  const double floorBefore = FloorNs(gates), copyBefore = CopyNs(gates);
  size_t next = 0;
  int64_t accepted = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    RequestRecord request{ctx.get(), function, 1, 0, &records[next]};
    accepted += RukMain(&request) == 0;
    benchmark::DoNotOptimize(records[next].gate);
    if (ctx->stringDefinitions != nullptr) FreeStringDefinitions(ctx->stringDefinitions);
    if (++next == records.size()) next = 0;
  }
  const double parseNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  const double floorNs = (floorBefore + FloorNs(gates)) / 2;
  const double copyNs = (copyBefore + CopyNs(gates)) / 2;
  state.SetItemsProcessed(state.iterations());
  state.counters["parse_ns"] = parseNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["ratio_to_floor"] = parseNs / floorNs;
  state.counters["ratio_to_copy"] = parseNs / copyNs;
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted) / static_cast<double>(state.iterations()));
  QorproReset();
}

void BM_ParseSymbolic(benchmark::State& state) { RunGates(state, kSymbolic, kFnParse, 0); }
void BM_ParseFixedColumn(benchmark::State& state) { RunGates(state, kFixed, kFnParse, 0); }
void BM_ParseRejected(benchmark::State& state) { RunGates(state, kRejected, kFnParse, 0); }
void BM_ParseIntegerStrings(benchmark::State& state) { RunGates(state, kIntegerStrings, kFnParse, 0); }
void BM_ParsePlantMixDhPlus(benchmark::State& state) { RunGates(state, kPlantMix, kFnParse, 0); }
void BM_ParsePlantMixDh485(benchmark::State& state) {
  RunGates(state, kDh485Mix, kFnParse, 0, kCardKtxDh485);
}
void BM_BlockCheck(benchmark::State& state) {
  RunGates(state, {{"01N007000", kWord}, {"01F008000", kGateFloat}, {"02B003010", kWord}}, kFnBlockCheck, 50);
}

BENCHMARK(BM_ParseSymbolic);
BENCHMARK(BM_ParseFixedColumn);
BENCHMARK(BM_ParseRejected);
BENCHMARK(BM_ParseIntegerStrings);
BENCHMARK(BM_ParsePlantMixDhPlus);
BENCHMARK(BM_ParsePlantMixDh485);
BENCHMARK(BM_BlockCheck);

}  // namespace

BENCHMARK_MAIN();
