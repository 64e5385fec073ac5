// The simulated network and the card's side of the transmit and receive mailboxes.
#include "network.h"

#include <cstdio>
#include <cstdlib>

#include "pccc.h"

namespace sim {
namespace {

// Mailboxes, as the card sees them. The driver's card/memory.h has the PC's view; the card's
// is written out on its own so that an offset the driver gets wrong meets a card that disagrees.
constexpr size_t kTxFlagA = 0x080, kTxFlagB = 0x081, kTxLength = 0x082, kTxHeader = 0x084, kTxFrame = 0x08A;
constexpr size_t kRxFlagA = 0x480, kRxFlagB = 0x481, kRxLength = 0x482, kRxMessage = 0x484;
constexpr size_t kWindowSize = 4096;
constexpr size_t kTxHeaderSize = 6;
constexpr size_t kTxFrameMax = 250;
constexpr size_t kRxRoom = kWindowSize - kRxMessage;

constexpr uint8_t kForeignNode = 0x3F;
constexpr uint16_t kForeignTnsOffset = 0x5A5A;

const char* const kKnobs[] = {
    "permission-withheld",
    "permission-withheld-ms",
    "permission-withheld-starts",
    "reply-dropped",
    "reply-delayed-ms",
    "foreign-message-first",
    "other-tns-first",
    "command-bit-clear-first",
    "receive-length-first",
    "station-absent",
    "program-mode",
};

bool ParseValue(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", b);
    text += piece;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace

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
  static const std::vector<std::string> names(std::begin(kKnobs), std::end(kKnobs));
  return names;
}

bool Network::SetKnob(const std::string& nameValue, std::string* error) {
  const size_t equals = nameValue.find('=');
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
  const bool count = name != "receive-length-first";
  if (count && value < 0) return refuse("value must not be negative");

  if (name == "permission-withheld") {
    withheldForGood_ = value != 0;
  } else if (name == "permission-withheld-ms") {
    withheldMsPending_ = true;
    withheldMs_ = static_cast<uint32_t>(value);
  } else if (name == "permission-withheld-starts") {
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
  } else if (name == "station-absent" || name == "program-mode") {
    Station* station = value <= 0xFF ? StationAt(static_cast<uint8_t>(value)) : nullptr;
    if (station == nullptr) return refuse("no station at node " + std::to_string(value));
    if (name == "station-absent")
      station->SetOnline(false);
    else
      station->SetProgramMode(true);
  } else {
    return refuse("unknown knob");
  }
  const bool withholds = name.rfind("permission-withheld", 0) == 0 && value != 0;
  if (withholds) TakeBackGrant();
  return true;
}

void Network::TakeBackGrant() {
  if (!running_ || !granted_ || window_ == nullptr) return;
  if (Read8(kTxFlagA) != 1 || Read8(kTxFlagB) != 1) return;  // the PC is using it already
  Write8(kTxFlagA, 0);
  Write8(kTxFlagB, 0);
  granted_ = false;
  Trace("send permission taken back");
}

void Network::ClearFaults() {
  withheldForGood_ = false;
  withheldMsPending_ = false;
  withheldTimed_ = false;
  withholdUntilStart_ = 0;
  repliesDropped_ = 0;
  delayPending_ = false;
  foreignFirst_ = otherTnsFirst_ = commandBitClearFirst_ = 0;
  badLengthPending_ = false;
  for (auto& entry : stations_) {
    entry.second->SetOnline(true);
    entry.second->SetProgramMode(false);
  }
}

void Network::Started(Variant variant, uint8_t ownNode, uint8_t* window, uint32_t now) {
  variant_ = variant;
  ownNode_ = ownNode;
  window_ = window;
  running_ = true;
  granted_ = false;
  queue_.clear();
  ++starts_;
  Trace("card started, own node " + std::to_string(ownNode) + " at " + std::to_string(now) + " ms");
}

void Network::Stopped() {
  running_ = false;
  granted_ = false;
  queue_.clear();
  Trace("card stopped");
}

uint8_t Network::Read8(size_t offset) const { return window_[offset]; }
void Network::Write8(size_t offset, uint8_t value) const { window_[offset] = value; }

bool Network::PermissionWithheld(uint32_t now) {
  if (withheldMsPending_) {
    withheldMsPending_ = false;
    withheldTimed_ = withheldMs_ != 0;
    withheldUntil_ = now + withheldMs_;
  }
  if (withheldTimed_ && static_cast<int32_t>(now - withheldUntil_) >= 0) withheldTimed_ = false;
  return withheldForGood_ || withheldTimed_ || starts_ < withholdUntilStart_;
}

void Network::Step(uint32_t now) {
  for (auto& entry : stations_) entry.second->Step(now);
  if (!running_ || window_ == nullptr) return;

  const bool withheld = PermissionWithheld(now);
  if (withheld) TakeBackGrant();
  // The PC hands the mailbox back by writing flag B and then flag A to 0.
  if (granted_ && Read8(kTxFlagA) == 0 && Read8(kTxFlagB) == 0) {
    granted_ = false;
    TakeCommand(now);
  }
  if (!granted_ && !withheld) {
    Write8(kTxFlagB, 1);
    Write8(kTxFlagA, 1);
    granted_ = true;
  }
  Deliver(now);
}

void Network::TakeCommand(uint32_t now) {
  const size_t length = static_cast<size_t>(Read8(kTxLength) | Read8(kTxLength + 1) << 8);
  uint8_t header[kTxHeaderSize];
  for (size_t i = 0; i < kTxHeaderSize; ++i) header[i] = Read8(kTxHeader + i);
  const bool dh485 = variant_ == Variant::kKtxDh485;
  const uint8_t expected[3] = {static_cast<uint8_t>(dh485 ? 0 : 5), static_cast<uint8_t>(dh485 ? 1 : 0),
                               static_cast<uint8_t>(dh485 ? 1 : 0)};
  if (length <= kTxHeaderSize || length - kTxHeaderSize > kTxFrameMax || header[0] != 0 || header[1] != 0 ||
      header[3] != expected[0] || header[4] != expected[1] || header[5] != expected[2]) {
    ++malformed_;
    Trace("malformed transmit mailbox, length " + std::to_string(length) + ", not carried");
    return;
  }
  Command command{now, header[2], {}};
  for (size_t i = 0; i < length - kTxHeaderSize; ++i) command.frame.push_back(Read8(kTxFrame + i));
  commands_.push_back(command);
  Trace("command to node " + std::to_string(command.node) + ": " + Hex(command.frame));

  Station* station = StationAt(command.node);
  if (station == nullptr || !station->online()) {
    Trace("no station answers at node " + std::to_string(command.node));
    return;
  }
  std::vector<uint8_t> reply = station->Answer(command.frame.data(), command.frame.size());
  if (reply.empty()) return;
  if (repliesDropped_ > 0) {
    --repliesDropped_;
    Trace("reply dropped: " + Hex(reply));
    return;
  }
  Queue(now, command.node, reply);
}

std::vector<uint8_t> Network::LinkHeader(uint8_t source) const {
  if (variant_ == Variant::kKtxDh485) return {ownNode_, source, 0, 0, 0};
  return {ownNode_, source};
}

void Network::Queue(uint32_t now, uint8_t source, const std::vector<uint8_t>& reply) {
  uint32_t due = now;
  if (delayPending_) {
    delayPending_ = false;
    due = now + delayMs_;
  }
  auto message = [&](uint8_t from, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes = LinkHeader(from);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return Message{due, static_cast<int32_t>(bytes.size()), bytes};
  };
  const uint16_t tns = static_cast<uint16_t>(reply[pccc::kTnsOffset] | reply[pccc::kTnsOffset + 1] << 8);
  for (; foreignFirst_ > 0; --foreignFirst_) {
    const auto foreignTns = static_cast<uint16_t>(tns + kForeignTnsOffset);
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
    bad.lengthField = badLength_;
    queue_.push_back(bad);
  }
  queue_.push_back(message(source, reply));
}

bool Network::Deliver(uint32_t now) {
  if (queue_.empty() || static_cast<int32_t>(now - queue_.front().due) < 0) return false;
  // The receive mailbox is the card's again once the PC has written both flags to 0.
  if (Read8(kRxFlagA) != 0 || Read8(kRxFlagB) != 0) return false;
  const Message message = queue_.front();
  queue_.pop_front();
  const auto length = static_cast<uint16_t>(static_cast<int16_t>(message.lengthField));
  Write8(kRxLength, static_cast<uint8_t>(length & 0xFF));
  Write8(kRxLength + 1, static_cast<uint8_t>(length >> 8));
  for (size_t i = 0; i < message.bytes.size() && i < kRxRoom; ++i) Write8(kRxMessage + i, message.bytes[i]);
  Write8(kRxFlagB, 1);
  Write8(kRxFlagA, 1);
  Trace("message in receive mailbox, length " + std::to_string(message.lengthField) + ": " +
        Hex(message.bytes));
  return true;
}

void Network::Trace(const std::string& line) const {
  if (trace_) trace_(line);
}

}  // namespace sim
