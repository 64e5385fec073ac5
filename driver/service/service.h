// The read and write service: turning a gate definition into the request fields, running the
// request over the configured card, and moving data between the data buffer and the host's
// value area in the byte and word order each file type and PLC family needs.
#pragma once

#include <cstdint>

#include "common/records.h"

struct InstanceContext;

// The handlers this layer gives the handler table: reads (slots 5, 6) and writes (7, 10).
int32_t ReadGate(RequestRecord* request);
int32_t ReadBlock(RequestRecord* request);
int32_t WriteGate(RequestRecord* request);
int32_t WriteBlock(RequestRecord* request);

namespace service {

// PLC file-type codes, the number the frame builder chooses the PCCC file type by.
enum FileTypeCode : int32_t {
  kFileOutput = 0,
  kFileInput = 1,
  kFileStatus = 2,
  kFileBit = 3,
  kFileTimer = 4,
  kFileCounter = 5,
  kFileControl = 6,
  kFileInteger = 7,
  kFileFloat = 8,
  kFileString = 11,
  kFileStringInInteger = 12,         // X: first character in the low byte of each word
  kFileStringInIntegerSwapped = 13,  // Y: first character in the high byte
  kFilePid = 14,
};

// A G string element: a length word and 82 characters.
constexpr int kStringElementChars = 82;
constexpr int kStringElementWords = 1 + kStringElementChars / 2;
// The host's G value area holds at most this many characters and a NUL.
constexpr int kStringReadChars = 80;
// What the context's string buffer can hand a gate: 81 characters and a NUL.
constexpr int kDistributedChars = 81;

// Gate definition fields.
inline int32_t ElementOf(int32_t packedAddress) { return packedAddress & 0xFFF; }
inline int32_t FileNumberOf(int32_t packedAddress) { return (packedAddress >> 12) & 0xFFF; }
inline int32_t SubElementOf(int32_t packedAddress) { return (packedAddress >> 24) & 0xFF; }

// True for the thirteen file letters a gate definition can carry.
bool FileLetterKnown(int32_t fileLetter);

// Request fields for a request that touches one bit (single read, bit write). The handler has
// set the request function and checked the file letter.
void MapBitRequest(const GateDefinition& gate, InstanceContext& ctx);
// Request fields for a request that moves whole words (block read, word write, strings).
void MapBlockRequest(const TransferRecord& transfer, InstanceContext& ctx);

// The word count MapBlockRequest will set, in wide arithmetic so that a wild count from the
// host cannot wrap.
int64_t BlockWordCount(const TransferRecord& transfer);

// Refuses, with its log line, a block request whose count is negative or whose words would
// not fit the data buffer. Returns 0 when the request may go ahead, else the handler result.
int32_t RefuseOversizedBlock(const TransferRecord& transfer, const char* operation);

// Moves a successful block read from the data buffer into the value area.
void MoveBlockToValueArea(InstanceContext& ctx, const TransferRecord& transfer);
// Fills the data buffer from a block write's value area.
void MoveValueAreaToBlock(InstanceContext& ctx, const TransferRecord& transfer);

// G strings: the reply's string element to the host's text and the host's text to an element.
void MoveStringElementToValueArea(const InstanceContext& ctx, char* value);
void MoveTextToStringElement(InstanceContext& ctx, const char* text);
// X and Y strings of length characters: the host's text into the data buffer.
void MoveTextToFileString(InstanceContext& ctx, const char* text, int32_t length, bool swapped);

// Hands every string defined inside a block just read from an integer file to its gate.
void DistributeStrings(InstanceContext& ctx, const TransferRecord& transfer);

// Handlers that ReadGate and WriteGate pass G, X and Y gates to.
int32_t ReadStringGate(RequestRecord* request);
int32_t WriteStringGate(RequestRecord* request);
int32_t WriteFileString(RequestRecord* request);

}  // namespace service
