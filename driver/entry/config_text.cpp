// The configuration file's grammar: lines, card line, node lines, and a whole file's reading.
#include "entry/config_text.h"

#include <cstring>

namespace config_text {
namespace {

constexpr uint8_t kBaudDhPlusDefault = 252;  // 57.6K
constexpr uint8_t kBaudDh485Default = 255;   // 19200
constexpr uint8_t kDh485MaxNodeDefault = 31;

// Returns -1 both for a character that is no digit and for a digit too large for the base, such as
// '8' in base 8 or 'A' in base 10; FieldCursor::Next ends a number on either.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  return v < base ? v : -1;
}

struct BaudChoice {
  uint8_t code;
  const char* text;
};

// A missing field reads as 0 and lands in the default, which gives the same code as selector 1 but
// a text that tells the log a default was taken.
BaudChoice DhPlusBaud(long selector) {
  switch (selector) {
    case 1:
      return {252, "57.6K"};
    case 2:
      return {253, "115.2K"};
    case 3:
      return {254, "230.4K"};
    default:
      return {kBaudDhPlusDefault, "Default of: 57.6K"};
  }
}

BaudChoice Dh485Baud(long selector) {
  static constexpr const char* kTexts[] = {"300", "600", "1200", "2400", "4800", "9600", "19200"};
  // Selectors 1..7 become codes 0..6: selector 5 gives code 4 and "4800". Anything else gets code
  // 255, which differs from the 6 of selector 7 although both texts name 19200.
  if (selector >= 1 && selector <= 7) return {static_cast<uint8_t>(selector - 1), kTexts[selector - 1]};
  return {kBaudDh485Default, "default (19200)"};
}

int32_t TriesAtLeastMinimum(long tries) {
  return tries < kMinimumTries ? kMinimumTries : static_cast<int32_t>(tries);
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// Fields are purely positional, so callers must ask for them in file order, each with its own
// base. On "D000,0300,10", Next(16) gives 0xD000, Next(16) gives 0x0300 and Next(8) gives 8.
long FieldCursor::Next(int base) {
  const char* start = pos_;
  const char* p = pos_;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // The prefix is skipped only when a hex digit follows. In "0X,5" the 0 is the number and the X
  // is taken as its separator. Testing the capital alone is enough because KeptLine upper-cases
  // the text.
  if (base == 16 && p[0] == '0' && p[1] == 'X' && DigitValue(p[2], base) >= 0) p += 2;
  uint32_t value = 0;
  bool anyDigit = false;
  for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);  // wraps, never UB
    anyDigit = true;
  }
  // Going back to start leaves one character for the separator step below: in "5,,7" the empty
  // field reads 0 and uses up just its own comma, so 7 stays the third field. At the end of the
  // line nothing moves, and missing fields read 0.
  if (!anyDigit) {
    value = 0;
    p = start;
  }
  if (*p != '\0') ++p;  // the separator
  pos_ = p;
  // Negating in unsigned arithmetic avoids signed overflow, and passing through int32_t gives the
  // same value whether long has 32 or 64 bits.
  return static_cast<long>(static_cast<int32_t>(negative ? 0u - value : value));
}

const char* CardFields(const char* line) {
  // The two tests keep the result on the terminator for "" and "X", where line + 2 would lie
  // beyond it.
  return line[0] == '\0' ? line : (line[1] == '\0' ? line + 1 : line + 2);
}

// "X,D000,0300,10,2,5" gives segment 0xD000, port 0x0300, node 8, baud code 253 and 5 tries. An
// unknown or missing letter leaves kind at kInvalid and the fields unread.
CardLine ReadCardLine(const char* line) {
  CardLine card;
  card.letter = line[0];
  FieldCursor fields(CardFields(line));
  switch (card.letter) {
    case 'T':
    case 'S':
    case 'X': {
      card.kind = card.letter == 'T'   ? CardKind::kKt
                  : card.letter == 'S' ? CardKind::kUnsupported
                                       : CardKind::kKtxDhPlus;
      card.segment = static_cast<uint16_t>(fields.Next(16));
      card.basePort = static_cast<uint16_t>(fields.Next(16));
      card.ownNode = static_cast<uint8_t>(fields.Next(8));
      // Only X lines carry a baud field; reading one on a T or S line would swallow the tries.
      if (card.letter == 'X') {
        card.baudSelector = fields.Next(10);
        BaudChoice baud = DhPlusBaud(card.baudSelector);
        card.baudCode = baud.code;
        card.baudText = baud.text;
      }
      card.tries = TriesAtLeastMinimum(fields.Next(10));
      break;
    }
    case '4': {
      card.kind = CardKind::kKtxDh485;
      card.segment = static_cast<uint16_t>(fields.Next(16));
      // The node is decimal here, unlike the octal one on DH+ lines.
      card.ownNode = static_cast<uint8_t>(fields.Next(10));
      card.baudSelector = fields.Next(10);
      BaudChoice baud = Dh485Baud(card.baudSelector);
      card.baudCode = baud.code;
      card.baudText = baud.text;
      long maxNode = fields.Next(10);
      // The range is tested on the long, before narrowing, so 258 becomes 31 and not 2.
      card.maxNode = (maxNode >= 2 && maxNode <= 31) ? static_cast<uint8_t>(maxNode) : kDh485MaxNodeDefault;
      card.tries = TriesAtLeastMinimum(fields.Next(10));
      break;
    }
    default:
      break;
  }
  return card;
}

bool ReadsNodeLines(CardKind kind) {
  return kind == CardKind::kKt || kind == CardKind::kKtxDhPlus || kind == CardKind::kUnsupported;
}

NodeLine ReadNodeLine(const char* line) {
  NodeLine node;
  node.addressText[0] = line[0];
  node.addressText[1] = line[0] != '\0' ? line[1] : '\0';
  if (!IsOctalDigit(line[0]) || !IsOctalDigit(line[1])) return node;
  node.legalAddress = true;
  // "17" becomes 1 * 8 + 7 = 15; the largest address, "77", gives 63, the last index of
  // Reading::families.
  node.node = (line[0] - '0') * 8 + (line[1] - '0');
  // The third character is the separator, whatever it is; the family is looked for after it.
  const char* family = std::strlen(line) > 3 ? line + 3 : "";
  // The name may stand anywhere after the separator, and PLC5 wins when a line holds both.
  if (std::strstr(family, "PLC5") != nullptr)
    node.family = Family::kPlc5;
  else if (std::strstr(family, "SLC500") != nullptr)
    node.family = Family::kSlc500;
  return node;
}

Reading ReadConfigText(std::string_view bytes) {
  Reading reading;
  size_t pos = 0;
  int lineNumber = 0;
  // The next line the driver's reader returns: false when the file ended before any visible
  // character since the last newline.
  auto nextLine = [&](KeptLine& line) {
    if (pos >= bytes.size()) return false;
    // Blank lines are counted as well, so the numbers match the file; the first line after the
    // card line is 2.
    ++lineNumber;
    bool newline = false;
    while (pos < bytes.size()) {
      const char c = bytes[pos++];
      if (c == '\n') {
        newline = true;
        break;
      }
      line.Take(static_cast<unsigned char>(c));
    }
    return newline || line.visible() > 0;
  };

  KeptLine first;
  if (!nextLine(first)) return reading;
  reading.anyLine = true;
  reading.card = ReadCardLine(first.text());
  if (reading.card.kind == CardKind::kKtxDh485) {
    // Nodes 32..63 stay kNone, as a DH-485 link has 32 addresses.
    for (int node = 0; node < kDh485Nodes; ++node) reading.families[node] = Family::kSlc500;
    reading.usable = true;
    return reading;
  }
  if (!ReadsNodeLines(reading.card.kind)) return reading;
  for (KeptLine line; nextLine(line); line = KeptLine{}) {
    Reading::Node node{lineNumber, ReadNodeLine(line.text())};
    // ReadNodeLine sets a family only after a legal address, so the index below is within 0..63.
    if (node.line.family != Family::kNone) {
      reading.families[node.line.node] = node.line.family;
      reading.usable = true;
    }
    reading.nodeLines.push_back(node);
  }
  return reading;
}

}  // namespace config_text
