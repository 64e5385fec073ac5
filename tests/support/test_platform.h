// The unit tests' platform: a virtual clock that moves only when the driver sleeps (each sleep
// first lets the in-process card simulator act), a card device that maps a simulated window,
// and a record of every driver access to card memory. Files are real files (posix platform).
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

// Timer resolution requests since ResetClock: raised (true) or restored (false), with the ms.
struct TimerRequest {
  bool raise;
  uint32_t ms;
  bool operator==(const TimerRequest& other) const { return raise == other.raise && ms == other.ms; }
};
std::vector<TimerRequest> TimerRequests();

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

// Card device.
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

}  // namespace testplatform
