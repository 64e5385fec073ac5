// The link's delays (the model is described in link_timing.h).
#include "link_timing.h"

#include <cstdio>

namespace sim {
namespace {

// Computes how long messages, token passes and missing acknowledgements take on the simulated
// link. For picks a rate, a byte length in bits and a framing size for the card's variant; the
// delay methods then express their time in tenths of a bit and let TenthBits turn it into
// microseconds. The two timeline methods add up those pieces. A rate of 0 marks the instant link,
// on which the delays are zero.
constexpr uint32_t kDhPlusBitsPerByte = 8;
constexpr uint32_t kDh485BitsPerCharacter = 11;

struct BaudRate {
  uint8_t code;  // start record byte 7
  uint32_t bitsPerSecond;
};

constexpr BaudRate kDhPlusRates[] = {
    {.code = 0xFC, .bitsPerSecond = 57600},
    {.code = 0xFD, .bitsPerSecond = 115200},
    {.code = 0xFE, .bitsPerSecond = 230400},
};
constexpr uint32_t kDhPlusDefaultRate = 57600;

constexpr BaudRate kDh485Rates[] = {
    {.code = 0, .bitsPerSecond = 300},   {.code = 1, .bitsPerSecond = 600},
    {.code = 2, .bitsPerSecond = 1200},  {.code = 3, .bitsPerSecond = 2400},
    {.code = 4, .bitsPerSecond = 4800},  {.code = 5, .bitsPerSecond = 9600},
    {.code = 6, .bitsPerSecond = 19200},
};
constexpr uint32_t kDh485DefaultRate = 19200;

// The fallback covers codes missing from the table, so a start with an odd baud code still gets a
// usable rate.
template <size_t N>
uint32_t RateOf(const BaudRate (&table)[N], uint8_t code, uint32_t fallback) {
  for (const BaudRate& rate : table)
    if (rate.code == code) return rate.bitsPerSecond;
  return fallback;
}

}  // namespace

LinkTiming LinkTiming::For(Variant variant, uint8_t baudCode) {
  switch (variant) {
    case Variant::kKt:
      return LinkTiming(kDhPlusDefaultRate, kDhPlusBitsPerByte, kDhPlusFramingBytes);
    case Variant::kKtxDhPlus:
      return LinkTiming(RateOf(kDhPlusRates, baudCode, kDhPlusDefaultRate), kDhPlusBitsPerByte,
                        kDhPlusFramingBytes);
    case Variant::kKtxDh485:
      return LinkTiming(RateOf(kDh485Rates, baudCode, kDh485DefaultRate), kDh485BitsPerCharacter,
                        kDh485FramingBytes);
  }
  return LinkTiming(kDhPlusDefaultRate, kDhPlusBitsPerByte, kDhPlusFramingBytes);
}

LinkTiming LinkTiming::Instant() { return LinkTiming(0, kDhPlusBitsPerByte, 0); }

std::string LinkTiming::RateText() const {
  if (instant()) return "instant";
  char text[32];
  // The limit lies between the two tables: DH-485 ends at 19200, printed as "19200 bit/s", and DH+
  // begins at 57600, printed as "57.6 kbit/s".
  if (bitsPerSecond_ >= 50000)
    std::snprintf(text, sizeof text, "%.1f kbit/s", bitsPerSecond_ / 1000.0);
  else
    std::snprintf(text, sizeof text, "%u bit/s", bitsPerSecond_);
  return text;
}

LinkUs LinkTiming::TenthBits(uint64_t tenthBits) const {
  // Needed before the division below, which would otherwise divide by a rate of 0.
  if (instant()) return 0;
  // Adding perSecond - 1 rounds up. A 204-byte frame on DH+ is 229 * 8 * 10 = 18320 tenths; at
  // 57600 bit/s that is 31805.6, so 31806 us.
  const uint64_t perSecond = static_cast<uint64_t>(bitsPerSecond_) * 10u;
  return (tenthBits * 1000000u + perSecond - 1) / perSecond;
}

LinkUs LinkTiming::Wire(size_t frameBytes) const {
  return TenthBits(static_cast<uint64_t>(WireBytes(frameBytes)) * bitsPerByte_ * 10u);
}

LinkUs LinkTiming::TokenHold() const { return TenthBits(kTokenHoldTenthBits); }

LinkUs LinkTiming::AckWait() const { return TenthBits(static_cast<uint64_t>(kAckWaitBits) * 10u); }

LinkUs LinkTiming::ReplyDue(size_t commandBytes, size_t replyBytes, uint32_t turnaroundMs,
                            int activeNodes) const {
  // Without this the station's turnaround would still delay replies on an instant link.
  if (instant()) return 0;
  return 2 * Rotation(activeNodes) + Wire(commandBytes) + static_cast<LinkUs>(turnaroundMs) * 1000u +
         Wire(replyBytes);
}

LinkUs LinkTiming::NoAcknowledgeDue(size_t commandBytes, int activeNodes) const {
  if (instant()) return 0;
  // A 14-byte command at 57.6 kbit/s with three active nodes takes 3 * (4500 + 5417 + 10000) =
  // 59751 us.
  return static_cast<LinkUs>(kLinkAttempts) * (Rotation(activeNodes) + Wire(commandBytes) + AckWait());
}

}  // namespace sim
