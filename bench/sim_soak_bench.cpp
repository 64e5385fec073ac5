// Soak of the simulator: 1,000,000 transactions carried through the card model and its network
// (timed link at 57.6 kbit/s) by the driver through RukMain on the virtual clock: reads and
// writes on a PLC-5 and an SLC 500, and every hundredth a read of a node whose station is off
// the link (the card's local STS 0x02 answer). Reports the resident memory before the first,
// after the first 1,000 and after the last, and fails (exit 1) when the last is more than
// 1 MB above the figure after 1,000: nothing in the simulator may grow with the transactions.
//
//   build/linux/bin/sim_soak_bench [TRANSACTIONS]      (default 1000000)
//
// A benchmark, not a test: it runs for tens of seconds and is never registered with ctest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "network.h"
#include "resident_memory.h"
#include "sim_bench.h"
#include "station.h"
#include "test_platform.h"

using bench::ResidentKb;

namespace {

constexpr long kFirstCheckpoint = 1000;
constexpr long kAllowedGrowthKb = 1024;

struct Gate {
  std::string address;
  GateDefinition definition{};
};

}  // namespace

int main(int argc, char** argv) {
  const long transactions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  if (transactions < kFirstCheckpoint) {
    std::fprintf(stderr, "usage: sim_soak_bench [TRANSACTIONS >= %ld]\n", kFirstCheckpoint);
    return 2;
  }
  const long before = ResidentKb();

  sim::Network network;
  for (uint8_t node : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    sim::Station& station = network.AddStation(node, node == 2 ? sim::Family::kSlc500 : sim::Family::kPlc5);
    station.AddFile("N", 7, 100);
    station.AddLive(sim::Station::LiveKind::kCount, 7, 0, 50);
  }
  network.StationAt(3)->SetOnline(false);
  BenchConfig config = BenchConfig::For(sim::Variant::kKtxDhPlus);
  config.plcs = {{1, kPlc5}, {2, kPlcSlc500}, {3, kPlc5}};
  SimBench bench(config, &network);
  if (bench.StartInstance() != 0) {
    std::fprintf(stderr, "sim_soak_bench: the card did not come up\n");
    return 1;
  }

  std::vector<Gate> gates = {{"01$N7:0"}, {"02$N7:0"}, {"01$N7:10"}, {"02$N7:10"}, {"03$N7:0"}};
  for (Gate& gate : gates) {
    ParseRecord parse{gate.address.c_str(), 0, 1, 0, {}};
    if (bench.Call(kFnParse, &parse) != 0) {
      std::fprintf(stderr, "sim_soak_bench: %s does not parse\n", gate.address.c_str());
      return 1;
    }
    gate.definition = parse.gate;
  }
  uint8_t value[64] = {};
  auto transact = [&](long i) {
    // Reads of both families, writes of both, and every hundredth the station off the link.
    const size_t which = i % 100 == 99 ? 4 : static_cast<size_t>(i % 4);
    TransferRecord transfer{};
    transfer.addressText = gates[which].address.c_str();
    transfer.gate = gates[which].definition;
    transfer.count = 1;
    transfer.value = value;
    if (which >= 2) std::memcpy(value + 2, &i, 2);
    const int32_t result = bench.Call(which >= 2 && which < 4 ? kFnWriteGate : kFnReadGate, &transfer);
    // The test bench's own records (log lines, the sleeps it saw) are not the simulator's:
    // emptied as they fill, so that what is measured is the card model and its network.
    bench.log().Clear();
    bench.ClearSleeps();
    if (i % 1000 == 0) testplatform::ResetClock(testplatform::Now());
    return which == 4 ? result == 1 : result == 0;
  };

  long failures = 0, afterFirst = 0;
  const auto began = std::chrono::steady_clock::now();
  const uint32_t virtualStart = testplatform::Now();
  for (long i = 0; i < transactions; ++i) {
    if (!transact(i)) ++failures;
    if (i + 1 == kFirstCheckpoint) afterFirst = ResidentKb();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const long after = ResidentKb();
  const double virtualHours = (testplatform::Now() - virtualStart) / 3.6e6;

  std::printf("transactions:                  %ld (%ld not as expected)\n", transactions, failures);
  std::printf("commands carried / delivered:  %llu / %llu (history keeps %zu)\n",
              static_cast<unsigned long long>(network.commands().total()),
              static_cast<unsigned long long>(network.deliveries()), network.commands().size());
  std::printf("link time simulated:           %.1f h at %s\n", virtualHours,
              network.timing().RateText().c_str());
  std::printf("wall time:                     %.1f s (%.1f us a transaction)\n", seconds,
              seconds * 1e6 / transactions);
  std::printf("resident memory before:        %ld kB\n", before);
  std::printf("resident memory after %ld:   %ld kB\n", kFirstCheckpoint, afterFirst);
  std::printf("resident memory after %ld: %ld kB (%+ld kB)\n", transactions, after, after - afterFirst);
  const bool flat = after - afterFirst <= kAllowedGrowthKb;
  std::printf("%s\n", flat ? "flat: within 1 MB" : "GROWING: more than 1 MB");
  return flat && failures == 0 ? 0 : 1;
}
