// Everything that differs between the three card variants, in one table. Bring-up, messaging
// and the write handlers are written once over it; each variant's named operations pick their
// row by card type.
#pragma once

#include <cstdint>

#include "context.h"

namespace card {

enum class StartKind {
  kKt,        // start record, no confirmation
  kKtxDhPlus, // start record, waits for the start status
  kKtxDh485,  // stop request first, start status and link parameters after
};

// The operator messages that name the card: the KT card has its own wording, both KTX
// firmwares share theirs.
struct CardMessages {
  const char* loaderOpenError;
  const char* loaderSizeError;
  const char* loaderReadError;
  const char* protocolOpenError;
  const char* protocolReadError;
  const char* protocolLoaderFailed;
  const char* sendPermissionRestart;
  const char* sendPermissionFailed;
  const char* writeBitRetry;
  const char* writeRetry;
};

constexpr CardMessages kKtMessages = {
    "rukKtx:  KT-Card File Loader, File %s Open Error !",
    "rukKtx:  KT-Card File Loader, Max File Size Exceeded !",
    "rukKtx:  KT-Card File Loader, File Read Error !",
    "rukKtx:  KT-Card Protocol Loader, File Open Error !",
    "rukKtx:  KT-Card Protocol Loader, File Read Error !",
    "rukKtx:  KT-Card Protocol Loader, Card resident Loader Failed to complete !",
    "rukKTX: Timeout waiting for send permission from KT card, attempting restart !",
    "rukKTX: Timeout waiting for send permission from KT card, restart failed !",
    "rukKtx:  Write bit failed Plc %d, Try again",
    "rukKTX:  Write failed Plc %d, Try again",
};

constexpr CardMessages kKtxMessages = {
    "rukKtx:  KTX-Card File Loader, File %s Open Error !",
    "rukKtx:  KTX-Card File Loader, Max File Size Exceeded !",
    "rukKtx:  KTX-Card File Loader, File Read Error !",
    "rukKtx:  KTX-Card Protocol Loader, File Open Error !",
    "rukKtx:  KTX-Card Protocol Loader, File Read Error !",
    "rukKtx:  KTX-Card Protocol Loader, Card resident Loader Failed to complete !",
    "rukKTX: Timeout waiting for send permission from KTX card, attempting restart !",
    "rukKTX: Timeout waiting for send permission from KTX card, restart failed !",
    "rukKtx:  Write bit fail Plc %d, Try again",
    "rukKtx:  Write failed Plc %d, Try again",
};

struct CardVariant {
  const char* name;
  int32_t cardType;

  // Card memory and I/O port driver.
  uint16_t segmentOffset;  // added to the segment before x16: the KT window sits 0x3000 higher
  bool (*segmentValid)(uint8_t segmentHighByte);
  int ownNodeLimit;        // highest own node address accepted; -1: not checked

  // Firmware.
  const char* firmwareDirName;  // below the Windows directory, or relative
  const char* probePath;        // probed below the Windows directory
  const char* selfTestFiles[3]; // RAM, CTC, SIO
  const char* clearProgramFile; // null: the built-in clear routine
  const char* protocolFile;
  uint32_t memoryTestFirstWaitMs;

  // Start record.
  StartKind startKind;

  // Messaging.
  uint8_t txHeader3, txHeader4, txHeader5;  // transmit header bytes after 0, 0, node
  int replyCommandOffset;                    // of the reply's command byte in a received message
  bool servesPlc5;  // the DH-485 firmware carries only the SLC 500 commands

  // Operator messages: the KT card's own, or the KTX card's (both firmwares).
  CardMessages messages;
};

constexpr bool KtSegmentValid(uint8_t high) {
  constexpr uint8_t kValid[] = {0xA0, 0xA4, 0xA8, 0xAC, 0xB4, 0xB8, 0xC0,
                                0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8};
  for (uint8_t v : kValid)
    if (v == high) return true;
  return false;
}

constexpr bool KtxSegmentValid(uint8_t high) { return high >= 0xA0 && high <= 0xEF; }

constexpr CardVariant kKtVariant = {
    "KT", kCardKt,
    0x300, KtSegmentValid, -1,
    "KtBin", "\\KtBin\\Klst0.bin", {"KLST0.BIN", "KLST1.BIN", "KLST2.BIN"}, nullptr, "KLPCL.BIN", 1000,
    StartKind::kKt,
    5, 0, 0, 2, true,
    kKtMessages,
};

constexpr CardVariant kKtxDhPlusVariant = {
    "KTX DH+", kCardKtxDhPlus,
    0, KtxSegmentValid, 63,
    "KtxBin", "\\KtxBin\\Ktxpcl.bin", {"KTXST0.BIN", "KTXST1.BIN", "KTXST2.BIN"}, "CLRRAM.BIN", "KTXPCL.BIN", 100,
    StartKind::kKtxDhPlus,
    5, 0, 0, 2, true,
    kKtxMessages,
};

constexpr CardVariant kKtxDh485Variant = {
    "KTX DH-485", kCardKtxDh485,
    0, KtxSegmentValid, 31,
    "KtxBin", "\\KtxBin\\Ktx485.bin", {"KTXST0.BIN", "KTXST1.BIN", "KTXST2.BIN"}, "CLRRAM.BIN", "KTX485.BIN", 100,
    StartKind::kKtxDh485,
    0, 1, 1, 5, false,
    kKtxMessages,
};

// The variant of card types 0..2; null for any other card type.
constexpr const CardVariant* VariantOf(int32_t cardType) {
  switch (cardType) {
    case kCardKt: return &kKtVariant;
    case kCardKtxDhPlus: return &kKtxDhPlusVariant;
    case kCardKtxDh485: return &kKtxDh485Variant;
    default: return nullptr;
  }
}

}  // namespace card
