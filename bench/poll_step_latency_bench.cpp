// Read latency with the opt-in mailbox poll step: RUKKTX_POLL_STEP_MS=1 beside the setting
// absent (the standard 10 ms step), through the real librukktx.so against the card model in
// real time with link timing on a 57.6 kbit/s DH+ link: a PLC-5 at node 01 and an SLC 500 at
// node 02, one-word and 100-word reads of each. For each read: its median and 99th percentile
// beside the link's own time for the exchange (the wire time: two token rotations, the command
// and the reply on the wire, the station's turnaround), the median's excess over it, and the
// CPU the driver spent while the reads waited, as a share of one core: the driver runs on the
// calling thread, whose CPU time is measured alone (the card model's thread stands for the
// card's own processor and is not counted).
//
//   build/linux/bin/poll_step_latency_bench [READS-PER-CASE]      (default 100)
//
// A benchmark, not a test: it runs in real time for about half a minute, never part of ctest.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "card_realtime.h"
#include "common/context.h"
#include "common/records.h"
#include "driver_loader.h"
#include "link_timing.h"
#include "network.h"
#include "sim_bench.h"
#include "station.h"

namespace {

constexpr uint32_t kPhysical = 0xD0000;  // segment D000
constexpr int kWarmUp = 5;
constexpr int32_t kWordGate = 1;

struct Case {
  const char* name;
  const char* address;
  int32_t words;  // 0: a single gate
  size_t replyBytes;
};

const Case kCases[] = {
    {"PLC-5 one word", "01$N7:5", 0, 4 + 2},
    {"PLC-5 100 words", "01N007000", 100, 4 + 200},
    {"SLC 500 one word", "02$N7:5", 0, 4 + 2},
    {"SLC 500 100 words", "02N007000", 100, 4 + 200},
};

struct Rate {
  int selector;  // the configuration's baud field
  uint8_t code;  // what the driver writes to the start record
};

const Rate k57600 = {1, 0xFC};

struct Mode {
  const char* name;
  const char* pollStep;  // RUKKTX_POLL_STEP_MS, null: absent
};
const Mode kModes[] = {{"absent (10 ms)", nullptr}, {"1 ms", "1"}};

double ThreadCpuMs();

// The floor of the CPU figure: a bare loop of sleeps of the step, as the posix platform sleeps
// (nanosleep), measured the same way; on a virtual machine each wake-up is dear.
struct SleepFloor {
  double cpuPercent;
  double overshootMs;  // how much longer than asked each sleep lasted
};
SleepFloor BareSleeps(uint32_t stepMs, int sleeps) {
  const double cpuBefore = ThreadCpuMs();
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < sleeps; ++i) {
    timespec wait{0, static_cast<long>(stepMs) * 1000000L};
    nanosleep(&wait, nullptr);
  }
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  return {100.0 * (ThreadCpuMs() - cpuBefore) / wallMs, wallMs / sleeps - static_cast<double>(stepMs)};
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string Machine() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpu, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Brings an instance up in this mode and reads every case; rows[case] gets each table row.
int RunMode(const Mode& mode, const Rate& rate, int reads, std::vector<std::string>& rows) {
  if (mode.pollStep != nullptr)
    setenv("RUKKTX_POLL_STEP_MS", mode.pollStep, 1);
  else
    unsetenv("RUKKTX_POLL_STEP_MS");
  BenchConfig config = BenchConfig::For(sim::Variant::kKtxDhPlus);
  config.baudSelector = rate.selector;
  config.plcs = {{1, kPlc5}, {2, kPlcSlc500}};
  SimBench bench(config);  // the scratch directory, firmware, configuration and log capture

  const std::string path = "/dev/shm/rukktx-latency-" + std::to_string(getpid());
  sim::SharedCardWindow shared;
  std::string error;
  if (!shared.Create(path, kPhysical, &error)) {
    std::fprintf(stderr, "poll_step_latency_bench: %s\n", error.c_str());
    return 1;
  }
  setenv("RUKKTX_DEVICE", path.c_str(), 1);

  sim::Network network;
  for (uint8_t node : {uint8_t{1}, uint8_t{2}}) {
    sim::Station& station = network.AddStation(node, node == 1 ? sim::Family::kPlc5 : sim::Family::kSlc500);
    station.AddFile("N", 7, 120);
  }
  sim::CardModel card(sim::Variant::kKtxDhPlus, shared.window());
  card.AttachLink(&network);
  auto stepper = std::make_unique<sim::RealTimeStepper>(card);
  stepper->Start();

  DriverLibrary driver;
  if (!driver.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) {
    std::fprintf(stderr, "poll_step_latency_bench: %s\n", error.c_str());
    return 1;
  }
  auto context = std::make_unique<InstanceContext>();
  auto call = [&](int32_t function, void* parameters) {
    RequestRecord request{context.get(), function, 1, 0, parameters};
    return driver.Call(&request);
  };
  StartupRecord startup{};
  startup.connect = 1;
  if (call(kFnStartInstance, &startup) != 0 || context->cardMemory == nullptr) {
    std::fprintf(stderr, "poll_step_latency_bench: the card did not come up\n");
    return 1;
  }
  stepper->Stop();
  const sim::LinkTiming link = network.timing();
  const int active = network.ActiveNodes();
  stepper = std::make_unique<sim::RealTimeStepper>(card);
  stepper->Start();

  for (size_t which = 0; which < std::size(kCases); ++which) {
    const Case& c = kCases[which];
    ParseRecord parse{c.address, 1, kWordGate, c.words, {}};
    if (call(c.words > 0 ? kFnBlockCheck : kFnParse, &parse) != 0) {
      std::fprintf(stderr, "poll_step_latency_bench: %s refused\n", c.address);
      return 1;
    }
    std::vector<uint8_t> area(1024, 0);
    TransferRecord transfer{};
    transfer.addressText = c.address;
    transfer.gate = parse.gate;
    transfer.count = c.words > 0 ? c.words : 1;
    transfer.value = area.data();
    const int32_t function = c.words > 0 ? kFnReadBlock : kFnReadGate;
    std::vector<double> ms;
    double cpuMs = 0, wallMs = 0;
    for (int i = 0; i < kWarmUp + reads; ++i) {
      const double cpuBefore = ThreadCpuMs();
      const auto began = std::chrono::steady_clock::now();
      const int32_t result = call(function, &transfer);
      const auto took = std::chrono::steady_clock::now() - began;
      const double cpu = ThreadCpuMs() - cpuBefore;
      if (result != 0) {
        std::fprintf(stderr, "poll_step_latency_bench: %s read failed (%d)\n", c.address, result);
        return 1;
      }
      if (i >= kWarmUp) {
        ms.push_back(std::chrono::duration<double, std::milli>(took).count());
        wallMs += ms.back();
        cpuMs += cpu;
      }
    }
    // The command the driver framed, read while the card thread rests.
    stepper->Stop();
    const size_t commandBytes = network.commands().back().frame.size();
    stepper = std::make_unique<sim::RealTimeStepper>(card);
    stepper->Start();
    const double floor = static_cast<double>(link.ReplyDue(commandBytes, c.replyBytes,
                                                           sim::Station::kDefaultTurnaroundMs, active)) /
                         1000.0;
    const double median = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
    char row[200];
    std::snprintf(row, sizeof row, "| %-17s | %-14s | %7.1f | %7.1f | %7.1f | %+6.1f | %5.2f %% | %6.0f |\n",
                  c.name, mode.name, floor, median, p99, median - floor, 100.0 * cpuMs / wallMs,
                  1000.0 / median);
    rows[which] += row;
  }
  call(kFnDisconnect, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stepper->Stop();
  unsetenv("RUKKTX_DEVICE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 100;
  if (reads < 1) {
    std::fprintf(stderr, "usage: poll_step_latency_bench [READS-PER-CASE]\n");
    return 2;
  }
  std::printf("%u cores, %s; %d reads a case through librukktx.so, DH+ at 57.6 kbit/s\n",
              std::thread::hardware_concurrency(), Machine().c_str(), reads);
  std::printf("wire = 2 x rotation (3 active nodes) + wire(command) + 2 ms turnaround + wire(reply)\n");
  for (uint32_t step : {10u, 1u}) {
    const SleepFloor floor = BareSleeps(step, static_cast<int>(2000 / step));
    std::printf("bare %2u ms sleeps: %.2f %% of a core, each %.2f ms longer than asked\n", step,
                floor.cpuPercent, floor.overshootMs);
  }
  std::vector<std::string> rows(std::size(kCases));
  for (const Mode& mode : kModes)
    if (RunMode(mode, k57600, reads, rows) != 0) return 1;
  unsetenv("RUKKTX_POLL_STEP_MS");
  std::printf(
      "\n| read | poll step | wire ms | median ms | p99 ms | median - wire ms | driver CPU while waiting | "
      "reads/s |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const std::string& row : rows) std::printf("%s", row.c_str());
  return 0;
}
