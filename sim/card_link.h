// The seam between the simulated card's processor (bring-up, firmware, start) and the
// simulated network behind its mailboxes (stations, replies, messaging faults).
#pragma once

#include <cstdint>
#include <ostream>

namespace sim {

enum class Variant { kKt, kKtxDhPlus, kKtxDh485 };

inline std::ostream& operator<<(std::ostream& os, Variant variant) {
  switch (variant) {
    case Variant::kKt:
      return os << "KT";
    case Variant::kKtxDhPlus:
      return os << "KTX DH+";
    case Variant::kKtxDh485:
      return os << "KTX DH-485";
  }
  return os << "variant " << static_cast<int>(variant);
}

// Runs the transmit and receive mailboxes once the card's protocol firmware has started.
class CardLink {
 public:
  virtual ~CardLink() = default;
  // The card started on its network with its own node address and the start record's baud
  // code (byte 7); window is the card memory window (4096 bytes) as the card sees it.
  virtual void Started(Variant variant, uint8_t ownNode, uint8_t baudCode, uint8_t* window, uint32_t now) = 0;
  // The card's processor was stopped (hold byte, stop sequence); the mailboxes are dead.
  virtual void Stopped() = 0;
  // One look at the mailboxes while the card runs. microsPast says how far into millisecond now
  // the look falls (0..999): a card stepped finer than its millisecond clock (the real-time
  // stepper) lands replies to the microsecond; steps at whole milliseconds pass 0.
  virtual void Step(uint32_t now, uint32_t microsPast) = 0;
};

}  // namespace sim
