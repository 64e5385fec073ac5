// The card's dual-port memory window, as the PC sees it, and the one type that touches it.
// Offsets are from the start of the 4096-byte window; 16-bit fields are low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

namespace card {

constexpr size_t kWindowSize = 4096;

// Bring-up bytes.
constexpr size_t kRamArea = 0x000;              // 2048 bytes: tested, cleared, firmware copied here (PC)
constexpr size_t kRamAreaSize = 0x800;
constexpr size_t kStartRecord = 0x000;          // bytes 0x000..0x009: start record (PC)
constexpr size_t kStateByte = 0x004;            // u8: stop sequence and start record (PC)
constexpr size_t kStartStatus = 0x00A;          // u8: PC writes 0xFF, card writes 0 when started (KTX)
constexpr size_t kDuplicateNodeFlag = 0x013;    // u8: card, nonzero = node address in use (DH-485)
constexpr size_t kStopRequest = 0x014;          // u8: PC
constexpr size_t kStopAcknowledge = 0x015;      // u8: PC and card; 0xFF = stopped
constexpr size_t kByte016 = 0x016;              // u8: cleared by the PC in the DH+ start
constexpr size_t kLoaderChunkLength = 0x072;    // u16: PC, bytes in the offered chunk
constexpr size_t kLoaderAcknowledge = 0x075;    // u8: card writes 1 when it took the chunk, PC 0
constexpr size_t kLoaderChunkArea = 0x080;      // 1920 bytes: PC, every chunk lands here
constexpr size_t kLoaderChunkSize = 1920;
constexpr size_t kCommandOwner = 0x200;         // u8: card 1 = PC may write / command done; PC 0
constexpr size_t kCommandCode = 0x201;          // u8: PC, 3 Get / 2 Set Link Parameters
constexpr size_t kCommandStatus = 0x202;        // u8: card, 0 = success
constexpr size_t kCommandStatus2 = 0x203;       // u8: card, logged with a failed Set
constexpr size_t kLinkMaxNode = 0x205;          // u8: PC, highest node address on the link
constexpr size_t kLinkParam207 = 0x207;         // u8: PC writes 1
constexpr size_t kLinkParam208 = 0x208;         // u8: PC writes 2
constexpr size_t kDh485Start301 = 0x301;        // u8: PC writes 1 in the DH-485 start
constexpr size_t kDh485Start302 = 0x302;        // u8: PC writes 1 in the DH-485 start
constexpr size_t kSelfTestStatus = 0x7FE;       // u8: card, 0 = self test passed
constexpr size_t kSelfTestDone = 0x7FF;         // u8: card sets 1 when the test program finished
constexpr size_t kRunByte = 0x802;              // u8: PC writes 1 to let the card's processor run
constexpr size_t kHoldByte = 0x803;             // u8: PC writes 1 to stop the card's processor

// Transmit mailbox: the PC leaves one command for the card.
constexpr size_t kTxFlagA = 0x080;              // u8: card sets 1 to grant; PC writes 0 last
constexpr size_t kTxFlagB = 0x081;              // u8: card sets 1 to grant; PC writes 0 before A
constexpr size_t kTxLength = 0x082;             // u16: PC, 6 + command frame length
constexpr size_t kTxHeader = 0x084;             // 6 bytes: PC, 0, 0, node, then variant bytes
constexpr size_t kTxHeaderSize = 6;
constexpr size_t kTxFrame = 0x08A;              // up to 250 bytes: PC, the PCCC frame, CMD first
constexpr size_t kTxFrameMax = 250;

// Receive mailbox: the card leaves one message that arrived from the network.
constexpr size_t kRxFlagA = 0x480;              // u8: card sets 1 when a message waits; PC 0 last
constexpr size_t kRxFlagB = 0x481;              // u8: card sets 1; PC writes 0 before A
constexpr size_t kRxLength = 0x482;             // s16: card, bytes of the message at 0x484
constexpr size_t kRxMessage = 0x484;            // card: link header, CMD, STS, TNS, EXT STS, data

// Every access to the card memory window goes through here, one real access at a time and in
// program order: the card's processor reads and writes the same memory.
class CardMemory {
 public:
  explicit CardMemory(void* window) : base_(static_cast<volatile uint8_t*>(window)) {}

  bool mapped() const { return base_ != nullptr; }

  uint8_t Read8(size_t offset) const { return platform::CardRead8(base_ + offset); }
  void Write8(size_t offset, uint8_t value) const { platform::CardWrite8(base_ + offset, value); }
  uint16_t Read16(size_t offset) const { return platform::CardRead16(base_ + offset); }
  void Write16(size_t offset, uint16_t value) const { platform::CardWrite16(base_ + offset, value); }
  void CopyIn(size_t offset, const uint8_t* source, size_t count) const {
    platform::CardCopyIn(base_ + offset, source, count);
  }
  void CopyOut(uint8_t* destination, size_t offset, size_t count) const {
    platform::CardCopyOut(destination, base_ + offset, count);
  }
  void Fill(size_t offset, uint8_t value, size_t count) const {
    for (size_t i = 0; i < count; ++i) platform::CardWrite8(base_ + offset + i, value);
  }

 private:
  volatile uint8_t* base_;
};

}  // namespace card
