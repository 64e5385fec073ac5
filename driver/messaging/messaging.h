// PLC messaging over the card: PCCC command frames, the card's transmit and receive
// mailboxes, and one transaction with its retries. Written once over the card-variant table;
// each variant's operations are these functions called with its row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_writer.h"

struct InstanceContext;
struct TransferRecord;

namespace card {
struct CardVariant;
class CardMemory;
}  // namespace card

// Transaction of the context's card type (0, 1, 2; card type 3 returns 1 at once). The caller
// has checked that the card type is 0..3. Returns a driver result code; on kOk the reply STS
// and EXT STS are in the context and read data in its data buffer.
int32_t TransactByType(InstanceContext& ctx, const TransferRecord& transfer);

// PLC type of a node from the context's table (kPlc5, kPlcSlc500); kPlcNone for a node outside
// 0..63, which has no entry.
int32_t PlcTypeOfNode(const InstanceContext& ctx, int32_t node);

// Largest word count a request may carry: the data buffer's 120 words.
constexpr int kMaxRequestWords = 120;

// One transaction: build the frame, send it, wait for its reply, retry on a refusing STS.
int32_t Transact(const card::CardVariant& variant, InstanceContext& ctx, const TransferRecord& transfer);

// The PCCC command frame for the request fields, into the context's command frame buffer.
// Returns kOk, kSlcFileTypeInvalid, kPlcTypeInvalid, kRequestFunctionInvalid, or kFrameTooLong
// for a word count the data buffer cannot carry.
int32_t BuildCommandFrame(const card::CardVariant& variant, InstanceContext& ctx,
                          const TransferRecord& transfer);
// PLC-5 system address in logical binary form; returns the bytes written.
int EncodePlc5Address(ByteWriter& out, const InstanceContext& ctx);
// SLC 500 address with three address fields; returns the bytes written, or -1 when the
// file-type code has no SLC file type (the file number is written by then).
int EncodeSlcAddress(ByteWriter& out, const InstanceContext& ctx);

// Mailbox exchange. SendCommandFrame returns kOk, kFrameTooLong or kCardNotOpen (restarts used
// up or failed; the card is closed then). WaitForReply returns kOk with the reply to the
// current TNS in the reply buffer, or kReplyTimeout.
int32_t SendCommandFrame(const card::CardVariant& variant, InstanceContext& ctx);
int32_t WaitForReply(const card::CardVariant& variant, InstanceContext& ctx);
// 1 when a message was taken out of the receive mailbox (the mailbox is the card's again), 0
// when none was waiting. A message whose length does not fit the reply buffer is taken and
// dropped: the reply length is then 0.
int FetchReceivedMessage(InstanceContext& ctx);
// The step between looks at a mailbox: the standard 10 ms, or the instance's own step of 1 to
// 10 ms when it was started with RUKKTX_POLL_STEP_MS. ReadPollStepSetting (start-up) takes
// the setting, logging why when it is not a valid step, and on Windows raises the system timer
// resolution to the step; ReleasePollStep (disconnect, and a start-up again on the same context)
// gives the resolution back.
uint32_t PollStepMs(const InstanceContext& ctx);
void ReadPollStepSetting(InstanceContext& ctx);
void ReleasePollStep(InstanceContext& ctx);

// A card-memory byte read until two reads in succession agree: the card may be writing it.
uint8_t ReadStableByte(const card::CardMemory& memory, size_t offset);
