// Ticks and sleep on POSIX: the monotonic clock in milliseconds, cut to 32 bits like
// GetTickCount, and nanosleep.
#include <cerrno>
#include <ctime>

#include "common/platform.h"

namespace platform {

uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// nanosleep keeps the time asked for; there is no system tick to raise.
bool RaiseTimerResolution(uint32_t) { return false; }
void RestoreTimerResolution(uint32_t) {}

}  // namespace platform
