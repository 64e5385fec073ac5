// The card's transmit and receive mailboxes. Each mailbox belongs to the PC while both of its
// flags read 1 and to the card otherwise; the PC hands it back by writing flag B and then
// flag A to 0, after everything else in the mailbox is written or read.
#include <cstdint>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "common/result.h"
#include "messaging/messaging.h"

namespace {

// Between two reads of a byte the card was writing: not a look at a mailbox, so the poll step
// does not change it.
constexpr uint32_t kStableReadPauseMs = 10;

constexpr const char* kRestartFailed = "rukKTX: Card Restart failed !";
constexpr const char* kRestarted = "rukKTX: Card Restarted !";

// Reply fields from the reply's command byte on: CMD, STS, TNS (2 bytes), EXT STS and data.
constexpr int kReplyTnsAfterCommand = 2;
constexpr int kReplyFixedBytes = 4;
constexpr uint8_t kReplyBit = 0x01;

bool TimedOut(uint32_t start, uint32_t limitMs) { return platform::TickCount() - start > limitMs; }

bool MailboxGranted(const card::CardMemory& memory, size_t flagA, size_t flagB) {
  return ReadStableByte(memory, flagA) == 1 && ReadStableByte(memory, flagB) == 1;
}

void FillTransmitMailbox(const card::CardVariant& variant, const InstanceContext& ctx,
                         const card::CardMemory& memory) {
  const auto length = static_cast<uint16_t>(ctx.commandFrameLength);
  const uint8_t header[card::kTxHeaderSize] = {
      0, 0, ctx.requestNode, variant.txHeader3, variant.txHeader4, variant.txHeader5};
  memory.Write16(card::kTxLength, static_cast<uint16_t>(length + card::kTxHeaderSize));
  for (size_t i = 0; i < card::kTxHeaderSize; ++i) memory.Write8(card::kTxHeader + i, header[i]);
  memory.CopyIn(card::kTxFrame, ctx.commandFrame, length);
  memory.Write8(card::kTxFlagB, 0);
  memory.Write8(card::kTxFlagA, 0);
}

bool IsReplyToCurrentTns(const card::CardVariant& variant, const InstanceContext& ctx) {
  const int command = variant.replyCommandOffset;
  // A message too short to hold a reply's fixed fields would be judged by whatever an earlier
  // message left in the buffer.
  if (ctx.replyLength < command + kReplyFixedBytes) return false;
  if ((ctx.reply[command] & kReplyBit) == 0) return false;
  const int tns = command + kReplyTnsAfterCommand;
  const auto replyTns = static_cast<uint16_t>(ctx.reply[tns] | (ctx.reply[tns + 1] << 8));
  return replyTns == ctx.tnsCounter;
}

}  // namespace

uint8_t ReadStableByte(const card::CardMemory& memory, size_t offset) {
  uint8_t first = memory.Read8(offset);
  uint8_t second = memory.Read8(offset);
  while (first != second) {
    platform::SleepMs(kStableReadPauseMs);
    first = memory.Read8(offset);
    second = memory.Read8(offset);
  }
  return first;
}

int32_t SendCommandFrame(const card::CardVariant& variant, InstanceContext& ctx) {
  uint32_t start = platform::TickCount();
  int restarts = 0;
  if (ctx.commandFrameLength < 0 || ctx.commandFrameLength > static_cast<int32_t>(card::kTxFrameMax))
    return kFrameTooLong;

  card::CardMemory memory(ctx.cardMemory);
  for (;;) {
    if (MailboxGranted(memory, card::kTxFlagA, card::kTxFlagB)) {
      FillTransmitMailbox(variant, ctx, memory);
      return kOk;
    }
    if (!TimedOut(start, ctx.timeoutMs)) {
      platform::SleepMs(PollStepMs(ctx));
      continue;
    }
    ++restarts;
    if (restarts >= ctx.tries) {
      err(kLogError, "%s", variant.messages.sendPermissionFailed);
      card::CloseCard(variant, ctx);
      return kCardNotOpen;
    }
    err(kLogError, "%s", variant.messages.sendPermissionRestart);
    card::CloseCard(variant, ctx);
    if (card::OpenCard(variant, ctx) != kOk) {
      err(kLogError, "%s", kRestartFailed);
      card::CloseCard(variant, ctx);
      return kCardNotOpen;
    }
    err(kLogError, "%s", kRestarted);
    // The reopen mapped the window anew.
    memory = card::CardMemory(ctx.cardMemory);
    start = platform::TickCount();
  }
}

int FetchReceivedMessage(InstanceContext& ctx) {
  card::CardMemory memory(ctx.cardMemory);
  if (!MailboxGranted(memory, card::kRxFlagA, card::kRxFlagB)) return 0;
  const auto length = static_cast<int16_t>(memory.Read16(card::kRxLength));
  // The length is the card's word: one that does not fit the reply buffer is not copied, and
  // the message is dropped like any other that is not the awaited reply.
  if (length < 0 || length > static_cast<int16_t>(sizeof ctx.reply)) {
    ctx.replyLength = 0;
  } else {
    ctx.replyLength = length;
    memory.CopyOut(ctx.reply, card::kRxMessage, static_cast<size_t>(length));
  }
  memory.Write8(card::kRxFlagB, 0);
  memory.Write8(card::kRxFlagA, 0);
  return 1;
}

int32_t WaitForReply(const card::CardVariant& variant, InstanceContext& ctx) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    if (TimedOut(start, ctx.timeoutMs)) return kReplyTimeout;
    if (FetchReceivedMessage(ctx) == 0) {
      platform::SleepMs(PollStepMs(ctx));
      continue;
    }
    if (IsReplyToCurrentTns(variant, ctx)) return kOk;
    // Anything else (a late reply, another station's command) is dropped; the next fetch
    // follows at once so that a burst of them drains quickly.
  }
}
