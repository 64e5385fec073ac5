// Everything that differs between the three card variants, in one table. Bring-up, messaging
// and the write handlers are written once over it; each variant's named operations pick their
// row by card type.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace card {

enum class StartKind {
  kKt,         // start record, no confirmation
  kKtxDhPlus,  // start record, waits for the start status
  kKtxDh485,   // stop request first, start status and link parameters after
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
    .loaderOpenError = "rukKtx:  KT-Card File Loader, File %s Open Error !",
    .loaderSizeError = "rukKtx:  KT-Card File Loader, Max File Size Exceeded !",
    .loaderReadError = "rukKtx:  KT-Card File Loader, File Read Error !",
    .protocolOpenError = "rukKtx:  KT-Card Protocol Loader, File Open Error !",
    .protocolReadError = "rukKtx:  KT-Card Protocol Loader, File Read Error !",
    .protocolLoaderFailed = "rukKtx:  KT-Card Protocol Loader, Card resident Loader Failed to complete !",
    .sendPermissionRestart = "rukKTX: Timeout waiting for send permission from KT card, attempting restart !",
    .sendPermissionFailed = "rukKTX: Timeout waiting for send permission from KT card, restart failed !",
    .writeBitRetry = "rukKtx:  Write bit failed Plc %d, Try again",
    .writeRetry = "rukKTX:  Write failed Plc %d, Try again",
};

constexpr CardMessages kKtxMessages = {
    .loaderOpenError = "rukKtx:  KTX-Card File Loader, File %s Open Error !",
    .loaderSizeError = "rukKtx:  KTX-Card File Loader, Max File Size Exceeded !",
    .loaderReadError = "rukKtx:  KTX-Card File Loader, File Read Error !",
    .protocolOpenError = "rukKtx:  KTX-Card Protocol Loader, File Open Error !",
    .protocolReadError = "rukKtx:  KTX-Card Protocol Loader, File Read Error !",
    .protocolLoaderFailed = "rukKtx:  KTX-Card Protocol Loader, Card resident Loader Failed to complete !",
    .sendPermissionRestart =
        "rukKTX: Timeout waiting for send permission from KTX card, attempting restart !",
    .sendPermissionFailed = "rukKTX: Timeout waiting for send permission from KTX card, restart failed !",
    .writeBitRetry = "rukKtx:  Write bit fail Plc %d, Try again",
    .writeRetry = "rukKtx:  Write failed Plc %d, Try again",
};

struct CardVariant {
  const char* name;
  int32_t cardType;

  // Card memory and I/O port driver.
  uint16_t segmentOffset;  // added to the segment before x16: the KT window sits 0x3000 higher
  bool (*segmentValid)(uint8_t segmentHighByte);
  int ownNodeLimit;  // highest own node address accepted; -1: not checked

  // Firmware.
  const char* firmwareDirName;   // below the Windows directory, or relative
  const char* probePath;         // probed below the Windows directory
  const char* selfTestFiles[3];  // RAM, CTC, SIO
  const char* clearProgramFile;  // null: the built-in clear routine
  const char* protocolFile;
  uint32_t memoryTestFirstWaitMs;

  // Start record.
  StartKind startKind;

  // Messaging.
  // Transmit header bytes after 0, 0, node.
  uint8_t txHeader3;
  uint8_t txHeader4;
  uint8_t txHeader5;
  int replyCommandOffset;  // of the reply's command byte in a received message
  bool servesPlc5;         // the DH-485 firmware carries only the SLC 500 commands

  // Operator messages: the KT card's own, or the KTX card's (both firmwares).
  CardMessages messages;
};

constexpr bool KtSegmentValid(uint8_t high) {
  constexpr uint8_t kValid[] = {0xA0, 0xA4, 0xA8, 0xAC, 0xB4, 0xB8, 0xC0, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8};
  for (uint8_t v : kValid)
    if (v == high) return true;
  return false;
}

constexpr bool KtxSegmentValid(uint8_t high) { return high >= 0xA0 && high <= 0xEF; }

constexpr CardVariant kKtVariant = {
    .name = "KT",
    .cardType = kCardKt,
    .segmentOffset = 0x300,
    .segmentValid = KtSegmentValid,
    .ownNodeLimit = -1,
    .firmwareDirName = "KtBin",
    .probePath = "\\KtBin\\Klst0.bin",
    .selfTestFiles = {"KLST0.BIN", "KLST1.BIN", "KLST2.BIN"},
    .clearProgramFile = nullptr,
    .protocolFile = "KLPCL.BIN",
    .memoryTestFirstWaitMs = 1000,
    .startKind = StartKind::kKt,
    .txHeader3 = 5,
    .txHeader4 = 0,
    .txHeader5 = 0,
    .replyCommandOffset = 2,
    .servesPlc5 = true,
    .messages = kKtMessages,
};

constexpr CardVariant kKtxDhPlusVariant = {
    .name = "KTX DH+",
    .cardType = kCardKtxDhPlus,
    .segmentOffset = 0,
    .segmentValid = KtxSegmentValid,
    .ownNodeLimit = 63,
    .firmwareDirName = "KtxBin",
    .probePath = "\\KtxBin\\Ktxpcl.bin",
    .selfTestFiles = {"KTXST0.BIN", "KTXST1.BIN", "KTXST2.BIN"},
    .clearProgramFile = "CLRRAM.BIN",
    .protocolFile = "KTXPCL.BIN",
    .memoryTestFirstWaitMs = 100,
    .startKind = StartKind::kKtxDhPlus,
    .txHeader3 = 5,
    .txHeader4 = 0,
    .txHeader5 = 0,
    .replyCommandOffset = 2,
    .servesPlc5 = true,
    .messages = kKtxMessages,
};

constexpr CardVariant kKtxDh485Variant = {
    .name = "KTX DH-485",
    .cardType = kCardKtxDh485,
    .segmentOffset = 0,
    .segmentValid = KtxSegmentValid,
    .ownNodeLimit = 31,
    .firmwareDirName = "KtxBin",
    .probePath = "\\KtxBin\\Ktx485.bin",
    .selfTestFiles = {"KTXST0.BIN", "KTXST1.BIN", "KTXST2.BIN"},
    .clearProgramFile = "CLRRAM.BIN",
    .protocolFile = "KTX485.BIN",
    .memoryTestFirstWaitMs = 100,
    .startKind = StartKind::kKtxDh485,
    .txHeader3 = 0,
    .txHeader4 = 1,
    .txHeader5 = 1,
    .replyCommandOffset = 5,
    .servesPlc5 = false,
    .messages = kKtxMessages,
};

// The variant of card types 0..2; null for any other card type.
constexpr const CardVariant* VariantOf(int32_t cardType) {
  switch (cardType) {
    case kCardKt:
      return &kKtVariant;
    case kCardKtxDhPlus:
      return &kKtxDhPlusVariant;
    case kCardKtxDh485:
      return &kKtxDh485Variant;
    default:
      return nullptr;
  }
}

}  // namespace card
