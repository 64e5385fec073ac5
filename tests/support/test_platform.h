// The unit tests' platform: a virtual clock that moves only when the driver sleeps (each sleep
// first lets the in-process card simulator act), a card device that maps a simulated window,
// and a record of every driver access to card memory. Files are real files (posix platform),
// with a knob that cuts a file's reads short part-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testplatform {

// Whatever runs beside the driver while it sleeps: the card simulator in most tests.
class SleepListener {
 public:
  virtual ~SleepListener() = default;
  // Called at the start of each driver sleep, before the clock moves from now to now + ms.
  virtual void OnSleep(uint32_t now, uint32_t ms) = 0;
};

// Clock.
void ResetClock(uint32_t start = 0);
uint32_t Now();
void AdvanceClock(uint32_t ms);  // as if time passed without the driver sleeping
void SetSleepListener(SleepListener* listener);
std::vector<uint32_t> Sleeps();  // every sleep the driver asked for since ResetClock

// A fault in the card's memory itself: what a byte holds after the driver wrote a value to it.
class MemoryFault {
 public:
  virtual ~MemoryFault() = default;
  virtual uint8_t Stored(uint32_t offset, uint8_t written) const = 0;
};

// The six words of a map request as the device received them.
struct MapRequestCopy {
  uint32_t busInterfaceType, busNumber, physicalAddressLow, physicalAddressHigh, addressSpace, length;
};

// Card device. Every map request hands out a fresh window: a view of its own onto the slot's
// memory. A view the driver unmapped, or one that a later map replaced, is poisoned: its reads
// give kPoison and its writes are dropped, and each such access is counted, so a driver that
// kept an old window pointer after a card restart shows up. Addresses inside the slot's window
// itself (benches that hand the driver the window directly) always reach the memory.
constexpr uint8_t kPoison = 0xEE;
struct CardSlot {
  uint8_t* window = nullptr;           // the simulated 4096-byte window; null: nothing to map
  bool deviceMissing = false;          // OpenCardDevice fails
  bool mapFails = false;               // the map request fails
  const MemoryFault* fault = nullptr;  // null: every write stores what was written
};
void AttachCard(const CardSlot& slot);      // also resets the counters below
void UpdateCardSlot(const CardSlot& slot);  // same card, new knobs; counters kept
void DetachCard();
bool DeviceOpen();                // the device is open now
uint32_t LastMappedPhysical();    // physical address of the last map request
MapRequestCopy LastMapRequest();  // the whole record of the last map request
int MapRequests();                // map requests since AttachCard
int OpenDevices();                // device opens since AttachCard
int UnmapRequests();              // unmap requests since AttachCard
int CloseDevices();               // device closes since AttachCard
void* MappedWindow();             // the view the last map request handed out; null after unmap
int StaleWindowAccesses();        // accesses through a poisoned view since AttachCard

// What a byte read of the card returns instead of what the memory holds: the hook sees the
// offset in the window and the stored value. For a card writing a flag between two reads.
class ReadHook {
 public:
  virtual ~ReadHook() = default;
  virtual uint8_t Read8(uint32_t offset, uint8_t stored) = 0;
};
void SetReadHook(ReadHook* hook);  // null: reads give what is stored; AttachCard clears it

// Card memory accesses made by the driver, in order.
struct CardAccess {
  uint32_t offset;
  uint16_t value;
  uint8_t width;  // 8 or 16; block copies are recorded byte by byte
  bool write;
  uint32_t time;
};
void StartRecording();
void StopRecording();
std::vector<CardAccess> Recorded();
std::vector<CardAccess> RecordedWrites();

// Files: every read of a file named name (last path component, any case) stops at byte bytes,
// as if the rest could not be read; the file's size is still the whole. Empty name: no cut.
void CutFileReads(const std::string& name, size_t bytes);

}  // namespace testplatform
