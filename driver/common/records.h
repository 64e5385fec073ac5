// The records the host passes to RukMain. They belong to the host; their layout is fixed:
// little-endian, 32-bit fields, and pointers at the offsets asserted below: 32-bit pointers in the
// host's ILP32 build, 64-bit ones with natural alignment in a native LP64 build.
#pragma once

#include <cstddef>
#include <cstdint>

struct InstanceContext;

// Function codes: indexes into the handler table.
enum FunctionCode : int32_t {
  kFnStartInstance = 1,
  kFnNoOperation = 2,
  kFnParse = 3,
  kFnBlockCheck = 4,
  kFnReadGate = 5,
  kFnReadBlock = 6,
  kFnWriteGate = 7,
  kFnWriteBlock = 10,
  kFnDisconnect = 11,
  kFnUnsupported12 = 12,
  kFnUnsupported13 = 13,
  kFnIdentify = 14,
  kFnSetTimeout = 15,
  kHandlerSlots = 18,
};

struct RequestRecord {
  InstanceContext* context;
  int32_t functionCode;
  uint32_t instanceNumber;
  uint32_t reserved;
  void* parameters;
};

// Function code 1.
struct StartupRecord {
  uint32_t reserved[3];
  int32_t connect;       // nonzero: set the timeout and open the card
  uint32_t timeout10ms;  // timeout in units of 10 ms
};

// The five fields every later read and write of a gate hands back, as the parser made them.
struct GateDefinition {
  int32_t node;
  int32_t fileLetter;     // character code: O I S B T C R N F P G X Y
  int32_t packedAddress;  // element bits 0-11, file number bits 12-23, sub-element bits 24-31
  int32_t bit;            // 0..15 for bit gates, kNoBit otherwise
  int32_t dataWidth;      // 16 or 32
};

constexpr int32_t kNoBit = 255;

// Host gate type codes in the parse record.
enum GateType : int32_t {
  kGateFloat = 3,
  kGateBit = 6,
  kGateString = 7,
};

// Function codes 3 and 4.
struct ParseRecord {
  const char* addressText;
  int32_t gateId;
  int32_t gateType;
  int32_t count;
  GateDefinition gate;  // written by the parser
};

// Function codes 5, 6, 7 and 10.
struct TransferRecord {
  const char* addressText;  // names the gate in log lines only
  uint32_t reserved1;
  GateDefinition gate;
  uint32_t reserved2;
  int32_t count;
  uint32_t reserved3;
  void* value;  // the host's value area
};

// Function code 14, filled by the driver.
struct IdentificationRecord {
  int32_t fixed80;
  const char* vendor;
  const char* banner;
  int32_t contextSize;
  int32_t fixed1;
  uint32_t notWritten[2];
  int32_t fixed3;
};

// Function code 15.
struct TimeoutRecord {
  uint32_t reserved[3];
  uint32_t timeout10ms;  // 0 leaves the timeout unchanged
};

#if defined(__i386__)
// The host's layout: 32-bit pointers, every offset as the host lays it.
static_assert(sizeof(void*) == 4, "host records carry 32-bit pointers");

static_assert(offsetof(RequestRecord, context) == 0);
static_assert(offsetof(RequestRecord, functionCode) == 4);
static_assert(offsetof(RequestRecord, instanceNumber) == 8);
static_assert(offsetof(RequestRecord, parameters) == 16);
static_assert(sizeof(RequestRecord) == 20);

static_assert(offsetof(StartupRecord, connect) == 12);
static_assert(offsetof(StartupRecord, timeout10ms) == 16);
static_assert(sizeof(StartupRecord) == 20);

static_assert(offsetof(GateDefinition, node) == 0);
static_assert(offsetof(GateDefinition, fileLetter) == 4);
static_assert(offsetof(GateDefinition, packedAddress) == 8);
static_assert(offsetof(GateDefinition, bit) == 12);
static_assert(offsetof(GateDefinition, dataWidth) == 16);
static_assert(sizeof(GateDefinition) == 20);

static_assert(offsetof(ParseRecord, addressText) == 0);
static_assert(offsetof(ParseRecord, gateId) == 4);
static_assert(offsetof(ParseRecord, gateType) == 8);
static_assert(offsetof(ParseRecord, count) == 12);
static_assert(offsetof(ParseRecord, gate) == 16);
static_assert(sizeof(ParseRecord) == 36);

static_assert(offsetof(TransferRecord, addressText) == 0);
static_assert(offsetof(TransferRecord, gate) == 8);
static_assert(offsetof(TransferRecord, count) == 32);
static_assert(offsetof(TransferRecord, value) == 40);
static_assert(sizeof(TransferRecord) == 44);

static_assert(offsetof(IdentificationRecord, fixed80) == 0);
static_assert(offsetof(IdentificationRecord, vendor) == 4);
static_assert(offsetof(IdentificationRecord, banner) == 8);
static_assert(offsetof(IdentificationRecord, contextSize) == 12);
static_assert(offsetof(IdentificationRecord, fixed1) == 16);
static_assert(offsetof(IdentificationRecord, notWritten) == 20);
static_assert(offsetof(IdentificationRecord, fixed3) == 28);
static_assert(sizeof(IdentificationRecord) == 32);

static_assert(offsetof(TimeoutRecord, timeout10ms) == 12);
static_assert(sizeof(TimeoutRecord) == 16);
#else
// The native LP64 layout: the same fields in the same order, pointers 8 bytes with natural
// alignment (the padding that alignment inserts is the host's to leave alone).
static_assert(sizeof(void*) == 8, "native host records carry 64-bit pointers");

static_assert(offsetof(RequestRecord, context) == 0);
static_assert(offsetof(RequestRecord, functionCode) == 8);
static_assert(offsetof(RequestRecord, instanceNumber) == 12);
static_assert(offsetof(RequestRecord, parameters) == 24);
static_assert(sizeof(RequestRecord) == 32);

static_assert(offsetof(StartupRecord, connect) == 12);
static_assert(offsetof(StartupRecord, timeout10ms) == 16);
static_assert(sizeof(StartupRecord) == 20);

static_assert(offsetof(GateDefinition, node) == 0);
static_assert(offsetof(GateDefinition, fileLetter) == 4);
static_assert(offsetof(GateDefinition, packedAddress) == 8);
static_assert(offsetof(GateDefinition, bit) == 12);
static_assert(offsetof(GateDefinition, dataWidth) == 16);
static_assert(sizeof(GateDefinition) == 20);

static_assert(offsetof(ParseRecord, addressText) == 0);
static_assert(offsetof(ParseRecord, gateId) == 8);
static_assert(offsetof(ParseRecord, gateType) == 12);
static_assert(offsetof(ParseRecord, count) == 16);
static_assert(offsetof(ParseRecord, gate) == 20);
static_assert(sizeof(ParseRecord) == 40);

static_assert(offsetof(TransferRecord, addressText) == 0);
static_assert(offsetof(TransferRecord, gate) == 12);
static_assert(offsetof(TransferRecord, count) == 36);
static_assert(offsetof(TransferRecord, value) == 48);
static_assert(sizeof(TransferRecord) == 56);

static_assert(offsetof(IdentificationRecord, fixed80) == 0);
static_assert(offsetof(IdentificationRecord, vendor) == 8);
static_assert(offsetof(IdentificationRecord, banner) == 16);
static_assert(offsetof(IdentificationRecord, contextSize) == 24);
static_assert(offsetof(IdentificationRecord, fixed1) == 28);
static_assert(offsetof(IdentificationRecord, notWritten) == 32);
static_assert(offsetof(IdentificationRecord, fixed3) == 40);
static_assert(sizeof(IdentificationRecord) == 48);

static_assert(offsetof(TimeoutRecord, timeout10ms) == 12);
static_assert(sizeof(TimeoutRecord) == 16);
#endif
