// How long the simulated link takes: every time the network model spends carrying a message,
// passing the token or giving up on a node that does not acknowledge is computed here, from
// the link's rate as the card was started and the number of active nodes.
//
// A message occupies the link for its bytes on the wire times the byte time:
//   wire bytes = PCCC frame (CMD, STS, TNS, ... as the mailbox holds it) + link framing
//   DH+    8 bits a byte at 57.6, 115.2 or 230.4 kbit/s (start record baud code FC, FD, FE;
//          a KT card always runs at 57.6); framing 25 bytes: 16 preamble bytes the receiver
//          locks on, 2 delimiters, 5 of link header (destination, control, source, sequence)
//          and a 2-byte CRC. A 100-word PLC-5 reply (204 bytes) is 229 bytes on the wire,
//          31.8 ms at 57.6 kbit/s.
//   DH-485 11 bits a character (start, 8 data, parity, stop) at 300 to 19200 bit/s (baud code
//          0..6); framing 9 characters: 2 delimiters, 3 of link header (destination, source,
//          control), 2 of CRC and 2 trailing delimiters.
// The token passes through every active node (the card and each station that is on the link);
// a node with nothing to send holds it for the time of 86.4 bit times (1.5 ms at 57.6 kbit/s,
// scaled with the rate), so one rotation is active nodes x hold.
//
// A transaction, from the moment the card takes the command out of its transmit mailbox:
//   the card waits one rotation for the token, the command occupies the link, the station
//   takes its turnaround (its own processor; not scaled), waits one rotation for the token and
//   its reply occupies the link; only then is the reply in the card's receive mailbox.
//     reply due = 2 x rotation + wire(command) + turnaround + wire(reply)
// A message no station acknowledges (no station at the node, or one that is off the link) is
// sent kLinkAttempts times, each time after waiting for the token and then listening for the
// acknowledgement for kAckWaitBits bit times; then the card answers the PC itself with local STS
// 0x02:
//     local answer due = kLinkAttempts x (rotation + wire(command) + ack wait)
//   (a one-word read at 57.6 kbit/s with three active nodes: 3 x (4.5 + 5.4 + 10.0) = 60 ms).
// A card whose own port is disconnected answers local STS 0x04 at once; a card that finds
// another node with its own address answers local STS 0x06 after the one rotation in which it
// hears it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "card_link.h"

namespace sim {

// Delays on the link, microseconds.
using LinkUs = uint64_t;

class LinkTiming {
 public:
  static constexpr uint32_t kDhPlusFramingBytes = 16 + 2 + 5 + 2;
  static constexpr uint32_t kDh485FramingBytes = 2 + 3 + 2 + 2;
  static constexpr uint32_t kTokenHoldTenthBits = 864;  // 86.4 bit times: 1.5 ms at 57.6 kbit/s
  static constexpr uint32_t kAckWaitBits = 576;         // 10 ms at 57.6 kbit/s
  static constexpr int kLinkAttempts = 3;               // the first send and two retries

  // The link a card of this variant runs after a start with this baud code (the start record's
  // byte 7); an unknown code runs at the variant's default (57.6 kbit/s, 19200 bit/s).
  static LinkTiming For(Variant variant, uint8_t baudCode);
  // Every delay zero: replies land in the receive mailbox at the step that takes the command.
  static LinkTiming Instant();

  bool instant() const { return bitsPerSecond_ == 0; }
  uint32_t bitsPerSecond() const { return bitsPerSecond_; }
  uint32_t bitsPerByte() const { return bitsPerByte_; }
  // "57.6 kbit/s", "19200 bit/s", "instant".
  std::string RateText() const;

  size_t WireBytes(size_t frameBytes) const { return frameBytes + framingBytes_; }
  LinkUs Wire(size_t frameBytes) const;
  LinkUs TokenHold() const;
  LinkUs Rotation(int activeNodes) const { return TokenHold() * static_cast<LinkUs>(activeNodes); }
  LinkUs AckWait() const;

  // The whole timelines described above.
  LinkUs ReplyDue(size_t commandBytes, size_t replyBytes, uint32_t turnaroundMs, int activeNodes) const;
  LinkUs NoAcknowledgeDue(size_t commandBytes, int activeNodes) const;
  LinkUs DuplicateNodeDue(int activeNodes) const { return Rotation(activeNodes); }

 private:
  LinkTiming(uint32_t bitsPerSecond, uint32_t bitsPerByte, uint32_t framingBytes)
      : bitsPerSecond_(bitsPerSecond), bitsPerByte_(bitsPerByte), framingBytes_(framingBytes) {}
  // Microseconds for this many tenths of a bit time, rounded up.
  LinkUs TenthBits(uint64_t tenthBits) const;

  uint32_t bitsPerSecond_;  // 0: instant
  uint32_t bitsPerByte_;
  uint32_t framingBytes_;
};

}  // namespace sim
