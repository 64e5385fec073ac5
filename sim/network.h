// The simulated network behind the card's mailboxes: grants send permission, carries each
// command the PC leaves in the transmit mailbox to the station at its destination node, and
// puts the station's reply, behind the variant's link header, into the receive mailbox when
// the link model says it arrives (link_timing.h: wire time at the card's rate, the token,
// the station's turnaround). A command no station acknowledges is answered by the card's own
// link layer with local STS 0x02, as a real card does.
//
// Messaging faults are named knobs, deterministic, and refused when misspelt; KnobHelp() lists
// them with what each does. Station knobs take the node (as a number: 0x0A, 012 or 10):
//   station-absent=NODE       the station is off the link: nothing acknowledges, the card answers
//                             local STS 0x02 after its link layer's retries
//   station-silent=NODE       the station acknowledges but never replies: the driver times out
//   program-mode=NODE         the station refuses writes with STS 0x70
// A grant the PC has not used yet is taken back as soon as permission becomes withheld.
//
// Nothing here grows with the number of transactions: the command history is a bounded ring
// and trace lines are formatted only when a trace is set.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bounded_history.h"
#include "card_link.h"
#include "link_timing.h"
#include "station.h"

namespace sim {

class Network : public CardLink {
 public:
  // A station at a node, replacing any there before.
  Station& AddStation(uint8_t node, Family family);
  Station* StationAt(uint8_t node);
  bool RemoveStation(uint8_t node);

  // "name=value" (or "name" for 1); false with a reason in *error for an unknown name or a
  // value that does not parse.
  bool SetKnob(const std::string& nameValue, std::string* error = nullptr);
  bool SetFault(const std::string& name, int32_t value, std::string* error = nullptr);
  void ClearFaults();
  static const std::vector<std::string>& KnobNames();
  // One line per knob: "name=<value>", padded, and what it does.
  static const std::vector<std::string>& KnobHelp();

  // Replies at once (every link delay zero), for tests that need them so; otherwise the link
  // runs at the rate the card was started with.
  void SetLinkInstant(bool on) { linkInstant_ = on; }
  bool linkInstant() const { return linkInstant_; }
  // The link as the card was last started (instant before any start).
  const LinkTiming& timing() const { return timing_; }
  // The card and every station on the link (absent ones are not): who passes the token.
  int ActiveNodes() const;

  // The last commands the card carried onto the network, oldest first (commands().total()
  // counts them all).
  struct Command {
    uint32_t time = 0;
    uint8_t node = 0;
    std::vector<uint8_t> frame;  // CMD first
  };
  static constexpr size_t kCommandHistory = 256;
  using CommandHistory = BoundedHistory<Command, kCommandHistory>;
  const CommandHistory& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  // When the last message went into the receive mailbox (ms, the card's clock), and how many have.
  uint32_t lastDeliveryMs() const { return lastDeliveryMs_; }
  uint64_t deliveries() const { return deliveries_; }
  // Transmit mailboxes the card refused to carry (length or header bytes wrong).
  int malformedCommands() const { return malformed_; }
  int starts() const { return starts_; }
  bool running() const { return running_; }

  // One line per command, reply and fault, for a verbose simulator: nodes as the link writes
  // them (octal on DH+, decimal on DH-485), each frame decoded beside its hex.
  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  // CardLink.
  void Started(Variant variant, uint8_t ownNode, uint8_t baudCode, uint8_t* window, uint32_t now) override;
  void Stopped() override;
  void Step(uint32_t now, uint32_t microsPast) override;

 private:
  struct Message {
    LinkUs due;           // on the link clock
    int32_t lengthField;  // what the receive length reads; the body's size unless a fault says
    std::vector<uint8_t> bytes;
  };

  bool PermissionWithheld(uint32_t now);
  void TakeBackGrant();
  void AdvanceClock(uint32_t now, uint32_t microsPast);
  void TakeCommand(uint32_t now);
  // The card's own answer to a command it could not deliver: local STS after delay.
  void AnswerLocally(const Command& command, uint8_t sts, LinkUs delay, const char* why);
  void Queue(uint8_t source, const std::vector<uint8_t>& reply, LinkUs replyDue);
  bool Deliver(uint32_t now);
  std::vector<uint8_t> LinkHeader(uint8_t source) const;
  std::string NodeText(uint8_t node) const;
  template <typename Format>
  void Trace(Format&& format) const {
    if (trace_) trace_(format());
  }

  uint8_t Read8(size_t offset) const;
  void Write8(size_t offset, uint8_t value) const;

  std::map<uint8_t, std::unique_ptr<Station>> stations_;
  CommandHistory commands_;
  std::deque<Message> queue_;
  std::function<void(const std::string&)> trace_;

  bool linkInstant_ = false;
  LinkTiming timing_ = LinkTiming::Instant();
  // The link clock: the card's millisecond clock unwrapped, in microseconds, with the
  // microseconds into the millisecond when the card is stepped finer than that.
  LinkUs clockUs_ = 0;
  uint32_t lastNow_ = 0;
  uint32_t lastMicrosPast_ = 0;
  uint32_t lastDeliveryMs_ = 0;
  uint64_t deliveries_ = 0;

  Variant variant_ = Variant::kKt;
  uint8_t ownNode_ = 0;
  volatile uint8_t* window_ = nullptr;
  bool running_ = false;
  bool granted_ = false;
  int starts_ = 0;
  int malformed_ = 0;

  // Faults.
  bool withheldForGood_ = false;
  bool withheldMsPending_ = false;
  uint32_t withheldMs_ = 0;
  uint32_t withheldUntil_ = 0;
  bool withheldTimed_ = false;
  int withholdUntilStart_ = 0;
  int32_t repliesDropped_ = 0;
  bool delayPending_ = false;
  uint32_t delayMs_ = 0;
  int32_t foreignFirst_ = 0;
  int32_t otherTnsFirst_ = 0;
  int32_t commandBitClearFirst_ = 0;
  bool badLengthPending_ = false;
  int32_t badLength_ = 0;
  std::set<uint8_t> silentNodes_;
  bool portDisconnected_ = false;
  bool duplicateNode_ = false;
};

}  // namespace sim
