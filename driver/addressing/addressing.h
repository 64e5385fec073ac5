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

// The twelve column patterns, in the order the parser tries them.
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

// One set of allowed characters per column; a terminator ends the address and passes.
struct ColumnPattern {
  const char* columns[kWorkingCopyColumns];
};
const ColumnPattern& PatternOf(PatternRow row);

// What one scan needs: the whole symbolic text (with its ';' replacement), the collected
// names and the fixed-column result. Owned by the caller, so scans never share state.
struct ScanBuffers {
  char text[kMaxSymbolicAddress + 1];
  int length;  // characters of the host's text, kMaxSymbolicAddress + 1 when longer
  char name[kScanNameSize];
  char result[kWorkingCopyColumns + 1];
};

// Copies text upper-cased (0x61..0x7F lowered by 0x20) into out, at most `columns` characters,
// pads with blanks to 13 columns and terminates. Returns the text's length, counted no
// further than columns + 1, so a longer text is never read to its end.
int NormalizeAddress(const char* text, char* out, int columns);

bool MatchAddressPattern(const ColumnPattern& pattern, const char* workingCopy);

// Reduces scan.text (already normalized) to the fixed-column form for a node of this PLC
// type. Returns scan.result, or nullptr after logging exactly one detail line.
const char* AsciiGas(int32_t plcType, ScanBuffers& scan);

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
