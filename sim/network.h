// The simulated network behind the card's mailboxes: grants send permission, carries each
// command the PC leaves in the transmit mailbox to the station at its destination node, and
// puts the station's reply, behind the variant's link header, into the receive mailbox.
//
// Messaging faults are named knobs, deterministic, and refused when misspelt:
//   permission-withheld=1        send permission withheld for good (0 gives it back)
//   permission-withheld-ms=N     withheld for N ms from the next look at the mailboxes
//   permission-withheld-starts=N withheld until the card has been started N more times (a
//                                running card's current run counts as one)
//   reply-dropped=N              the next N replies are lost (the commands are carried out)
//   reply-delayed-ms=N           the next reply arrives N ms after its command was taken
//   foreign-message-first=N      N commands from another station arrive before the next reply
//   other-tns-first=N            N copies of the next reply with another TNS arrive before it
//   command-bit-clear-first=N    N copies of the next reply whose command byte lacks bit 0
//   receive-length-first=L       a copy of the next reply whose receive length reads L
//                                (above 289 or negative) arrives before it
//   station-absent=NODE          the station at NODE never answers
//   program-mode=NODE            the station at NODE is in program mode and refuses writes
// A grant the PC has not used yet is taken back as soon as permission becomes withheld.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card_link.h"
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

  // What the card carried onto the network, in order.
  struct Command {
    uint32_t time;
    uint8_t node;
    std::vector<uint8_t> frame;  // CMD first
  };
  const std::vector<Command>& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  // Transmit mailboxes the card refused to carry (length or header bytes wrong).
  int malformedCommands() const { return malformed_; }
  int starts() const { return starts_; }
  bool running() const { return running_; }

  // One line per command, reply and fault, for a verbose simulator.
  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  // CardLink.
  void Started(Variant variant, uint8_t ownNode, uint8_t* window, uint32_t now) override;
  void Stopped() override;
  void Step(uint32_t now) override;

 private:
  struct Message {
    uint32_t due;
    int32_t lengthField;  // what the receive length reads; the body's size unless a fault says
    std::vector<uint8_t> bytes;
  };

  bool PermissionWithheld(uint32_t now);
  void TakeBackGrant();
  void TakeCommand(uint32_t now);
  void Queue(uint32_t now, uint8_t source, const std::vector<uint8_t>& reply);
  bool Deliver(uint32_t now);
  std::vector<uint8_t> LinkHeader(uint8_t source) const;
  void Trace(const std::string& line) const;

  uint8_t Read8(size_t offset) const;
  void Write8(size_t offset, uint8_t value) const;

  std::map<uint8_t, std::unique_ptr<Station>> stations_;
  std::vector<Command> commands_;
  std::deque<Message> queue_;
  std::function<void(const std::string&)> trace_;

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
};

}  // namespace sim
