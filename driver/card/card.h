// The card layer as the rest of the driver sees it: open and close the configured card variant,
// the variant table (card/variants.h) and the memory window (card/memory.h), through which
// messaging works the mailboxes. Other layers include this header only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card/memory.h"
#include "card/variants.h"
#include "common/platform.h"

struct InstanceContext;

// Opens the card of the context's card type: 0 KT, 1 KTX DH+, 2 KTX DH-485; card type 3 gives
// kCardTypeNotSupported without touching anything, any other type kCardTypeInvalid.
// Returns a driver result code; the card is open only after kOk.
int32_t OpenCardByType(InstanceContext& ctx);

// Closes the card of the context's card type; types other than 0..2 close nothing.
void CloseCardByType(InstanceContext& ctx);

// Start-up's word to the operator on the result of a card open (one level-32 line), and the
// start-up result it leads to: 0, or 2 for a result no open should give.
int32_t ReportCardOpen(int32_t openResult);

namespace card {

struct CardVariant;
class CardMemory;

// Each variant's bring-up operations: the same code over its row of the variant table. All
// return a driver result code.

// The whole open sequence: firmware directory, close, segment and node checks, then driver,
// map, memory test, self tests, protocol load and start. Leaves the card open only on kOk.
int32_t OpenCard(const CardVariant& variant, InstanceContext& ctx);
// Stop, unmap, close; always kOk.
int32_t CloseCard(const CardVariant& variant, InstanceContext& ctx);
// The stop sequence without waits; kMapFailed when nothing is mapped.
int32_t StopCard(const CardVariant& variant, InstanceContext& ctx);
// The stop sequence itself: state byte, stop request, stop acknowledge unless the card already
// gave it, hold byte. The memory test gives a running card time before the acknowledge and
// after the hold; StopCard waits for nothing.
void WriteStopSequence(const CardMemory& memory, uint32_t waitBeforeAcknowledgeMs, uint32_t waitAfterHoldMs);

// Card memory and I/O port driver.
int32_t OpenCardDriver(const CardVariant& variant, InstanceContext& ctx);
int32_t MapCardMemory(const CardVariant& variant, InstanceContext& ctx);
int32_t UnmapCardMemory(const CardVariant& variant, InstanceContext& ctx);
int32_t CloseCardDriver(const CardVariant& variant, InstanceContext& ctx);
// Physical address of the variant's card memory window for a segment.
uint32_t CardPhysicalAddress(const CardVariant& variant, uint16_t segment);

int32_t TestCardMemory(const CardVariant& variant, InstanceContext& ctx);

// "<firmware directory>\<name>" into a path buffer of kPathSize characters; false (with the
// buffer holding what fitted) when the path is too long, which callers treat as a file that
// cannot be opened.
constexpr size_t kPathSize = 256;
bool FirmwarePath(const InstanceContext& ctx, const char* fileName, char (&path)[kPathSize]);

// Firmware: one small file to the start of card memory, and the three self tests.
int32_t LoadCardFile(const CardVariant& variant, const char* fileName, InstanceContext& ctx);
int32_t RunSelfTests(const CardVariant& variant, InstanceContext& ctx);

// Protocol firmware and start.
int32_t LoadProtocol(const CardVariant& variant, InstanceContext& ctx);
int32_t PrepareProtocolLoad(const CardVariant& variant, InstanceContext& ctx);
int32_t LoadProtocolFile(const CardVariant& variant, InstanceContext& ctx);
int32_t StartCard(const CardVariant& variant, InstanceContext& ctx);        // KT, KTX DH+
int32_t Ktx485StartCard(const CardVariant& variant, InstanceContext& ctx);  // KTX DH-485

// Waits of the bring-up, on the system tick count.
constexpr uint32_t kPollStepMs = 100;

// A wait has run out when more than limitMs have passed since start; unsigned 32-bit, so the
// tick counter's wrap-around does no harm.
inline bool Elapsed(uint32_t start, uint32_t limitMs) {
  return static_cast<uint32_t>(platform::TickCount() - start) > limitMs;
}

// Polls condition every stepMs until it holds or limitMs have passed, then asks it once more:
// the answer of that last look is the poll's result.
template <typename Condition>
bool BoundedPoll(uint32_t limitMs, uint32_t stepMs, Condition condition) {
  uint32_t start = platform::TickCount();
  while (!Elapsed(start, limitMs) && !condition()) platform::SleepMs(stepMs);
  return condition();
}

}  // namespace card
