// The rig the latency benchmarks share: the real librukktx.so brought up against the card model
// served in real time from a shared-memory file on its own thread (as ktxsim serves it), with
// link timing on a KTX DH+ link, a PLC-5 at node 01 and an SLC 500 at node 02, and the reads
// they time: one word and 100 words of N7 on each.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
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

namespace latency {

constexpr uint32_t kPhysical = 0xD0000;  // segment D000
constexpr int kWarmUp = 5;
constexpr int32_t kWordGate = 1;

struct Case {
  const char* name;
  const char* address;
  int32_t words;  // 0: a single gate
  size_t replyBytes;
};

inline constexpr Case kCases[] = {
    {.name = "PLC-5 one word", .address = "01$N7:5", .words = 0, .replyBytes = 4 + 2},
    {.name = "PLC-5 100 words", .address = "01N007000", .words = 100, .replyBytes = 4 + 200},
    {.name = "SLC 500 one word", .address = "02$N7:5", .words = 0, .replyBytes = 4 + 2},
    {.name = "SLC 500 100 words", .address = "02N007000", .words = 100, .replyBytes = 4 + 200},
};

inline std::string Machine() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpu, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

// CPU time of the calling thread, in ms.
inline double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The reads of one case after the warm-up: each one's time, and the calling thread's CPU over
// all of them (the driver runs on it) beside their wall time.
struct Timings {
  std::vector<double> ms;
  double cpuMs = 0;
  double wallMs = 0;
};

inline double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// One instance on one simulated card. Members are declared in the order they must outlive each
// other: the card thread stops before the card, the card goes before its shared window.
class Rig {
 public:
  // cardStep: how often the card's thread looks at the window (see sim::RealTimeStepper).
  explicit Rig(const char* program, std::chrono::microseconds cardStep = std::chrono::milliseconds(1))
      : program_(program), cardStep_(cardStep) {}
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  ~Rig() {
    if (started_) {
      Call(kFnDisconnect, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stepper_) stepper_->Stop();
    unsetenv("RUKKTX_DEVICE");
  }

  // Brings the instance up at the configuration's baud selector; false after a line on stderr.
  bool Start(int baudSelector) {
    BenchConfig config = BenchConfig::For(sim::Variant::kKtxDhPlus);
    config.baudSelector = baudSelector;
    config.plcs = {{1, kPlc5}, {2, kPlcSlc500}};
    bench_ = std::make_unique<SimBench>(config);  // scratch directory, firmware, configuration, log

    const std::string path = "/dev/shm/rukktx-latency-" + std::to_string(getpid());
    std::string error;
    if (!shared_.Create(path, kPhysical, &error)) return Fail(error);
    setenv("RUKKTX_DEVICE", path.c_str(), 1);

    for (uint8_t node : {uint8_t{1}, uint8_t{2}}) {
      sim::Station& station =
          network_.AddStation(node, node == 1 ? sim::Family::kPlc5 : sim::Family::kSlc500);
      station.AddFile("N", 7, 120);
    }
    card_ = std::make_unique<sim::CardModel>(sim::Variant::kKtxDhPlus, shared_.window());
    card_->AttachLink(&network_);
    Resume();

    if (!driver_.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) return Fail(error);
    context_ = std::make_unique<InstanceContext>();
    StartupRecord startup{};
    startup.connect = 1;
    if (Call(kFnStartInstance, &startup) != 0 || context_->cardMemory == nullptr)
      return Fail("the card did not come up");
    started_ = true;
    Pause();
    link_.emplace(network_.timing());
    activeNodes_ = network_.ActiveNodes();
    Resume();
    return true;
  }

  int32_t Call(int32_t function, void* parameters) {
    RequestRecord request{context_.get(), function, 1, 0, parameters};
    return driver_.Call(&request);
  }

  // The gate of a case, parsed (block-checked for a block); false after a line on stderr.
  bool Parse(const Case& c, GateDefinition* gate) {
    ParseRecord parse{c.address, 1, kWordGate, c.words, {}};
    if (Call(c.words > 0 ? kFnBlockCheck : kFnParse, &parse) != 0)
      return Fail(std::string(c.address) + " refused");
    *gate = parse.gate;
    return true;
  }

  // Reads a case kWarmUp + reads times through RukMain; false after a line on stderr.
  bool TimeReads(const Case& c, int reads, Timings* timings) {
    std::vector<uint8_t> area(1024, 0);
    TransferRecord transfer{};
    transfer.addressText = c.address;
    if (!Parse(c, &transfer.gate)) return false;
    transfer.count = c.words > 0 ? c.words : 1;
    transfer.value = area.data();
    const int32_t function = c.words > 0 ? kFnReadBlock : kFnReadGate;
    for (int i = 0; i < kWarmUp + reads; ++i) {
      const double cpuBefore = ThreadCpuMs();
      const auto began = std::chrono::steady_clock::now();
      const int32_t result = Call(function, &transfer);
      const auto took = std::chrono::steady_clock::now() - began;
      const double cpu = ThreadCpuMs() - cpuBefore;
      if (result != 0) return Fail(std::string(c.address) + " read failed (" + std::to_string(result) + ")");
      if (i < kWarmUp) continue;
      timings->ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      timings->wallMs += timings->ms.back();
      timings->cpuMs += cpu;
    }
    return true;
  }

  // The bytes of the command the driver framed last, read while the card thread rests.
  size_t LastCommandBytes() {
    Pause();
    const size_t bytes = network_.commands().back().frame.size();
    Resume();
    return bytes;
  }

  // The link's own time for a case's exchange, in ms: two token rotations, the command and the
  // reply on the wire, the station's turnaround.
  double WireMs(const Case& c, size_t commandBytes) const {
    return static_cast<double>(link_->ReplyDue(commandBytes, c.replyBytes, sim::Station::kDefaultTurnaroundMs,
                                               activeNodes_)) /
           1000.0;
  }

  const sim::LinkTiming& link() const { return *link_; }

  bool Fail(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\n", program_, why.c_str());
    return false;
  }

 private:
  void Pause() { stepper_->Stop(); }
  void Resume() {
    stepper_ = std::make_unique<sim::RealTimeStepper>(*card_, cardStep_);
    stepper_->Start();
  }

  const char* program_;
  const std::chrono::microseconds cardStep_;
  std::unique_ptr<SimBench> bench_;
  sim::SharedCardWindow shared_;
  sim::Network network_;
  std::unique_ptr<sim::CardModel> card_;
  std::unique_ptr<sim::RealTimeStepper> stepper_;
  DriverLibrary driver_;
  std::unique_ptr<InstanceContext> context_;
  std::optional<sim::LinkTiming> link_;  // known once the card has started
  int activeNodes_ = 0;
  bool started_ = false;
};

}  // namespace latency
