// The card's processor, as the PC sees it through the dual-port window: the run and hold bytes,
// plain RAM for the memory test, the stand-in programs (self tests, clear, card-resident
// loader), the start record and start status of each variant, and, for DH-485, the stop
// request, the duplicate-node flag and the command mailbox. Once the protocol firmware runs it
// hands the mailboxes to the sim::CardLink it was given.
//
// The model knows only what it finds in the window: it is driven by Step(now) and works the
// same stepped in-process (at each driver sleep) or in real time from another thread or process
// over a shared-memory file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card_link.h"

namespace sim {

// Bring-up faults, each one named and deterministic.
struct CardFaults {
  struct SelfTest {
    uint8_t status = 0;           // written to the status byte when the test finishes
    bool neverCompletes = false;  // the done flag is never set
    uint32_t delayMs = 0;         // the done flag is set this long after the test started
  };
  enum class CommandMailbox {
    kNormal,
    kSilent,         // the owner byte never grants access
    kUnanswered,     // access granted, but no command is ever completed
    kSetUnanswered,  // Get Link Parameters is answered, Set Link Parameters never
  };

  int stuckOffset = -1;        // card memory byte that does not store what the PC writes
  uint8_t stuckValue = 0;      // 0x00 (stuck at 0) or 0xFF (stuck at 1)
  SelfTest selfTests[3];       // RAM, CTC, SIO
  int loaderIgnoresChunk = 0;  // 1-based chunk the loader takes but never acknowledges; 0: none
  int startStatus = 0;         // what a KTX card writes to the start status; 0xFF: writes nothing
  bool duplicateNode = false;  // DH-485: another station has the card's node address
  CommandMailbox commandMailbox = CommandMailbox::kNormal;
  uint8_t getLinkStatus = 0;   // command status of Get Link Parameters
  uint8_t setLinkStatus = 0;   // command status of Set Link Parameters
  uint8_t setLinkStatus2 = 0;  // second command status of Set Link Parameters
  bool deviceMissing = false;  // the card driver device cannot be opened
  bool mapFails = false;       // the map request fails
};

class CardModel {
 public:
  enum class Program { kNone, kUnknown, kSelfTest, kClear, kLoader, kProtocol };

  // window: the card memory window (at least 4096 bytes), as the card sees it.
  CardModel(Variant card, uint8_t* window);
  CardModel(const CardModel&) = delete;
  CardModel& operator=(const CardModel&) = delete;

  void AttachLink(CardLink* link) { link_ = link; }
  uint8_t* window() const { return const_cast<uint8_t*>(window_); }
  Variant card() const { return card_; }

  // One look at the window at time now (ms, wrapping), microsPast microseconds (0..999) into
  // that millisecond: only the link uses the finer part, to land replies when they are due.
  void Step(uint32_t now, uint32_t microsPast = 0);

  // Knobs. SetKnob takes "name=value" and refuses unknown names and values:
  //   stuck_at_0=<offset>   stuck_at_1=<offset>
  //   self_test_ram|self_test_ctc|self_test_sio = ok | fail:<status> | never | late:<ms>
  //   loader_no_ack=<chunk, from 1>     start_status=<byte>     duplicate_node=0|1
  //   command_mailbox = ok | silent | unanswered | set_unanswered | get_fail:<status>
  //                     | set_fail:<status>:<status2>
  //   no_device=0|1   map_fails=0|1
  // Numbers in C notation (0x.. hex). Returns false with a reason in *error.
  bool SetKnob(const std::string& text, std::string* error);
  void StickByte(uint32_t offset, bool ones);
  void FailSelfTest(int test, uint8_t status);
  void SelfTestNeverCompletes(int test);
  void DelaySelfTest(int test, uint32_t ms);
  void LoaderIgnoresChunk(int chunk);
  void SetStartStatus(uint8_t status);
  void SetDuplicateNode(bool on);
  void SetCommandMailbox(CardFaults::CommandMailbox mode);
  void FailGetLinkParameters(uint8_t status);
  void FailSetLinkParameters(uint8_t status, uint8_t status2);
  void SetDeviceMissing(bool on);
  void SetMapFails(bool on);
  void ClearFaults() { faults_ = CardFaults{}; }
  const CardFaults& faults() const { return faults_; }

  // The memory fault: what a card-memory byte holds after the PC wrote value to it.
  uint8_t StoredValue(uint32_t offset, uint8_t value) const;

  // What the card is doing, for tests.
  Program program() const { return program_; }
  bool protocolRunning() const { return program_ == Program::kProtocol; }
  Variant runningVariant() const { return runningVariant_; }
  uint8_t ownNode() const { return ownNode_; }
  uint8_t baudCode() const { return baudCode_; }
  uint8_t linkMaxNode() const { return linkMaxNode_; }
  int chunksTaken() const { return chunksTaken_; }
  size_t protocolImageSize() const { return image_.size(); }
  int starts() const { return starts_; }
  int linkCommands() const { return linkCommands_; }

 private:
  uint8_t Read(size_t offset) const { return window_[offset]; }
  void Write(size_t offset, uint8_t value) { window_[offset] = value; }
  void CopyWindow(uint8_t* to, size_t offset, size_t count) const;

  void Halt();
  void Run(uint32_t now);
  void RunSelfTest(uint32_t now);
  void RunLoader();
  bool TakeChunk();
  void StartProtocol(uint32_t now);
  void RunProtocol(uint32_t now, uint32_t microsPast);
  void ServeCommandMailbox();

  Variant card_;
  volatile uint8_t* window_;
  CardLink* link_ = nullptr;
  CardFaults faults_;

  Program program_ = Program::kNone;
  uint32_t programStart_ = 0;
  int selfTest_ = 0;
  bool selfTestDone_ = false;
  std::vector<uint8_t> image_;  // the protocol firmware, in the card's own RAM
  int chunksTaken_ = 0;
  bool loaderStalled_ = false;
  Variant runningVariant_ = Variant::kKt;
  uint8_t ownNode_ = 0;
  uint8_t baudCode_ = 0;
  uint8_t linkMaxNode_ = 31;
  bool commandAccessGranted_ = false;
  int starts_ = 0;
  int linkCommands_ = 0;
};

}  // namespace sim
