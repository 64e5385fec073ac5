// The address scanner: reduces a symbolic Allen-Bradley address to the 13-column fixed form,
// and the column patterns every fixed-column address must match.
//
//   address    = node '$' type-name [file-number] ':' element [suffix]
//   node       = two characters, checked later by the column patterns
//   type-name  = letters, looked up in the file-type table of the node's PLC family
//   suffix     = '.' sub-element-name   (the rest of the text, blanks left out)
//              | '/' bit                (octal for PLC-5 I/O, decimal otherwise)
//              | ',' length             (decimal, even, not negative)
//
// The first ';' stands for ':'. Numbers are octal for I and O files of a PLC-5 and decimal
// otherwise, except the length, which is always decimal.
//
// The text is read once: the pass that upper-cases the rest of it into the scan buffers also
// counts its separators, then the address is read left to right and the fixed-column result
// is written digit by digit into the working copy.
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "addressing/addressing.h"
#include "addressing/sub_elements.h"
#include "common/host.h"

namespace {

// ---------------------------------------------------------------------------------------
// Column patterns. A column admits a set of characters; each set is a mask over the classes
// below, and a character's class is one table lookup.

using ColumnSet = uint16_t;
constexpr ColumnSet Digits(const char* digits) {
  ColumnSet set = 0;
  for (; *digits != '\0'; ++digits) set = static_cast<ColumnSet>(set | 1u << (*digits - '0'));
  return set;
}
constexpr ColumnSet kBlankClass = 1u << 10;
constexpr ColumnSet kOct = Digits("01234567");
constexpr ColumnSet kDec = Digits("0123456789");
constexpr ColumnSet kDecB = kDec | kBlankClass;
constexpr ColumnSet kOctB = kOct | kBlankClass;
constexpr ColumnSet kB = kBlankClass;
constexpr ColumnSet k01B = Digits("01") | kBlankClass;

struct CharacterClasses {
  ColumnSet of[256];
};
constexpr CharacterClasses MakeClasses() {
  CharacterClasses classes{};
  for (int c = '0'; c <= '9'; ++c) classes.of[c] = static_cast<ColumnSet>(1u << (c - '0'));
  classes.of[static_cast<unsigned char>(' ')] = kBlankClass;
  return classes;
}
constexpr CharacterClasses kClasses = MakeClasses();

// One pattern row: the node columns, the file letters of column 3 and the ten columns after.
struct ColumnPattern {
  ColumnSet node;
  const char* letters;
  ColumnSet fields[kWorkingCopyColumns - 3];
};

// The letters of a row as a mask over A..Z, for the column 3 test.
constexpr uint32_t LetterMask(const char* letters) {
  uint32_t mask = 0;
  for (; *letters != '\0'; ++letters) mask |= 1u << (*letters - 'A');
  return mask;
}

constexpr ColumnPattern kPatterns[kPatternRows] = {
    {.node = kOct, .letters = "SBNF", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, k01B, kDecB, kB, kB}},
    {.node = kOct, .letters = "IO", .fields = {kDec, kDec, kDec, kOct, kOct, kOct, k01B, kOctB, kB, kB}},
    {.node = kDec, .letters = "IO", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, kDec, kDec, k01B, kDecB}},
    {.node = kOct,
     .letters = "TCR",
     .fields = {kDec, kDec, kDec, kDec, kDec, kDec, Digits("0"), Digits("012"), k01B, kDecB}},
    {.node = kOct,
     .letters = "P",
     .fields = {kDec, kDec, kDec, kDec, kDec, kDec, Digits("01234"), Digits("012468"), k01B, kDecB}},
    {.node = kOct, .letters = "G", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, kB, kB, kB, kB}},
    {.node = kDec, .letters = "SBNF", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, k01B, kDecB, kB, kB}},
    {.node = kDec, .letters = "IO", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, kDec, kDec, k01B, kDecB}},
    {.node = kDec,
     .letters = "TCR",
     .fields = {kDec, kDec, kDec, kDec, kDec, kDec, Digits("0"), Digits("012"), k01B, kDecB}},
    {.node = kDec,
     .letters = "P",
     .fields = {kDec, kDec, kDec, kDec, kDec, kDec, Digits("01234"), Digits("012468"), k01B, kDecB}},
    {.node = kOct, .letters = "G", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, kB, kB, kB, kB}},
    {.node = kDec, .letters = "XY", .fields = {kDec, kDec, kDec, kDec, kDec, kDec, kDec, kDec, kB, kB}},
};

// The rows a card type tries, found by the file letter in column 3 instead of by trying each
// row in turn: at most two rows (PLC-5 and SLC 500 I/O on DH+) share a letter.
struct RowsOfLetter {
  int8_t rows[2];
};
struct LetterIndex {
  RowsOfLetter of[2][256];  // [DH-485][letter]
};
constexpr LetterIndex MakeLetterIndex() {
  LetterIndex index{};
  for (auto& network : index.of)
    for (RowsOfLetter& entry : network) entry = {{-1, -1}};
  for (int network = 0; network < 2; ++network) {
    const int first = network == 1 ? kRowDh485Bits : kRowDhPlusBits;
    const int last = network == 1 ? kRowDh485StringFile : kRowDhPlusStringFile;
    for (int row = first; row <= last; ++row) {
      for (const char* letter = kPatterns[row].letters; *letter != '\0'; ++letter) {
        RowsOfLetter& entry = index.of[network][static_cast<unsigned char>(*letter)];
        entry.rows[entry.rows[0] < 0 ? 0 : 1] = static_cast<int8_t>(row);
      }
    }
  }
  return index;
}
constexpr LetterIndex kLetterIndex = MakeLetterIndex();

// A terminator (the end of a scanned result) matches any set.
bool ColumnAdmits(ColumnSet set, char c) {
  return c == '\0' || (kClasses.of[static_cast<unsigned char>(c)] & set) != 0;
}

bool MatchRow(const ColumnPattern& pattern, const char* workingCopy) {
  if (!ColumnAdmits(pattern.node, workingCopy[0]) || !ColumnAdmits(pattern.node, workingCopy[1]))
    return false;
  // Column 3 holds the letter that chose the row (or a terminator, which matches any set).
  const auto letter = static_cast<unsigned char>(workingCopy[2]);
  const unsigned fromA = letter - static_cast<unsigned>('A');
  if (letter != '\0' && (fromA >= 26 || (LetterMask(pattern.letters) >> fromA & 1) == 0)) return false;
  for (int field = 0; field < kWorkingCopyColumns - 3; ++field)
    if (!ColumnAdmits(pattern.fields[field], workingCopy[3 + field])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Sub-element tables. Every name has at most four characters, so a name is compared as one
// 32-bit key.

constexpr int kWholeWord = -1;
constexpr int kMaxKeyedName = 4;

constexpr uint32_t NameKey(const char* name, int length) {
  uint32_t key = 0;
  for (int i = 0; i < length; ++i)
    key |= static_cast<uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return key;
}
constexpr uint32_t NameKey(const char* name) {
  int length = 0;
  while (name[length] != '\0') ++length;
  return NameKey(name, length);
}

struct SubElement {
  uint32_t key;
  int word;
  int bit;  // kWholeWord: the sub-element is the whole word
};

// The tables of sub-elements.h, each name as its key.
template <size_t N>
constexpr std::array<SubElement, N> Keyed(const SubElementName (&names)[N]) {
  std::array<SubElement, N> keyed{};
  for (size_t i = 0; i < N; ++i)
    keyed[i] = {.key = NameKey(names[i].name),
                .word = names[i].word,
                .bit = names[i].bit == kSubElementWholeWord ? kWholeWord : names[i].bit};
  return keyed;
}

constexpr auto kTimer = Keyed(kTimerSubElements);
constexpr auto kCounter = Keyed(kCounterSubElements);
constexpr auto kControl = Keyed(kControlSubElements);
constexpr auto kPid = Keyed(kPidSubElements);
static_assert(kPid.size() == 44);

enum class SubTable { kNone, kTimer, kCounter, kControl, kPid, kIoSlot };

template <size_t N>
bool FindIn(const std::array<SubElement, N>& table, const char* name, int length, SubElement& found) {
  if (length > kMaxKeyedName) return false;
  const uint32_t key = NameKey(name, length);
  for (const SubElement& entry : table) {
    if (entry.key == key) {
      found = entry;
      return true;
    }
  }
  return false;
}

// A decimal number written without leading zeros, 0..limit; advances p past it.
bool ReadPlainNumber(const char*& p, int limit, int& value) {
  if (*p < '0' || *p > '9') return false;
  if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > limit) return false;
    ++p;
  }
  return true;
}

// SLC 500 I/O slot names: for every word w of 0..99 the name w (the whole word) and w/15 down
// to w/0 (one bit of it), in decimal without leading zeros: 1700 names in all.
constexpr int kIoSlotLastWord = 99;
constexpr int kLastBit = 15;

bool FindIoSlot(const char* name, SubElement& found) {
  const char* p = name;
  int word = 0;
  if (!ReadPlainNumber(p, kIoSlotLastWord, word)) return false;
  int bit = kWholeWord;
  if (*p == '/') {
    ++p;
    if (!ReadPlainNumber(p, kLastBit, bit)) return false;
  }
  if (*p != '\0') return false;
  found = {.key = 0, .word = word, .bit = bit};
  return true;
}

bool FindSubElement(SubTable table, const char* name, int length, SubElement& found) {
  switch (table) {
    case SubTable::kTimer:
      return FindIn(kTimer, name, length, found);
    case SubTable::kCounter:
      return FindIn(kCounter, name, length, found);
    case SubTable::kControl:
      return FindIn(kControl, name, length, found);
    case SubTable::kPid:
      return FindIn(kPid, name, length, found);
    case SubTable::kIoSlot:
      return FindIoSlot(name, found);
    case SubTable::kNone:
      break;
  }
  return false;
}

// The host's C long: 32 bits in its ILP32 build (and on Windows whatever the build), so numbers
// saturate at the same limits, and log the same digits, in a native 64-bit build too.
using HostLong = int32_t;
constexpr HostLong kHostLongMax = INT32_MAX;
constexpr HostLong kHostLongMin = INT32_MIN;

// ---------------------------------------------------------------------------------------
// File-type tables, one per PLC family. Names have one or two letters.

constexpr HostLong kNoDefaultFile = -1;

struct FileType {
  const char* name;
  HostLong defaultFile;  // kNoDefaultFile: the address must give one
  char letter;       // written into column 3
  SubTable sub;
};

constexpr FileType kPlc5Files[] = {
    {.name = "O", .defaultFile = 0, .letter = 'O', .sub = SubTable::kNone},
    {.name = "I", .defaultFile = 1, .letter = 'I', .sub = SubTable::kNone},
    {.name = "S", .defaultFile = 2, .letter = 'S', .sub = SubTable::kNone},
    {.name = "B", .defaultFile = 3, .letter = 'B', .sub = SubTable::kNone},
    {.name = "T", .defaultFile = 4, .letter = 'T', .sub = SubTable::kTimer},
    {.name = "C", .defaultFile = 5, .letter = 'C', .sub = SubTable::kCounter},
    {.name = "R", .defaultFile = 6, .letter = 'R', .sub = SubTable::kControl},
    {.name = "N", .defaultFile = 7, .letter = 'N', .sub = SubTable::kNone},
    {.name = "F", .defaultFile = 8, .letter = 'F', .sub = SubTable::kNone},
    {.name = "PD", .defaultFile = kNoDefaultFile, .letter = 'P', .sub = SubTable::kPid},
    {.name = "ST", .defaultFile = kNoDefaultFile, .letter = 'G', .sub = SubTable::kNone},
    {.name = "X", .defaultFile = 7, .letter = 'X', .sub = SubTable::kNone},
    {.name = "Y", .defaultFile = 7, .letter = 'Y', .sub = SubTable::kNone},
};

constexpr FileType kSlc500Files[] = {
    {.name = "O", .defaultFile = 0, .letter = 'O', .sub = SubTable::kIoSlot},
    {.name = "I", .defaultFile = 1, .letter = 'I', .sub = SubTable::kIoSlot},
    {.name = "S", .defaultFile = 2, .letter = 'S', .sub = SubTable::kNone},
    {.name = "B", .defaultFile = 3, .letter = 'B', .sub = SubTable::kNone},
    {.name = "T", .defaultFile = 4, .letter = 'T', .sub = SubTable::kTimer},
    {.name = "C", .defaultFile = 5, .letter = 'C', .sub = SubTable::kCounter},
    {.name = "R", .defaultFile = 6, .letter = 'R', .sub = SubTable::kControl},
    {.name = "N", .defaultFile = 7, .letter = 'N', .sub = SubTable::kNone},
    {.name = "F", .defaultFile = 8, .letter = 'F', .sub = SubTable::kNone},
    {.name = "ST", .defaultFile = kNoDefaultFile, .letter = 'G', .sub = SubTable::kNone},
    {.name = "X", .defaultFile = 7, .letter = 'X', .sub = SubTable::kNone},
    {.name = "Y", .defaultFile = 7, .letter = 'Y', .sub = SubTable::kNone},
};

template <size_t N>
const FileType* FindFileType(const FileType (&table)[N], const char* name, int length) {
  if (length < 1 || length > 2) return nullptr;
  for (const FileType& entry : table)
    if (entry.name[0] == name[0] && entry.name[1] == (length == 2 ? name[1] : '\0') &&
        (length == 1 || entry.name[2] == '\0'))
      return &entry;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Scanner messages (all at detail level).

constexpr char kMsgDuplicateStart[] = "rukKTX: AsciiGas Duplicate Start of Adress ($)!";
constexpr char kMsgNoElementSeparator[] = "rukKTX: AsciiGas Element separator (:) not found!";
constexpr char kMsgDuplicateElement[] = "rukKTX: AsciiGas Duplicate element separator (:)!";
constexpr char kMsgDuplicateSubelement[] = "rukKTX: AsciiGas Duplicate Subelement separator(.)!";
constexpr char kMsgDuplicateBit[] = "rukKTX: AsciiGas Duplicate Bit separator(/)!";
constexpr char kMsgDuplicateLength[] = "rukKTX: AsciiGas Duplicate Length separator(,)!";
constexpr char kMsgElementPlacement[] = "rukKTX: AsciiGas improper placement Element separator(:)!";
constexpr char kMsgInvalidLength[] = "rukKTX: AsciiGas Invalid Length %d";
constexpr char kMsgFileTypeNotFound[] = "rukKTX: AsciiGas File Type (%s) not found!";
constexpr char kMsgSubelementNotFound[] = "rukKTX: AsciiGas Subelement (%s) not found!";
constexpr char kMsgMustSpecifySubelement[] = "rukKTX: AsciiGas Must specify subelement for file type (%s)!";
constexpr char kMsgNoDefaultFile[] = "rukKTX: AsciiGas Invalid File Type for default file number (%s)!";
// Ours: a text too long to hold, an octal number with an 8 or 9 in it, a number wider than
// its columns. Each would otherwise be cut, misread or shifted into another address.
constexpr char kMsgTooLong[] = "rukKTX: AsciiGas Address longer than %d characters!";
constexpr char kMsgNotOctal[] = "rukKTX: AsciiGas %s (%s) is not an octal number!";
constexpr char kMsgDoesNotFit[] = "rukKTX: AsciiGas %s (%s) does not fit its columns!";

// ---------------------------------------------------------------------------------------
// Number reading and fitting.

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
// The blanks the standard conversion skips in the C locale.
bool IsConversionSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The standard conversion of a host long (leading blanks, a sign, digits of the base, saturating
// at the type's limits); the cursor then moves over decimal digits only. In octal an 8 or 9
// where the conversion stopped would silently turn I:18 into I:1, so the caller refuses it.
struct Reading {
  HostLong value;
  bool stoppedAtDecimalDigit;
};

inline Reading ReadNumber(const char*& cursor, int base) {
  const char* p = cursor;
  while (IsConversionSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Below kExact another digit cannot leave 32 bits; past it the magnitude saturates one
  // past the largest negative value, which is all the limits need.
  constexpr uint32_t kExact = 0x0CCCCCCC;
  constexpr uint64_t kSaturated = static_cast<uint64_t>(kHostLongMax) + 2;
  uint64_t magnitude = 0;
  const char* digits = p;
  uint32_t small = 0;
  while (*p >= '0' && *p - '0' < base) {
    const auto digit = static_cast<uint32_t>(*p - '0');
    if (small < kExact) {
      small = small * static_cast<uint32_t>(base) + digit;
    } else {
      if (magnitude == 0) magnitude = small;
      magnitude = magnitude * static_cast<uint32_t>(base) + digit;
      if (magnitude > kSaturated) magnitude = kSaturated;
    }
    ++p;
  }
  if (magnitude == 0) magnitude = small;
  const char* end = p == digits ? cursor : p;  // no digits: the conversion ends where it began
  HostLong value = 0;
  if (negative)
    value = magnitude > static_cast<uint64_t>(kHostLongMax) ? kHostLongMin : -static_cast<HostLong>(magnitude);
  else
    value = magnitude > static_cast<uint64_t>(kHostLongMax) ? kHostLongMax : static_cast<HostLong>(magnitude);
  Reading r{value, IsDecimalDigit(*end)};
  if (digits == cursor) cursor = p;  // the digits read are decimal digits too
  while (IsDecimalDigit(*cursor)) ++cursor;
  return r;
}

// The digits a run of decimal digits starting at p, for messages.
void CopyDigitsFrom(const char* p, char (&out)[kMaxSymbolicAddress + 1]) {
  while (*p == ' ') ++p;
  int n = 0;
  if (*p == '+' || *p == '-') out[n++] = *p++;
  while (IsDecimalDigit(*p) && n < kMaxSymbolicAddress) out[n++] = *p++;
  out[n] = '\0';
}

// A value shown as the address wrote it: signed, in its base.
void FormatValue(HostLong value, int base, char (&out)[24]) {
  unsigned long long magnitude = value < 0 ? static_cast<unsigned long long>(-static_cast<long long>(value))
                                           : static_cast<unsigned long long>(value);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % static_cast<unsigned>(base));
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
}

// Whether the field, written zero-padded to its columns, stays within them. Negative decimal
// values that fit keep their '-', which no column pattern admits; negative octal values
// never fit.
inline bool Fits(HostLong value, int base, int columns) {
  // base to the power of columns, for the two widths fields have
  const HostLong limit = base == 8 ? (columns == 3 ? 512 : 64) : (columns == 3 ? 1000 : 100);
  if (value >= 0) return value < limit;
  if (base == 8) return false;
  return -static_cast<long long>(value) < limit / 10;
}

struct Field {
  const char* label;
  HostLong value;
  int base;
  int columns;
};

inline bool FieldFits(const Field& field) {
  if (Fits(field.value, field.base, field.columns)) return true;
  char shown[24];
  FormatValue(field.value, field.base, shown);
  err(kLogDetail, kMsgDoesNotFit, field.label, shown);
  return false;
}

// Decimal digits of values below 1000 by multiplication, checked here for every value.
constexpr unsigned Hundreds(unsigned v) { return (v * 41) >> 12; }
constexpr unsigned Tens(unsigned v) { return (v * 205) >> 11; }
constexpr bool DigitsExact() {
  for (unsigned v = 0; v < 1000; ++v)
    if (Hundreds(v) != v / 100 || Tens(v) != v / 10) return false;
  return true;
}
static_assert(DigitsExact());

// Writes a value that fits (see Fits) zero-padded into exactly `columns` columns; a negative
// value takes the first column for its '-'.
inline char* WriteColumns(char* out, HostLong value, int base, int columns) {
  if (value < 0) {
    *out++ = '-';
    value = -value;
    --columns;
  }
  const auto digits = static_cast<unsigned>(value);
  if (base == 8) {
    for (int i = 0; i < columns; ++i)
      out[i] = static_cast<char>('0' + ((digits >> (3 * (columns - 1 - i))) & 7));
  } else if (columns == 3) {
    const unsigned hundreds = Hundreds(digits);
    const unsigned rest = digits - 100 * hundreds;
    const unsigned tens = Tens(rest);
    out[0] = static_cast<char>('0' + hundreds);
    out[1] = static_cast<char>('0' + tens);
    out[2] = static_cast<char>('0' + rest - 10 * tens);
  } else if (columns == 2) {
    const unsigned tens = Tens(digits);
    out[0] = static_cast<char>('0' + tens);
    out[1] = static_cast<char>('0' + digits - 10 * tens);
  } else {
    out[0] = static_cast<char>('0' + digits);
  }
  return out + columns;
}

bool Fail(const char* message) {
  err(kLogDetail, "%s", message);
  return false;
}

// The separators of the whole text, found through one table lookup per character.
enum SeparatorKind : uint8_t { kOther, kDollar, kColon, kSemicolon, kDot, kSlash, kComma, kSeparatorKinds };
struct SeparatorTable {
  uint8_t kind[256];
};
constexpr SeparatorTable MakeSeparatorTable() {
  SeparatorTable table{};
  table.kind[static_cast<unsigned char>('$')] = kDollar;
  table.kind[static_cast<unsigned char>(':')] = kColon;
  table.kind[static_cast<unsigned char>(';')] = kSemicolon;
  table.kind[static_cast<unsigned char>('.')] = kDot;
  table.kind[static_cast<unsigned char>('/')] = kSlash;
  table.kind[static_cast<unsigned char>(',')] = kComma;
  return table;
}
constexpr SeparatorTable kSeparatorOf = MakeSeparatorTable();

// What the separators of the whole text say, found in the pass that reads it.
struct Separators {
  bool secondStart = false;  // a '$' after column 3
  bool noColon = false;      // neither ':' nor ';'
  bool secondColon = false;  // a ':' after the first ':' or ';'
  bool secondDot = false, secondSlash = false, secondComma = false;
};

// Completes scan.text from the working copy and the rest of the text (column 14 on, upper-
// cased as the working copy is), counting the length up to one past kMaxSymbolicAddress, and
// counts the separators of the whole text.
void ReadRest(const char* address, int length, const char* workingCopy, ScanBuffers& scan, Separators& seen) {
  std::memcpy(scan.text, workingCopy, kWorkingCopyColumns);
  if (length > kWorkingCopyColumns) {
    length = kWorkingCopyColumns;
    while (address[length] != '\0' && length <= kMaxSymbolicAddress) {
      if (length < kMaxSymbolicAddress) {
        const auto c = static_cast<unsigned char>(address[length]);
        scan.text[length] = static_cast<char>(c >= 0x61 && c <= 0x7F ? c - 0x20 : c);
      }
      ++length;
    }
  }
  scan.length = length;
  const int end = length > kMaxSymbolicAddress   ? kMaxSymbolicAddress
                  : length < kWorkingCopyColumns ? kWorkingCopyColumns
                                                 : length;
  scan.text[end] = '\0';

  // Which separators occur at all and which more than once, as bits of two registers.
  unsigned once = 0, twice = 0;
  auto note = [&](unsigned kind) {
    twice |= once & kind;
    once |= kind;
  };
  // A '$' in the first three columns is the start itself, not a second one.
  for (int i = 0; i < 3; ++i)
    note(1u << kSeparatorOf.kind[static_cast<unsigned char>(scan.text[i])] & ~(1u << kDollar));
  for (int i = 3; i < end; ++i) note(1u << kSeparatorOf.kind[static_cast<unsigned char>(scan.text[i])]);
  auto has = [](unsigned bits, SeparatorKind kind) { return (bits & (1u << kind)) != 0; };
  seen.secondStart = has(once, kDollar);
  seen.noColon = !has(once, kColon) && !has(once, kSemicolon);
  // Only the first ';' stands for ':'.
  seen.secondColon = has(twice, kColon) || (has(once, kColon) && has(once, kSemicolon));
  seen.secondDot = has(twice, kDot);
  seen.secondSlash = has(twice, kSlash);
  seen.secondComma = has(twice, kComma);
}

// Reads the address in scan.text and writes its fixed-column form into the working copy.
// False after logging exactly one detail line; the working copy is then untouched.
bool Scan(int32_t plcType, ScanBuffers& scan, const Separators& seen, char* workingCopy) {
  if (scan.length > kMaxSymbolicAddress) {
    err(kLogDetail, kMsgTooLong, kMaxSymbolicAddress);
    return false;
  }
  char* text = scan.text;
  if (char* semicolon = std::strchr(text, ';')) *semicolon = ':';

  // 1-4: separators over the whole text.
  if (seen.secondStart) return Fail(kMsgDuplicateStart);
  if (seen.noColon) return Fail(kMsgNoElementSeparator);
  if (seen.secondColon) return Fail(kMsgDuplicateElement);
  if (seen.secondDot) return Fail(kMsgDuplicateSubelement);
  if (seen.secondSlash) return Fail(kMsgDuplicateBit);
  if (seen.secondComma) return Fail(kMsgDuplicateLength);

  // 6: the type name. The text has at most kMaxSymbolicAddress characters, so the type name
  // and the sub-element name after it always fit the name buffer together.
  static_assert(2 * (kMaxSymbolicAddress + 1) <= kScanNameSize);
  const char* cursor = text + 3;
  char* typeName = scan.name;
  int typeLength = 0;
  while (*cursor >= 'A' && *cursor <= 'Z') typeName[typeLength++] = *cursor++;
  typeName[typeLength] = '\0';
  char* subName = typeName + typeLength + 1;
  int subLength = 0;
  subName[0] = '\0';

  // 7: octal for PLC-5 I/O.
  const bool octal = plcType == kPlc5 && (typeName[0] == 'I' || typeName[0] == 'O');
  const int base = octal ? 8 : 10;
  char digits[kMaxSymbolicAddress + 1];

  // 8-10: file number and element.
  bool haveFile = false;
  HostLong file = 0;
  if (*cursor != ':') {
    const char* start = cursor;
    Reading r = ReadNumber(cursor, base);
    if (octal && r.stoppedAtDecimalDigit) {
      CopyDigitsFrom(start, digits);
      err(kLogDetail, kMsgNotOctal, "File number", digits);
      return false;
    }
    file = r.value;
    haveFile = true;
  }
  if (*cursor != ':') return Fail(kMsgElementPlacement);
  ++cursor;
  const char* elementStart = cursor;
  Reading element = ReadNumber(cursor, base);
  if (octal && element.stoppedAtDecimalDigit) {
    CopyDigitsFrom(elementStart, digits);
    err(kLogDetail, kMsgNotOctal, "Element", digits);
    return false;
  }

  // 11: at most one suffix.
  bool haveSub = false, haveBit = false, haveLength = false;
  HostLong bit = 0, length = 0;
  switch (*cursor) {
    case '.':
      haveSub = true;
      for (const char* p = cursor + 1; *p != '\0'; ++p)
        if (*p != ' ') subName[subLength++] = *p;
      subName[subLength] = '\0';
      break;
    case '/': {
      ++cursor;
      const char* start = cursor;
      Reading r = ReadNumber(cursor, base);
      if (octal && r.stoppedAtDecimalDigit) {
        CopyDigitsFrom(start, digits);
        err(kLogDetail, kMsgNotOctal, "Bit", digits);
        return false;
      }
      bit = r.value;
      haveBit = true;
      break;
    }
    case ',':
      ++cursor;
      length = ReadNumber(cursor, 10).value;
      if (length < 0 || length % 2 != 0) {
        err(kLogDetail, kMsgInvalidLength, static_cast<int>(length));
        return false;
      }
      haveLength = true;
      break;
    default:
      break;
  }

  // 12-15: the tables.
  const FileType* type = plcType == kPlc5 ? FindFileType(kPlc5Files, typeName, typeLength)
                                          : FindFileType(kSlc500Files, typeName, typeLength);
  if (type == nullptr) {
    err(kLogDetail, kMsgFileTypeNotFound, typeName);
    return false;
  }
  SubElement sub{};
  if (haveSub && !FindSubElement(type->sub, subName, subLength, sub)) {
    err(kLogDetail, kMsgSubelementNotFound, subName);
    return false;
  }
  if (!haveSub && type->sub != SubTable::kNone) {
    err(kLogDetail, kMsgMustSpecifySubelement, typeName);
    return false;
  }
  if (!haveFile) {
    if (type->defaultFile == kNoDefaultFile) {
      err(kLogDetail, kMsgNoDefaultFile, type->name);
      return false;
    }
    file = type->defaultFile;
  }

  // 16: the fixed-column form. Only PLC-5 I/O without a length or sub-element keeps octal
  // digits; the fit checks keep every form within 13 columns.
  const bool octalDigits = octal && !haveLength && !haveSub;
  const int digitBase = octalDigits ? 8 : 10;
  if (!FieldFits({"File number", file, digitBase, 3}) || !FieldFits({"Element", element.value, digitBase, 3}))
    return false;
  if (haveLength && !FieldFits({"Length", length, 10, 2})) return false;
  if (!haveLength && !haveSub && haveBit && !FieldFits({"Bit", bit, digitBase, 2})) return false;

  char* out = workingCopy;
  *out++ = text[0];
  *out++ = text[1];
  *out++ = type->letter;
  out = WriteColumns(out, file, digitBase, 3);
  out = WriteColumns(out, element.value, digitBase, 3);
  if (haveLength) {
    out = WriteColumns(out, length, 10, 2);
  } else if (haveSub) {
    out = WriteColumns(out, sub.word, 10, 2);
    if (sub.bit != kWholeWord) out = WriteColumns(out, sub.bit, 10, 2);
  } else if (haveBit) {
    out = WriteColumns(out, bit, digitBase, 2);
  }
  // The columns after the terminator are blanks: left as the symbolic text had them, its
  // tail (the 1 of N100:100/1) would fail patterns its fixed form passes. The terminator
  // stays, which is what keeps a symbolic address from passing as a block.
  char* const end = workingCopy + kWorkingCopyColumns;
  if (out < end) {
    *out++ = '\0';
    while (out < end) *out++ = ' ';
  }
  return true;
}

}  // namespace

bool MatchAddressPattern(PatternRow row, const char* workingCopy) {
  return MatchRow(kPatterns[row], workingCopy);
}

bool MatchesNetworkPattern(bool dh485, const char* workingCopy) {
  const RowsOfLetter& rows = kLetterIndex.of[dh485 ? 1 : 0][static_cast<unsigned char>(workingCopy[2])];
  for (int8_t row : rows.rows)
    if (row >= 0 && MatchRow(kPatterns[row], workingCopy)) return true;
  return false;
}

int NormalizeAddress(const char* text, char* out, int columns) {
  int copied = 0;
  for (; copied < columns; ++copied) {
    const auto c = static_cast<unsigned char>(text[copied]);
    if (c == '\0') break;
    out[copied] = static_cast<char>(c - (c - 0x61u <= 0x7Fu - 0x61u ? 0x20 : 0));
  }
  // One character past the columns says that the text is longer; it is not read further.
  const int length = copied == columns && text[copied] != '\0' ? columns + 1 : copied;
  int end = copied;
  for (; end < kWorkingCopyColumns; ++end) out[end] = ' ';
  out[end] = '\0';
  return length;
}

bool AsciiGas(int32_t plcType, const char* address, int length, ScanBuffers& scan, char* workingCopy) {
  Separators seen;
  ReadRest(address, length, workingCopy, scan, seen);
  if (Scan(plcType, scan, seen, workingCopy)) return true;
  // A refused address leaves the working copy as the columns it holds of the text, with the
  // ';' replacement the scan made.
  std::memcpy(workingCopy, scan.text, kWorkingCopyColumns);
  return false;
}
