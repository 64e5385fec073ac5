// The simulated network and the card's side of the transmit and receive mailboxes.
#include "network.h"

#include <cstdio>
#include <cstdlib>

#include "frame_text.h"
#include "pccc.h"

namespace sim {
namespace {

// Mailboxes, as the card sees them. The driver's card/memory.h has the PC's view; the card's
// is written out on its own so that an offset the driver gets wrong meets a card that disagrees.
constexpr size_t kTxFlagA = 0x080, kTxFlagB = 0x081, kTxLength = 0x082, kTxHeader = 0x084, kTxFrame = 0x08A;
// The message begins with the link header that LinkHeader builds, and the PCCC frame follows it
// directly.
constexpr size_t kRxFlagA = 0x480, kRxFlagB = 0x481, kRxLength = 0x482, kRxMessage = 0x484;
constexpr size_t kWindowSize = 4096;
constexpr size_t kTxHeaderSize = 6;
constexpr size_t kTxFrameMax = 250;
// Space from the message start to the end of the window, 4096 - 1156 = 2940 bytes; Deliver copies
// no more than this.
constexpr size_t kRxRoom = kWindowSize - kRxMessage;

constexpr uint8_t kForeignNode = 0x3F;
// Added to the awaited TNS with 16-bit wrap. As it is not zero, the foreign command can never
// carry the same TNS as the reply it precedes.
constexpr uint16_t kForeignTnsOffset = 0x5A5A;

// Local STS the card's own link layer answers with.
constexpr uint8_t kLocalNoAcknowledge = 0x02;
constexpr uint8_t kLocalPortDisconnected = 0x04;
constexpr uint8_t kLocalDuplicateNode = 0x06;

// One line of the knob list. The table feeds only the names and the help text; the effect of a
// knob is in the branch of SetFault that compares the same name, so a new knob needs both.
struct Knob {
  const char* name;
  const char* value;
  const char* what;
};

constexpr Knob kKnobs[] = {
    {.name = "permission-withheld",
     .value = "0|1",
     .what = "send permission withheld for good (0 gives it back)"},
    {.name = "permission-withheld-ms",
     .value = "<ms>",
     .what = "send permission withheld for <ms> from the next look"},
    {.name = "permission-withheld-starts",
     .value = "<n>",
     .what = "withheld until the card has been started <n> more times"},
    {.name = "reply-dropped",
     .value = "<n>",
     .what = "the next <n> replies are lost (the commands are carried out)"},
    {.name = "reply-delayed-ms",
     .value = "<ms>",
     .what = "the next reply arrives <ms> later than the link says"},
    {.name = "foreign-message-first",
     .value = "<n>",
     .what = "<n> commands from another station come before the next reply"},
    {.name = "other-tns-first",
     .value = "<n>",
     .what = "<n> copies of the next reply with another TNS come first"},
    {.name = "command-bit-clear-first",
     .value = "<n>",
     .what = "<n> copies of the next reply without the reply bit come first"},
    {.name = "receive-length-first",
     .value = "<length>",
     .what = "a copy of the next reply whose receive length reads <length> comes first"},
    {.name = "station-absent",
     .value = "<node>",
     .what = "no station acknowledges at <node>: the card answers local STS 0x02 (link layer)"},
    {.name = "station-silent",
     .value = "<node>",
     .what = "the station at <node> acknowledges but never replies: the driver times out"},
    {.name = "program-mode", .value = "<node>", .what = "the station at <node> refuses writes (STS 0x70)"},
    {.name = "link-disconnected",
     .value = "0|1",
     .what = "the card's port is disconnected: local STS 0x04 at once"},
    {.name = "link-duplicate-node",
     .value = "0|1",
     .what = "another node has the card's address: local STS 0x06 after a token rotation"},
};

// Base 0 lets strtol take decimal, 0x and leading-zero octal, so 0x10 is 16 and 010 is 8. The
// whole text must be a number, and *value is untouched on failure.
bool ParseValue(const std::string& text, int32_t* value) {
  // strtol stops at once on an empty text and leaves end on the null, which would pass below as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return HexBytes(bytes.data(), bytes.size()); }

std::string Milliseconds(LinkUs us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  return text;
}

}  // namespace

// Adding at a node that already has a station destroys the old one, so references and pointers to
// it are then dangling. The Network owns the station it returns.
Station& Network::AddStation(uint8_t node, Family family) {
  auto& slot = stations_[node];
  slot = std::make_unique<Station>(node, family);
  return *slot;
}

Station* Network::StationAt(uint8_t node) {
  auto it = stations_.find(node);
  return it != stations_.end() ? it->second.get() : nullptr;
}

bool Network::RemoveStation(uint8_t node) { return stations_.erase(node) != 0; }

const std::vector<std::string>& Network::KnobNames() {
  // Built on the first call and kept, so the returned reference stays good for the rest of the
  // program.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const Knob& knob : kKnobs) list.emplace_back(knob.name);
    return list;
  }();
  return names;
}

const std::vector<std::string>& Network::KnobHelp() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> list;
    for (const Knob& knob : kKnobs) {
      std::string head = std::string(knob.name) + "=" + knob.value;
      // Pads the name and value to a common width so that the explanations line up:
      // "permission-withheld=0|1" has 23 characters and gets 13 spaces, plus the one added below.
      if (head.size() < 36) head.resize(36, ' ');
      list.push_back(head + " " + knob.what);
    }
    return list;
  }();
  return lines;
}

// Counts the card and the stations that are online, so it is at least 1. A silent station still
// passes the token and is counted; an absent one is not, which shortens the rotation.
int Network::ActiveNodes() const {
  int active = 1;  // the card
  for (const auto& entry : stations_) active += entry.second->online() ? 1 : 0;
  return active;
}

std::string Network::NodeText(uint8_t node) const {
  char text[8];
  // DH-485 nodes are written in decimal and DH+ nodes in octal: node 63 is "63" on the first and
  // "77" on the second.
  std::snprintf(text, sizeof text, variant_ == Variant::kKtxDh485 ? "%02u" : "%02o", node);
  return text;
}

bool Network::SetKnob(const std::string& nameValue, std::string* error) {
  const size_t equals = nameValue.find('=');
  // Without an equals sign find returns npos and the whole text is the name, with value 1:
  // "reply-dropped" drops one reply. "reply-dropped=" has an empty value and is refused.
  const std::string name = nameValue.substr(0, equals);
  int32_t value = 1;
  if (equals != std::string::npos && !ParseValue(nameValue.substr(equals + 1), &value)) {
    if (error != nullptr) *error = "network knob " + name + ": value is not a number";
    return false;
  }
  return SetFault(name, value, error);
}

bool Network::SetFault(const std::string& name, int32_t value, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error != nullptr) *error = "network knob " + name + ": " + why;
    return false;
  };
  // The receive length is the one value that may be negative, because it stands for a signed
  // 16-bit field.
  const bool count = name != "receive-length-first";
  if (count && value < 0) return refuse("value must not be negative");

  if (name == "permission-withheld") {
    withheldForGood_ = value != 0;
  } else if (name == "permission-withheld-ms") {
    // Only noted here; PermissionWithheld starts the time at the next step, as this method has no
    // clock reading.
    withheldMsPending_ = true;
    withheldMs_ = static_cast<uint32_t>(value);
  } else if (name == "permission-withheld-starts") {
    // Permission stays away while starts_ is below this number. On a running card in its first
    // start, 2 gives 1 + 2 = 3, so the third start gets permission. On a card not yet started, 2
    // gives 0 + 2 + 1 = 3, so the first two starts go without.
    withholdUntilStart_ = starts_ + value + (running_ ? 0 : 1);
    if (value == 0) withholdUntilStart_ = 0;
  } else if (name == "reply-dropped") {
    repliesDropped_ = value;
  } else if (name == "reply-delayed-ms") {
    delayPending_ = true;
    delayMs_ = static_cast<uint32_t>(value);
  } else if (name == "foreign-message-first") {
    foreignFirst_ = value;
  } else if (name == "other-tns-first") {
    otherTnsFirst_ = value;
  } else if (name == "command-bit-clear-first") {
    commandBitClearFirst_ = value;
  } else if (name == "receive-length-first") {
    if (value < INT16_MIN || value > INT16_MAX) return refuse("value must fit 16 bits");
    badLengthPending_ = true;
    badLength_ = value;
  } else if (name == "station-absent" || name == "station-silent" || name == "program-mode") {
    // The range is tested before the cast, since 256 would otherwise be taken for node 0. These
    // three knobs take a node as value, so 0 names node 0 and does not switch the fault off;
    // ClearFaults does that.
    Station* station = value <= 0xFF ? StationAt(static_cast<uint8_t>(value)) : nullptr;
    if (station == nullptr) return refuse("no station at node " + std::to_string(value));
    if (name == "station-absent")
      station->SetOnline(false);
    else if (name == "station-silent")
      silentNodes_.insert(static_cast<uint8_t>(value));
    else
      station->SetProgramMode(true);
  } else if (name == "link-disconnected" || name == "link-duplicate-node") {
    if (value > 1) return refuse("value is 0 or 1");
    (name == "link-disconnected" ? portDisconnected_ : duplicateNode_) = value != 0;
  } else {
    return refuse("unknown knob");
  }
  // True for the three knobs that begin with this prefix. A grant already given is withdrawn at
  // once, so the PC does not get one more command through.
  const bool withholds = name.rfind("permission-withheld", 0) == 0 && value != 0;
  if (withholds) TakeBackGrant();
  return true;
}

// Withdraws a send permission the PC has not begun to use. Both flags must still be 1; otherwise
// the PC is on its way to handing over a command, and Step takes that one first.
void Network::TakeBackGrant() {
  if (!running_ || !granted_ || window_ == nullptr) return;
  if (Read8(kTxFlagA) != 1 || Read8(kTxFlagB) != 1) return;  // the PC is using it already
  Write8(kTxFlagA, 0);
  Write8(kTxFlagB, 0);
  // Must go with the cleared flags: Step reads granted_ with both flags at 0 as a command handed
  // over and would carry whatever bytes are left in the mailbox.
  granted_ = false;
  Trace([] { return std::string("send permission taken back"); });
}

// Ends the faults the knobs set and brings each station online and out of program mode, whoever
// put it there. Messages already queued stay, with the due times and contents they were given.
void Network::ClearFaults() {
  withheldForGood_ = false;
  withheldMsPending_ = false;
  withheldTimed_ = false;
  withholdUntilStart_ = 0;
  repliesDropped_ = 0;
  delayPending_ = false;
  foreignFirst_ = otherTnsFirst_ = commandBitClearFirst_ = 0;
  badLengthPending_ = false;
  silentNodes_.clear();
  portDisconnected_ = duplicateNode_ = false;
  for (auto& entry : stations_) {
    entry.second->SetOnline(true);
    entry.second->SetProgramMode(false);
  }
}

// Begins a new run of the card on this window. Faults set earlier stay in force, while messages of
// the previous run are dropped. The link clock is not reset; only its reference point moves to
// now, so the time the card was stopped is not counted.
void Network::Started(Variant variant, uint8_t ownNode, uint8_t baudCode, uint8_t* window, uint32_t now) {
  variant_ = variant;
  ownNode_ = ownNode;
  window_ = window;
  running_ = true;
  granted_ = false;
  queue_.clear();
  timing_ = linkInstant_ ? LinkTiming::Instant() : LinkTiming::For(variant, baudCode);
  lastNow_ = now;
  lastMicrosPast_ = 0;
  // PermissionWithheld compares this count with withholdUntilStart_, so each start brings a
  // withheld permission closer.
  ++starts_;
  Trace([&] {
    return "card on the link as node " + NodeText(ownNode) + ", " + timing_.RateText() + ", " +
           std::to_string(ActiveNodes()) + " active nodes (token rotation " +
           Milliseconds(timing_.Rotation(ActiveNodes())) + ")";
  });
}

void Network::Stopped() {
  running_ = false;
  granted_ = false;
  queue_.clear();
  Trace([] { return std::string("card stopped"); });
}

void Network::AdvanceClock(uint32_t now, uint32_t microsPast) {
  // The card's clock wraps at 32 bits; a step that reads as going back (a test resetting its
  // clock) moves the link clock not at all rather than by 49 days.
  const auto elapsedMs = static_cast<int32_t>(now - lastNow_);
  if (elapsedMs < 0) {
    lastNow_ = now;
    lastMicrosPast_ = microsPast;
    return;
  }
  // The microseconds may fall while the millisecond rises: from 10 ms + 900 us to 11 ms + 200 us
  // is 1000 + 200 - 900 = 300 us.
  const int64_t elapsedUs = int64_t{elapsedMs} * 1000 + int64_t{microsPast} - int64_t{lastMicrosPast_};
  // A reading earlier within the same millisecond leaves the reference alone, so that stretch is
  // not counted twice when time goes on.
  if (elapsedUs <= 0) return;
  clockUs_ += static_cast<LinkUs>(elapsedUs);
  lastNow_ = now;
  lastMicrosPast_ = microsPast;
}

uint8_t Network::Read8(size_t offset) const { return window_[offset]; }
void Network::Write8(size_t offset, uint8_t value) const { window_[offset] = value; }

// Also advances the timed fault: it starts a pending time and ends one that has run out. The three
// kinds of withholding are independent, and one is enough to hold permission back.
bool Network::PermissionWithheld(uint32_t now) {
  if (withheldMsPending_) {
    withheldMsPending_ = false;
    withheldTimed_ = withheldMs_ != 0;
    withheldUntil_ = now + withheldMs_;
  }
  // The signed difference keeps the comparison right when the 32-bit clock wraps between the start
  // and the end of the time.
  if (withheldTimed_ && static_cast<int32_t>(now - withheldUntil_) >= 0) withheldTimed_ = false;
  return withheldForGood_ || withheldTimed_ || starts_ < withholdUntilStart_;
}

// One look of the card at its mailboxes. The order matters: the link clock moves first so that due
// times count from now, a command is taken before the mailbox is offered again, and delivery comes
// last, so that on an instant link a reply can land in the same step. Stations are stepped even
// while the card is stopped.
void Network::Step(uint32_t now, uint32_t microsPast) {
  for (auto& entry : stations_) entry.second->Step(now);
  if (!running_ || window_ == nullptr) return;
  AdvanceClock(now, microsPast);

  const bool withheld = PermissionWithheld(now);
  if (withheld) TakeBackGrant();
  // The PC hands the mailbox back by writing flag B and then flag A to 0.
  if (granted_ && Read8(kTxFlagA) == 0 && Read8(kTxFlagB) == 0) {
    granted_ = false;
    TakeCommand(now);
  }
  // The mailbox is offered again in the step that took a command, without waiting for its reply,
  // so several commands can be under way. While permission is withheld both flags stay 0.
  if (!granted_ && !withheld) {
    Write8(kTxFlagB, 1);
    Write8(kTxFlagA, 1);
    granted_ = true;
  }
  Deliver(now);
}

// Copies the command out of the mailbox and decides its fate. The faults are tried in a fixed
// order: disconnected port, duplicate node, absent station, silent station, dropped reply. The
// copy is needed because Step gives the mailbox back to the PC right afterwards.
void Network::TakeCommand(uint32_t now) {
  // The length counts the 6 header bytes: 20 means a frame of 14 bytes.
  const size_t length = static_cast<size_t>(Read8(kTxLength) | Read8(kTxLength + 1) << 8);
  uint8_t header[kTxHeaderSize];
  for (size_t i = 0; i < kTxHeaderSize; ++i) header[i] = Read8(kTxHeader + i);
  const bool dh485 = variant_ == Variant::kKtxDh485;
  // Header bytes 3 to 5 must be 5, 0, 0 on DH+ and 0, 1, 1 on DH-485. Bytes 0 and 1 are 0 on both,
  // and byte 2 is the destination node.
  const uint8_t expected[3] = {static_cast<uint8_t>(dh485 ? 0 : 5), static_cast<uint8_t>(dh485 ? 1 : 0),
                               static_cast<uint8_t>(dh485 ? 1 : 0)};
  // A length of 6 would be a header without a frame. A refused command gets no answer, only a
  // count in malformed_, and the PC can send again.
  if (length <= kTxHeaderSize || length - kTxHeaderSize > kTxFrameMax || header[0] != 0 || header[1] != 0 ||
      header[3] != expected[0] || header[4] != expected[1] || header[5] != expected[2]) {
    ++malformed_;
    Trace([&] { return "malformed transmit mailbox, length " + std::to_string(length) + ", not carried"; });
    return;
  }
  Command command{now, header[2], {}};
  command.frame.resize(length - kTxHeaderSize);
  for (size_t i = 0; i < command.frame.size(); ++i) command.frame[i] = Read8(kTxFrame + i);
  // Recorded before the faults are looked at, so the list also holds commands that fail or get no
  // reply.
  commands_.push_back(command);
  Trace([&] {
    return "command to node " + NodeText(command.node) + ": " +
           DescribeCommand(command.frame.data(), command.frame.size()) + "  [" + Hex(command.frame) + "]";
  });

  const size_t frameBytes = command.frame.size();
  const int active = ActiveNodes();
  if (portDisconnected_) {
    AnswerLocally(command, kLocalPortDisconnected, 0, "the card's port is disconnected");
    return;
  }
  if (duplicateNode_) {
    AnswerLocally(command, kLocalDuplicateNode, timing_.DuplicateNodeDue(active),
                  "another node on the link has the card's address");
    return;
  }
  Station* station = StationAt(command.node);
  if (station == nullptr || !station->online()) {
    AnswerLocally(command, kLocalNoAcknowledge, timing_.NoAcknowledgeDue(frameBytes, active),
                  "no station acknowledges");
    return;
  }
  // Comes before Answer, so a silent station does not carry the command out.
  if (silentNodes_.count(command.node) != 0) {
    Trace([&] { return "station " + NodeText(command.node) + " acknowledges and never replies"; });
    return;
  }
  std::vector<uint8_t> reply = station->Answer(command.frame.data(), command.frame.size());
  if (reply.empty()) return;
  // Comes after Answer, so the command has had its effect and only the reply is lost. An empty
  // reply has already returned and uses up none of the count.
  if (repliesDropped_ > 0) {
    --repliesDropped_;
    Trace([&] {
      return "reply dropped: " + DescribeReply(reply.data(), reply.size()) + "  [" + Hex(reply) + "]";
    });
    return;
  }
  const LinkUs due = timing_.ReplyDue(frameBytes, reply.size(), station->turnaroundMs(), active);
  Queue(command.node, reply, clockUs_ + due);
}

// Queues a four-byte reply made by the card itself: CMD with the reply bit, the STS and the
// command's own TNS, by which the PC can match it. TNS bytes missing from a short frame become 0.
// It bypasses Queue, so the knobs for the next reply wait for one from a station.
void Network::AnswerLocally(const Command& command, uint8_t sts, LinkUs delay, const char* why) {
  const auto& frame = command.frame;
  const uint8_t cmd = frame.empty() ? pccc::kCommand : frame[pccc::kCmdOffset];
  const uint8_t tnsLow = frame.size() > pccc::kTnsOffset ? frame[pccc::kTnsOffset] : 0;
  const uint8_t tnsHigh = frame.size() > pccc::kTnsOffset + 1 ? frame[pccc::kTnsOffset + 1] : 0;
  const std::vector<uint8_t> body = {static_cast<uint8_t>(cmd | pccc::kReplyBit), sts, tnsLow, tnsHigh};
  Trace([&] {
    return "node " + NodeText(command.node) + ": " + why + "; the card answers local STS " +
           HexBytes(&sts, 1) + " in " + Milliseconds(delay);
  });
  std::vector<uint8_t> bytes = LinkHeader(ownNode_);
  bytes.insert(bytes.end(), body.begin(), body.end());
  // With the link header the length is 2 + 4 = 6 on DH+ and 5 + 4 = 9 on DH-485.
  queue_.push_back(Message{clockUs_ + delay, static_cast<int32_t>(bytes.size()), bytes});
}

// Destination, then source, then three zero bytes on DH-485 only. Deliver reads the source back
// from the second byte, and takes the size of this header as the start of the frame.
std::vector<uint8_t> Network::LinkHeader(uint8_t source) const {
  if (variant_ == Variant::kKtxDh485) return {ownNode_, source, 0, 0, 0};
  return {ownNode_, source};
}

// Puts a station's reply in the queue, behind any extra messages the knobs ask for. Each knob is
// used up here, so the reply after this one is undisturbed. The reply must be long enough to hold
// its TNS.
void Network::Queue(uint8_t source, const std::vector<uint8_t>& reply, LinkUs replyDue) {
  if (delayPending_) {
    delayPending_ = false;
    replyDue += static_cast<LinkUs>(delayMs_) * 1000u;
  }
  // Messages that come before the reply occupy the link ahead of it, one after another.
  LinkUs at = replyDue - timing_.Wire(reply.size());
  // Each call moves the shared time on by one message, so the calls must follow the order on the
  // link. At 57.6 kbit/s, a 6-byte reply due at 28723 us starts at 24417; a 13-byte foreign
  // command before it is due at 29695, and the reply moves to 34001.
  auto message = [&](uint8_t from, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes = LinkHeader(from);
    bytes.insert(bytes.end(), body.begin(), body.end());
    at += timing_.Wire(body.size());
    return Message{at, static_cast<int32_t>(bytes.size()), bytes};
  };
  const uint16_t tns = static_cast<uint16_t>(reply[pccc::kTnsOffset] | reply[pccc::kTnsOffset + 1] << 8);
  for (; foreignFirst_ > 0; --foreignFirst_) {
    const auto foreignTns = static_cast<uint16_t>(tns + kForeignTnsOffset);
    // A well-formed one-word read of file 7, element 0: the mask 0x06 says that a file and an
    // element follow, and the last byte asks for 2 bytes.
    std::vector<uint8_t> body = {pccc::kCommand,
                                 0,
                                 static_cast<uint8_t>(foreignTns & 0xFF),
                                 static_cast<uint8_t>(foreignTns >> 8),
                                 pccc::kWordRangeRead,
                                 0,
                                 0,
                                 1,
                                 0,
                                 0x06,
                                 7,
                                 0,
                                 2};
    queue_.push_back(message(kForeignNode, body));
  }
  for (; otherTnsFirst_ > 0; --otherTnsFirst_) {
    std::vector<uint8_t> body = reply;
    // Counts up towards the real TNS as the loop runs: for TNS 0x0010 and two copies, 0x000E and
    // then 0x000F.
    const auto other = static_cast<uint16_t>(tns - otherTnsFirst_);
    body[pccc::kTnsOffset] = static_cast<uint8_t>(other & 0xFF);
    body[pccc::kTnsOffset + 1] = static_cast<uint8_t>(other >> 8);
    queue_.push_back(message(source, body));
  }
  for (; commandBitClearFirst_ > 0; --commandBitClearFirst_) {
    std::vector<uint8_t> body = reply;
    body[pccc::kCmdOffset] = static_cast<uint8_t>(body[pccc::kCmdOffset] & ~0x01);
    queue_.push_back(message(source, body));
  }
  if (badLengthPending_) {
    badLengthPending_ = false;
    Message bad = message(source, reply);
    // Only the length field is changed; the message bytes stay those of the true reply.
    bad.lengthField = badLength_;
    queue_.push_back(bad);
  }
  queue_.push_back(message(source, reply));
}

// Hands over at most one message per step, and only the front of the queue is looked at. A message
// with an earlier due time that was queued later therefore waits for those before it.
bool Network::Deliver(uint32_t now) {
  if (queue_.empty() || clockUs_ < queue_.front().due) return false;
  // The receive mailbox is the card's again once the PC has written both flags to 0.
  if (Read8(kRxFlagA) != 0 || Read8(kRxFlagB) != 0) return false;
  // Copied because pop_front destroys the element a reference would point to.
  const Message message = queue_.front();
  queue_.pop_front();
  // Goes through the signed 16-bit type so that a negative length keeps its bit pattern: -1 is
  // written as FF FF.
  const auto length = static_cast<uint16_t>(static_cast<int16_t>(message.lengthField));
  Write8(kRxLength, static_cast<uint8_t>(length & 0xFF));
  Write8(kRxLength + 1, static_cast<uint8_t>(length >> 8));
  for (size_t i = 0; i < message.bytes.size() && i < kRxRoom; ++i) Write8(kRxMessage + i, message.bytes[i]);
  // The flags come after the length and the bytes, since they tell the PC that the message is
  // there to be read.
  Write8(kRxFlagB, 1);
  Write8(kRxFlagA, 1);
  lastDeliveryMs_ = now;
  ++deliveries_;
  Trace([&] {
    // Only the size of the header matters here, so the source passed in is arbitrary.
    const size_t header = LinkHeader(0).size();
    std::string text = "message in receive mailbox from node " +
                       (message.bytes.size() > 1 ? NodeText(message.bytes[1]) : std::string("?")) +
                       ", length " + std::to_string(message.lengthField);
    if (message.bytes.size() > header) {
      const uint8_t* frame = message.bytes.data() + header;
      const size_t frameLength = message.bytes.size() - header;
      text += ": " + ((frame[0] & pccc::kReplyBit) != 0 ? DescribeReply(frame, frameLength)
                                                        : DescribeCommand(frame, frameLength));
    }
    return text + "  [" + Hex(message.bytes) + "]";
  });
  return true;
}

}  // namespace sim
