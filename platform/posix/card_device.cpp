// The card driver device on POSIX: the file named by RUKKTX_DEVICE (default /dev/mem, through
// which Linux reaches an ISA card's memory). The map request becomes an mmap of the 4096-byte
// window with the physical address as the file offset, aligned down to a page.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/platform.h"

namespace platform {
namespace {

constexpr size_t kWindowBytes = 4096;

const char* DevicePath() {
  const char* path = std::getenv("RUKKTX_DEVICE");
  return (path != nullptr && *path != '\0') ? path : "/dev/mem";
}

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

intptr_t OpenCardDevice() {
  int fd = open(DevicePath(), O_RDWR | O_SYNC | O_CLOEXEC);
  return fd < 0 ? kInvalidDevice : static_cast<intptr_t>(fd);
}

bool MapCardWindow(intptr_t device, const MapRequest& request, void** window) {
  if (device == kInvalidDevice || request.physicalAddressHigh != 0) return false;
  uintptr_t page = PageSize();
  uintptr_t physical = request.physicalAddressLow;
  uintptr_t remainder = physical % page;
  size_t length = request.length + remainder;
  // A plain file (the simulator's shared memory) that ends before the window would map, but
  // every access past its end would fault: refuse the map instead.
  struct stat info {};
  if (fstat(static_cast<int>(device), &info) != 0) return false;
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) < static_cast<uint64_t>(physical) + request.length)
    return false;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(device),
                    static_cast<off_t>(physical - remainder));
  if (base == MAP_FAILED) return false;
  *window = static_cast<uint8_t*>(base) + remainder;
  return true;
}

void UnmapCardWindow(intptr_t, void* window) {
  if (window == nullptr) return;
  uintptr_t address = reinterpret_cast<uintptr_t>(window);
  uintptr_t remainder = address % PageSize();
  munmap(reinterpret_cast<void*>(address - remainder), kWindowBytes + remainder);
}

void CloseCardDevice(intptr_t device) {
  if (device != kInvalidDevice) close(static_cast<int>(device));
}

}  // namespace platform
