// The card model in real time: a shared-memory file that holds the card's window at its
// physical address (the driver maps the same file through RUKKTX_DEVICE), and a thread that
// steps the model on the monotonic clock, every millisecond unless told a finer step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "card_model.h"

namespace sim {

class SharedCardWindow {
 public:
  SharedCardWindow() = default;
  ~SharedCardWindow();
  SharedCardWindow(const SharedCardWindow&) = delete;
  SharedCardWindow& operator=(const SharedCardWindow&) = delete;

  // Creates path (replacing any file there) large enough for a 4096-byte window at physical,
  // zeroed, and maps that window. The file is removed again on destruction.
  bool Create(const std::string& path, uint32_t physical, std::string* error);
  uint8_t* window() const { return window_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
  uint8_t* window_ = nullptr;
};

// Milliseconds on the monotonic clock, cut to 32 bits as the card's own timers would be.
uint32_t MonotonicMs();
// The same clock in microseconds, uncut: MonotonicUs() / 1000 is MonotonicMs() (before the cut).
uint64_t MonotonicUs();
// One look of a card in real time: model.Step at the monotonic millisecond and the microseconds
// into it.
void StepNow(CardModel& model);

class RealTimeStepper {
 public:
  // step: the pause between looks. A step under a millisecond lets the card take a command and
  // land a reply within a fraction of a millisecond of when the link has it, as a card's own
  // processor does; a latency measurement wants that, everyday serving does not need the CPU.
  explicit RealTimeStepper(CardModel& model, std::chrono::microseconds step = std::chrono::milliseconds(1))
      : model_(model), step_(step) {}
  ~RealTimeStepper() { Stop(); }
  RealTimeStepper(const RealTimeStepper&) = delete;
  RealTimeStepper& operator=(const RealTimeStepper&) = delete;

  void Start();
  // Returns once the thread has taken its last step; the model may then be read safely.
  void Stop();

 private:
  CardModel& model_;
  const std::chrono::microseconds step_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace sim
