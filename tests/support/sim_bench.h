// A bench for the driver against the simulated card, on the virtual clock: a scratch directory
// (the current directory while the bench lives) with the stand-in firmware set and the
// instance's configuration file, a card model in the test platform's card slot that steps at
// every driver sleep, the log capture, and the instance context. Requests go through RukMain.
//
//   SimBench bench(sim::Variant::kKtxDhPlus);          // or SimBench bench(config, &link)
//   ASSERT_EQ(0, bench.StartInstance());               // connect, timeout 0 (3000 ms)
//   bench.context().cardMemory ...; bench.log().texts() ...; bench.card().SetKnob(...)
//
// One bench at a time: it owns the test platform's card slot, sleep listener and clock, the
// process's current directory and RUKKTX_WINDIR while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card_link.h"
#include "card_model.h"
#include "common/context.h"
#include "common/records.h"
#include "log_capture.h"
#include "test_platform.h"

struct BenchConfig {
  sim::Variant variant = sim::Variant::kKtxDhPlus;
  char cardLetter = 0;  // 0: the variant's letter (T, X, 4); 'S' for the unsupported card type
  uint16_t segment = 0xD000;
  uint16_t port = 0x0300;  // DH+ lines only
  uint8_t ownNode = 8;     // written in octal on DH+ lines, decimal on the DH-485 line
  int baudSelector = 1;    // X line: 1..3; 4 line: 1..7 (0 or others: default)
  int maxNode = 31;        // 4 line only
  int tries = 3;
  uint32_t instance = 1;
  // DH+ node lines: node address (0..63) and kPlc5 or kPlcSlc500. At least one is needed.
  std::vector<std::pair<int, int32_t>> plcs = {{1, kPlc5}, {2, kPlcSlc500}};

  static BenchConfig For(sim::Variant variant) {
    BenchConfig c;
    c.variant = variant;
    if (variant == sim::Variant::kKtxDh485) {
      c.ownNode = 1;
      c.baudSelector = 6;  // 9600
    }
    return c;
  }
  // The configuration file's text.
  std::string Text() const;
};

class SimBench : public testplatform::SleepListener, public testplatform::MemoryFault {
 public:
  explicit SimBench(sim::Variant variant = sim::Variant::kKtxDhPlus, sim::CardLink* link = nullptr);
  explicit SimBench(const BenchConfig& config, sim::CardLink* link = nullptr);
  ~SimBench() override;
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;

  // Scratch directory (absolute) and files in it.
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  void WriteFile(const std::string& relative, const std::vector<uint8_t>& bytes) const;
  void RemoveFile(const std::string& relative) const;
  // Rewrites the configuration file (and remembers the config for the next StartInstance).
  void WriteConfig(const BenchConfig& config);
  const BenchConfig& config() const { return config_; }

  // RUKKTX_WINDIR for the driver's Windows directory; empty: unset (the relative fallback).
  void SetWindowsDirectory(const std::string& dir);

  // Requests through RukMain on this instance. StartInstance first puts the card model's
  // device knobs into the card slot.
  int32_t StartInstance(int32_t connect = 1, uint32_t timeout10ms = 0);
  int32_t Disconnect();
  int32_t SetTimeout(uint32_t timeout10ms);
  int32_t Call(int32_t functionCode, void* parameters);

  InstanceContext& context() { return *context_; }
  LogCapture& log() { return log_; }
  sim::CardModel& card() { return card_; }
  uint8_t* window() { return window_.data(); }
  // Knob text for the card model; fails the current test when refused.
  void Knob(const std::string& text);
  // Applies the card model's device knobs (no device, map failure) to the card slot now.
  void ApplyDeviceKnobs();

  // Let the card act at the current virtual time, or let time pass with the card acting every
  // stepMs (the driver not sleeping meanwhile).
  void Step();
  void Advance(uint32_t ms, uint32_t stepMs = 10);

  // Driver sleeps with the virtual time at which each began, since the bench was made (or
  // since ClearSleeps).
  struct Sleep {
    uint32_t at;
    uint32_t ms;
  };
  const std::vector<Sleep>& sleeps() const { return sleeps_; }
  void ClearSleeps() { sleeps_.clear(); }

  // testplatform::SleepListener, testplatform::MemoryFault.
  void OnSleep(uint32_t now, uint32_t ms) override;
  uint8_t Stored(uint32_t offset, uint8_t written) const override;

 private:
  void Setup();

  BenchConfig config_;
  std::string dir_;
  std::string previousDir_;
  bool hadWindir_ = false;
  std::string previousWindir_;
  LogCapture log_;
  std::vector<uint8_t> window_;
  sim::CardModel card_;
  std::unique_ptr<InstanceContext> context_;
  std::vector<Sleep> sleeps_;
};
