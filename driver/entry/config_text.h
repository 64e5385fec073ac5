// The configuration file's grammar, "rukKT%.2d.int" as text: which characters of a line count,
// the card line's letter and number fields, a DH+ node line's node and family. Pure: bytes in,
// a reading out, no file, no log. The driver's reader (entry/config.cpp) keeps the file and the
// log lines and reads through these functions; the workbench's checker, ktxsim and the console
// read the same files through ReadConfigText, so that all of them read a file one way.
//
//   X,D000,0300,10,2,5      card letter, then number fields each followed by one separator
//   01=PLC5                 node in two octal digits, a skipped character, the family
//
// Blanks are dropped wherever they stand, so a separator must be a visible non-digit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config_text {

constexpr int kLineMax = 135;  // kept characters per line
constexpr int kMinimumTries = 3;
constexpr int kDh485Nodes = 32;
constexpr int kDhPlusNodes = 64;

// One line as the reader keeps it: only characters 0x21..0x7F, upper-cased; at most kLineMax
// of them, the rest of a longer line dropped. Fed one byte at a time, the newline excluded.
class KeptLine {
 public:
  void Take(int c) {
    if (c < 0x21 || c > 0x7F) return;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (visible_ < kLineMax) text_[visible_] = static_cast<char>(c);
    ++visible_;
    text_[visible_ < kLineMax ? visible_ : kLineMax] = '\0';
  }
  const char* text() const { return text_; }
  // Visible characters seen, kept or not: a line at the end of the file counts only with one.
  long visible() const { return visible_; }

 private:
  char text_[kLineMax + 1] = {};
  long visible_ = 0;
};

// A number field: optional sign, digits of the base (base 16 allows a 0X prefix). The cursor
// moves past the number and then past one separator, whatever it is, but never past the end.
// Digits beyond 32 bits wrap; no digit reads as 0 and leaves the cursor where it was.
class FieldCursor {
 public:
  explicit FieldCursor(const char* text) : pos_(text) {}
  long Next(int base);
  const char* rest() const { return pos_; }

 private:
  const char* pos_;
};

// Where a card line's fields begin: the second character is skipped unread, the fields begin
// at the third (or at the line's end when it is shorter).
const char* CardFields(const char* line);

// The card types, numbered as the instance context numbers them.
enum class CardKind : int32_t { kKt = 0, kKtxDhPlus = 1, kKtxDh485 = 2, kUnsupported = 3, kInvalid = -1 };

struct CardLine {
  char letter = 0;  // the line's first kept character (0 for an empty line)
  CardKind kind = CardKind::kInvalid;
  uint16_t segment = 0;
  uint16_t basePort = 0;  // not on DH-485
  uint8_t ownNode = 0;
  long baudSelector = 0;          // X and 4 only
  uint8_t baudCode = 0;           // what the card is started with (X and 4 only)
  const char* baudText = "";      // the rate as the driver's log line names it
  uint8_t maxNode = 0;            // DH-485 only: 2..31, otherwise 31
  int32_t tries = kMinimumTries;  // at least kMinimumTries
};

// The card line as the driver reads it (kind kInvalid: no card type the driver knows).
CardLine ReadCardLine(const char* line);
// Whether node lines follow: DH+ cards only; a DH-485 link carries SLC 500 stations only.
bool ReadsNodeLines(CardKind kind);

enum class Family { kNone, kPlc5, kSlc500 };

struct NodeLine {
  bool legalAddress = false;      // two octal digits
  char addressText[2] = {};       // the two characters logged when they are not (0 past the end)
  int node = -1;                  // 0..63 when legal
  Family family = Family::kNone;  // kNone: the line names neither family and is ignored
};

NodeLine ReadNodeLine(const char* line);

// A whole file as the driver reads it.
struct Reading {
  bool anyLine = false;  // false: the file is empty (the driver's "Read Error")
  CardLine card;
  struct Node {
    int lineNumber;  // of the file, from 1
    NodeLine line;
  };
  std::vector<Node> nodeLines;         // every line after a DH+ card line, in file order
  Family families[kDhPlusNodes] = {};  // what each node is set to (kNone: left at the default)
  bool usable = false;                 // the driver's start-up accepts it
};

Reading ReadConfigText(std::string_view bytes);

}  // namespace config_text
