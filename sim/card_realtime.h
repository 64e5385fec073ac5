// The card model in real time: a shared-memory file that holds the card's window at its
// physical address (the driver maps the same file through RUKKTX_DEVICE), and a thread that
// steps the model every millisecond on the monotonic clock.
#pragma once

#include <atomic>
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

// A stuck card-memory byte in real time. In-process the test platform filters the driver's
// writes; across processes nobody can, and the driver's memory test writes the whole RAM area
// and reads it back within microseconds, far inside one millisecond step. So a thread of its
// own writes the stuck value into the byte without pause for as long as the fault is set: the
// driver's write of the other value is overwritten before its read-back comes.
class StuckByteKeeper {
 public:
  StuckByteKeeper() = default;
  ~StuckByteKeeper() { Stop(); }
  StuckByteKeeper(const StuckByteKeeper&) = delete;
  StuckByteKeeper& operator=(const StuckByteKeeper&) = delete;

  // Nothing to do unless faults name a stuck byte inside the window.
  void Start(uint8_t* window, const CardFaults& faults);
  void Stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class RealTimeStepper {
 public:
  explicit RealTimeStepper(CardModel& model) : model_(model) {}
  ~RealTimeStepper() { Stop(); }
  RealTimeStepper(const RealTimeStepper&) = delete;
  RealTimeStepper& operator=(const RealTimeStepper&) = delete;

  void Start();
  // Returns once the thread has taken its last step; the model may then be read safely.
  void Stop();

 private:
  CardModel& model_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  StuckByteKeeper stuck_;
};

}  // namespace sim
