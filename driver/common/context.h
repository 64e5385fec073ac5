// The instance context: the whole state of one driver instance, allocated by the host with the
// size the identification request reports. Fields keep the order and widths of the host's own
// layout of the context (its offsets asserted below, its size in docs/host-abi.md); with
// natural alignment on ILP32 x86 they fill exactly the 3516 bytes the host's build reports. A
// native LP64 build keeps the same fields in the same order with 8-byte pointers and handles, and
// reports its own (larger) size.
#pragma once

#include <cstddef>
#include <cstdint>

struct StringDefinition;  // addressing: a string kept in an integer file

#if defined(__i386__)
constexpr int32_t kContextSize = 3516;
#else
constexpr int32_t kContextSize = 3544;
#endif
constexpr intptr_t kNoCardHandle = -1;
constexpr int kNodeCount = 64;
constexpr int kWorkingCopyColumns = 13;
constexpr int kFirmwareDirSize = 260;
constexpr int kFileStagingSize = 2000;
constexpr int kCommandFrameSize = 288;
constexpr int kReplyBufferSize = 289;
constexpr int kDataBufferWords = 120;
constexpr int kDataBufferSize = kDataBufferWords * 2;
constexpr int kStringBufferSize = 82;
constexpr int kClientNameSize = 10;

// Card types from the configuration file.
enum CardType : int32_t {
  kCardKt = 0,         // KT card, DH+
  kCardKtxDhPlus = 1,  // KTX card with DH+ firmware
  kCardKtxDh485 = 2,   // KTX card with DH-485 firmware
  kCardUnsupported = 3,
};

// PLC type table entries.
enum PlcType : int32_t {
  kPlcNone = 0,
  kPlc5 = 1,
  kPlcSlc500 = 2,
};

// The mark an instance keeps while it holds a raised system timer resolution: a value a freshly
// allocated context is unlikely to carry by chance (zero, all ones, a fill byte of one).
constexpr uint8_t kTimerResolutionHeld = 0x5A;

// Request functions set by the read and write handlers.
enum RequestFunction : int32_t {
  kRequestSingleRead = 0,
  kRequestBitWrite = 1,
  kRequestBlockRead = 2,
  kRequestWordWrite = 3,
};

struct InstanceContext {
  // Address parsing.
  char addressWorkingCopy[kWorkingCopyColumns + 1];
  uint8_t blockMode;  // 1 only while the block admission check runs the parser

  // Card configuration and card access.
  int32_t cardType;
  intptr_t cardDriverHandle;  // kNoCardHandle while the card is not open
  char firmwareDirectory[kFirmwareDirSize];
  uint16_t dualPortSegment;
  uint8_t ownNode;
  uint16_t baseIoPort;
  void* cardMemory;  // the 4096-byte card memory window; null while not mapped
  uint8_t fileStaging[kFileStagingSize];
  uint8_t baudCode;
  uint8_t maxNode;
  // Not among the host's fields: the opt-in mailbox poll step. The context has
  // no spare field, and nothing mutable may live outside it, so these take the two bytes natural
  // alignment leaves before the PLC type table; every one of the host's fields keeps its offset and
  // the size stays the reported one (both asserted below).
  uint8_t pollStepMs;             // 0: the standard step (RUKKTX_POLL_STEP_MS not in force)
  uint8_t timerResolutionRaised;  // kTimerResolutionHeld while the instance holds a raised resolution
  int32_t plcType[kNodeCount];

  // Request fields, filled for every PLC request.
  int32_t requestFunction;
  uint8_t requestNode;
  int32_t requestPlcType;
  int32_t fileTypeCode;
  uint16_t requestFile;
  uint16_t requestElement;
  uint8_t requestSubElement;
  int16_t requestElementCount;
  uint16_t requestWordCount;
  uint8_t requestBit;

  // Messaging.
  uint8_t commandFrame[kCommandFrameSize];
  uint8_t reply[kReplyBufferSize];
  int32_t commandFrameLength;
  int32_t replyLength;
  uint32_t timeoutMs;
  uint16_t tnsCounter;
  uint8_t replySts;
  uint8_t replyExtSts;
  uint8_t data[kDataBufferSize];  // 16-bit words, low byte first, as the PLC sends them
  int32_t tries;

  // Host client and strings.
  uint8_t clientHandle;
  char* clientName;
  char stringBuffer[kStringBufferSize];
  StringDefinition* stringDefinitions;  // newest first
};

static_assert(sizeof(InstanceContext) <= static_cast<size_t>(kContextSize),
              "the host allocates only kContextSize bytes per instance");
static_assert(sizeof(InstanceContext) == static_cast<size_t>(kContextSize),
              "field order and widths give exactly the reported size");
static_assert(offsetof(InstanceContext, addressWorkingCopy) == 0);
static_assert(offsetof(InstanceContext, blockMode) == kWorkingCopyColumns + 1,
              "the block-mode flag follows the working copy");
static_assert(offsetof(InstanceContext, pollStepMs) == offsetof(InstanceContext, maxNode) + 1 &&
                  offsetof(InstanceContext, plcType) == offsetof(InstanceContext, maxNode) + 3,
              "the poll step sits in the alignment gap before the PLC type table, which stays where it was");
#if defined(__i386__)
// The host's layout, as its build has always had it.
static_assert(sizeof(intptr_t) == 4, "the card driver handle is a 32-bit field");
static_assert(offsetof(InstanceContext, cardType) == 16);
static_assert(offsetof(InstanceContext, cardDriverHandle) == 20);
static_assert(offsetof(InstanceContext, firmwareDirectory) == 24);
static_assert(offsetof(InstanceContext, cardMemory) == 292);
static_assert(offsetof(InstanceContext, fileStaging) == 296);
static_assert(offsetof(InstanceContext, plcType) == 2300);
static_assert(offsetof(InstanceContext, requestFunction) == 2556);
static_assert(offsetof(InstanceContext, commandFrame) == 2583);
static_assert(offsetof(InstanceContext, data) == 3176);
static_assert(offsetof(InstanceContext, clientName) == 3424);
static_assert(offsetof(InstanceContext, stringBuffer) == 3428);
static_assert(offsetof(InstanceContext, stringDefinitions) == 3512);
#else
// The native LP64 layout: the handle and the three pointers take 8 bytes at 8-byte boundaries.
static_assert(sizeof(intptr_t) == 8 && sizeof(void*) == 8, "native handles and pointers are 64-bit");
static_assert(offsetof(InstanceContext, cardType) == 16);
static_assert(offsetof(InstanceContext, cardDriverHandle) == 24);
static_assert(offsetof(InstanceContext, firmwareDirectory) == 32);
static_assert(offsetof(InstanceContext, cardMemory) == 304);
static_assert(offsetof(InstanceContext, fileStaging) == 312);
static_assert(offsetof(InstanceContext, plcType) == 2316);
static_assert(offsetof(InstanceContext, requestFunction) == 2572);
static_assert(offsetof(InstanceContext, commandFrame) == 2599);
static_assert(offsetof(InstanceContext, data) == 3192);
static_assert(offsetof(InstanceContext, clientName) == 3440);
static_assert(offsetof(InstanceContext, stringBuffer) == 3448);
static_assert(offsetof(InstanceContext, stringDefinitions) == 3536);
#endif

// Data buffer words are little-endian regardless of host order.
inline uint16_t DataWord(const InstanceContext& ctx, int word) {
  return static_cast<uint16_t>(ctx.data[2 * word] | (ctx.data[2 * word + 1] << 8));
}
inline void SetDataWord(InstanceContext& ctx, int word, uint16_t value) {
  ctx.data[2 * word] = static_cast<uint8_t>(value & 0xFF);
  ctx.data[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}
