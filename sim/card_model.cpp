// The card's processor as seen through the dual-port window.
#include "card_model.h"

#include <cstdlib>
#include <cstring>

#include "firmware.h"

namespace sim {
namespace {

// Where things sit in the window, from the card's side of the dual-port memory. Written out
// here rather than taken from the driver's card/memory.h, so that an offset the driver gets
// wrong meets a card that disagrees.
constexpr size_t kWindowBytes = 4096;
// 2 KiB of program memory, 0x000 to 0x7FF; the run and hold bytes at 0x802 and 0x803 lie above it,
// so the copy that Run takes does not include them.
constexpr size_t kRamBytes = 0x800;
constexpr size_t kState = 0x004;
constexpr size_t kNode = 0x005;
constexpr size_t kStartStatus = 0x00A;
constexpr size_t kDuplicateNode = 0x013;
constexpr size_t kStopRequest = 0x014;
constexpr size_t kStopAck = 0x015;
constexpr size_t kChunkLength = 0x072;
constexpr size_t kChunkAck = 0x075;
constexpr size_t kChunkArea = 0x080;
// From 0x080, 1920 bytes end exactly at 0x800, the end of the RAM.
constexpr size_t kChunkMax = 1920;
// The transmit flags share their addresses with the start of the chunk area; which meaning holds
// depends on whether the loader or the protocol firmware is running.
constexpr size_t kTxFlagA = 0x080;
constexpr size_t kTxFlagB = 0x081;
// The card writes 1 to give the mailbox to the PC, takes a 0 as a command handed over, and writes
// 1 again when the answer is ready.
constexpr size_t kCmdOwner = 0x200;
constexpr size_t kCmdCode = 0x201;
constexpr size_t kCmdStatus = 0x202;
constexpr size_t kCmdStatus2 = 0x203;
constexpr size_t kLinkNode = 0x204;
constexpr size_t kLinkMaxNode = 0x205;
constexpr size_t kLinkBaud = 0x206;
constexpr size_t kLinkParam207 = 0x207;
constexpr size_t kLinkParam208 = 0x208;
constexpr size_t kStart301 = 0x301;
constexpr size_t kStart302 = 0x302;
constexpr size_t kTestStatus = 0x7FE;
constexpr size_t kTestDone = 0x7FF;
constexpr size_t kRun = 0x802;
constexpr size_t kHold = 0x803;

constexpr uint8_t kGetLinkParameters = 3;
constexpr uint8_t kSetLinkParameters = 2;
constexpr uint8_t kBadCommand = 0x01;        // command status for a code the card does not know
constexpr uint8_t kBadLinkParameter = 0x10;  // command status for a highest node out of range
constexpr uint8_t kBadStartRecord = 0x81;    // start status for a start record the firmware refuses
constexpr size_t kImageLimit = 256 * 1024;   // the card's own RAM

// The KT card's clear routine, as the PC writes it (Z80: clear the card's own RAM, then halt).
constexpr uint8_t kKtClearRoutine[13] = {0x21, 0x0D, 0xF8, 0x11, 0x0E, 0xF8, 0x36,
                                         0x00, 0x01, 0xFF, 0xFF, 0xED, 0xB0};

// Base 0 follows C notation: "0x10" is 16, "010" is 8 and "10" is 10. Trailing characters are
// refused, and so is a leading minus, which strtoul would wrap to a large positive number. *value
// changes only on success.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || text[0] == '-' || v > max) return false;
  *value = v;
  return true;
}

bool ParseFlag(const std::string& text, bool* value) {
  if (text == "1" || text == "on" || text == "true") return *value = true, true;
  if (text == "0" || text == "off" || text == "false") return *value = false, true;
  return false;
}

}  // namespace

// The window belongs to the caller and must outlive the model. It is kept as a pointer to volatile
// because the PC side changes it between looks.
CardModel::CardModel(Variant card, uint8_t* window) : card_(card), window_(window) {}

// Copies byte by byte because memcpy does not accept volatile memory. There is no range check:
// offset + count must stay within the window.
void CardModel::CopyWindow(uint8_t* to, size_t offset, size_t count) const {
  for (size_t i = 0; i < count; ++i) to[i] = window_[offset + i];
}

// The sign is tested before the cast, so that -1, meaning no stuck byte, cannot match offset
// 0xFFFFFFFF.
uint8_t CardModel::StoredValue(uint32_t offset, uint8_t value) const {
  if (faults_.stuckOffset >= 0 && offset == static_cast<uint32_t>(faults_.stuckOffset))
    return faults_.stuckValue;
  return value;
}

void CardModel::Step(uint32_t now, uint32_t microsPast) {
  // Out of process nobody filters the PC's writes; the faulty byte then reasserts itself here.
  if (faults_.stuckOffset >= 0 && static_cast<size_t>(faults_.stuckOffset) < kWindowBytes)
    Write(static_cast<size_t>(faults_.stuckOffset), faults_.stuckValue);

  // The PC writes only 1 to the run and hold bytes; the card takes each and clears it. A hold
  // seen with a run pending means the PC stopped the old program and then set up a new one.
  if (Read(kHold) == 1) {
    Write(kHold, 0);
    Halt();
  }
  // Taken after the hold byte: in the other order, a hold and a run found in the same look would
  // start the new program and at once halt it. The program started here also gets its first turn
  // in the switch below, so a self test without delay finishes in this same step.
  if (Read(kRun) == 1) {
    Write(kRun, 0);
    Run(now);
  }
  switch (program_) {
    case Program::kSelfTest:
      RunSelfTest(now);
      break;
    case Program::kLoader:
      RunLoader();
      break;
    case Program::kProtocol:
      RunProtocol(now, microsPast);
      break;
    default:
      break;
  }
}

// image_ is kept, which lets the PC halt the loader, write a start record and run the firmware
// just loaded.
void CardModel::Halt() {
  if (program_ == Program::kProtocol && link_ != nullptr) link_->Stopped();
  program_ = Program::kNone;
}

// Decides what to start purely from the bytes the PC left in RAM, working on a copy so that all
// the checks see the same contents. The bare KT clear routine and the start record are recognised
// by their raw bytes first; anything else needs a valid header of this card's family, or the card
// ends up in kUnknown, which does nothing until the next hold or run.
void CardModel::Run(uint32_t now) {
  uint8_t ram[kRamBytes];
  CopyWindow(ram, 0, kRamBytes);
  programStart_ = now;
  if (card_ == Variant::kKt && std::memcmp(ram, kKtClearRoutine, sizeof kKtClearRoutine) == 0) {
    program_ = Program::kClear;
    image_.clear();
    return;
  }
  if (ram[0] == 0xC3) {  // JP: the start record, jumping into the loaded protocol firmware
    StartProtocol(now);
    return;
  }
  ProgramHeader h = ReadHeader(ram, kRamBytes);
  if (!h.valid || h.family != FamilyOf(card_)) {
    program_ = Program::kUnknown;
    return;
  }
  switch (h.kind) {
    case ProgramKind::kSelfTest:
      // The index selects one of the three entries of faults_.selfTests, so a higher one must not
      // get through.
      if (h.index > 2) {
        program_ = Program::kUnknown;
        return;
      }
      program_ = Program::kSelfTest;
      selfTest_ = h.index;
      selfTestDone_ = false;
      return;
    case ProgramKind::kClear:
      program_ = Program::kClear;
      image_.clear();
      return;
    case ProgramKind::kLoader:
      program_ = Program::kLoader;
      image_.clear();
      // Chunk numbers restart with each loader run, and loaderIgnoresChunk is compared with this
      // count.
      chunksTaken_ = 0;
      loaderStalled_ = false;
      TakeChunk();  // the first chunk is in place before the loader is let run
      return;
    case ProgramKind::kProtocol:  // protocol firmware runs from the card's own RAM, not from here
      program_ = Program::kUnknown;
      return;
  }
}

void CardModel::RunSelfTest(uint32_t now) {
  const CardFaults::SelfTest& f = faults_.selfTests[selfTest_];
  if (selfTestDone_ || f.neverCompletes) return;
  // The unsigned difference stays right when the clock wraps: started at 0xFFFFFFF0 and looked at
  // at 0x10, the test has run for 32 ms.
  if (static_cast<uint32_t>(now - programStart_) < f.delayMs) return;
  // The status goes in before the done flag, so it is already there when the flag is seen.
  Write(kTestStatus, f.status);
  Write(kTestDone, 1);
  selfTestDone_ = true;
}

bool CardModel::TakeChunk() {
  // Low byte first: 0x80 then 0x07 gives 0x780, or 1920, the largest length accepted.
  size_t length = static_cast<size_t>(Read(kChunkLength) | (Read(kChunkLength + 1) << 8));
  // Counted before the checks, so the first chunk is number 1, a refused chunk counts too, and a
  // loaderIgnoresChunk of 0 matches none.
  ++chunksTaken_;
  if (length == 0 || length > kChunkMax || chunksTaken_ == faults_.loaderIgnoresChunk ||
      image_.size() + length > kImageLimit) {
    loaderStalled_ = true;
    return false;
  }
  size_t at = image_.size();
  image_.resize(at + length);
  CopyWindow(image_.data() + at, kChunkArea, length);
  // Only after the copy, because the acknowledge lets the PC overwrite the chunk area.
  Write(kChunkAck, 1);
  return true;
}

// A refused chunk leaves the flag at 0. Without loaderStalled_ the next step would take the same
// chunk again under a new number, and the ignored chunk would be acknowledged after all. Only a
// new loader run ends the stall.
void CardModel::RunLoader() {
  // The PC offers every later chunk by clearing the acknowledge flag.
  if (!loaderStalled_ && Read(kChunkAck) == 0) TakeChunk();
}

void CardModel::StartProtocol(uint32_t now) {
  // Set first, so that each early return below leaves the card running nothing the PC can talk to.
  program_ = Program::kUnknown;
  ProgramHeader h = ReadHeader(image_.data(), image_.size());
  // The length must match what the loader collected, so an image with a chunk missing is not
  // started. The limit on index keeps the cast to Variant below within the enum.
  if (!h.valid || h.kind != ProgramKind::kProtocol || h.family != FamilyOf(card_) ||
      h.length != image_.size() || h.index > static_cast<uint8_t>(Variant::kKtxDh485))
    return;  // no firmware to jump to: the card sits there
  Variant v = static_cast<Variant>(h.index);
  uint8_t r[0x17];
  CopyWindow(r, 0, sizeof r);
  // Bytes 1 and 2 are the operand of the JP, so the jump must go to address 0.
  bool ok = r[1] == 0 && r[2] == 0 && r[3] == 0 && r[kState] == 0;
  switch (v) {
    case Variant::kKt:
      ok = ok && r[6] == 1 && r[7] == 0xFC && r[8] == 0x80;
      break;
    case Variant::kKtxDhPlus:
      ok = ok && r[6] == 1 && r[7] >= 0xFC && r[7] <= 0xFE && r[8] == 0x80 && r[kStartStatus] == 0xFF &&
           r[kNode] <= 63;
      break;
    case Variant::kKtxDh485:
      // 0x301 and 0x302 lie beyond the 23 bytes copied to r and are read from the window directly.
      ok = ok && r[6] == 5 && r[7] <= 6 && r[9] == 0 && r[kStartStatus] == 0xFF && Read(kStart301) == 1 &&
           Read(kStart302) == 1 && r[kNode] <= 31;
      break;
  }
  // A KT card gets no start status, whether the start succeeds or is refused.
  bool confirms = v != Variant::kKt;
  if (!ok) {
    if (confirms) Write(kStartStatus, kBadStartRecord);
    return;
  }
  // Any nonzero setting keeps the firmware from starting. With 0x05 a KTX card writes 5; with 0xFF
  // it writes nothing, and the PC goes on seeing the 0xFF it had put there itself.
  if (faults_.startStatus != 0) {
    if (confirms && faults_.startStatus != 0xFF)
      Write(kStartStatus, static_cast<uint8_t>(faults_.startStatus));
    return;
  }
  program_ = Program::kProtocol;
  runningVariant_ = v;
  ownNode_ = r[kNode];
  baudCode_ = r[7];
  linkMaxNode_ = 31;
  commandAccessGranted_ = false;
  ++starts_;
  if (v == Variant::kKtxDh485) {
    if (faults_.duplicateNode) Write(kDuplicateNode, 1);
    if (faults_.commandMailbox != CardFaults::CommandMailbox::kSilent) {
      Write(kCmdOwner, 1);
      commandAccessGranted_ = true;
    }
  }
  // The link sets up the mailboxes itself. Without one, both transmit flags are raised here to
  // offer an empty mailbox.
  if (link_ != nullptr) {
    link_->Started(v, ownNode_, baudCode_, const_cast<uint8_t*>(window_), now);
  } else {
    Write(kTxFlagB, 1);
    Write(kTxFlagA, 1);
  }
  if (confirms) Write(kStartStatus, 0);  // last: the PC goes on as soon as it reads this
}

void CardModel::RunProtocol(uint32_t now, uint32_t microsPast) {
  if (runningVariant_ == Variant::kKtxDh485) {
    // An acknowledge still at 0xFF marks the request as already served, so a leftover request does
    // not stop firmware started later.
    if (Read(kStopRequest) == 1 && Read(kStopAck) != 0xFF) {
      Write(kStopAck, 0xFF);
      Halt();
      return;
    }
    ServeCommandMailbox();
  }
  // Without a link, a frame counts as sent only when both flags are 0; one cleared alone changes
  // nothing.
  if (link_ != nullptr) {
    link_->Step(now, microsPast);
  } else if (Read(kTxFlagA) == 0 && Read(kTxFlagB) == 0) {
    // Nobody on the wire: the frame goes nowhere, and the mailbox is offered again.
    Write(kTxFlagB, 1);
    Write(kTxFlagA, 1);
  }
}

// Answers at most one command per look. In the unanswered modes the owner byte simply stays 0, so
// the PC waits for as long as it cares to, and the command is not counted in linkCommands_.
void CardModel::ServeCommandMailbox() {
  if (!commandAccessGranted_ || faults_.commandMailbox == CardFaults::CommandMailbox::kUnanswered) return;
  if (Read(kCmdOwner) != 0) return;
  if (faults_.commandMailbox == CardFaults::CommandMailbox::kSetUnanswered &&
      Read(kCmdCode) == kSetLinkParameters)
    return;
  ++linkCommands_;
  uint8_t status = 0, status2 = 0;
  switch (Read(kCmdCode)) {
    case kGetLinkParameters:
      status = faults_.getLinkStatus;
      // With a fault status the parameter bytes keep whatever the PC left in them.
      if (status == 0) {
        Write(kLinkNode, ownNode_);
        Write(kLinkMaxNode, linkMaxNode_);
        Write(kLinkBaud, baudCode_);
        Write(kLinkParam207, 0);
        Write(kLinkParam208, 0);
      }
      break;
    case kSetLinkParameters:
      status = faults_.setLinkStatus;
      status2 = faults_.setLinkStatus2;
      if (status == 0) {
        // Only the highest node is taken over; the other parameter bytes are not read. 2 to 31 are
        // accepted and returned by a later Get, while 1 or 32 gives status 0x10 and keeps the old
        // value.
        uint8_t maxNode = Read(kLinkMaxNode);
        if (maxNode < 2 || maxNode > 31)
          status = kBadLinkParameter;
        else
          linkMaxNode_ = maxNode;
      }
      break;
    default:
      status = kBadCommand;
      break;
  }
  Write(kCmdStatus, status);
  Write(kCmdStatus2, status2);
  // Last, because it hands the mailbox back: both status bytes and any parameters must be in place
  // by then.
  Write(kCmdOwner, 1);
}

// There is one stuck byte at a time; a second call replaces the first.
void CardModel::StickByte(uint32_t offset, bool ones) {
  faults_.stuckOffset = static_cast<int>(offset);
  faults_.stuckValue = ones ? 0xFF : 0x00;
}
// In these setters test must be 0, 1 or 2, since it indexes the array unchecked. Each changes a
// single field, so a failing status and a delay can be combined.
void CardModel::FailSelfTest(int test, uint8_t status) { faults_.selfTests[test].status = status; }
void CardModel::SelfTestNeverCompletes(int test) { faults_.selfTests[test].neverCompletes = true; }
void CardModel::DelaySelfTest(int test, uint32_t ms) { faults_.selfTests[test].delayMs = ms; }
void CardModel::LoaderIgnoresChunk(int chunk) { faults_.loaderIgnoresChunk = chunk; }
void CardModel::SetStartStatus(uint8_t status) { faults_.startStatus = status; }
void CardModel::SetDuplicateNode(bool on) { faults_.duplicateNode = on; }
void CardModel::SetCommandMailbox(CardFaults::CommandMailbox mode) { faults_.commandMailbox = mode; }
void CardModel::FailGetLinkParameters(uint8_t status) { faults_.getLinkStatus = status; }
void CardModel::FailSetLinkParameters(uint8_t status, uint8_t status2) {
  faults_.setLinkStatus = status;
  faults_.setLinkStatus2 = status2;
}
// The model only records this and the map fault; its own stepping ignores both, and they are read
// through faults().
void CardModel::SetDeviceMissing(bool on) { faults_.deviceMissing = on; }
void CardModel::SetMapFails(bool on) { faults_.mapFails = on; }

// Splits at the first '=' and checks the whole value before storing anything, so a refused knob
// leaves the faults as they were. error may be null.
bool CardModel::SetKnob(const std::string& text, std::string* error) {
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
  auto refuse = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (eq == std::string::npos) return refuse("knob '" + text + "' has no value (name=value)");
  unsigned long n = 0;
  bool flag = false;

  if (name == "stuck_at_0" || name == "stuck_at_1") {
    if (!ParseNumber(value, kWindowBytes - 1, &n)) return refuse("bad offset '" + value + "' for " + name);
    StickByte(static_cast<uint32_t>(n), name == "stuck_at_1");
    return true;
  }
  static const char* const kTests[3] = {"self_test_ram", "self_test_ctc", "self_test_sio"};
  for (int k = 0; k < 3; ++k) {
    if (name != kTests[k]) continue;
    // Starts from the defaults and replaces the whole entry: "ok" needs no action, and "late:500"
    // after "fail:3" leaves a test that passes late.
    CardFaults::SelfTest t;
    if (value == "ok") {
    } else if (value == "never") {
      t.neverCompletes = true;
    } else if (value.rfind("fail:", 0) == 0 && ParseNumber(value.substr(5), 0xFF, &n)) {
      t.status = static_cast<uint8_t>(n);
    } else if (value.rfind("late:", 0) == 0 && ParseNumber(value.substr(5), 0xFFFFFFFFul, &n)) {
      t.delayMs = static_cast<uint32_t>(n);
    } else {
      return refuse("bad value '" + value + "' for " + name + " (ok, fail:<status>, never, late:<ms>)");
    }
    faults_.selfTests[k] = t;
    return true;
  }
  if (name == "loader_no_ack") {
    // 0 is accepted and turns the fault off.
    if (!ParseNumber(value, 0xFFFF, &n)) return refuse("bad chunk number '" + value + "'");
    LoaderIgnoresChunk(static_cast<int>(n));
    return true;
  }
  if (name == "start_status") {
    if (!ParseNumber(value, 0xFF, &n)) return refuse("bad start status '" + value + "'");
    SetStartStatus(static_cast<uint8_t>(n));
    return true;
  }
  if (name == "duplicate_node" || name == "no_device" || name == "map_fails") {
    if (!ParseFlag(value, &flag)) return refuse("bad value '" + value + "' for " + name + " (0 or 1)");
    if (name == "duplicate_node")
      SetDuplicateNode(flag);
    else if (name == "no_device")
      SetDeviceMissing(flag);
    else
      SetMapFails(flag);
    return true;
  }
  if (name == "command_mailbox") {
    if (value == "ok") {
      faults_.commandMailbox = CardFaults::CommandMailbox::kNormal;
      // "ok" also drops the failing statuses, which live apart from the mode; the other modes
      // leave them set.
      faults_.getLinkStatus = faults_.setLinkStatus = faults_.setLinkStatus2 = 0;
      return true;
    }
    if (value == "silent") return SetCommandMailbox(CardFaults::CommandMailbox::kSilent), true;
    if (value == "unanswered") return SetCommandMailbox(CardFaults::CommandMailbox::kUnanswered), true;
    if (value == "set_unanswered") return SetCommandMailbox(CardFaults::CommandMailbox::kSetUnanswered), true;
    // 0 is refused because it means success and would inject nothing. The mailbox mode stays as it
    // is.
    if (value.rfind("get_fail:", 0) == 0 && ParseNumber(value.substr(9), 0xFF, &n) && n != 0) {
      FailGetLinkParameters(static_cast<uint8_t>(n));
      return true;
    }
    if (value.rfind("set_fail:", 0) == 0) {
      std::string rest = value.substr(9);
      // "set_fail:0x10:2" gives status 0x10 and second status 2. Both parts are required, but only
      // the first must be nonzero.
      size_t colon = rest.find(':');
      unsigned long n2 = 0;
      if (colon != std::string::npos && ParseNumber(rest.substr(0, colon), 0xFF, &n) && n != 0 &&
          ParseNumber(rest.substr(colon + 1), 0xFF, &n2)) {
        FailSetLinkParameters(static_cast<uint8_t>(n), static_cast<uint8_t>(n2));
        return true;
      }
    }
    return refuse(
        "bad value '" + value +
        "' for command_mailbox (ok, silent, unanswered, set_unanswered, get_fail:<s>, set_fail:<s>:<s2>)");
  }
  return refuse("unknown knob '" + name + "'");
}

}  // namespace sim
