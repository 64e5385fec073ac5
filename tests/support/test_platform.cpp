// Virtual clock, simulated card device and card-access recorder for the unit tests.
#include "test_platform.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>

#include "common/platform.h"

namespace testplatform {
namespace {

// Implements the platform calls on one shared State: a virtual clock, a single card slot, and a
// recorder of card accesses. Mapping hands out the address of a poison-filled view instead of the
// card memory, and the card access functions translate that address to the slot's memory on each
// use. An address kept after unmapping is thereby recognised and counted. AttachCard starts a
// device afresh, while UpdateCardSlot swaps the slot and leaves the rest of the state as it is.
constexpr size_t kWindowBytes = 4096;
// Views handed out in turn; a stale pointer is caught for this many later maps.
constexpr size_t kViewCount = 8;

// The bytes are never the card's data: a view lends its address range, and code that dereferences
// the pointer directly sees poison.
struct View {
  std::array<uint8_t, kWindowBytes> poison{};
  bool live = false;
};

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
  std::array<View, kViewCount> views{};
  size_t nextView = 0;
  // Points into views, or is null while nothing is mapped.
  View* mapped = nullptr;
  int staleAccesses = 0;
  ReadHook* readHook = nullptr;
  std::string cutName;
  size_t cutBytes = 0;
};

// Constructed on first use, so it does not depend on the initialisation order of other static
// objects.
State& S() {
  static State state;
  return state;
}

constexpr intptr_t kSimDevice = 0x5151;

bool Inside(const volatile uint8_t* address, const uint8_t* base) {
  const auto* a = const_cast<const uint8_t*>(address);
  return base != nullptr && a >= base && a < base + kWindowBytes;
}

// Where a driver access to address lands: the slot's memory and the offset in the window, or
// null for an access through a poisoned view (counted).
struct Target {
  volatile uint8_t* memory;
  uint32_t offset;
};
// The slot's own memory is tried first, so a test may pass a raw window pointer without mapping.
// Next come the views: address 0x10 into the live view becomes slot.window + 0x10 with offset
// 0x10. An address in neither is ordinary memory and is used as it stands, with offset 0.
Target Resolve(const volatile uint8_t* address) {
  State& s = S();
  if (Inside(address, s.slot.window))
    return {s.slot.window + (const_cast<const uint8_t*>(address) - s.slot.window),
            static_cast<uint32_t>(const_cast<const uint8_t*>(address) - s.slot.window)};
  for (View& view : s.views) {
    if (!Inside(address, view.poison.data())) continue;
    auto offset = static_cast<uint32_t>(const_cast<const uint8_t*>(address) - view.poison.data());
    // A live view also counts as stale once the slot has no window to forward to.
    if (view.live && s.slot.window != nullptr) return {s.slot.window + offset, offset};
    ++s.staleAccesses;
    return {nullptr, offset};
  }
  return {const_cast<volatile uint8_t*>(address), 0};
}

// Nothing is recorded while the slot has no window. The entry carries the virtual time, so
// accesses can be matched with sleeps.
void Record(const Target& target, uint16_t value, uint8_t width, bool write) {
  State& s = S();
  if (!s.recording || s.slot.window == nullptr) return;
  s.accesses.push_back({target.offset, value, width, write, s.now});
}

// What the card memory holds after the driver wrote value to the target.
uint8_t Stored(const Target& target, uint8_t value) {
  State& s = S();
  if (s.slot.fault == nullptr || s.slot.window == nullptr) return value;
  return s.slot.fault->Stored(target.offset, value);
}

uint8_t ReadByte(const Target& target) {
  if (target.memory == nullptr) return kPoison;
  return *target.memory;
}

// A write through a stale view is dropped, so it cannot disturb the card memory.
void WriteByte(const Target& target, uint8_t value) {
  if (target.memory != nullptr) *target.memory = Stored(target, value);
}

// The view's storage stays in place and only its live flag falls, which is how Resolve can still
// recognise old pointers into it.
void RetireMappedView() {
  State& s = S();
  if (s.mapped != nullptr) s.mapped->live = false;
  s.mapped = nullptr;
}

// The last component of the path an open file was opened by.
std::string NameOf(std::FILE* file) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
  char path[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length.
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return "";
  std::string whole(path, static_cast<size_t>(length));
  size_t slash = whole.find_last_of('/');
  return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

}  // namespace

void ResetClock(uint32_t start) {
  S().now = start;
  S().sleeps.clear();
}
uint32_t Now() { return S().now; }
// Does not call the sleep listener or log a sleep; a caller that wants the card to act meanwhile
// must step it itself.
void AdvanceClock(uint32_t ms) { S().now += ms; }
void SetSleepListener(SleepListener* listener) { S().listener = listener; }
std::vector<uint32_t> Sleeps() { return S().sleeps; }

// Makes every earlier view stale and drops the read hook and the file cut, so those must be set
// after attaching. Recording and its entries are untouched, and nextView keeps its place in the
// rotation.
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
  for (View& view : s.views) {
    view.poison.fill(kPoison);
    view.live = false;
  }
  s.mapped = nullptr;
  s.staleAccesses = 0;
  s.readHook = nullptr;
  s.cutName.clear();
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
// Gives the address the driver was handed, not the slot's memory.
void* MappedWindow() { return S().mapped != nullptr ? S().mapped->poison.data() : nullptr; }
int StaleWindowAccesses() { return S().staleAccesses; }
void SetReadHook(ReadHook* hook) { S().readHook = hook; }

void CutFileReads(const std::string& name, size_t bytes) {
  S().cutName = name;
  S().cutBytes = bytes;
}

void StartRecording() {
  S().accesses.clear();
  S().recording = true;
}
// The entries stay readable afterwards; StartRecording is what clears them.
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

// Returns without real waiting. For a 10 ms sleep at time 100 the listener sees 100, and the clock
// reads 110 afterwards. Adding to now, rather than storing a precomputed end, keeps any time the
// listener itself advanced.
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
  // Counted and copied before the checks, so a test can inspect a request that was refused.
  ++s.mapRequests;
  s.lastPhysical = request.physicalAddressLow;
  s.lastRequest = {request.busInterfaceType,    request.busNumber,    request.physicalAddressLow,
                   request.physicalAddressHigh, request.addressSpace, request.length};
  if (device != testplatform::kSimDevice || s.slot.mapFails || s.slot.window == nullptr) return false;
  // Keeps at most one view live: mapping again without unmapping makes the previous pointer stale.
  testplatform::RetireMappedView();
  testplatform::View& view = s.views[s.nextView];
  s.nextView = (s.nextView + 1) % s.views.size();
  view.live = true;
  s.mapped = &view;
  *window = view.poison.data();
  return true;
}

void UnmapCardWindow(intptr_t, void* window) {
  auto& s = S();
  // Counts the call even when the pointer is not the current mapping; only a matching pointer
  // retires the view.
  ++s.unmaps;
  if (s.mapped != nullptr && window == s.mapped->poison.data()) testplatform::RetireMappedView();
}

void CloseCardDevice(intptr_t device) {
  ++S().closes;
  if (device == testplatform::kSimDevice) S().deviceOpen = false;
}

uint8_t CardRead8(volatile uint8_t* address) {
  testplatform::Target target = testplatform::Resolve(address);
  uint8_t value = testplatform::ReadByte(target);
  // The hook can replace the value, and the record then holds the replacement. Stale reads bypass
  // it, as do 16-bit reads and block copies.
  if (S().readHook != nullptr && target.memory != nullptr) value = S().readHook->Read8(target.offset, value);
  testplatform::Record(target, value, 8, false);
  return value;
}

void CardWrite8(volatile uint8_t* address, uint8_t value) {
  testplatform::Target target = testplatform::Resolve(address);
  // Records what the driver wrote; the memory may end up different, because WriteByte passes the
  // value through the slot's fault.
  testplatform::Record(target, value, 8, true);
  testplatform::WriteByte(target, value);
}

// Low byte first: 0x34 at address and 0x12 after it give 0x1234. Each byte is resolved separately,
// so one stale 16-bit access adds two to the stale count but makes a single record.
uint16_t CardRead16(volatile uint8_t* address) {
  testplatform::Target low = testplatform::Resolve(address);
  testplatform::Target high = testplatform::Resolve(address + 1);
  auto value = static_cast<uint16_t>(testplatform::ReadByte(low) | (testplatform::ReadByte(high) << 8));
  testplatform::Record(low, value, 16, false);
  return value;
}

void CardWrite16(volatile uint8_t* address, uint16_t value) {
  testplatform::Target low = testplatform::Resolve(address);
  testplatform::Target high = testplatform::Resolve(address + 1);
  testplatform::Record(low, value, 16, true);
  testplatform::WriteByte(low, static_cast<uint8_t>(value & 0xFF));
  // Each half goes through the fault with its own offset.
  testplatform::WriteByte(high, static_cast<uint8_t>(value >> 8));
}

// Goes upwards byte by byte, leaving one 8-bit record for each, so a test can see how far a copy
// had got.
void CardCopyIn(volatile uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    testplatform::Target target = testplatform::Resolve(destination + i);
    testplatform::Record(target, source[i], 8, true);
    testplatform::WriteByte(target, source[i]);
  }
}

void CardCopyOut(uint8_t* destination, const volatile uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    testplatform::Target target = testplatform::Resolve(source + i);
    destination[i] = testplatform::ReadByte(target);
    testplatform::Record(target, destination[i], 8, false);
  }
}

// File reading as on every platform (C stdio), with the test's cut.
int ReadChar(std::FILE* file) { return std::fgetc(file); }

size_t ReadBytes(std::FILE* file, void* buffer, size_t count) {
  auto& s = S();
  // Matches the file's last path component without regard to case. With a cut at 100, a read of 20
  // bytes from position 90 is shortened to 10, and from 100 onwards it returns 0, as at the end of
  // a file.
  if (!s.cutName.empty() && strcasecmp(testplatform::NameOf(file).c_str(), s.cutName.c_str()) == 0) {
    long position = std::ftell(file);
    size_t left = position >= 0 && static_cast<size_t>(position) < s.cutBytes
                      ? s.cutBytes - static_cast<size_t>(position)
                      : 0;
    if (count > left) count = left;
  }
  return std::fread(buffer, 1, count, file);
}

// Leaves the file positioned at its start, whatever the position was before. The result is the
// real size, unaffected by a cut, so a cut file reads shorter than its size says.
long FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

void CloseFile(std::FILE* file) { std::fclose(file); }

}  // namespace platform
