// Gate addressing: the fixed-column address every gate text is reduced to, the scanner that
// reduces a symbolic address (01$N7:0/3) to it, the parser that turns it into a gate
// definition, strings kept in integer files, and the block admission check.
#pragma once

#include <cstdint>

#include "addressing/string_definition.h"
#include "common/context.h"
#include "common/records.h"

// A symbolic address may be longer than the 13 columns of the working copy (01$PD10:20.SPOR
// has 15 characters). It is held whole in the scan buffers while it is scanned; anything
// longer than this is refused rather than cut short.
constexpr int kMaxSymbolicAddress = 40;
constexpr int kScanNameSize = 256;

// The packed address of a gate definition: element in bits 0-11, file number in bits 12-23,
// sub-element field (word, I/O slot word or string length) in bits 24-31.
constexpr int32_t kFileNumberUnit = 1 << 12;
constexpr int32_t kSubElementUnit = 1 << 24;

// The twelve column patterns.
enum PatternRow : int {
  kRowDhPlusBits = 0,    // S B N F
  kRowDhPlusPlc5Io,      // PLC-5 I/O: octal element and bit
  kRowDhPlusSlcIo,       // SLC 500 I/O: slot, word, bit
  kRowDhPlusWords,       // T C R
  kRowDhPlusPid,         // P
  kRowDhPlusStringFile,  // G
  kRowDh485Bits,
  kRowDh485Io,
  kRowDh485Words,
  kRowDh485Pid,
  kRowDh485StringFile,  // octal node columns, unlike the other DH-485 rows
  kRowIntegerString,    // X Y
  kPatternRows,
};

// Whether the working copy passes one pattern row. A terminator (the end of a scanned result)
// matches any column; the columns after it are still tested, so a result that stops short of
// columns a row needs (X7:10 without a length) fails on the blanks that follow it.
bool MatchAddressPattern(PatternRow row, const char* workingCopy);
// Whether it passes a row of the card's network: rows 1-6 on DH+, 7-11 on DH-485, the rows
// found by the file letter in column 3.
bool MatchesNetworkPattern(bool dh485, const char* workingCopy);

// What one scan needs besides the working copy: the whole symbolic text (with its ';'
// replacement) and the collected names. Owned by the caller, so scans never share state.
struct ScanBuffers {
  char text[kMaxSymbolicAddress + 1];
  int length;  // characters of the host's text, kMaxSymbolicAddress + 1 when longer
  char name[kScanNameSize];
};

// Copies text upper-cased (0x61..0x7F lowered by 0x20) into out, at most `columns` characters,
// pads with blanks to 13 columns and terminates. Returns the text's length, counted no
// further than columns + 1, so a longer text is never read to its end.
int NormalizeAddress(const char* text, char* out, int columns);

// Reduces a symbolic address to the fixed-column form for a node of this PLC type, written
// straight into the working copy. The working copy must hold the address as NormalizeAddress
// left it, with `length` its result; only the rest of the text is read from `address`.
// False after logging exactly one detail line, the working copy then showing the text's
// first 13 columns with the ';' replacement.
bool AsciiGas(int32_t plcType, const char* address, int length, ScanBuffers& scan, char* workingCopy);

// Reads up to `count` columns as a number in `base`, stopping at the first column that is not
// a decimal digit (no digits read as 0). False when a digit is not one of the base (an 8 or 9
// in an octal field).
bool ReadColumns(const char* columns, int count, int base, int& value);
// The node of columns 1 and 2: octal up to 63 on DH+, decimal up to max node on DH-485.
bool ReadNode(const InstanceContext& ctx, const char* workingCopy, int& node);

// The handlers this layer gives the handler table: parse (slot 3) and block check (slot 4).
int32_t ParseGate(RequestRecord* request);
int32_t CheckBlock(RequestRecord* request);

// Parse request (slot 3) and its X/Y branch; 0 accepted, 1 rejected.
int32_t KtParse(RequestRecord* request);
int32_t ParseStringInNFIle(RequestRecord* request);

// The string definitions are never released while the instance lives; whoever ends an
// instance for good may hand its list here.
void FreeStringDefinitions(StringDefinition*& head);
