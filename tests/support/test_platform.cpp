// Virtual clock, simulated card device and card-access recorder for the unit tests.
#include "test_platform.h"

#include "common/platform.h"

namespace testplatform {
namespace {

struct State {
  uint32_t now = 0;
  SleepListener* listener = nullptr;
  std::vector<uint32_t> sleeps;
  CardSlot slot;
  bool deviceOpen = false;
  uint32_t lastPhysical = 0;
  MapRequestCopy lastRequest{};
  int mapRequests = 0;
  int opens = 0;
  int unmaps = 0;
  int closes = 0;
  bool recording = false;
  std::vector<CardAccess> accesses;
  std::vector<TimerRequest> timerRequests;
};

State& S() {
  static State state;
  return state;
}

constexpr intptr_t kSimDevice = 0x5151;

void Record(volatile uint8_t* address, uint16_t value, uint8_t width, bool write) {
  State& s = S();
  if (!s.recording || s.slot.window == nullptr) return;
  auto offset = static_cast<uint32_t>(const_cast<uint8_t*>(address) - s.slot.window);
  s.accesses.push_back({offset, value, width, write, s.now});
}

// What the card memory holds after the driver wrote value to address.
uint8_t Stored(volatile uint8_t* address, uint8_t value) {
  State& s = S();
  if (s.slot.fault == nullptr || s.slot.window == nullptr) return value;
  auto offset = static_cast<uint32_t>(const_cast<uint8_t*>(address) - s.slot.window);
  return s.slot.fault->Stored(offset, value);
}

}  // namespace

void ResetClock(uint32_t start) {
  S().now = start;
  S().sleeps.clear();
  S().timerRequests.clear();
}
std::vector<TimerRequest> TimerRequests() { return S().timerRequests; }
uint32_t Now() { return S().now; }
void AdvanceClock(uint32_t ms) { S().now += ms; }
void SetSleepListener(SleepListener* listener) { S().listener = listener; }
std::vector<uint32_t> Sleeps() { return S().sleeps; }

void AttachCard(const CardSlot& slot) {
  State& s = S();
  s.slot = slot;
  s.deviceOpen = false;
  s.mapRequests = 0;
  s.opens = 0;
  s.unmaps = 0;
  s.closes = 0;
  s.lastPhysical = 0;
  s.lastRequest = {};
}
void UpdateCardSlot(const CardSlot& slot) { S().slot = slot; }
void DetachCard() { AttachCard(CardSlot{}); }
bool DeviceOpen() { return S().deviceOpen; }
uint32_t LastMappedPhysical() { return S().lastPhysical; }
MapRequestCopy LastMapRequest() { return S().lastRequest; }
int MapRequests() { return S().mapRequests; }
int OpenDevices() { return S().opens; }
int UnmapRequests() { return S().unmaps; }
int CloseDevices() { return S().closes; }

void StartRecording() {
  S().accesses.clear();
  S().recording = true;
}
void StopRecording() { S().recording = false; }
std::vector<CardAccess> Recorded() { return S().accesses; }
std::vector<CardAccess> RecordedWrites() {
  std::vector<CardAccess> writes;
  for (const CardAccess& a : S().accesses)
    if (a.write) writes.push_back(a);
  return writes;
}

}  // namespace testplatform

namespace platform {

using testplatform::S;

uint32_t TickCount() { return S().now; }

// The timer is asked as Windows would be; every request is granted and recorded.
bool RaiseTimerResolution(uint32_t ms) {
  S().timerRequests.push_back({true, ms});
  return true;
}
void RestoreTimerResolution(uint32_t ms) { S().timerRequests.push_back({false, ms}); }

void SleepMs(uint32_t ms) {
  auto& s = S();
  s.sleeps.push_back(ms);
  if (s.listener != nullptr) s.listener->OnSleep(s.now, ms);
  s.now += ms;
}

intptr_t OpenCardDevice() {
  auto& s = S();
  if (s.slot.deviceMissing) return kInvalidDevice;
  s.deviceOpen = true;
  ++s.opens;
  return testplatform::kSimDevice;
}

bool MapCardWindow(intptr_t device, const MapRequest& request, void** window) {
  auto& s = S();
  ++s.mapRequests;
  s.lastPhysical = request.physicalAddressLow;
  s.lastRequest = {request.busInterfaceType,    request.busNumber,    request.physicalAddressLow,
                   request.physicalAddressHigh, request.addressSpace, request.length};
  if (device != testplatform::kSimDevice || s.slot.mapFails || s.slot.window == nullptr) return false;
  *window = s.slot.window;
  return true;
}

void UnmapCardWindow(intptr_t, void*) { ++S().unmaps; }

void CloseCardDevice(intptr_t device) {
  ++S().closes;
  if (device == testplatform::kSimDevice) S().deviceOpen = false;
}

uint8_t CardRead8(volatile uint8_t* address) {
  uint8_t value = *address;
  testplatform::Record(address, value, 8, false);
  return value;
}

void CardWrite8(volatile uint8_t* address, uint8_t value) {
  testplatform::Record(address, value, 8, true);
  *address = testplatform::Stored(address, value);
}

uint16_t CardRead16(volatile uint8_t* address) {
  uint16_t value = *reinterpret_cast<volatile uint16_t*>(address);
  testplatform::Record(address, value, 16, false);
  return value;
}

void CardWrite16(volatile uint8_t* address, uint16_t value) {
  testplatform::Record(address, value, 16, true);
  uint8_t low = testplatform::Stored(address, static_cast<uint8_t>(value & 0xFF));
  uint8_t high = testplatform::Stored(address + 1, static_cast<uint8_t>(value >> 8));
  *reinterpret_cast<volatile uint16_t*>(address) = static_cast<uint16_t>(low | (high << 8));
}

void CardCopyIn(volatile uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    testplatform::Record(destination + i, source[i], 8, true);
    destination[i] = testplatform::Stored(destination + i, source[i]);
  }
}

void CardCopyOut(uint8_t* destination, const volatile uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[i] = source[i];
    testplatform::Record(const_cast<volatile uint8_t*>(source + i), destination[i], 8, false);
  }
}

}  // namespace platform
