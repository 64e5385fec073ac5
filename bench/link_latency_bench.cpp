// Read latency through the real librukktx.so against the card model in real time with link
// timing on: the card served from a shared-memory file on its own thread (as ktxsim serves it),
// a PLC-5 at node 01 and an SLC 500 at node 02, one-word and 100-word reads of each at 57.6 and
// 230.4 kbit/s. Each figure is shown beside its floor, the link's own time for the exchange
// (two token rotations, the command and the reply on the wire, the station's turnaround), and
// as a ratio to it; the rest is the driver's 10 ms look at the receive mailbox and the
// simulator's 1 ms step.
//
//   build/linux/bin/link_latency_bench [READS-PER-CASE]      (default 100)
//
// A benchmark, not a test: it runs in real time for about a minute and is never part of ctest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "latency_rig.h"

namespace {

using latency::kCases;

struct Rate {
  int selector;  // the configuration's baud field
  uint8_t code;  // what the driver writes to the start record
};

const Rate kRates[] = {{1, 0xFC}, {3, 0xFE}};

int RunRate(const Rate& rate, int reads) {
  latency::Rig rig("link_latency_bench");
  if (!rig.Start(rate.selector)) return 1;
  for (const latency::Case& c : kCases) {
    latency::Timings timings;
    if (!rig.TimeReads(c, reads, &timings)) return 1;
    const double floor = rig.WireMs(c, rig.LastCommandBytes());
    const double median = latency::Percentile(timings.ms, 0.5), p99 = latency::Percentile(timings.ms, 0.99);
    std::printf("| %-17s | %-12s | %7.1f | %7.1f | %7.1f | %5.2f |\n", c.name, rig.link().RateText().c_str(),
                floor, median, p99, median / floor);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 100;
  if (reads < 1) {
    std::fprintf(stderr, "usage: link_latency_bench [READS-PER-CASE]\n");
    return 2;
  }
  std::printf("%u cores, %s; %d reads a case through librukktx.so\n", std::thread::hardware_concurrency(),
              latency::Machine().c_str(), reads);
  std::printf("floor = 2 x rotation (3 active nodes) + wire(command) + 2 ms turnaround + wire(reply)\n\n");
  std::printf("| read              | link         | floor ms | median ms | p99 ms | median/floor |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Rate& rate : kRates)
    if (RunRate(rate, reads) != 0) return 1;
  return 0;
}
