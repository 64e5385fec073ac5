// The configuration file reader. One card line, then (DH+ only) one line per PLC node:
//
//   X,D000,0300,10,2,5      card letter, then number fields each followed by one separator
//   01=PLC5                 node in two octal digits, a skipped character, the family
//
// Blanks are dropped wherever they stand, so a separator must be a visible non-digit.
#include "entry/config.h"

#include <cstring>

#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"

namespace {

constexpr uint8_t kBaudDhPlusDefault = 252;  // 57.6K
constexpr uint8_t kBaudDh485Default = 255;   // 19200
constexpr int32_t kMinimumTries = 3;
constexpr uint8_t kDh485MaxNodeDefault = 31;
constexpr int kDh485Nodes = 32;

// A number field: optional sign, digits of the base (base 16 allows a 0X prefix). The cursor
// moves past the number and then past one separator, whatever it is, but never past the end.
class FieldReader {
 public:
  explicit FieldReader(const char* text) : pos_(text) {}

  long Next(int base) {
    const char* start = pos_;
    const char* p = pos_;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (base == 16 && p[0] == '0' && p[1] == 'X' && DigitValue(p[2], base) >= 0) p += 2;
    uint32_t value = 0;
    bool anyDigit = false;
    for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);  // wraps, never UB
      anyDigit = true;
    }
    if (!anyDigit) {
      value = 0;
      p = start;
    }
    if (*p != '\0') ++p;  // the separator
    pos_ = p;
    return static_cast<long>(static_cast<int32_t>(negative ? 0u - value : value));
  }

 private:
  static int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    return v < base ? v : -1;
  }
  const char* pos_;
};

struct BaudChoice {
  uint8_t code;
  const char* text;
};

BaudChoice DhPlusBaud(long selector) {
  switch (selector) {
    case 1: return {252, "57.6K"};
    case 2: return {253, "115.2K"};
    case 3: return {254, "230.4K"};
    default: return {kBaudDhPlusDefault, "Default of: 57.6K"};
  }
}

BaudChoice Dh485Baud(long selector) {
  static constexpr const char* kTexts[] = {"300", "600", "1200", "2400", "4800", "9600", "19200"};
  if (selector >= 1 && selector <= 7)
    return {static_cast<uint8_t>(selector - 1), kTexts[selector - 1]};
  return {kBaudDh485Default, "default (19200)"};
}

int32_t TriesAtLeastMinimum(long tries) {
  return tries < kMinimumTries ? kMinimumTries : static_cast<int32_t>(tries);
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Applies one DH+ node line; returns true when it named PLC5 or SLC500.
bool ApplyNodeLine(const char* line, InstanceContext& ctx) {
  if (!IsOctalDigit(line[0]) || !IsOctalDigit(line[1])) {
    err(kLogError, "RukKtx: Illegal Plc Address %c%c (valid 00..77 octal)", line[0],
        line[0] != '\0' ? line[1] : '\0');
    return false;
  }
  int node = (line[0] - '0') * 8 + (line[1] - '0');
  const char* family = std::strlen(line) > 3 ? line + 3 : "";
  if (std::strstr(family, "PLC5") != nullptr) {
    ctx.plcType[node] = kPlc5;
    err(kLogError, "RukKTX: DH+ Address %d is PLC5", node);
    return true;
  }
  if (std::strstr(family, "SLC500") != nullptr) {
    ctx.plcType[node] = kPlcSlc500;
    err(kLogError, "RukKTX: DH+ Address %d is SLC500", node);
    return true;
  }
  return false;
}

}  // namespace

bool ReadConfigLine(std::FILE* file, char (&line)[kConfigLineMax + 1]) {
  int kept = 0;
  int c;
  while ((c = platform::ReadChar(file)) != EOF && c != '\n') {
    if (c < 0x21 || c > 0x7F) continue;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (kept < kConfigLineMax) line[kept] = static_cast<char>(c);
    ++kept;
  }
  int stored = kept < kConfigLineMax ? kept : kConfigLineMax;
  line[stored] = '\0';
  return !(c == EOF && kept == 0);
}

int ReadIntFile(uint32_t instanceNumber, InstanceContext& ctx) {
  char fileName[32];
  std::snprintf(fileName, sizeof fileName, "rukKT%.2u.int", instanceNumber);
  std::FILE* file = platform::OpenFile(fileName, "r");
  if (file == nullptr) {
    err(kLogError, "RukKTX: File %s not found !", fileName);
    return 0;
  }

  char line[kConfigLineMax + 1];
  if (!ReadConfigLine(file, line)) {
    err(kLogError, "RukKTX: File %s Read Error !", fileName);
    platform::CloseFile(file);
    return 0;
  }

  const char letter = line[0];
  // The second character is skipped unread; the fields begin at the third.
  FieldReader fields(line[0] == '\0' ? line : (line[1] == '\0' ? line + 1 : line + 2));
  switch (letter) {
    case 'T':
    case 'S':
    case 'X': {
      ctx.cardType = letter == 'T' ? kCardKt : letter == 'S' ? kCardUnsupported : kCardKtxDhPlus;
      ctx.dualPortSegment = static_cast<uint16_t>(fields.Next(16));
      ctx.baseIoPort = static_cast<uint16_t>(fields.Next(16));
      ctx.ownNode = static_cast<uint8_t>(fields.Next(8));
      if (letter == 'X') {
        BaudChoice baud = DhPlusBaud(fields.Next(10));
        ctx.baudCode = baud.code;
        ctx.tries = TriesAtLeastMinimum(fields.Next(10));
        err(kLogError,
            "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Baud=%s Retries=%ld",
            letter, ctx.dualPortSegment, ctx.baseIoPort, static_cast<unsigned>(ctx.ownNode), baud.text,
            static_cast<long>(ctx.tries));
      } else {
        ctx.tries = TriesAtLeastMinimum(fields.Next(10));
        err(kLogError, "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Retries=%ld",
            letter, ctx.dualPortSegment, ctx.baseIoPort, static_cast<unsigned>(ctx.ownNode),
            static_cast<long>(ctx.tries));
      }
      break;
    }
    case '4': {
      ctx.cardType = kCardKtxDh485;
      ctx.dualPortSegment = static_cast<uint16_t>(fields.Next(16));
      ctx.ownNode = static_cast<uint8_t>(fields.Next(10));
      BaudChoice baud = Dh485Baud(fields.Next(10));
      ctx.baudCode = baud.code;
      long maxNode = fields.Next(10);
      ctx.maxNode = (maxNode >= 2 && maxNode <= 31) ? static_cast<uint8_t>(maxNode) : kDh485MaxNodeDefault;
      ctx.tries = TriesAtLeastMinimum(fields.Next(10));
      char text[200];
      std::snprintf(text, sizeof text,
                    "RukKtx: KTX DH-485 Dual Memory=0x%04X Node Address %d Max Node: %d Retries: %ld Baud Rate: %s",
                    ctx.dualPortSegment, ctx.ownNode, ctx.maxNode, static_cast<long>(ctx.tries), baud.text);
      err(kLogError, "%s", text);
      // A DH-485 link carries SLC 500 stations only; the rest of the file is not read.
      for (int node = 0; node < kDh485Nodes; ++node) ctx.plcType[node] = kPlcSlc500;
      platform::CloseFile(file);
      return 1;
    }
    default:
      err(kLogError, "RukKTX:  Invalid Interface Card Type: %c or Card Parameters not specified in %s file",
          letter, fileName);
      platform::CloseFile(file);
      return 0;
  }

  bool anyNode = false;
  while (ReadConfigLine(file, line)) anyNode = ApplyNodeLine(line, ctx) || anyNode;
  platform::CloseFile(file);
  return anyNode ? 1 : 0;
}
