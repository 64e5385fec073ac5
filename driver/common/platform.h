// What the driver needs of the operating system. A link-time seam: exactly one implementation
// is linked into each build (win32 in rukktx.dll, posix in librukktx.so, the virtual-clock test
// platform in the unit tests). No function pointers, no state of the driver's own here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Milliseconds since an arbitrary start, 32-bit, wrapping.
uint32_t TickCount();
void SleepMs(uint32_t ms);

// Files. Names may be written with '\' as on Windows; the posix platform maps them.
// Open returns null when the file cannot be opened.
std::FILE* OpenFile(const char* path, const char* mode);
int ReadChar(std::FILE* file);  // EOF at the end
size_t ReadBytes(std::FILE* file, void* buffer, size_t count);
// Size of an open file, found by seeking to its end; the position returns to the start.
// Negative when the size cannot be found.
long FileSize(std::FILE* file);
void CloseFile(std::FILE* file);

// A setting of the instance's environment (an environment variable); null when it is not set.
const char* Setting(const char* name);

// A system timer resolution of `ms` for the sleeps of an instance that polls in shorter steps
// than the system's default tick. True when it was raised (Windows: timeBeginPeriod, loaded
// from winmm.dll at run time so that the DLL imports nothing more); the holder gives it back
// with RestoreTimerResolution and the same `ms`. Elsewhere sleeps need no such request: false.
bool RaiseTimerResolution(uint32_t ms);
void RestoreTimerResolution(uint32_t ms);

// The Windows directory into buffer (NUL-terminated); returns its length, or 0 when there is
// none or it does not fit.
size_t WindowsDirectory(char* buffer, size_t size);

// The card memory and I/O port driver device ("\\.\MRVDIOP" on Windows).
constexpr intptr_t kInvalidDevice = -1;

// The 24-byte map request: six little-endian 32-bit words.
struct MapRequest {
  uint32_t busInterfaceType;  // 1: ISA
  uint32_t busNumber;         // 0
  uint32_t physicalAddressLow;
  uint32_t physicalAddressHigh;  // 0
  uint32_t addressSpace;         // 0: memory space
  uint32_t length;               // 4096
};
static_assert(sizeof(MapRequest) == 24, "the device's map request record is 24 bytes");

constexpr uint32_t kMapControlCode = 0xD0532000;    // device type 0xD053, function 0x800
constexpr uint32_t kUnmapControlCode = 0xD0532004;  // function 0x801

intptr_t OpenCardDevice();  // kInvalidDevice on failure
// Map request: on success stores the window's process address in *window and returns true.
bool MapCardWindow(intptr_t device, const MapRequest& request, void** window);
void UnmapCardWindow(intptr_t device, void* window);
void CloseCardDevice(intptr_t device);

// Card memory accesses, each one real access in program order (the card's processor shares
// the window). Only CardMemory (card/memory.h) calls these.
uint8_t CardRead8(volatile uint8_t* address);
void CardWrite8(volatile uint8_t* address, uint8_t value);
uint16_t CardRead16(volatile uint8_t* address);
void CardWrite16(volatile uint8_t* address, uint16_t value);
void CardCopyIn(volatile uint8_t* destination, const uint8_t* source, size_t count);
void CardCopyOut(uint8_t* destination, const volatile uint8_t* source, size_t count);

}  // namespace platform
