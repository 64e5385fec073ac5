// The Windows platform: GetTickCount, Sleep, C stdio, GetWindowsDirectoryA, and the card memory
// and I/O port driver "\\.\MRVDIOP" with its two control codes.
//
// When RUKKTX_DEVICE names a file, the card window is a view of that file at the physical
// address instead (CreateFileMapping and MapViewOfFile, the offset aligned down to the 64 KiB
// allocation granularity). That is how the real DLL runs against the card simulator under Wine.
#include <windows.h>

#include <cstdlib>

#include "common/platform.h"

namespace platform {
namespace {

constexpr DWORD kAllocationGranularity = 0x10000;
constexpr SIZE_T kWindowBytes = 4096;

const char* SimulatorFile() {
  const char* path = std::getenv("RUKKTX_DEVICE");
  return (path != nullptr && *path != '\0') ? path : nullptr;
}

HANDLE AsHandle(intptr_t device) { return reinterpret_cast<HANDLE>(device); }

}  // namespace

uint32_t TickCount() { return GetTickCount(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

const char* Setting(const char* name) { return std::getenv(name); }

// winmm.dll is loaded only by an instance that asks for a finer timer, so the DLL's import
// table names nothing but what the host provides and the system DLLs it always had. The
// library stays loaded while the resolution is held and is released with it.
namespace {
using TimerPeriodCall = UINT(WINAPI*)(UINT);
constexpr UINT kTimerNoError = 0;  // TIMERR_NOERROR

TimerPeriodCall TimerCall(HMODULE winmm, const char* name) {
  return reinterpret_cast<TimerPeriodCall>(reinterpret_cast<void*>(GetProcAddress(winmm, name)));
}
}  // namespace

bool RaiseTimerResolution(uint32_t ms) {
  HMODULE winmm = LoadLibraryA("winmm.dll");
  if (winmm == nullptr) return false;
  TimerPeriodCall begin = TimerCall(winmm, "timeBeginPeriod");
  if (begin == nullptr || begin(ms) != kTimerNoError) {
    FreeLibrary(winmm);
    return false;
  }
  return true;
}

void RestoreTimerResolution(uint32_t ms) {
  HMODULE winmm = GetModuleHandleA("winmm.dll");
  if (winmm == nullptr) return;
  if (TimerPeriodCall end = TimerCall(winmm, "timeEndPeriod")) end(ms);
  FreeLibrary(winmm);  // the reference RaiseTimerResolution took
}

std::FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

size_t WindowsDirectory(char* buffer, size_t size) {
  UINT length = GetWindowsDirectoryA(buffer, static_cast<UINT>(size));
  if (length == 0 || length >= size) return 0;
  return length;
}

intptr_t OpenCardDevice() {
  const char* file = SimulatorFile();
  HANDLE handle = CreateFileA(file != nullptr ? file : "\\\\.\\MRVDIOP", GENERIC_READ | GENERIC_WRITE,
                              file != nullptr ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kInvalidDevice : reinterpret_cast<intptr_t>(handle);
}

bool MapCardWindow(intptr_t device, const MapRequest& request, void** window) {
  if (SimulatorFile() == nullptr) {
    DWORD returned = 0;
    MapRequest in = request;
    return DeviceIoControl(AsHandle(device), kMapControlCode, &in, sizeof in, window, sizeof(void*),
                           &returned, nullptr) != FALSE;
  }
  DWORD physical = request.physicalAddressLow;
  DWORD remainder = physical % kAllocationGranularity;
  HANDLE mapping = CreateFileMappingA(AsHandle(device), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, physical - remainder,
                             remainder + kWindowBytes);
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (view == nullptr) return false;
  *window = static_cast<uint8_t*>(view) + remainder;
  return true;
}

void UnmapCardWindow(intptr_t device, void* window) {
  if (window == nullptr) return;
  if (SimulatorFile() == nullptr) {
    DWORD returned = 0;
    void* in = window;
    DeviceIoControl(AsHandle(device), kUnmapControlCode, &in, sizeof in, nullptr, 0, &returned, nullptr);
    return;
  }
  // Views start on the allocation granularity, so the window's low bits are the remainder.
  uintptr_t address = reinterpret_cast<uintptr_t>(window);
  UnmapViewOfFile(reinterpret_cast<void*>(address - address % kAllocationGranularity));
}

void CloseCardDevice(intptr_t device) {
  if (device != kInvalidDevice) CloseHandle(AsHandle(device));
}

}  // namespace platform
