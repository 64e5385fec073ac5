// Read latency with the opt-in mailbox poll step: RUKKTX_POLL_STEP_MS=1 beside the setting
// absent (the standard 10 ms step), through the real librukktx.so against the card model in
// real time with link timing on a 57.6 kbit/s DH+ link: a PLC-5 at node 01 and an SLC 500 at
// node 02, one-word and 100-word reads of each. For each read: its median and 99th percentile
// beside the link's own time for the exchange (the wire time: two token rotations, the command
// and the reply on the wire, the station's turnaround), the median's excess over it, and the
// CPU the driver spent while the reads waited, as a share of one core: the driver runs on the
// calling thread, whose CPU time is measured alone (the card model's thread stands for the
// card's own processor and is not counted). The card's thread looks at the window every
// 100 us, so that it takes the command and lands the reply about when the link has them, as a
// card's processor does: what is left over the wire time is the driver's.
//
//   build/linux/bin/poll_step_latency_bench [READS-PER-CASE]      (default 100)
//
// A benchmark, not a test: it runs in real time for about a minute at the default 100 reads a
// case, never part of ctest.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "latency_rig.h"

namespace {

using latency::kCases;
using latency::ThreadCpuMs;

constexpr int kBaud57600 = 1;  // the configuration's baud field
constexpr std::chrono::microseconds kCardStep{100};

struct Mode {
  const char* name;
  const char* pollStep;  // RUKKTX_POLL_STEP_MS, null: absent
  uint32_t stepMs;
};
const Mode kModes[] = {{"absent (10 ms)", nullptr, 10}, {"1 ms", "1", 1}};

// The floor of the CPU figure: a bare loop of sleeps of the step, as the posix platform sleeps
// (nanosleep), measured the same way; on a virtual machine each wake-up is dear.
struct SleepFloor {
  double cpuPercent;
  double overshootMs;  // how much longer than asked each sleep lasted
};
// Sleeps of stepMs for about forMs of wall time.
SleepFloor BareSleeps(uint32_t stepMs, double forMs) {
  const double cpuBefore = ThreadCpuMs();
  const auto began = std::chrono::steady_clock::now();
  double wallMs = 0;
  int sleeps = 0;
  while (wallMs < forMs) {
    timespec wait{0, static_cast<long>(stepMs) * 1000000L};
    nanosleep(&wait, nullptr);
    ++sleeps;
    wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  }
  return {100.0 * (ThreadCpuMs() - cpuBefore) / wallMs, wallMs / sleeps - static_cast<double>(stepMs)};
}

// Brings an instance up in this mode and reads every case; rows[case] gets each table row.
// Each case's CPU is set beside bare sleeps of the mode's step for as long as its reads took,
// measured right after them: the machine's cost of waking that often, at that moment.
int RunMode(const Mode& mode, int reads, std::vector<std::string>& rows) {
  if (mode.pollStep != nullptr)
    setenv("RUKKTX_POLL_STEP_MS", mode.pollStep, 1);
  else
    unsetenv("RUKKTX_POLL_STEP_MS");
  latency::Rig rig("poll_step_latency_bench", kCardStep);
  if (!rig.Start(kBaud57600)) return 1;
  for (size_t which = 0; which < std::size(kCases); ++which) {
    const latency::Case& c = kCases[which];
    latency::Timings timings;
    if (!rig.TimeReads(c, reads, &timings)) return 1;
    const double floor = rig.WireMs(c, rig.LastCommandBytes());
    const double median = latency::Percentile(timings.ms, 0.5), p99 = latency::Percentile(timings.ms, 0.99);
    const double cpuPercent = 100.0 * timings.cpuMs / timings.wallMs;
    const SleepFloor bare = BareSleeps(mode.stepMs, timings.wallMs);
    char row[200];
    std::snprintf(row, sizeof row,
                  "| %-17s | %-14s | %7.1f | %7.1f | %7.1f | %+6.1f | %5.2f %% | %5.2f %% | %5.2f | %6.0f |\n",
                  c.name, mode.name, floor, median, p99, median - floor, cpuPercent, bare.cpuPercent,
                  cpuPercent / bare.cpuPercent, 1000.0 / median);
    rows[which] += row;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 100;
  if (reads < 1) {
    std::fprintf(stderr, "usage: poll_step_latency_bench [READS-PER-CASE]\n");
    return 2;
  }
  std::printf("%u cores, %s; %d reads a case through librukktx.so, DH+ at 57.6 kbit/s, the card stepped every %lld us\n",
              std::thread::hardware_concurrency(), latency::Machine().c_str(), reads,
              static_cast<long long>(kCardStep.count()));
  std::printf("wire = 2 x rotation (3 active nodes) + wire(command) + 2 ms turnaround + wire(reply)\n");
  std::vector<std::string> rows(std::size(kCases));
  for (const Mode& mode : kModes) {
    const SleepFloor floor = BareSleeps(mode.stepMs, 2000);
    std::printf("bare %2u ms sleeps: each %.2f ms longer than asked\n", mode.stepMs, floor.overshootMs);
    if (RunMode(mode, reads, rows) != 0) return 1;
  }
  unsetenv("RUKKTX_POLL_STEP_MS");
  std::printf(
      "\n| read | poll step | wire ms | median ms | p99 ms | median - wire ms | driver CPU while waiting | "
      "bare sleeps of the step | driver / bare | reads/s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& row : rows) std::printf("%s", row.c_str());
  return 0;
}
