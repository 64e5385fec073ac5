// Parse requests per second through RukMain: gate address texts of every form a host sends at
// configuration time, on a DH+ instance with PLC-5 and SLC 500 nodes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "addressing/addressing.h"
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

// Node 1 is a PLC-5, node 2 an SLC 500.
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

std::unique_ptr<InstanceContext> MakeContext() {
  auto ctx = std::make_unique<InstanceContext>();
  std::memset(ctx.get(), 0, sizeof(InstanceContext));
  ctx->cardDriverHandle = kNoCardHandle;
  ctx->cardType = kCardKtxDhPlus;
  for (int32_t& type : ctx->plcType) type = kPlc5;
  ctx->plcType[2] = kPlcSlc500;
  return ctx;
}

void RunGates(benchmark::State& state, const std::vector<Gate>& gates, int32_t function, int32_t count) {
  QorproReset();
  QorproSetMinimumLevel(1000);  // rejected gates log; the log is not what is measured
  auto ctx = MakeContext();
  std::vector<ParseRecord> records(gates.size());
  for (size_t i = 0; i < gates.size(); ++i) records[i] = {gates[i].text, 1, gates[i].gateType, count, {}};
  size_t next = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    RequestRecord request{ctx.get(), function, 1, 0, &records[next]};
    accepted += RukMain(&request) == 0;
    benchmark::DoNotOptimize(records[next].gate);
    if (++next == records.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted) / static_cast<double>(state.iterations()));
  QorproReset();
}

void BM_ParseSymbolic(benchmark::State& state) { RunGates(state, kSymbolic, kFnParse, 0); }
void BM_ParseFixedColumn(benchmark::State& state) { RunGates(state, kFixed, kFnParse, 0); }
void BM_ParseRejected(benchmark::State& state) { RunGates(state, kRejected, kFnParse, 0); }
void BM_BlockCheck(benchmark::State& state) {
  RunGates(state, {{"01N007000", kWord}, {"01F008000", kGateFloat}, {"02B003010", kWord}}, kFnBlockCheck, 50);
}

BENCHMARK(BM_ParseSymbolic);
BENCHMARK(BM_ParseFixedColumn);
BENCHMARK(BM_ParseRejected);
BENCHMARK(BM_BlockCheck);

}  // namespace

BENCHMARK_MAIN();
