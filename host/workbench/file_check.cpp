// Checks of the configuration file and gate lists: the file read as the driver reads it, then
// compared line by line with what the line seems to say.
#include "file_check.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/config_text.h"
#include "gate_list_text.h"

namespace rukhost {
namespace {

using Severity = Finding::Severity;

using config_text::kMinimumTries;
constexpr int kManyTries = 10;  // beyond this a dead station holds every request for long

// One line of the file: as written, and as the driver keeps it.
struct RawLine {
  int number = 0;
  std::string raw;   // as written, less the newline, a trailing carriage return and the bytes
                     // from 0x80 up (which the driver drops wherever they stand)
  std::string kept;  // visible characters 0x21..0x7F, upper-cased, at most 135
  bool returnedByDriver = true;
  bool beyondAscii = false;  // the line had bytes from 0x80 up
};

// Walks the text once and builds two forms of each line side by side: raw, for judging what the
// writer meant, and kept, for what the driver works on. The checks below compare the two, so both
// must come from the same characters of the same line.
std::vector<RawLine> SplitLines(const std::string& text) {
  std::vector<RawLine> lines;
  RawLine line;
  line.number = 1;
  config_text::KeptLine kept;
  auto finish = [&](bool atEnd) {
    line.kept = kept.text();
    // The driver returns a line at the end of the file only when it saw a visible character.
    line.returnedByDriver = !(atEnd && kept.visible() == 0);
    if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
    // A line ended by a newline is pushed whatever it holds, so the size of the list gives the
    // next line's number. Only the tail after the last newline can be left out: "X\n" gives one
    // line, not a second empty one. A tail of blanks is pushed but marked as not returned by the
    // driver.
    if (line.returnedByDriver || !line.raw.empty()) lines.push_back(line);
    line = RawLine{};
    line.number = static_cast<int>(lines.size()) + 1;
    kept = config_text::KeptLine{};
  };
  for (char c : text) {
    if (c == '\n') {
      finish(false);
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // The byte goes into neither form, only into the flag, so that CheckConfiguration can still
      // report the line.
      line.beyondAscii = true;
      continue;
    }
    line.raw += c;
    kept.Take(u);
  }
  // The text after the last newline has nothing to end it, so it is closed here; the flag lets
  // finish tell it from a line that a newline ended.
  finish(true);
  return lines;
}

// Works out the digit's value first and then holds it against the base: '8' is 8, which is not
// below base 8, so it gives -1. A character that is no digit at all keeps -1 and returns it by the
// same test.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  return v < base ? v : -1;
}

// One field of a card line. The base serves three uses that must agree: how the driver's cursor
// reads the field, how the written text is judged, and how the value is shown in a finding.
struct FieldSpec {
  const char* name;
  int base;
};

// The rows stand in the order the fields have on the card line. CheckCardLine pairs row i with the
// i-th written field and takes the last row as the tries, so a row added or moved here changes
// both.
constexpr FieldSpec kDhPlusKtFields[] = {
    {"dual-port memory segment", 16}, {"base I/O port", 16}, {"own node address", 8}, {"tries", 10}};
constexpr FieldSpec kDhPlusKtxFields[] = {{"dual-port memory segment", 16},
                                          {"base I/O port", 16},
                                          {"own node address", 8},
                                          {"baud selector", 10},
                                          {"tries", 10}};
// DH-485 has no base I/O port, and its node address is decimal rather than octal. CheckCardLine
// looks up the max node by its fixed index 3 in this order.
constexpr FieldSpec kDh485Fields[] = {{"dual-port memory segment", 16},
                                      {"own node address", 10},
                                      {"baud selector", 10},
                                      {"max node", 10},
                                      {"tries", 10}};

struct CardLayout {
  const FieldSpec* fields;
  size_t count;
  const char* example;
};

// The count must equal the length of the array it goes with, since callers index by it. S shares
// T's layout, so its fields are still checked after the finding that the type is not supported. An
// unknown letter gives null fields, which callers must test before using the rest.
CardLayout LayoutOf(char letter) {
  switch (letter) {
    case 'T':
    case 'S':
      return {kDhPlusKtFields, 4, "T,D000,0300,10,3"};
    case 'X':
      return {kDhPlusKtxFields, 5, "X,D000,0300,10,2,3"};
    case '4':
      return {kDh485Fields, 5, "4,D000,1,6,31,3"};
    default:
      return {nullptr, 0, ""};
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

bool StartsAsComment(const std::string& raw) {
  std::string t = Trim(raw);
  return !t.empty() && (t[0] == '#' || t[0] == ';' || t[0] == '\'' || t.rfind("//", 0) == 0 || t[0] == '*');
}

// The fields a card line seems to hold: the text after the letter, split at commas, blanks and
// the other separators people write.
std::vector<std::string> ApparentFields(const std::string& raw) {
  std::vector<std::string> fields;
  std::string t = Trim(raw);
  size_t hash = t.find('#');
  if (hash != std::string::npos) t = t.substr(0, hash);
  std::string current;
  // Starts at 1 to pass over the card letter. A run of separators makes no empty field: "X,
  // D000,,0300 # old" gives D000 and 0300. An omitted field therefore does not hold its place, and
  // those after it move up.
  for (size_t i = 1; i < t.size(); ++i) {
    char c = t[i];
    if (c == ',' || c == ' ' || c == '\t' || c == ';' || c == ':' || c == '/') {
      if (!current.empty()) fields.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

// Whether text is a whole number of the base (hex may carry 0x).
bool WholeNumber(const std::string& text, int base, long* value) {
  // On false the value is left untouched, so callers set it beforehand or use it only on true.
  std::string t = Upper(text);
  if (base == 16 && t.rfind("0X", 0) == 0) t = t.substr(2);
  if (t.empty()) return false;
  long v = 0;
  for (char c : t) {
    int d = DigitValue(c, base);
    if (d < 0) return false;
    v = v * base + d;
    // The limit also prevents overflow: v is at most 0xFFFFFF before the next step, so times 16
    // plus a digit it stays within 28 bits and fits a 32-bit long.
    if (v > 0xFFFFFF) return false;
  }
  *value = v;
  return true;
}

const char* BaseName(int base) { return base == 16 ? "a hexadecimal" : base == 8 ? "an octal" : "a decimal"; }

// Shows a value in the base its field is written in, so the finding can be compared with the line:
// 8 is shown as "10" for an octal node address and as "8" for a decimal field.
std::string ShownValue(long value, int base) {
  char text[32];
  std::snprintf(text, sizeof text, base == 16 ? "%lX" : base == 8 ? "%lo" : "%ld", value);
  return text;
}

// Guesses the meant family from a misspelt one. The SLC test has to come first: "500" also
// contains a "5" and would otherwise be taken for PLC5. Text that fits neither names both.
std::string FamilyHint(const std::string& family) {
  std::string f = Upper(family);
  if (f.find("SLC") != std::string::npos || f.find("500") != std::string::npos) return "SLC500";
  if (f.find("PLC") != std::string::npos || f.find("5") != std::string::npos) return "PLC5";
  return "PLC5 or SLC500";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Gathers the findings of one file and puts the file's name on each, so the checks pass only a
// line number, with 0 for the file as a whole.
class Collector {
 public:
  explicit Collector(const std::string& file) : file_(file) {}
  void Add(int line, Severity severity, const std::string& problem, const std::string& hint = "") {
    Finding f;
    f.file = file_;
    f.line = line;
    f.severity = severity;
    f.problem = problem;
    f.hint = hint;
    findings_.push_back(f);
  }
  // Moves the list out rather than copying it, so it belongs at the end of a check, after the last
  // Add.
  std::vector<Finding> Take() { return std::move(findings_); }

 private:
  std::string file_;
  std::vector<Finding> findings_;
};

// The flag separates the two kinds of file. In the configuration the mark's bytes are dropped and
// the finding is a note; in a gate list they would join the first address, so it is an error.
// Searching backwards from position 0 makes rfind a test of how the text starts.
void CheckEncoding(const std::string& text, Collector& out, bool dropsNonAscii) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    out.Add(1, dropsNonAscii ? Severity::kNote : Severity::kError,
            dropsNonAscii
                ? "the file starts with a UTF-8 byte-order mark; the driver drops its bytes"
                : "the file starts with a UTF-8 byte-order mark, which becomes part of the first address",
            "save the file as plain ASCII, without a BOM");
  } else if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
    out.Add(1, Severity::kError, "the file is UTF-16 text; the driver reads bytes, not UTF-16",
            "save the file as plain ASCII");
  }
}

// The card line: what the driver reads, against what the line seems to say.
void CheckCardLine(const RawLine& line, const ConfigurationReading& reading, Collector& out) {
  const std::string& raw = line.raw;
  // Has to come before the checks below, which take the first kept character as the card letter.
  if (line.kept.empty()) {
    out.Add(
        line.number, Severity::kError,
        "the first line is empty; the driver takes the first line as the card line and finds no card type",
        "start the file with the card line, such as X,D000,0300,10,2,3");
    return;
  }
  // Tested before the letter, or a line starting with # would be reported as an unknown card type,
  // with a hint that misses the cause.
  if (StartsAsComment(raw)) {
    out.Add(line.number, Severity::kError,
            "the file starts with a comment; the driver reads the first line as the card line, card type " +
                Quoted(std::string(1, line.kept[0])),
            "the configuration has no comments: start with the card line, such as X,D000,0300,10,2,3");
    return;
  }
  const char letter = line.kept[0];
  CardLayout layout = LayoutOf(letter);
  if (layout.fields == nullptr) {
    out.Add(line.number, Severity::kError,
            "card type " + Quoted(std::string(1, letter)) + " is not one the driver knows",
            "T (KT card), X (KTX card, DH+) or 4 (KTX card, DH-485), such as X,D000,0300,10,2,3");
    return;
  }
  // Reported without a return, so the fields of an S line are checked as well.
  if (letter == 'S')
    out.Add(line.number, Severity::kError, "card type S is not supported: every request fails",
            "T for a KT card, X for a KTX card on DH+");

  std::string t = Trim(raw);
  // Judged on the raw line, because the kept one has lost the blank. "X D000,0300" is kept as
  // "XD000,0300"; the D then stands where the separator belongs, and the segment is read from
  // "000,".
  if (t.size() > 1 && (t[1] == ' ' || t[1] == '\t')) {
    out.Add(line.number, Severity::kError,
            "a blank after the card letter: the driver drops blanks and skips the next character instead, "
            "so it reads the segment from " +
                Quoted(line.kept.substr(2, 4)),
            std::string("separate the fields with commas: ") + layout.example);
    return;
  }
  std::vector<std::string> apparent = ApparentFields(raw);
  bool blanksSeparate = false;
  {
    // Passes over the letter and its separator, without going beyond the end of a short line.
    std::string body = t.substr(t.size() > 2 ? 2 : t.size());
    size_t hash = body.find('#');
    body = body.substr(0, hash);
    // Only a blank with a letter or digit on both sides counts. "D000 0300" is caught, since
    // dropping the blank would join the two fields, while "D000, 0300" still has its comma and
    // passes. The bounds leave out the first and last characters, which lack a neighbour.
    for (size_t i = 1; i + 1 < body.size(); ++i)
      if ((body[i] == ' ' || body[i] == '\t') && std::isalnum(static_cast<unsigned char>(body[i - 1])) &&
          std::isalnum(static_cast<unsigned char>(body[i + 1])))
        blanksSeparate = true;
  }
  if (blanksSeparate) {
    out.Add(line.number, Severity::kError,
            "fields separated by blanks: the driver drops blanks, so neighbouring fields run together (it "
            "reads " +
                Quoted(line.kept) + ")",
            std::string("separate the fields with commas: ") + layout.example);
    return;
  }
  if (raw.find('#') != std::string::npos)
    out.Add(line.number, Severity::kWarning,
            "a comment on the card line: the driver does not know comments and reads the text as more fields",
            "remove the comment; the configuration has none");

  // Two readings run side by side from here: the cursor gives what the driver gets from the kept
  // line, and apparent holds what the raw line seems to say.
  config_text::FieldCursor reader(config_text::CardFields(line.kept.c_str()));
  for (size_t i = 0; i < layout.count; ++i) {
    const FieldSpec& field = layout.fields[i];
    // Taken before any test of the field and once per row, so that the driver's value and
    // apparent[i] belong to the same field.
    long driverValue = reader.Next(field.base);
    if (i >= apparent.size()) {
      out.Add(line.number, Severity::kError,
              std::string("the ") + field.name + " is missing; the driver reads it as " +
                  ShownValue(driverValue, field.base),
              std::string("a card line ") + letter + " has " + std::to_string(layout.count) +
                  " fields: " + layout.example);
      // Leaves the loop but not the function: the fields after it are missing too, so one finding
      // is enough, yet the values that were read still go through the range checks below.
      break;
    }
    long meant = 0;
    // On an X line, "X,D000,0300,8,2,3" stops here at its third field: the node address is octal
    // and 8 is no octal digit, so the hint explains how 8 is written.
    if (!WholeNumber(apparent[i], field.base, &meant)) {
      out.Add(line.number, Severity::kError,
              std::string("the ") + field.name + " " + Quoted(apparent[i]) + " is not " + BaseName(field.base) +
                  " number; the driver reads " + ShownValue(driverValue, field.base) +
                  " and takes the rest as separators",
              field.base == 8    ? "node addresses on DH+ are octal: 8 is written 10, 9 is 11"
              : field.base == 16 ? "the segment is hexadecimal, digits 0-9 and A-F, such as D000"
                                : "write a decimal number");
      return;  // the fields after it are shifted: one finding says it
    }
    // Both readings are numbers but not the same one, so the fields no longer line up. Comparing
    // further would repeat the same cause under other field names.
    if (meant != driverValue) {
      out.Add(line.number, Severity::kError,
              std::string("the driver reads the ") + field.name + " as " + ShownValue(driverValue, field.base) +
                  ", not " + apparent[i],
              std::string("one visible separator between fields: ") + layout.example);
      return;
    }
  }
  if (apparent.size() > layout.count && raw.find('#') == std::string::npos)
    out.Add(line.number, Severity::kWarning,
            "more fields than a card line " + std::string(1, letter) + " has; the driver ignores " +
                Quoted(apparent[layout.count]) + " and what follows",
            layout.example);

  // Values the driver changes or the card refuses.
  if (!reading.dh485 && reading.ownNode > 077)
    out.Add(line.number, Severity::kError,
            "own node address " + ShownValue(reading.ownNode, 8) + " (octal) is beyond the DH+ range 0 to 77",
            "a DH+ node address is two octal digits");
  if (reading.dh485 && reading.ownNode > 31)
    out.Add(line.number, Severity::kError,
            "own node address " + std::to_string(reading.ownNode) + " is beyond the DH-485 range 0 to 31");
  if (letter == 'X' && (reading.baudSelector < 1 || reading.baudSelector > 3))
    out.Add(
        line.number, Severity::kWarning,
        "baud selector " + std::to_string(reading.baudSelector) + " is not 1, 2 or 3: the driver uses 57.6K",
        "1 for 57.6K, 2 for 115.2K, 3 for 230.4K");
  if (letter == '4' && (reading.baudSelector < 1 || reading.baudSelector > 7))
    out.Add(line.number, Severity::kWarning,
            "baud selector " + std::to_string(reading.baudSelector) + " is not 1 to 7: the driver uses 19200",
            "1 to 7 for 300, 600, 1200, 2400, 4800, 9600, 19200 baud");
  if (letter == '4') {
    // Taken from the written text, so the finding names the number as typed. In "4,D000,1,6,40,3"
    // the field at index 3 is 40, which is above 31 and is reported.
    long maxNode = 0;
    if (apparent.size() > 3 && WholeNumber(apparent[3], 10, &maxNode) && (maxNode < 2 || maxNode > 31))
      out.Add(line.number, Severity::kWarning,
              "max node " + std::to_string(maxNode) + " is not 2 to 31: the driver uses 31");
  }
  long tries = 0;
  // The tries are the last field in each layout. For "X,D000,0300,10,2,12" the index is 4 and the
  // text 12, which is over kManyTries and gives the warning about long waits.
  const size_t triesIndex = layout.count - 1;
  if (apparent.size() > triesIndex && WholeNumber(apparent[triesIndex], 10, &tries)) {
    if (tries < kMinimumTries)
      out.Add(line.number, Severity::kWarning,
              "tries " + std::to_string(tries) + " is read as 3: the driver tries at least 3 times",
              "write 3 or more");
    else if (tries > kManyTries)
      out.Add(line.number, Severity::kWarning,
              "tries " + std::to_string(tries) + ": a station that does not answer holds each request for " +
                  std::to_string(tries) + " timeouts",
              "3 to " + std::to_string(kManyTries) + " tries are usual");
  }
}

// Checks one node line in steps, from an empty line to a repeated node. A line from which the
// driver takes no family returns early and is not entered in seen, so a later good line for the
// same node isn't called a repeat.
void CheckNodeLine(const RawLine& line, const ConfigurationReading& reading, Collector& out,
                   std::map<int, int>& seen) {
  const std::string& kept = line.kept;
  if (kept.empty()) {
    out.Add(line.number, Severity::kNote,
            "an empty line: the driver logs \"Illegal Plc Address\" for it and goes on", "remove the line");
    return;
  }
  if (StartsAsComment(line.raw)) {
    out.Add(line.number, Severity::kWarning,
            "a comment: the driver does not know comments; it logs \"Illegal Plc Address\" for this line and "
            "skips it",
            "remove the line; the configuration has no comments");
    return;
  }
  // Uses the parser's own verdict on the kept text; the code after it only works out what to tell
  // the writer.
  const config_text::NodeLine read = config_text::ReadNodeLine(kept.c_str());
  if (!read.legalAddress) {
    std::string node;
    for (char c : kept) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      node += c;
    }
    std::string hint = "a node is two octal digits, 00 to 77, such as 01=PLC5";
    // The hints go from general to specific, and a later one replaces an earlier one. For "8=PLC5"
    // the node is "8": this line suggests 08, and the test for 8 and 9 below then replaces that
    // with the octal explanation.
    if (node.size() == 1) hint = "two digits: 0" + node + "=PLC5";
    if (node.find_first_of("89") != std::string::npos)
      hint = "node numbers on DH+ are octal: decimal 8 is 10, 9 is 11, as in 10=PLC5";
    out.Add(line.number, Severity::kError,
            "node " + Quoted(node.empty() ? kept.substr(0, 2) : node) +
                " is not two octal digits; the driver logs \"Illegal Plc Address\" and skips the line",
            hint);
    return;
  }
  const int node = read.node;
  // By position in the kept line: two characters of node, one separator whatever it is, then the
  // family. "01=PLC5" gives "01" and "PLC5".
  const std::string nodeText = kept.substr(0, 2);
  const std::string family = kept.size() > 3 ? kept.substr(3) : "";
  // The driver takes the first family it looks for; a line naming both is reported as such.
  const bool plc5 = read.family == config_text::Family::kPlc5;
  // The parser's result holds a single family, so SLC500 is searched for again in the text;
  // otherwise a line naming both could not be told from a plain PLC5 line.
  const bool slc500 = read.family == config_text::Family::kSlc500 || (plc5 && family.find("SLC500") != std::string::npos);
  // Where the writer put only a blank between node and family, the driver skips the family's
  // first character as the separator.
  std::string t = Trim(line.raw);
  bool blankOnly = t.size() > 3 && (t[2] == ' ' || t[2] == '\t') && kept.size() > 2 &&
                   std::isalpha(static_cast<unsigned char>(kept[2]));
  // "01 PLC5" is kept as "01PLC5", so the P is taken as the separator and the family becomes
  // "LC5". The hint is made from the text starting at the P, which still says PLC5.
  if (blankOnly) {
    out.Add(line.number, Severity::kError,
            "only a blank between node and family: the driver drops it, skips " + Quoted(kept.substr(2, 1)) +
                " as the separator and reads the family as " + Quoted(family) +
                (plc5 || slc500 ? "" : ", so it ignores the line"),
            "write " + nodeText + "=" + FamilyHint(kept.substr(2)));
    return;
  }
  // The finding quotes what follows the first separator in the raw line or, without one, what
  // follows the third character, with min guarding a shorter line.
  if (!plc5 && !slc500) {
    out.Add(line.number, Severity::kError,
            "family " +
                Quoted(Trim(line.raw.substr(line.raw.find_first_of("=:,;") == std::string::npos
                                                ? std::min<size_t>(3, line.raw.size())
                                                : line.raw.find_first_of("=:,;") + 1))) +
                " is neither PLC5 nor SLC500: the driver ignores this line, and node " + nodeText +
                " stays PLC-5",
            "write " + nodeText + "=" + FamilyHint(family));
    return;
  }
  // No return here: the driver does take such a line, as PLC5, so it still counts as the node's
  // line in the checks below.
  if (plc5 && slc500) {
    out.Add(line.number, Severity::kError,
            "the line names both PLC5 and SLC500: the driver takes PLC5 (a comment?)",
            "write " + nodeText + "=PLC5 or " + nodeText + "=SLC500, nothing else");
  } else if (line.raw.find('#') != std::string::npos) {
    out.Add(line.number, Severity::kWarning,
            "a comment on a node line: the driver does not know comments (here it still reads " +
                std::string(plc5 ? "PLC5" : "SLC500") + ")",
            "remove the comment");
  }
  if (seen.count(node) != 0)
    out.Add(line.number, Severity::kWarning,
            "node " + nodeText + " was configured already on line " + std::to_string(seen[node]) +
                "; this line replaces it",
            "one line per node");
  // Stored after the test and overwritten each time, so a third line for a node points to the
  // second one, the line it actually replaces.
  seen[node] = line.number;
  if (!reading.dh485 && reading.cardType >= 0 && node == reading.ownNode)
    out.Add(line.number, Severity::kWarning, "node " + nodeText + " is the card's own node address");
}

// Looks at the first two characters only and gives -1 when they are no node. "17" is 1 * 8 + 7 =
// 15 on DH+ but 17 on DH-485, and "18" is a node only on DH-485.
int NodeOfAddress(const std::string& address, bool dh485) {
  if (address.size() < 2 || !std::isdigit(static_cast<unsigned char>(address[0])) ||
      !std::isdigit(static_cast<unsigned char>(address[1])))
    return -1;
  int a = address[0] - '0', b = address[1] - '0';
  if (dh485) return a * 10 + b;
  if (a > 7 || b > 7) return -1;
  return a * 8 + b;
}

// Default file numbers of the types that have one.
int DefaultFileNumber(const std::string& type) {
  // The comparison is exact, so the type has to be in upper case already. The caller takes -1 to
  // mean that a missing file number has no default to report.
  static const struct {
    const char* type;
    int file;
  } kDefaults[] = {{"O", 0}, {"I", 1}, {"S", 2}, {"B", 3}, {"T", 4}, {"C", 5}, {"R", 6}, {"N", 7}, {"F", 8}};
  for (const auto& d : kDefaults)
    if (type == d.type) return d.file;
  return -1;
}

}  // namespace

// Puts a finding in the form file:line: severity: problem, with the hint in brackets if there is
// one. A line of 0 means the whole file, and its number is left out.
std::string Finding::Text() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  out += severity == Severity::kError     ? ": error: "
         : severity == Severity::kWarning ? ": warning: "
                                          : ": note: ";
  out += problem;
  if (!hint.empty()) out += " (hint: " + hint + ")";
  return out;
}

// Warnings count against the files as errors do; notes do not, and an empty list passes.
bool FilesSayWhatTheySeem(const std::vector<Finding>& findings) {
  for (const Finding& f : findings)
    if (f.severity != Severity::kNote) return false;
  return true;
}

// The switch names each family and has no default, which lets a compiler warn when a family is
// added; the return after it covers values outside the enum.
const char* FamilyName(Family family) {
  switch (family) {
    case Family::kPlc5:
      return "PLC5";
    case Family::kSlc500:
      return "SLC500";
    case Family::kNone:
      return "";
  }
  return "";
}

// Carries the parser's result over into the workbench's own types, as far as the card allows.
// Without any line the defaults come back; with an invalid card only the usable flag, letter and
// type are filled in, and callers must not rely on the other fields.
ConfigurationReading ReadConfiguration(const std::string& text) {
  ConfigurationReading r;
  const config_text::Reading reading = config_text::ReadConfigText(text);
  if (!reading.anyLine) return r;
  const config_text::CardLine& card = reading.card;
  r.usable = reading.usable;
  r.cardLetter = card.letter;
  r.cardType = static_cast<int>(card.kind);
  if (card.kind == config_text::CardKind::kInvalid) return r;
  r.dh485 = card.kind == config_text::CardKind::kKtxDh485;
  r.segment = card.segment;
  r.basePort = card.basePort;
  r.ownNode = card.ownNode;
  r.baudSelector = card.baudSelector;
  r.maxNode = r.dh485 ? card.maxNode : 0;
  r.tries = card.tries;
  // Only nodes with a family get an entry. The checks depend on that: an empty map means no
  // station is configured, and a missing node is one without a line of its own.
  for (int node = 0; node < config_text::kDhPlusNodes; ++node)
    if (reading.families[node] != config_text::Family::kNone)
      r.families[node] = reading.families[node] == config_text::Family::kPlc5 ? Family::kPlc5 : Family::kSlc500;
  // Goes through the lines in the parser's order, so when a node is listed more than once its last
  // stored line number stays.
  for (const config_text::Reading::Node& node : reading.nodeLines)
    if (node.line.family != config_text::Family::kNone) r.nodeLines[node.line.node] = node.lineNumber;
  return r;
}

std::vector<Finding> CheckConfiguration(const std::string& text, const std::string& fileName,
                                        ConfigurationReading* readingOut) {
  Collector out(fileName);
  ConfigurationReading reading = ReadConfiguration(text);
  // Handed out before the first return, so the caller gets the reading even when the file turns
  // out to be empty.
  if (readingOut != nullptr) *readingOut = reading;
  std::vector<RawLine> lines = SplitLines(text);
  // Catches text without any line and text of blanks without a newline. A file that starts with a
  // newline passes, since the driver does return that line; CheckCardLine then reports it as an
  // empty card line.
  if (lines.empty() || !lines[0].returnedByDriver) {
    out.Add(0, Severity::kError, "the file is empty; the driver finds no card line",
            "the first line is the card line, such as X,D000,0300,10,2,3");
    return out.Take();
  }
  CheckEncoding(text, out, true);
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  for (const RawLine& line : lines) {
    if (line.beyondAscii && !(line.number == 1 && bom))
      out.Add(line.number, Severity::kNote, "characters beyond ASCII: the driver drops their bytes");
  }
  CheckCardLine(lines[0], reading, out);
  // Without a known card the link isn't known either, and the node lines can't be judged: whether
  // they are read at all depends on it.
  if (reading.cardType < 0) return out.Take();
  std::map<int, int> seen;
  for (size_t i = 1; i < lines.size(); ++i) {
    const RawLine& line = lines[i];
    // A tail of blanks at the end of the file is in the list but does not reach the driver, so it
    // earns no finding.
    if (!line.returnedByDriver) continue;
    if (reading.dh485) {
      if (!line.kept.empty())
        out.Add(
            line.number, Severity::kWarning,
            "a DH-485 configuration is its card line only: the driver does not read this line (every node "
            "is an SLC 500)",
            "remove the line");
      continue;
    }
    CheckNodeLine(line, reading, out, seen);
  }
  if (!reading.dh485 && reading.families.empty())
    out.Add(0, Severity::kError,
            "no node line names PLC5 or SLC500: start-up fails (the driver logs \"ReadIntFile Failed rc=0\")",
            "add a line per station, such as 01=PLC5 or 02=SLC500");
  return out.Take();
}

// Takes the address apart from left to right: characters, node, type letters, file number,
// element, and what follows. It returns early where the rest can't be split reliably; otherwise it
// goes on, so one address can have several findings.
std::vector<AddressFinding> CheckAddressText(const std::string& address, const ConfigurationReading& config) {
  std::vector<AddressFinding> found;
  auto add = [&](Severity severity, const std::string& problem, const std::string& hint) {
    found.push_back(AddressFinding{severity, problem, hint});
  };
  for (char c : address) {
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) {
      add(Severity::kError,
          "a character beyond ASCII in the address (a byte-order mark or a typographic sign?)",
          "type the address in plain ASCII");
      return found;
    }
  }
  const std::string a = Upper(address);
  const size_t dollar = a.find('$');
  if (dollar == std::string::npos) {
    // Fixed-column form is letters and digits in columns: 01N007000. A ':' or '.' means a
    // symbolic address whose "$FILE" went missing, as an unquoted $ in a shell does.
    if (a.find_first_of(":./") != std::string::npos) {
      add(Severity::kError,
          "no '$' after the node: a shell reads an unquoted $N7 as an empty variable, so 01$N7:0 arrives as "
          "01:0",
          "quote the address: '" + (a.size() >= 2 ? a.substr(0, 2) : std::string("01")) + "$N7:0'");
    }
    return found;
  }
  // The positions used below rest on this: with '$' at index 2 the node is the first two
  // characters, and the file part starts at index 3.
  if (dollar != 2) {
    add(Severity::kError, "the node before '$' is not two digits", "write the node as two digits: 01$N7:0");
    return found;
  }
  int node = NodeOfAddress(a, config.dh485);
  // A bad node does not end the check, as the part after '$' can be judged without it. On DH+ "09"
  // is refused for its 9. The warning for a node without a line needs a usable configuration, or
  // each address would get it.
  if (node < 0) {
    add(Severity::kError,
        "node " + Quoted(a.substr(0, 2)) +
            (config.dh485 ? " is not a decimal node" : " is not an octal node"),
        config.dh485 ? "DH-485 nodes are 00 to 31" : "DH+ nodes are octal, 00 to 77: decimal 8 is 10");
  } else if (config.usable && !config.dh485 && config.families.count(node) == 0) {
    add(Severity::kWarning,
        "node " + a.substr(0, 2) + " has no line in the configuration: the driver speaks PLC-5 to it",
        "add " + a.substr(0, 2) + "=PLC5 or " + a.substr(0, 2) + "=SLC500 to the configuration");
  }
  // For "01$N7:0/3" the rest is "N7:0/3": the type is N, the colon is at 2, the file number is 7,
  // and the digits of the element end at the '/'.
  std::string rest = a.substr(3);
  size_t n = 0;
  while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n]))) ++n;
  const std::string type = rest.substr(0, n);
  const size_t colon = rest.find_first_of(":;");
  if (colon == std::string::npos) {
    size_t slash = rest.find('/');
    // "01$B3/17" comes here, and the hint writes it out as "01$B3:0/17". An address with neither
    // colon nor slash, such as "01$N7", passes without a finding.
    if (slash != std::string::npos)
      add(Severity::kError, "no ':' and element: the driver needs the element of the bit",
          "write " + a.substr(0, 3) + rest.substr(0, slash) + ":0" + rest.substr(slash) + " for bit " +
              rest.substr(slash + 1) + " of element 0");
    return found;
  }
  if (rest[colon] == ';')
    add(Severity::kWarning, "';' where ':' belongs: the driver reads it as ':'",
        "write " + a.substr(0, 3) + rest.substr(0, colon) + ":" + rest.substr(colon + 1));
  const std::string fileNumber = rest.substr(n, colon - n);
  // "01$N:5" is reported as reading N7, and the hint gives "01$N7:5". I, O and S are left out, as
  // addresses of these types are commonly written without a file number.
  if (fileNumber.empty() && DefaultFileNumber(type) >= 0 && type != "I" && type != "O" && type != "S")
    add(Severity::kWarning,
        "no file number: the driver reads " + type + std::to_string(DefaultFileNumber(type)) +
            ", the default",
        "write the file number: " + a.substr(0, 3) + type + std::to_string(DefaultFileNumber(type)) + ":" +
            rest.substr(colon + 1));
  size_t e = colon + 1;
  size_t digits = e;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  if (digits == e)
    add(Severity::kWarning, "no element number after ':': the driver reads element 0",
        "write the element: " + a.substr(0, 3) + rest.substr(0, colon) + ":0");
  // After the element only '.', '/' or ',' may follow: "01$N7:5X" is reported for its X. Without
  // element digits this looks at the character right after the colon, so one address can get both
  // warnings.
  if (digits < rest.size() && std::strchr("./,", rest[digits]) == nullptr)
    add(Severity::kWarning, Quoted(rest.substr(digits)) + " after the element: the driver ignores it",
        "remove it, or write a sub-element (.ACC), a bit (/3) or a length (,20)");
  return found;
}

// Tells the gate type of an address in the fixed-column form, or gives empty text when it isn't in
// that form. Columns count from 1 and string positions from 0, so columns 10-11 are positions 9
// and 10, and columns 12-13 are positions 11 and 12.
std::string FixedColumnGateType(const std::string& address, const ConfigurationReading& config) {
  const std::string a = Upper(address);
  auto digit = [&](size_t i) { return i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])); };
  // Node, file letter, three file digits and three element digits, then the optional columns.
  if (a.size() < 9 || a.size() > 13 || !digit(0) || !digit(1)) return "";
  for (size_t i = 3; i < 9; ++i)
    if (!digit(i)) return "";
  // True if at least one of the two columns holds something other than a blank. In "01T004000  13"
  // columns 10-11 are blank and the search runs on to position 11, which is too far for the first
  // pair but right for the second, so the type is bit.
  auto filled = [&](size_t first) { return a.size() > first && a.find_first_not_of(' ', first) < first + 2; };
  const bool columns10 = filled(9), columns12 = filled(11);
  const char letter = a[2];
  switch (letter) {
    case 'G':
    case 'X':
    case 'Y':
      return "string";
    case 'T':
    case 'C':
    case 'R':
      return columns12 ? "bit" : "word";
    case 'P':
      return columns12 ? "bit" : "float";
    case 'F':
      return columns10 ? "bit" : "float";
    case 'S':
    case 'B':
    case 'N':
      // "01N007000" ends before column 10 and is a word; "01N00700003" has 03 in columns 10-11 and
      // is a bit.
      return columns10 ? "bit" : "word";
    case 'I':
    case 'O': {
      // PLC-5 I/O: a bit in columns 10-11; SLC 500 I/O: a word of the slot there, its bit after.
      const int node = NodeOfAddress(a, config.dh485);
      auto family = config.families.find(node);
      // A node without a configuration line counts as PLC-5 here, in keeping with what
      // CheckAddressText says of such nodes.
      const bool slc = config.dh485 || (family != config.families.end() && family->second == Family::kSlc500);
      // "02I00100001" has only columns 10-11 filled: a bit if node 2 is a PLC-5, a word if it is
      // an SLC 500. With columns 12-13 filled it is a bit for both.
      return columns12 || (columns10 && !slc) ? "bit" : "word";
    }
    default:
      return "";
  }
}

// Runs the address checks on each entry of the list and adds what only the list can show: unknown
// types, repeated gates and an empty list. An entry with a bad type or address still goes through
// the remaining checks.
std::vector<Finding> CheckGateList(const std::string& text, const std::string& fileName,
                                   const ConfigurationReading& config) {
  Collector out(fileName);
  CheckEncoding(text, out, false);
  // The byte-order mark is reported above; the address checks see the address after it.
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  const std::vector<GateListEntry> entries = ReadGateListText(bom ? text.substr(3) : text);
  std::map<std::string, int> firstLine;  // each gate (address and type) by the line that lists it first
  for (const GateListEntry& entry : entries) {
    const std::string& address = entry.address;
    std::string type = Upper(entry.type);
    // An entry without a type is fine and isn't looked up. The comparison is with upper-case
    // names, so the type may be written in either case, and the finding quotes it as written.
    if (!type.empty()) {
      static const char* const kTypes[] = {"AUTO", "WORD", "W", "BIT", "B", "FLOAT", "F", "STRING", "S"};
      bool known = false;
      for (const char* k : kTypes) known = known || type == k;
      if (!known)
        out.Add(entry.line, Severity::kError, "unknown gate type " + Quoted(entry.type),
                "auto, word, bit, float or string; a label goes after the type");
    }
    // Address findings carry no line of their own; the entry's line and the address are added
    // here.
    for (const AddressFinding& f : CheckAddressText(address, config))
      out.Add(entry.line, f.severity, address + ": " + f.problem, f.hint);
    // The same gate twice is read twice a cycle and shown twice, under either label.
    const std::string gate = Upper(address) + " " + (type.empty() ? "AUTO" : type.substr(0, 1));
    // An existing key is left as it was, so a third copy of a gate also points to the first line
    // that lists it.
    auto [first, isNew] = firstLine.emplace(gate, entry.line);
    if (!isNew)
      out.Add(entry.line, Severity::kWarning,
              address + ": the same gate as line " + std::to_string(first->second) + "; it is read twice a cycle",
              "list each gate once");
  }
  // An empty list is an error of the whole file, so it is reported without a line number.
  if (entries.empty())
    out.Add(0, Severity::kError, "no gates in the file", "one gate a line: ADDRESS [TYPE] [LABEL]");
  return out.Take();
}

}  // namespace rukhost
