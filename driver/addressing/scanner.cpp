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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addressing/addressing.h"
#include "common/host.h"

namespace {

// ---------------------------------------------------------------------------------------
// Column patterns. Blank is ' '; each string lists the characters a column admits.

constexpr const char* kOct = "01234567";
constexpr const char* kDec = "0123456789";
constexpr const char* kDecB = "0123456789 ";
constexpr const char* kOctB = "01234567 ";
constexpr const char* kB = " ";
constexpr const char* k01B = "01 ";

#define NODE2(set) set, set
#define COL3(set) set, set, set

constexpr ColumnPattern kPatterns[kPatternRows] = {
    {{NODE2(kOct), "SBNF", COL3(kDec), COL3(kDec), k01B, kDecB, kB, kB}},
    {{NODE2(kOct), "IO", COL3(kDec), COL3(kOct), k01B, kOctB, kB, kB}},
    {{NODE2(kDec), "IO", COL3(kDec), COL3(kDec), kDec, kDec, k01B, kDecB}},
    {{NODE2(kOct), "TCR", COL3(kDec), COL3(kDec), "0", "012", k01B, kDecB}},
    {{NODE2(kOct), "P", COL3(kDec), COL3(kDec), "01234", "012468", k01B, kDecB}},
    {{NODE2(kOct), "G", COL3(kDec), COL3(kDec), kB, kB, kB, kB}},
    {{NODE2(kDec), "SBNF", COL3(kDec), COL3(kDec), k01B, kDecB, kB, kB}},
    {{NODE2(kDec), "IO", COL3(kDec), COL3(kDec), kDec, kDec, k01B, kDecB}},
    {{NODE2(kDec), "TCR", COL3(kDec), COL3(kDec), "0", "012", k01B, kDecB}},
    {{NODE2(kDec), "P", COL3(kDec), COL3(kDec), "01234", "012468", k01B, kDecB}},
    {{NODE2(kOct), "G", COL3(kDec), COL3(kDec), kB, kB, kB, kB}},
    {{NODE2(kDec), "XY", COL3(kDec), COL3(kDec), kDec, kDec, kB, kB}},
};

#undef NODE2
#undef COL3

// A set lookup that never matches the set's own terminator.
bool InSet(const char* set, char c) {
  for (; *set != '\0'; ++set)
    if (*set == c) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Sub-element tables.

constexpr int kWholeWord = -1;

struct SubElement {
  const char* name;
  int word;
  int bit;  // kWholeWord: the sub-element is the whole word
};

constexpr SubElement kTimer[] = {
    {"EN", 0, 15},          {"TT", 0, 14},          {"DN", 0, 13},
    {"CTL", 0, kWholeWord}, {"PRE", 1, kWholeWord}, {"ACC", 2, kWholeWord},
};

constexpr SubElement kCounter[] = {
    {"CU", 0, 15}, {"CD", 0, 14},          {"DN", 0, 13},          {"OV", 0, 12},
    {"UN", 0, 11}, {"CTL", 0, kWholeWord}, {"PRE", 1, kWholeWord}, {"ACC", 2, kWholeWord},
};

constexpr SubElement kControl[] = {
    {"EN", 0, 15},          {"EU", 0, 14},          {"DN", 0, 13},          {"EM", 0, 12},
    {"ER", 0, 11},          {"UL", 0, 10},          {"IN", 0, 9},           {"FD", 0, 8},
    {"CTL", 0, kWholeWord}, {"LEN", 1, kWholeWord}, {"POS", 2, kWholeWord},
};

// Words 0 and 1 are control words; from word 2 on each name starts a 32-bit float.
// clang-format off
constexpr SubElement kPid[] = {
    {"EN", 0, 15},           {"CT", 0, 9},           {"CL", 0, 8},           {"PVT", 0, 7},
    {"DO", 0, 6},            {"SWM", 0, 4},          {"CA", 0, 2},           {"MO", 0, 1},
    {"PE", 0, 0},            {"INI", 1, 12},         {"SPOR", 1, 11},        {"OLL", 1, 10},
    {"OLH", 1, 9},           {"EWD", 1, 8},          {"DVNA", 1, 3},         {"DVPA", 1, 2},
    {"PVLA", 1, 1},          {"PVHA", 1, 0},         {"CTL0", 0, kWholeWord}, {"CTL1", 1, kWholeWord},
    {"SP", 2, kWholeWord},   {"KP", 4, kWholeWord},  {"KI", 6, kWholeWord},  {"KD", 8, kWholeWord},
    {"BIAS", 10, kWholeWord}, {"MAXS", 12, kWholeWord}, {"MINS", 14, kWholeWord}, {"DB", 16, kWholeWord},
    {"SO", 18, kWholeWord},  {"MAXO", 20, kWholeWord}, {"MINO", 22, kWholeWord}, {"UPD", 24, kWholeWord},
    {"PV", 26, kWholeWord},  {"ERR", 28, kWholeWord}, {"OUT", 30, kWholeWord}, {"PVH", 32, kWholeWord},
    {"PVL", 34, kWholeWord}, {"DVP", 36, kWholeWord}, {"DVN", 38, kWholeWord}, {"PVDB", 40, kWholeWord},
    {"DVDB", 42, kWholeWord}, {"MAXI", 44, kWholeWord}, {"MINI", 46, kWholeWord}, {"TIE", 48, kWholeWord},
};
// clang-format on
static_assert(sizeof kPid / sizeof kPid[0] == 44);

enum class SubTable { kNone, kTimer, kCounter, kControl, kPid, kIoSlot };

template <size_t N>
bool FindIn(const SubElement (&table)[N], const char* name, SubElement& found) {
  for (const SubElement& entry : table) {
    if (std::strcmp(entry.name, name) == 0) {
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
  found = {nullptr, word, bit};
  return true;
}

bool FindSubElement(SubTable table, const char* name, SubElement& found) {
  switch (table) {
    case SubTable::kTimer:
      return FindIn(kTimer, name, found);
    case SubTable::kCounter:
      return FindIn(kCounter, name, found);
    case SubTable::kControl:
      return FindIn(kControl, name, found);
    case SubTable::kPid:
      return FindIn(kPid, name, found);
    case SubTable::kIoSlot:
      return FindIoSlot(name, found);
    case SubTable::kNone:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// File-type tables, one per PLC family.

constexpr long kNoDefaultFile = -1;

struct FileType {
  const char* name;
  long defaultFile;  // kNoDefaultFile: the address must give one
  char letter;       // written into column 3
  SubTable sub;
};

constexpr FileType kPlc5Files[] = {
    {"O", 0, 'O', SubTable::kNone},
    {"I", 1, 'I', SubTable::kNone},
    {"S", 2, 'S', SubTable::kNone},
    {"B", 3, 'B', SubTable::kNone},
    {"T", 4, 'T', SubTable::kTimer},
    {"C", 5, 'C', SubTable::kCounter},
    {"R", 6, 'R', SubTable::kControl},
    {"N", 7, 'N', SubTable::kNone},
    {"F", 8, 'F', SubTable::kNone},
    {"PD", kNoDefaultFile, 'P', SubTable::kPid},
    {"ST", kNoDefaultFile, 'G', SubTable::kNone},
    {"X", 7, 'X', SubTable::kNone},
    {"Y", 7, 'Y', SubTable::kNone},
};

constexpr FileType kSlc500Files[] = {
    {"O", 0, 'O', SubTable::kIoSlot},  {"I", 1, 'I', SubTable::kIoSlot},
    {"S", 2, 'S', SubTable::kNone},    {"B", 3, 'B', SubTable::kNone},
    {"T", 4, 'T', SubTable::kTimer},   {"C", 5, 'C', SubTable::kCounter},
    {"R", 6, 'R', SubTable::kControl}, {"N", 7, 'N', SubTable::kNone},
    {"F", 8, 'F', SubTable::kNone},    {"ST", kNoDefaultFile, 'G', SubTable::kNone},
    {"X", 7, 'X', SubTable::kNone},    {"Y", 7, 'Y', SubTable::kNone},
};

template <size_t N>
const FileType* FindFileType(const FileType (&table)[N], const char* name) {
  for (const FileType& entry : table)
    if (std::strcmp(entry.name, name) == 0) return &entry;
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

// The standard conversion (leading blanks, sign, digits of the base); the cursor then moves
// over decimal digits. In octal an 8 or 9 where the conversion stopped would silently turn
// I:18 into I:1, so the caller refuses it.
struct Reading {
  long value;
  bool stoppedAtDecimalDigit;
};

Reading ReadNumber(const char*& cursor, int base) {
  char* end = nullptr;
  long value = std::strtol(cursor, &end, base);
  Reading r{value, IsDecimalDigit(*end)};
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
void FormatValue(long value, int base, char (&out)[24]) {
  long long v = value;
  std::snprintf(out, sizeof out, base == 8 ? "%s%llo" : "%s%lld", v < 0 ? "-" : "",
                static_cast<unsigned long long>(v < 0 ? -v : v));
}

// Whether the field's printf form ("%03d", "%02o", ...) stays within its columns. Negative
// decimal values that fit keep their '-', which no column pattern admits; negative octal
// values print as huge unsigned numbers and never fit.
bool Fits(long value, int base, int columns) {
  long long limit = 1;
  for (int i = 0; i < columns; ++i) limit *= base;
  if (value >= 0) return value < limit;
  if (base == 8) return false;
  return -static_cast<long long>(value) < limit / 10;
}

struct Field {
  const char* label;
  long value;
  int base;
  int columns;
};

bool FieldFits(const Field& field) {
  if (Fits(field.value, field.base, field.columns)) return true;
  char shown[24];
  FormatValue(field.value, field.base, shown);
  err(kLogDetail, kMsgDoesNotFit, field.label, shown);
  return false;
}

const char* Fail(const char* message) {
  err(kLogDetail, "%s", message);
  return nullptr;
}

}  // namespace

const ColumnPattern& PatternOf(PatternRow row) { return kPatterns[row]; }

int NormalizeAddress(const char* text, char* out, int columns) {
  int length = 0;
  while (text[length] != '\0' && length <= columns) {
    if (length < columns) {
      unsigned char c = static_cast<unsigned char>(text[length]);
      out[length] = static_cast<char>(c >= 0x61 && c <= 0x7F ? c - 0x20 : c);
    }
    ++length;
  }
  int end = length < columns ? length : columns;
  for (; end < kWorkingCopyColumns; ++end) out[end] = ' ';
  out[end] = '\0';
  return length;
}

// A terminator (the end of a scanned result) matches any set; the columns after it are still
// tested, so a result that stops short of columns a pattern needs (X7:10 without a length)
// fails on the blanks that follow it.
bool MatchAddressPattern(const ColumnPattern& pattern, const char* workingCopy) {
  for (int column = 0; column < kWorkingCopyColumns; ++column) {
    char c = workingCopy[column];
    if (c != '\0' && !InSet(pattern.columns[column], c)) return false;
  }
  return true;
}

const char* AsciiGas(int32_t plcType, ScanBuffers& scan) {
  if (scan.length > kMaxSymbolicAddress) {
    err(kLogDetail, kMsgTooLong, kMaxSymbolicAddress);
    return nullptr;
  }
  char* text = scan.text;

  // 1-4: separators over the whole text.
  if (char* semicolon = std::strchr(text, ';')) *semicolon = ':';
  if (std::strchr(text + 3, '$') != nullptr) return Fail(kMsgDuplicateStart);
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return Fail(kMsgNoElementSeparator);
  if (std::strchr(colon + 1, ':') != nullptr) return Fail(kMsgDuplicateElement);
  const struct {
    char separator;
    const char* message;
  } kOnce[] = {{'.', kMsgDuplicateSubelement}, {'/', kMsgDuplicateBit}, {',', kMsgDuplicateLength}};
  for (const auto& once : kOnce) {
    const char* first = std::strchr(text, once.separator);
    if (first != nullptr && std::strchr(first + 1, once.separator) != nullptr) return Fail(once.message);
  }

  // 6: the type name. The text has at most kMaxSymbolicAddress characters, so the type name
  // and the sub-element name after it always fit the name buffer together.
  static_assert(2 * (kMaxSymbolicAddress + 1) <= kScanNameSize);
  const char* cursor = text + 3;
  char* typeName = scan.name;
  int n = 0;
  while (*cursor >= 'A' && *cursor <= 'Z') typeName[n++] = *cursor++;
  typeName[n] = '\0';
  char* subName = typeName + n + 1;
  subName[0] = '\0';

  // 7: octal for PLC-5 I/O.
  const bool octal = plcType == kPlc5 && (typeName[0] == 'I' || typeName[0] == 'O');
  const int base = octal ? 8 : 10;
  char digits[kMaxSymbolicAddress + 1];

  // 8-10: file number and element.
  bool haveFile = false;
  long file = 0;
  if (*cursor != ':') {
    CopyDigitsFrom(cursor, digits);
    Reading r = ReadNumber(cursor, base);
    if (octal && r.stoppedAtDecimalDigit) {
      err(kLogDetail, kMsgNotOctal, "File number", digits);
      return nullptr;
    }
    file = r.value;
    haveFile = true;
  }
  if (*cursor != ':') return Fail(kMsgElementPlacement);
  ++cursor;
  CopyDigitsFrom(cursor, digits);
  Reading element = ReadNumber(cursor, base);
  if (octal && element.stoppedAtDecimalDigit) {
    err(kLogDetail, kMsgNotOctal, "Element", digits);
    return nullptr;
  }

  // 11: at most one suffix.
  bool haveSub = false, haveBit = false, haveLength = false;
  long bit = 0, length = 0;
  switch (*cursor) {
    case '.': {
      haveSub = true;
      int m = 0;
      for (const char* p = cursor + 1; *p != '\0'; ++p)
        if (*p != ' ') subName[m++] = *p;
      subName[m] = '\0';
      break;
    }
    case '/': {
      ++cursor;
      CopyDigitsFrom(cursor, digits);
      Reading r = ReadNumber(cursor, base);
      if (octal && r.stoppedAtDecimalDigit) {
        err(kLogDetail, kMsgNotOctal, "Bit", digits);
        return nullptr;
      }
      bit = r.value;
      haveBit = true;
      break;
    }
    case ',': {
      ++cursor;
      length = ReadNumber(cursor, 10).value;
      if (length < 0 || length % 2 != 0) {
        err(kLogDetail, kMsgInvalidLength, static_cast<int>(length));
        return nullptr;
      }
      haveLength = true;
      break;
    }
    default:
      break;
  }

  // 12-15: the tables.
  const FileType* type =
      plcType == kPlc5 ? FindFileType(kPlc5Files, typeName) : FindFileType(kSlc500Files, typeName);
  if (type == nullptr) {
    err(kLogDetail, kMsgFileTypeNotFound, typeName);
    return nullptr;
  }
  SubElement sub{};
  if (haveSub && !FindSubElement(type->sub, subName, sub)) {
    err(kLogDetail, kMsgSubelementNotFound, subName);
    return nullptr;
  }
  if (!haveSub && type->sub != SubTable::kNone) {
    err(kLogDetail, kMsgMustSpecifySubelement, typeName);
    return nullptr;
  }
  if (!haveFile) {
    if (type->defaultFile == kNoDefaultFile) {
      err(kLogDetail, kMsgNoDefaultFile, type->name);
      return nullptr;
    }
    file = type->defaultFile;
  }

  // 16: compose. Only PLC-5 I/O without a length or sub-element keeps octal digits.
  const bool octalDigits = octal && (type->letter == 'I' || type->letter == 'O') && !haveLength && !haveSub;
  const int digitBase = octalDigits ? 8 : 10;
  if (!FieldFits({"File number", file, digitBase, 3}) || !FieldFits({"Element", element.value, digitBase, 3}))
    return nullptr;
  if (haveLength && !FieldFits({"Length", length, 10, 2})) return nullptr;
  if (!haveLength && !haveSub && haveBit && !FieldFits({"Bit", bit, digitBase, 2})) return nullptr;

  const int f = static_cast<int>(file), e = static_cast<int>(element.value);
  char* out = scan.result;
  const int room = static_cast<int>(sizeof scan.result);
  int written = 0;
  if (haveLength)
    written = std::snprintf(out, room, "%c%c%c%03d%03d%02d", text[0], text[1], type->letter, f, e,
                            static_cast<int>(length));
  else if (haveSub && sub.bit != kWholeWord)
    written = std::snprintf(out, room, "%c%c%c%03d%03d%02d%02d", text[0], text[1], type->letter, f, e,
                            sub.word, sub.bit);
  else if (haveSub)
    written = std::snprintf(out, room, "%c%c%c%03d%03d%02d", text[0], text[1], type->letter, f, e, sub.word);
  else if (haveBit && octalDigits)
    written = std::snprintf(out, room, "%c%c%c%03o%03o%02o", text[0], text[1], type->letter,
                            static_cast<unsigned>(f), static_cast<unsigned>(e), static_cast<unsigned>(bit));
  else if (haveBit)
    written = std::snprintf(out, room, "%c%c%c%03d%03d%02d", text[0], text[1], type->letter, f, e,
                            static_cast<int>(bit));
  else if (octalDigits)
    written = std::snprintf(out, room, "%c%c%c%03o%03o", text[0], text[1], type->letter,
                            static_cast<unsigned>(f), static_cast<unsigned>(e));
  else
    written = std::snprintf(out, room, "%c%c%c%03d%03d", text[0], text[1], type->letter, f, e);
  // The fit checks above keep every case within 13 columns.
  if (written < 0 || written >= room) return nullptr;
  return out;
}
