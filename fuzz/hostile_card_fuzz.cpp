// Fuzz target for a hostile card: a simulated card of each variant is brought up as usual, and
// from then on the card's side of the transmit and receive mailboxes is played by the fuzzer's
// bytes (send permission granted, withheld or garbled; messages of any length field, CMD, STS,
// TNS, EXT STS and data; foreign and late messages; the card going silent), while the driver
// runs reads and writes of every gate kind through RukMain on the virtual clock.
//
// Oracles, for every request:
//  - it returns 0, 1 or 2 within the bound its timeout and tries imply;
//  - nothing is written outside the host's value area (sentinels on both sides), and no file a
//    reopen read is left open;
//  - a write or read reported done was carried by a well-formed frame of its kind that the card
//    took during the request, and the last message the driver took before it came back answers
//    that frame with STS 0 and its TNS; a word read hands the host that answer's data.
//
// Input (bytes past the end read as 0):
//   header, 5 bytes    variant (% 3: KT, KTX DH+, KTX DH-485), tries (3 + % 4), timeout
//                      (3000 ms + 10 ms * (b & 0x3F)), clock start (0, or that many 997 ms
//                      before the 32-bit wrap), requests (1 + % 6)
//   request, 6 bytes   gate (bit 7: write; the rest % the variant's gate table), four value
//                      bytes (repeated over the value area), text length for string writes
//   script             one action (its first byte % 12) at each look of the card at its
//                      mailboxes (every driver sleep) once the requests begin; the card is
//                      silent after the script's end:
//     0, 1 n           idle for n looks
//     2, 3             grant send permission
//     4                take the grant back
//     5 a b            transmit flags written as a, b
//     6, 7 how ...     a reply to the latest (or an older) frame taken: how bit 7 STS byte
//                      follows, bits 5-6 TNS (0-1 the frame's, 2 its high byte changed, 3 its
//                      low byte changed), bits 3-4 how many frames back, bit 2 a CMD byte
//                      follows, bits 0-2 the length field (0-4 exact, 5 short, 6 long, 7 any
//                      16-bit value); then data count, two TNS
//                      bytes and the source (used when no frame was taken), CMD, EXT STS after
//                      STS 0xF0, data
//     8 mode n node    another station's command: CMD 0x0F, STS 0, then 4 + n % 8 bytes
//     9 mode n         raw bytes: n of them (256 more when mode bit 0 is set); for 8 and 9,
//                      mode bits 0-2 choose the length field as for a reply
//     10 a b len16     the receive flags and length written under the PC's feet
//     11               silence from here on
// The seeds in fuzz/corpus/hostile_card/ are written in this layout.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "card_link.h"
#include "card_model.h"
#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "firmware.h"
#include "fuzz_scratch.h"
#include "qorpro.h"
#include "test_platform.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

// The card's window as the card sees it, written out here rather than taken from the driver.
constexpr size_t kWindowBytes = 4096;
constexpr size_t kTxFlagA = 0x080, kTxFlagB = 0x081, kTxLength = 0x082, kTxHeader = 0x084, kTxFrame = 0x08A;
constexpr size_t kTxHeaderBytes = 6, kTxFrameMax = 250;
constexpr size_t kRxFlagA = 0x480, kRxFlagB = 0x481, kRxLength = 0x482, kRxMessage = 0x484;
constexpr size_t kRxRoom = kWindowBytes - kRxMessage;
constexpr uint8_t kPccc = 0x0F;
constexpr uint32_t kPollMs = 10;         // the driver's mailbox poll
constexpr uint32_t kRetryPauseMs = 100;  // after a refusing STS
constexpr uint32_t kWriteRetryMs = 10;   // before a write's one retry after a time-out

bool IsWriteFunction(uint8_t fnc) { return fnc == 0x00 || fnc == 0x26 || fnc == 0xAA || fnc == 0xAB; }
bool IsReadFunction(uint8_t fnc) { return fnc == 0x01 || fnc == 0xA2; }

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "hostile card fuzz: %s\n", what.c_str());
  std::abort();
}

// A byte stream that reads as zeros once it has ended.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ended() const { return pos_ >= size_; }
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Next16() { return static_cast<uint16_t>(Next() | Next() << 8); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The card's side of the mailboxes, played from the script.
class HostileLink : public sim::CardLink {
 public:
  struct Frame {
    uint32_t time;
    uint8_t node;
    std::vector<uint8_t> bytes;  // CMD first
    uint16_t tns() const { return static_cast<uint16_t>(bytes[2] | bytes[3] << 8); }
  };
  struct Delivered {
    uint32_t time;
    int16_t lengthField;
    std::vector<uint8_t> bytes;
  };

  HostileLink(Bytes* script, sim::Variant variant) : script_(script), variant_(variant) {}

  void Arm() { armed_ = true; }
  bool silent() const { return silent_ || script_->ended(); }
  void Silence() { silent_ = true; }
  const std::vector<Frame>& taken() const { return taken_; }
  const std::vector<Delivered>& delivered() const { return delivered_; }
  // Messages the PC took out of the receive mailbox, in order.
  const std::vector<Delivered>& fetched() const { return fetched_; }

  // The card's next look at the mailboxes, without acting: what the PC has handed over by now
  // is the card's.
  void Look(uint32_t now) {
    if (!running_) return;
    TakeFrame(now);
    NoteFetch();
  }
  size_t replyOffset() const { return variant_ == sim::Variant::kKtxDh485 ? 5 : 2; }

  void Started(sim::Variant, uint8_t ownNode, uint8_t /*baudCode*/, uint8_t* window, uint32_t) override {
    window_ = window;
    ownNode_ = ownNode;
    running_ = true;
    granted_ = false;
    offered_ = false;
    queue_.clear();
    // Until the requests begin the card behaves: the first bring-up is not under test here.
    if (!armed_) Grant();
  }
  void Stopped() override { running_ = false; }

  void Step(uint32_t now, uint32_t) override {
    if (!running_) return;
    TakeFrame(now);
    NoteFetch();
    Deliver(now);
    if (!armed_ || silent()) return;
    if (idle_ > 0) {
      --idle_;
      return;
    }
    Act(now);
  }

 private:
  uint8_t Read(size_t offset) const { return window_[offset]; }
  void Write(size_t offset, uint8_t value) { window_[offset] = value; }

  void Grant() {
    Write(kTxFlagB, 1);
    Write(kTxFlagA, 1);
    granted_ = true;
  }

  // The PC hands the transmit mailbox over by writing both flags to 0 after a grant.
  void TakeFrame(uint32_t now) {
    if (!granted_ || Read(kTxFlagA) != 0 || Read(kTxFlagB) != 0) return;
    granted_ = false;
    const size_t length = static_cast<size_t>(Read(kTxLength) | Read(kTxLength + 1) << 8);
    const bool dh485 = variant_ == sim::Variant::kKtxDh485;
    const uint8_t expected[3] = {static_cast<uint8_t>(dh485 ? 0 : 5), static_cast<uint8_t>(dh485 ? 1 : 0),
                                 static_cast<uint8_t>(dh485 ? 1 : 0)};
    if (length < kTxHeaderBytes + 5 || length - kTxHeaderBytes > kTxFrameMax || Read(kTxHeader) != 0 ||
        Read(kTxHeader + 1) != 0 || Read(kTxHeader + 3) != expected[0] ||
        Read(kTxHeader + 4) != expected[1] || Read(kTxHeader + 5) != expected[2])
      return;  // not a frame any card would carry (CMD, STS, TNS and FNC at least)
    Frame frame{now, Read(kTxHeader + 2), {}};
    for (size_t i = 0; i < length - kTxHeaderBytes; ++i) frame.bytes.push_back(Read(kTxFrame + i));
    taken_.push_back(frame);
  }

  // The PC hands the receive mailbox back by writing both flags to 0 once it took the message.
  void NoteFetch() {
    if (!offered_ || Read(kRxFlagA) != 0 || Read(kRxFlagB) != 0) return;
    offered_ = false;
    fetched_.push_back(delivered_.back());
  }

  void Deliver(uint32_t now) {
    if (queue_.empty() || Read(kRxFlagA) != 0 || Read(kRxFlagB) != 0) return;
    Delivered message = queue_.front();
    queue_.pop_front();
    message.time = now;
    const auto length = static_cast<uint16_t>(message.lengthField);
    Write(kRxLength, static_cast<uint8_t>(length & 0xFF));
    Write(kRxLength + 1, static_cast<uint8_t>(length >> 8));
    for (size_t i = 0; i < message.bytes.size() && i < kRxRoom; ++i) Write(kRxMessage + i, message.bytes[i]);
    Write(kRxFlagB, 1);
    Write(kRxFlagA, 1);
    // What the PC finds: a length field longer than the message reaches whatever the mailbox
    // held before.
    const size_t fieldReach = message.lengthField >= 0 && message.lengthField <= 289 ? length : 0;
    const size_t reach = std::min<size_t>(kRxRoom, std::max<size_t>(message.bytes.size(), fieldReach));
    message.bytes.clear();
    for (size_t i = 0; i < reach; ++i) message.bytes.push_back(Read(kRxMessage + i));
    delivered_.push_back(message);
    offered_ = true;
  }

  void Queue(std::vector<uint8_t> bytes, uint8_t lengthMode) {
    if (queue_.size() >= 8) queue_.pop_front();
    int16_t field = static_cast<int16_t>(bytes.size());
    switch (lengthMode % 8) {
      case 5:
        field = static_cast<int16_t>(field - 1 - script_->Next() % 4);
        break;
      case 6:
        field = static_cast<int16_t>(field + 1 + script_->Next());
        break;
      case 7:
        field = static_cast<int16_t>(script_->Next16());
        break;
      default:
        break;
    }
    queue_.push_back({0, field, std::move(bytes)});
  }

  std::vector<uint8_t> LinkHeader(uint8_t source) const {
    if (variant_ == sim::Variant::kKtxDh485) return {ownNode_, source, 0, 0, 0};
    return {ownNode_, source};
  }

  // A reply to a frame the card took: the frame's CMD with the reply bit, the script's STS,
  // TNS as the script chooses (the frame's, one differing in one byte, an older frame's),
  // EXT STS and data bytes.
  void Reply() {
    const uint8_t how = script_->Next();
    const uint8_t sts = (how & 0x80) != 0 ? script_->Next() : 0;
    const size_t dataBytes = script_->Next();
    std::vector<uint8_t> bytes;
    uint16_t tns = script_->Next16();
    uint8_t source = script_->Next();
    uint8_t command = 0x4F;
    if (!taken_.empty()) {
      const size_t back = (how >> 3) % 4;
      const Frame& frame = taken_[taken_.size() - 1 - std::min(back, taken_.size() - 1)];
      command = static_cast<uint8_t>(frame.bytes[0] | 0x40);
      source = frame.node;
      switch ((how >> 5) % 4) {
        case 0:
        case 1:
          tns = frame.tns();
          break;
        case 2:
          tns = static_cast<uint16_t>(frame.tns() ^ 0x0100);  // differs in the high byte only
          break;
        default:
          tns = static_cast<uint16_t>(frame.tns() ^ 0x0001);
          break;
      }
    }
    if ((how & 0x04) != 0) command = script_->Next();
    bytes = LinkHeader(source);
    bytes.insert(bytes.end(),
                 {command, sts, static_cast<uint8_t>(tns & 0xFF), static_cast<uint8_t>(tns >> 8)});
    if (sts == 0xF0) bytes.push_back(script_->Next());
    for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(script_->Next());
    Queue(std::move(bytes), how);
  }

  // Another station's command, or bytes nobody formed.
  void Foreign(bool raw) {
    std::vector<uint8_t> bytes;
    const uint8_t mode = script_->Next();
    const size_t count = raw ? script_->Next() + (mode & 0x01 ? 256u : 0u) : 4 + script_->Next() % 8;
    if (!raw) {
      bytes = LinkHeader(script_->Next());
      bytes.insert(bytes.end(), {kPccc, 0});
    }
    for (size_t i = 0; i < count; ++i) bytes.push_back(script_->Next());
    Queue(std::move(bytes), mode);
  }

  void Act(uint32_t now) {
    const uint8_t action = script_->Next();
    switch (action % 12) {
      case 0:
      case 1:
        idle_ = script_->Next();
        break;
      case 2:
      case 3:
        Grant();
        break;
      case 4:  // a grant taken back before it is used
        Write(kTxFlagA, 0);
        Write(kTxFlagB, 0);
        granted_ = false;
        break;
      case 5:  // flags that are not a grant, or half of one
        Write(kTxFlagA, script_->Next());
        Write(kTxFlagB, script_->Next());
        granted_ = Read(kTxFlagA) == 1 && Read(kTxFlagB) == 1;
        break;
      case 6:
      case 7:
        Reply();
        break;
      case 8:
        Foreign(false);
        break;
      case 9:
        Foreign(true);
        break;
      case 10: {  // the receive mailbox's flags and length written under the PC's feet
        const uint8_t a = script_->Next(), b = script_->Next();
        const uint16_t length = script_->Next16();
        Write(kRxLength, static_cast<uint8_t>(length & 0xFF));
        Write(kRxLength + 1, static_cast<uint8_t>(length >> 8));
        Write(kRxFlagB, b);
        Write(kRxFlagA, a);
        // The PC may take whatever the mailbox holds now as a message of that length.
        Delivered seen{now, static_cast<int16_t>(length), {}};
        for (size_t i = 0; i < 300 && i < kRxRoom; ++i) seen.bytes.push_back(Read(kRxMessage + i));
        delivered_.push_back(seen);
        offered_ = a == 1 && b == 1;
        break;
      }
      default:
        Silence();  // the card says nothing more during this input
        break;
    }
  }

  Bytes* script_;
  sim::Variant variant_;
  volatile uint8_t* window_ = nullptr;
  uint8_t ownNode_ = 0;
  bool armed_ = false;
  bool running_ = false;
  bool granted_ = false;
  bool offered_ = false;  // a message waits in the receive mailbox for the PC
  bool silent_ = false;
  int idle_ = 0;
  std::vector<Frame> taken_;
  std::vector<Delivered> delivered_;
  std::vector<Delivered> fetched_;
  std::deque<Delivered> queue_;
};

// Gates of every kind: single words, bits, floats, G strings, strings in integer files, timer,
// counter and control words, blocks.
struct GateCase {
  const char* text;
  int32_t gateType;
  int32_t count;  // 0: a single gate (function codes 5 and 7); else a block (6 and 10)
};

constexpr int32_t kGateWord = 1;

const std::vector<GateCase>& GatesDhPlus() {
  static const std::vector<GateCase> gates = {
      {"01$N7:5", kGateWord, 0},      {"01$N7:5/3", kGateBit, 0},      {"01$F8:2", kGateFloat, 0},
      {"01$ST9:0", kGateString, 0},   {"01$X11:0,6", kGateString, 0},  {"01$Y11:4,6", kGateString, 0},
      {"01$T4:2.ACC", kGateWord, 0},  {"01$T4:1.DN", kGateBit, 0},     {"01$C5:3.ACC", kGateWord, 0},
      {"01$R6:0.EN", kGateBit, 0},    {"01$O:2/10", kGateBit, 0},      {"01$S:3/4", kGateBit, 0},
      {"01$PD10:0.EN", kGateBit, 0},  {"01$PD10:0.SP", kGateFloat, 0}, {"01$B3:1/0", kGateBit, 0},
      {"01N007000", kGateWord, 10},   {"01$F8:0", kGateFloat, 5},      {"02$N7:5", kGateWord, 0},
      {"02$N7:5/3", kGateBit, 0},     {"02$F8:2", kGateFloat, 0},      {"02$ST9:0", kGateString, 0},
      {"02$X11:0,6", kGateString, 0}, {"02$T4:2.ACC", kGateWord, 0},   {"02$B3:2/5", kGateBit, 0},
      {"02N007000", kGateWord, 20},   {"02$F8:0", kGateFloat, 4},
  };
  return gates;
}

const std::vector<GateCase>& GatesDh485() {
  static const std::vector<GateCase> gates = {
      {"02$N7:5", kGateWord, 0},     {"02$N7:5/3", kGateBit, 0},     {"02$F8:2", kGateFloat, 0},
      {"02$ST9:0", kGateString, 0},  {"02$X11:0,6", kGateString, 0}, {"03$Y11:4,6", kGateString, 0},
      {"02$T4:2.ACC", kGateWord, 0}, {"03$C5:3.ACC", kGateWord, 0},  {"03$B3:2/5", kGateBit, 0},
      {"02$S:3/4", kGateBit, 0},     {"02N007000", kGateWord, 20},   {"03$F8:0", kGateFloat, 4},
  };
  return gates;
}

constexpr size_t kGuard = 16;
constexpr uint8_t kSentinel = 0xA5;

// The host's value area for a gate: what a read may fill, what a write is read from.
size_t ValueAreaSize(const GateDefinition& gate, int32_t count) {
  if (count > 0) return static_cast<size_t>(count) * static_cast<size_t>(gate.dataWidth) / 8;
  if (gate.fileLetter == 'G') return 82;  // 80 characters and a NUL, rounded to words
  if (gate.fileLetter == 'X' || gate.fileLetter == 'Y')
    return static_cast<size_t>((gate.packedAddress >> 24) & 0xFF) + 1;  // the text and a NUL
  return 4;
}

void WriteConfigs() {
  const char* letters[] = {"T", "X", "4"};
  for (int v = 0; v < 3; ++v) {
    for (int tries = 3; tries <= 6; ++tries) {
      char name[32], text[128];
      std::snprintf(name, sizeof name, "rukKT%.2d.int", 10 * (v + 1) + tries);
      if (v == 2)
        std::snprintf(text, sizeof text, "4,D000,1,6,31,%d\n", tries);
      else if (v == 1)
        std::snprintf(text, sizeof text, "X,D000,0300,10,1,%d\n01=PLC5\n02=SLC500\n", tries);
      else
        std::snprintf(text, sizeof text, "%s,D000,0300,10,%d\n01=PLC5\n02=SLC500\n", letters[v], tries);
      fuzzscratch::WriteFile(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    }
  }
}

// Enters the scratch directory, made with the firmware set and the configurations on the first
// call.
void Setup() {
  static bool done = false;
  const std::string& dir = fuzzscratch::Enter();
  if (done) return;
  done = true;
  std::string error;
  if (!sim::WriteFirmwareSet(dir, &error)) Broken("firmware set: " + error);
  unsetenv("RUKKTX_WINDIR");
  WriteConfigs();
}

struct Request {
  size_t gate;
  bool write;
  uint8_t value[4];
  uint8_t textLength;
};

int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

// RUKKTX_FUZZ_TRACE set: each request's outcome on stderr, for reading a finding.
bool Tracing() {
  static const bool on = std::getenv("RUKKTX_FUZZ_TRACE") != nullptr;
  return on;
}

// The driver's log lines are not under test here.
void DropLine(void*, int, const char*) {}

int32_t Call(InstanceContext& ctx, uint32_t instance, int32_t code, void* parameters) {
  RequestRecord request{&ctx, code, instance, 0, parameters};
  return RukMain(&request);
}

// A card brought up once per variant and tries and kept: every input starts from the state it
// had just after its bring-up and the parse of the gate table (the instance context and the
// window restored, the card model running its protocol firmware). A card an input left stopped
// is brought up afresh for the next. The card model steps at every driver sleep.
class WarmCard : public testplatform::SleepListener {
 public:
  WarmCard(sim::Variant variant, int tries)
      : variant_(variant),
        instance_(10 * (static_cast<uint32_t>(variant) + 1) + static_cast<uint32_t>(tries)),
        window_(kWindowBytes, 0) {}
  // What the driver kept for the instance's lifetime; this bench ends the instance.
  ~WarmCard() override {
    FreeStringDefinitions(startedContext_.stringDefinitions);
    std::free(startedContext_.clientName);
  }
  WarmCard(const WarmCard&) = delete;
  WarmCard& operator=(const WarmCard&) = delete;

  // Ready for an input: the instance as after start-up, the link playing the card's side.
  InstanceContext& Begin(HostileLink* link, uint32_t clockStart, uint32_t timeout10ms) {
    Attach();
    if (!ready_) BringUp(link);
    std::memcpy(&ctx_, &startedContext_, sizeof ctx_);
    std::memcpy(window_.data(), startedWindow_.data(), kWindowBytes);
    card_->AttachLink(link);
    testplatform::ResetClock(clockStart);
    link->Started(variant_, card_->ownNode(), card_->baudCode(), window_.data(), clockStart);
    TimeoutRecord timeout{};
    timeout.timeout10ms = timeout10ms;
    Call(ctx_, instance_, kFnSetTimeout, &timeout);
    return ctx_;
  }
  // After the input: a card left stopped or restarted on other firmware is not reused.
  void End() {
    card_->AttachLink(nullptr);
    testplatform::SetSleepListener(nullptr);
    if (!card_->protocolRunning() || card_->runningVariant() != variant_) ready_ = false;
  }

  uint32_t instance() const { return instance_; }
  uint32_t openBound() const { return openBound_; }
  const std::vector<GateDefinition>& definitions() const { return definitions_; }

  // A request still sleeping past its bound never returns in time: stopped there, on the
  // virtual clock, rather than left to hang.
  void Watch(const std::string& what, uint32_t start, uint64_t bound) {
    watched_ = what;
    watchStart_ = start;
    watchBound_ = bound;
  }
  void OnSleep(uint32_t now, uint32_t) override {
    if (!watched_.empty() && static_cast<uint64_t>(now - watchStart_) > watchBound_)
      Broken(watched_ + ": still waiting past its bound of " + std::to_string(watchBound_) + " ms");
    card_->Step(now);
  }

 private:
  void Attach() {
    testplatform::SetSleepListener(this);
    testplatform::CardSlot slot;
    slot.window = window_.data();  // memory without faults: it stores what the driver writes
    testplatform::AttachCard(slot);
  }

  void BringUp(HostileLink* link) {
    std::fill(window_.begin(), window_.end(), 0);
    card_ = std::make_unique<sim::CardModel>(variant_, window_.data());
    card_->AttachLink(link);
    testplatform::ResetClock(0);
    FreeStringDefinitions(startedContext_.stringDefinitions);
    std::free(startedContext_.clientName);
    std::memset(&startedContext_, 0, sizeof startedContext_);
    StartupRecord startup{};
    startup.connect = 1;
    if (Call(startedContext_, instance_, kFnStartInstance, &startup) != 0 ||
        startedContext_.cardMemory == nullptr)
      Broken("the unfaulted card did not open");
    // A reopen during a request repeats this bring-up; its waits are the card's, not the link's.
    openBound_ = 2 * testplatform::Now() + 1000;
    const std::vector<GateCase>& gates = variant_ == sim::Variant::kKtxDh485 ? GatesDh485() : GatesDhPlus();
    definitions_.clear();
    for (const GateCase& g : gates) {
      ParseRecord record{g.text, 1, g.gateType, g.count, {}};
      if (Call(startedContext_, instance_, kFnParse, &record) != 0)
        Broken(std::string("table gate refused: ") + g.text);
      definitions_.push_back(record.gate);
    }
    startedWindow_ = window_;
    ready_ = true;
  }

  sim::Variant variant_;
  uint32_t instance_;
  std::vector<uint8_t> window_;
  std::unique_ptr<sim::CardModel> card_;
  bool ready_ = false;
  InstanceContext startedContext_{};
  std::vector<uint8_t> startedWindow_;
  std::vector<GateDefinition> definitions_;
  uint32_t openBound_ = 0;
  InstanceContext ctx_{};
  std::string watched_;  // empty: no request watched
  uint32_t watchStart_ = 0;
  uint64_t watchBound_ = 0;
};

WarmCard& WarmCardFor(sim::Variant variant, int tries) {
  static std::unique_ptr<WarmCard> cards[3][4];
  std::unique_ptr<WarmCard>& card = cards[static_cast<int>(variant)][tries - 3];
  if (!card) card = std::make_unique<WarmCard>(variant, tries);
  return *card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  constexpr size_t kHeader = 5, kRequestBytes = 6, kMaxRequests = 6;
  Bytes header(data, size);
  const auto variant = static_cast<sim::Variant>(header.Next() % 3);
  const int tries = 3 + header.Next() % 4;
  const uint32_t timeout10ms = 300 + (header.Next() & 0x3F) * 10u;
  const uint8_t clock = header.Next();
  const uint32_t clockStart = clock == 0 ? 0 : 0u - static_cast<uint32_t>(clock) * 997u;
  const size_t requestCount = 1 + header.Next() % kMaxRequests;
  const std::vector<GateCase>& gates = variant == sim::Variant::kKtxDh485 ? GatesDh485() : GatesDhPlus();
  std::vector<Request> requests;
  for (size_t i = 0; i < requestCount; ++i) {
    Bytes r(
        size > kHeader + i * kRequestBytes ? data + kHeader + i * kRequestBytes : nullptr,
        size > kHeader + i * kRequestBytes ? std::min(kRequestBytes, size - kHeader - i * kRequestBytes) : 0);
    Request q{};
    const uint8_t which = r.Next();
    q.gate = (which & 0x7F) % gates.size();
    q.write = (which & 0x80) != 0;
    for (uint8_t& b : q.value) b = r.Next();
    q.textLength = r.Next();
    requests.push_back(q);
  }
  const size_t scriptStart = std::min(size, kHeader + requestCount * kRequestBytes);
  Bytes script(data + scriptStart, size - scriptStart);

  QorproReset();
  QorproSetSink(&DropLine, nullptr);
  HostileLink link(&script, variant);
  WarmCard& card = WarmCardFor(variant, tries);
  InstanceContext& ctx = card.Begin(&link, clockStart, timeout10ms);
  const uint32_t instance = card.instance();
  const uint32_t openBound = card.openBound();
  const std::vector<GateDefinition>& definitions = card.definitions();

  link.Arm();
  const uint64_t timeout = ctx.timeoutMs, n = static_cast<uint64_t>(ctx.tries);
  const uint64_t send = n * (timeout + kPollMs) + (n - 1) * openBound;
  const uint64_t transaction = n * (send + timeout + kPollMs + kRetryPauseMs);
  for (const Request& q : requests) {
    if (link.silent() && &q != &requests.front()) break;  // a silent card is tried once, not forever
    const GateCase& g = gates[q.gate];
    const GateDefinition& gate = definitions[q.gate];
    const size_t areaSize = ValueAreaSize(gate, g.count);
    std::vector<uint8_t> area(kGuard + areaSize + kGuard, kSentinel);
    uint8_t* value = area.data() + kGuard;
    if (q.write) {
      if (g.gateType == kGateString) {
        const size_t length = std::min<size_t>(q.textLength, areaSize - 1);
        for (size_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>('A' + (q.value[i % 4] + i) % 26);
        value[length] = 0;
      } else {
        for (size_t i = 0; i < areaSize; ++i) value[i] = q.value[i % 4];
      }
    }
    TransferRecord transfer{};
    transfer.addressText = g.text;
    transfer.gate = gate;
    transfer.count = g.count > 0 ? g.count : 1;
    transfer.value = value;
    const int32_t code =
        g.count > 0 ? (q.write ? kFnWriteBlock : kFnReadBlock) : (q.write ? kFnWriteGate : kFnReadGate);

    const size_t takenBefore = link.taken().size();
    const size_t deliveredBefore = link.delivered().size();
    const size_t fetchedBefore = link.fetched().size();
    const std::string what = std::string(q.write ? "write " : "read ") + g.text;
    const uint64_t bound = (q.write ? 2 * transaction + kWriteRetryMs : n * transaction) + openBound;
    const int freeDescriptor = LowestFreeDescriptor();
    const uint32_t start = testplatform::Now();
    card.Watch(what, start, bound);
    const int32_t result = Call(ctx, instance, code, &transfer);
    const uint64_t elapsed = testplatform::Now() - start;
    card.Watch("", 0, 0);
    link.Look(testplatform::Now());

    if (Tracing())
      std::fprintf(stderr, "%s: result %d after %llu ms, %zu frames taken, %zu messages delivered\n",
                   what.c_str(), result, static_cast<unsigned long long>(elapsed),
                   link.taken().size() - takenBefore, link.delivered().size() - deliveredBefore);
    if (result < 0 || result > 2) Broken(what + ": result " + std::to_string(result));
    if (elapsed > bound)
      Broken(what + ": took " + std::to_string(elapsed) + " ms, bound " + std::to_string(bound) + " ms");
    for (size_t i = 0; i < kGuard; ++i)
      if (area[i] != kSentinel || area[kGuard + areaSize + i] != kSentinel)
        Broken(what + ": written outside the value area");
    if (LowestFreeDescriptor() != freeDescriptor) Broken(what + ": a file left open (a reopen's firmware?)");
    if (ctx.cardMemory != nullptr && ctx.cardDriverHandle == kNoCardHandle)
      Broken(what + ": window kept after close");

    if (result != 0) continue;
    // Done: a frame of the right kind handed to the card during the request, and the last
    // message the PC took before it came back answers that frame with STS 0.
    if (link.fetched().size() == fetchedBefore) Broken(what + ": reported done without a message taken");
    const HostileLink::Delivered& answer = link.fetched().back();
    const size_t at = link.replyOffset();
    const bool answers = answer.lengthField >= 0 && answer.lengthField <= 289 &&
                         static_cast<size_t>(answer.lengthField) >= at + 4 && answer.bytes.size() >= at + 4 &&
                         answer.bytes[at + 1] == 0;
    bool carried = false;
    for (size_t f = takenBefore; f < link.taken().size() && answers && !carried; ++f) {
      const HostileLink::Frame& frame = link.taken()[f];
      const uint8_t fnc = frame.bytes[4];
      if (frame.bytes[0] != kPccc || frame.node != static_cast<uint8_t>(gate.node & 0xFF)) continue;
      if (q.write ? !IsWriteFunction(fnc) : !IsReadFunction(fnc)) continue;
      carried = static_cast<uint16_t>(answer.bytes[at + 2] | answer.bytes[at + 3] << 8) == frame.tns();
    }
    if (!carried) Broken(what + ": reported done without a frame the card took and answered");
    // A single 16-bit word read hands the host the answer's first data word, low byte first.
    const bool wordGate =
        g.count == 0 && g.gateType == kGateWord && gate.dataWidth == 16 && gate.bit == kNoBit;
    if (!q.write && wordGate &&
        (answer.bytes.size() < at + 6 || value[2] != answer.bytes[at + 4] ||
         value[3] != answer.bytes[at + 5]))
      Broken(what + ": the value read is not the answer's data");
  }

  card.End();
  fuzzscratch::Leave();
  return 0;
}
