// Shared-memory card window and the real-time stepping thread.
#include "card_realtime.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {
namespace {
// Backs a card's window with a shared file and drives the card model from the steady clock. Create
// sizes and maps the file, and the window pointer it sets stays good until the SharedCardWindow is
// destroyed. RealTimeStepper repeats StepNow on its own thread from Start to Stop, with the atomic
// running_ as the signal to end.
constexpr size_t kWindowBytes = 4096;
}

SharedCardWindow::~SharedCardWindow() {
  if (mapping_ != nullptr) munmap(mapping_, mappingLength_);
  if (!path_.empty()) unlink(path_.c_str());
}

bool SharedCardWindow::Create(const std::string& path, uint32_t physical, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // Recorded as soon as the file exists, so the destructor removes it even when sizing or mapping
  // fails below.
  path_ = path;
  auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  // mmap wants a page-aligned offset, so the mapping begins at the page boundary below physical
  // and window_ skips the remainder. With 4096-byte pages, physical 0xD0800 maps 6144 bytes from
  // 0xD0000.
  uint32_t remainder = physical % page;
  off_t size = static_cast<off_t>(physical) + static_cast<off_t>(kWindowBytes);
  if (ftruncate(fd, size) != 0) {
    *error = "cannot size " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  mappingLength_ = kWindowBytes + remainder;
  void* base = mmap(nullptr, mappingLength_, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                    static_cast<off_t>(physical - remainder));
  close(fd);
  if (base == MAP_FAILED) {
    *error = "cannot map " + path + ": " + std::strerror(errno);
    return false;
  }
  mapping_ = base;
  window_ = static_cast<uint8_t*>(base) + remainder;
  return true;
}

uint32_t MonotonicMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint64_t MonotonicUs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void StepNow(CardModel& model) {
  // Both arguments come from one clock reading, so they belong together: 1234567 us becomes 1234
  // ms and 567 us.
  const uint64_t now = MonotonicUs();
  model.Step(static_cast<uint32_t>(now / 1000), static_cast<uint32_t>(now % 1000));
}

void RealTimeStepper::Start() {
  // A Start while running ends here; assigning over a joinable thread_ would terminate the
  // program.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    while (running_.load()) {
      StepNow(model_);
      std::this_thread::sleep_for(step_);
    }
  });
}

void RealTimeStepper::Stop() {
  // The thread looks at the flag once per round, so the join can last one step plus one sleep.
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

}  // namespace sim
