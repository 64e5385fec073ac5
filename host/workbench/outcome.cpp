// Request outcomes: the table of the driver's log texts, and the fold of one request's lines into
// quality, reason, retries and what happened to the card.
#include "outcome.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rukhost {
namespace {

// One text the driver logs, as its printf format, with what it means. In words, {1}, {2}, ...
// stand for what the format's placeholders held.
struct LinePattern {
  // Tried by MatchFormat against the whole logged text, so a format has to spell the driver's line
  // exactly, misspellings, double blanks and letter case included.
  const char* format;
  LineKind kind;
  // Null where Take needs no words from the table: the line just marks an event, or Decide makes
  // up the reason from codes and counts. ClassifyLine then leaves the match's words unset.
  const char* words;
};

// Every line a request, a parse or a start-up can log that tells the operator something. The
// formats are the driver's own; first match wins, so specific lines stand before general ones.
constexpr LinePattern kLinePatterns[] = {
    // Transaction and retries.
    {"rukKTX: Retry due to Sts: 0x%02X ExtSts: 0x%02X", LineKind::kStsRetry, nullptr},
    {"rukKtx:  Write bit failed Plc %d, Try again", LineKind::kWriteTryAgain, nullptr},
    {"rukKTX:  Write failed Plc %d, Try again", LineKind::kWriteTryAgain, nullptr},
    {"rukKtx:  Write bit fail Plc %d, Try again", LineKind::kWriteTryAgain, nullptr},
    {"rukKtx:  Write failed Plc %d, Try again", LineKind::kWriteTryAgain, nullptr},
    // Status reporting.
    {"RukKtx: %s, Gate Address: %s, Communications Time-out", LineKind::kTimeout, nullptr},
    {"RukKtx: %s, Gate Address: %s, Local Sts Error: 0x%02X", LineKind::kLocalSts, nullptr},
    {"RukKtx: %s, Gate Address: %s, Remote Sts Error: 0x%02X", LineKind::kRemoteSts, nullptr},
    {"RukKtx: %s, Gate Address: %s, Extended Status Error: 0x%02X", LineKind::kExtSts, nullptr},
    {"RukKtx: %s, Gate Address: %s, Extended Status Error: 0x%02x", LineKind::kExtSts, nullptr},
    {"RukKtx: %s, Gate Address: %s, Packet Status Error: 0x%02X", LineKind::kPacketSts, nullptr},
    {"RukKtx: %s, Gate Address: %s, Parseing Error", LineKind::kBuildRefused, nullptr},
    {"RukKtx: %s, Gate Address: %s, Invalid Interface Card", LineKind::kInvalidCard,
     "the configured card type is not supported"},
    {"RukKtx: %s, Gate Address: %s, Interface Card not properly configured", LineKind::kCardNotConfigured,
     "the card is not properly configured"},
    {"RukKtx: %s, Gate Address: %s, Invalid Packet Length", LineKind::kPacketLength,
     "the command is longer than a packet may be"},
    {"RukKtx: %s, Gate Address: %s, Unknown Return Code from driver: 0x%02X", LineKind::kUnknownCode,
     "the driver's transaction returned an unknown code 0x{3}"},
    {"RukKtx: %s, Gate Address: %s, Invalid Block Count %d", LineKind::kInvalidBlockCount,
     "a block of {3} values is not allowed here"},
    {"RukKtx: %s, Gate Address: %s, Invalid String Length %d", LineKind::kInvalidStringLength,
     "a string of length {3} does not fit this gate"},
    {"RukKtx: %s, Interface Card not Open, attempt reopen", LineKind::kCardNotOpen, nullptr},
    {"rukKtx: \"%s\"", LineKind::kDescription, nullptr},
    {"rukKtx: (%s)", LineKind::kHint, nullptr},
    // The card open that a request's reopen or the start-up ran.
    {"RukKTX: Interface Card Reopen Successful !", LineKind::kReopenSucceeded, nullptr},
    {"RukKTX: Interface Card Reopen Failed, Card Type Not Supported", LineKind::kReopenFailed,
     "the card type is not supported"},
    {"RukKTX: Card Driver Reopen Failed, Improper Installation?", LineKind::kReopenFailed,
     "the card memory driver cannot be opened: installation?"},
    {"RukKTX: Card Driver Reopen Failed, Invalid Dual Memory Location", LineKind::kReopenFailed,
     "the configured dual-port memory segment is not allowed"},
    {"RukKTX: Interface Card Open Successful !", LineKind::kCardOpenSucceeded, nullptr},
    {"RukKTX: Interface Card Open Failed, Card Type Not Supported", LineKind::kCardOpenFailed,
     "the card type is not supported"},
    {"RukKTX: Card Driver Open Failed, Improper Installation?", LineKind::kCardOpenFailed,
     "the card memory driver cannot be opened: installation?"},
    {"RukKTX: Card Driver Open Failed, Invalid Dual Memory Location", LineKind::kCardOpenFailed,
     "the configured dual-port memory segment is not allowed"},
    {"RukKTX: Interface Card dual port memory test failed", LineKind::kCardOpenFailed,
     "the card's dual-port memory test failed"},
    {"RukKTX: Interface Card load failed, Card Binary Files in proper location?", LineKind::kCardOpenFailed,
     "the card's firmware could not be loaded: firmware files in place?"},
    {"RukKTX: Interface Card self test failed", LineKind::kCardOpenFailed, "a card self test failed"},
    {"RukKTX: Interface Card Failed to start", LineKind::kCardOpenFailed, "the card did not start"},
    {"RukKTX: Invalid Data Highway Plus Address for Interface Card", LineKind::kCardOpenFailed,
     "the card's own node address is out of range"},
    {"RukKTX: Invalid Interface Card Type", LineKind::kCardOpenFailed, "the configured card type is invalid"},
    {"RukKTX: Interface Card Open Failed, Invalid Return Code 0x%02X", LineKind::kCardOpenFailed,
     "the card open returned code 0x{1}"},
    // Send permission and the card restart in the mailbox exchange.
    {"rukKTX: Timeout waiting for send permission from KT card, attempting restart !",
     LineKind::kSendPermissionRestart, nullptr},
    {"rukKTX: Timeout waiting for send permission from KTX card, attempting restart !",
     LineKind::kSendPermissionRestart, nullptr},
    {"rukKTX: Card Restarted !", LineKind::kCardRestarted, nullptr},
    {"rukKTX: Card Restart failed !", LineKind::kRestartFailed, "the card could not be restarted"},
    {"rukKTX: Timeout waiting for send permission from KT card, restart failed !", LineKind::kRestartFailed,
     "the card gave no send permission, even after restarts"},
    {"rukKTX: Timeout waiting for send permission from KTX card, restart failed !", LineKind::kRestartFailed,
     "the card gave no send permission, even after restarts"},
    // The command frame builder.
    {"rukKtx: Request with invalid PLC type, Gate Address: %s", LineKind::kNoPlcType, nullptr},
    {"rukKtx: Request with invalid PLC type, Gate Address %s", LineKind::kNoPlcType, nullptr},
    {"rukKtx: SLC Request with invalid File type, Gate Address: %s", LineKind::kSlcFileType,
     "an SLC 500 has no file of this type"},
    {"rukKtx: Request with invalid Function type, Gate Address: %s", LineKind::kInvalidFunction,
     "the driver has no command for this request"},
    {"RukKTX: Invalid Interface Card Type !", LineKind::kInvalidCard, "the configured card type is invalid"},
    {"rukKtx:  Invalid Interface Card Type", LineKind::kInvalidCard, "the configured card type is invalid"},
    {"rukKtx: Invalid Interface Card Type", LineKind::kInvalidCard, "the configured card type is invalid"},
    // The address scanner and gate parser.
    {"rukKTX: AsciiGas Duplicate Start of Adress ($)!", LineKind::kScanner,
     "more than one '$' in the address"},
    {"rukKTX: AsciiGas Element separator (:) not found!", LineKind::kScanner,
     "no ':' before the element number"},
    {"rukKTX: AsciiGas Duplicate element separator (:)!", LineKind::kScanner, "more than one ':'"},
    {"rukKTX: AsciiGas Duplicate Subelement separator(.)!", LineKind::kScanner, "more than one '.'"},
    {"rukKTX: AsciiGas Duplicate Bit separator(/)!", LineKind::kScanner, "more than one '/'"},
    {"rukKTX: AsciiGas Duplicate Length separator(,)!", LineKind::kScanner, "more than one ','"},
    {"rukKTX: AsciiGas improper placement Element separator(:)!", LineKind::kScanner,
     "':' in the wrong place"},
    {"rukKTX: AsciiGas Invalid Length %d", LineKind::kScanner, "a string length of {1} is not allowed"},
    {"rukKTX: AsciiGas File Type (%s) not found!", LineKind::kScanner, "there is no file type \"{1}\""},
    {"rukKTX: AsciiGas Subelement (%s) not found!", LineKind::kScanner, "there is no sub-element \"{1}\""},
    {"rukKTX: AsciiGas Must specify subelement for file type (%s)!", LineKind::kScanner,
     "file type {1} needs a sub-element (such as .ACC)"},
    {"rukKTX: AsciiGas Invalid File Type for default file number (%s)!", LineKind::kScanner,
     "file type {1} has no default file number: give one"},
    {"rukKTX: AsciiGas Address longer than %d characters!", LineKind::kScanner,
     "the address is longer than {1} characters"},
    {"rukKTX: AsciiGas %s (%s) is not an octal number!", LineKind::kScanner,
     "{1} {2} is not an octal number"},
    {"rukKTX: AsciiGas %s (%s) does not fit its columns!", LineKind::kScanner,
     "{1} {2} does not fit its columns"},
    {"rukKTX Kt-Parse 'X' or 'Y' File type not allowed in Blocks use 'N'", LineKind::kScanner,
     "X and Y gates cannot be blocks: use an N block"},
    {"rukKTX Kt-Parse Must use String gate with 'X' or 'Y' File type", LineKind::kScanner,
     "an X or Y gate is a string gate (--type string)"},
    {"rukKTX: Kt-parse AsciiGas returned Null", LineKind::kScanner, "the address was not understood"},
    // The configuration file, at start-up.
    {"RukKTX: File %s not found !", LineKind::kConfiguration, "the configuration file {1} was not found"},
    {"RukKTX: File %s Read Error !", LineKind::kConfiguration,
     "the configuration file {1} could not be read"},
    {"RukKtx: Illegal Plc Address %c%c (valid 00..77 octal)", LineKind::kConfiguration,
     "node {1}{2} is not an octal node address 00 to 77"},
    {"RukKTX:  Invalid Interface Card Type: %c or Card Parameters not specified in %s file",
     LineKind::kConfiguration, "card type {1} is not valid, or its parameters are missing in {2}"},
    {"RukKTX ReadIntFile Failed rc=%d !", LineKind::kConfiguration, "the configuration file was refused"},
};

// Matches text against a printf format: %s takes any text (the shortest that lets the rest
// match), %d / %ld a decimal number, %c one character, %X / %x hex digits, %o octal digits,
// %f a decimal fraction. A zero-padded width is a minimum number of digits; other flags and
// widths are read and ignored.
bool MatchFormat(const char* format, const char* text, std::vector<std::string>* fields) {
  // Format and text are walked side by side. Just %s backtracks, by calling this function again on
  // the rest; the other conversions take what they can and are not tried again shorter. A failed
  // match can leave fields behind that were taken before the mismatch, so each try needs a vector
  // of its own.
  while (*format != '\0') {
    if (*format != '%') {
      if (*format != *text) return false;
      ++format;
      ++text;
      continue;
    }
    const char* conversionAt = format + 1;
    if (*conversionAt == '%') {
      if (*text != '%') return false;
      format = conversionAt + 1;
      ++text;
      continue;
    }
    // A zero-padded width ("%02X") always prints that many digits.
    const bool zeroPadded = *conversionAt == '0';
    // For "%02X" the pointer stands on the '0', so atoi reads "2X" and gives 2. Without a leading
    // zero no minimum applies beyond the one digit required below.
    const int width = zeroPadded ? std::atoi(conversionAt + 1) : 0;
    while (*conversionAt != '\0' && std::strchr("-+ #0123456789.l", *conversionAt) != nullptr) ++conversionAt;
    const char conversion = *conversionAt;
    // A format that ends right after its '%' leaves rest on the terminator, so that the walk does
    // not step past the end of the string.
    const char* rest = conversion != '\0' ? conversionAt + 1 : conversionAt;
    if (conversion == 's') {
      // Each end is tried from the empty text onwards until the rest of the format matches. With
      // the format "%s" in quotes and the text a"b in quotes, the try that stops after a fails
      // because b" is left over, and the field becomes a"b. A %s at the very end of a format takes
      // all that remains.
      for (const char* end = text;; ++end) {
        std::vector<std::string> tail;
        if (MatchFormat(rest, end, &tail)) {
          // The field goes in before the tail's fields, so that fields stay in the order of the
          // placeholders, which {1}, {2} and the indexes in Take count on.
          fields->emplace_back(text, end);
          fields->insert(fields->end(), tail.begin(), tail.end());
          return true;
        }
        // Tested after the match, so that the empty remainder at the end of the text gets its try
        // as well.
        if (*end == '\0') return false;
      }
    }
    const char* end = text;
    if (conversion == 'c') {
      if (*end == '\0') return false;
      ++end;
    } else {
      const char* digits;
      switch (conversion) {
        case 'X':
        case 'x':
          digits = "0123456789abcdefABCDEF";
          break;
        case 'o':
          digits = "01234567";
          break;
        case 'f':
          digits = "0123456789.";
          break;
        default:
          digits = "0123456789";
          break;
      }
      while (*end == ' ') ++end;  // a width pads with blanks
      // A sign is taken for the decimal, octal and fraction conversions but not for hex, which
      // printf prints unsigned.
      if (*end == '-' && conversion != 'X' && conversion != 'x') ++end;
      const char* first = end;
      while (*end != '\0' && std::strchr(digits, *end) != nullptr) ++end;
      // At least one digit is required, and with a zero-padded width at least that many: for
      // "0x%02X" the text "0x5" is refused, "0xF0" matches, and "0x100" matches too, since the
      // width is a minimum.
      if (end == first || end - first < width) return false;
    }
    // The field holds the padding blanks and the sign as well as the digits; strtol in HexField
    // skips leading blanks.
    fields->emplace_back(text, end);
    text = end;
    format = rest;
  }
  // Text left over after the format is a mismatch, so a line that merely begins like a shorter
  // format is not taken for it.
  return *text == '\0';
}

// {3} takes fields[2]; a placeholder with no such field adds nothing. What is filled in is not
// searched again, so braces inside a logged address come out as they are.
std::string FillWords(const char* words, const std::vector<std::string>& fields) {
  std::string out;
  for (const char* p = words; *p != '\0'; ++p) {
    if (*p == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
      size_t index = static_cast<size_t>(p[1] - '1');
      if (index < fields.size()) out += fields[index];
      // Two characters here and one from the loop's own step pass the three characters of the
      // placeholder.
      p += 2;
      continue;
    }
    out += *p;
  }
  return out;
}

// Reads a field as hex, with or without leading zeros: "F0" gives 240. A missing field gives -1,
// the same value that stands for "no status" in an outcome's sts and extSts.
int HexField(const LineMatch& match, size_t index) {
  if (index >= match.fields.size()) return -1;
  return static_cast<int>(std::strtol(match.fields[index].c_str(), nullptr, 16));
}

// Cut to one byte, so the text has two digits whatever is passed and fits the buffer; -1 would
// show as 0xFF, so callers test for it first where it can occur.
std::string Hex(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
  return text;
}

// Meanings in our words, where the driver's descriptions are terse or misspelt.
struct CodeMeaning {
  int code;
  const char* words;
};

// Looked up by Decide for a local status line and by LocalStsMeaning. A code with no entry here
// gets the driver's quoted description in Decide, and a fixed text in LocalStsMeaning.
constexpr CodeMeaning kLocalStsMeanings[] = {
    {0x01, "the card reported a status it does not use"},
    {0x02, "no station acknowledged the message: station absent, powered off or off the link"},
    {0x03, "a duplicate token holder is on the link"},
    {0x04, "the card's link port is disconnected"},
    {0x05,
     "the station's application layer did not answer in time: program mode, or a programmer "
     "connected?"},
    {0x06, "a duplicate node address is on the link"},
    {0x07, "the station is off-line"},
    {0x08, "the card reports a hardware fault"},
};

// These codes sit in the high four bits of the status byte. 0xF0 has no entry because it says that
// an extended status follows: Take stores it together with extSts, and the reason then comes from
// kExtStsMeanings.
constexpr CodeMeaning kRemoteStsMeanings[] = {
    {0x10, "the station refused the command as illegal or malformed: wrong PLC family configured?"},
    {0x20, "the station's host has a problem and will not communicate"},
    {0x30, "the remote host is missing, disconnected or shut down"},
    {0x40, "the station could not complete the function: hardware fault"},
    {0x50, "addressing problem or memory-protect rung"},
    {0x60, "the function is disallowed by command protection"},
    {0x70, "station is in program mode"},
    {0x80, "compatibility-mode file missing or communication-zone problem"},
    {0x90, "the station cannot buffer the command"},
    {0xA0, "the station reported a status it does not use"},
    {0xB0, "the station is being downloaded to"},
    {0xC0, "the station cannot execute the command: active IPBs"},
    {0xD0, "the station reported a status it does not use"},
    {0xE0, "the station reported a status it does not use"},
};

// The codes have gaps (0x1C and 0x1D, for example). For those Decide says that the station refused
// the command and still shows the code.
constexpr CodeMeaning kExtStsMeanings[] = {
    {0x01, "a field has an illegal value"},
    {0x02, "fewer levels in the address than the station needs"},
    {0x03, "more levels in the address than the station supports"},
    {0x04, "symbol not found"},
    {0x05, "symbol of improper format"},
    {0x06, "file does not exist: the address points to nothing usable"},
    {0x07, "element beyond the end of the file: file is wrong size"},
    {0x08, "the station cannot complete the request"},
    {0x09, "data or file is too large"},
    {0x0A, "transaction size plus word address is too large"},
    {0x0B, "access denied, improper privilege"},
    {0x0C, "condition cannot be generated: resource not available"},
    {0x0D, "condition already exists: resource already available"},
    {0x0E, "command cannot be executed: wrong PLC family configured?"},
    {0x0F, "histogram overflow"},
    {0x10, "no access"},
    {0x11, "illegal data type"},
    {0x12, "invalid parameter or invalid data"},
    {0x13, "address reference exists to a deleted area"},
    {0x14, "command execution failed for an unknown reason"},
    {0x15, "data conversion error"},
    {0x16, "the scanner cannot communicate with a 1771 rack adapter"},
    {0x17, "type mismatch"},
    {0x18, "a 1771 module's response was not valid"},
    {0x19, "duplicated label"},
    {0x1A, "file is open: another node owns it"},
    {0x1B, "another node is the program owner"},
    {0x1E, "data table element protection violation"},
    {0x1F, "temporary internal problem"},
};

// The table's length is deduced from the array, so a row can be added without changing a count.
// Null means the code has no row, and each caller supplies its own fallback.
template <size_t N>
const char* Meaning(const CodeMeaning (&table)[N], int code) {
  for (const CodeMeaning& m : table)
    if (m.code == code) return m.words;
  return nullptr;
}

// The state one request's lines build up, in the order the driver logs them.
struct Fold {
  Outcome outcome;
  // kOther means that no deciding line has been seen; Decide then falls back on the scanner,
  // configuration, open and restart texts below.
  LineKind final = LineKind::kOther;  // the status line that decided the result
  // Set together with final by the lines whose reason is fixed in the table; it stays empty for
  // the status lines, whose reason Decide builds from the code.
  std::string finalWords;
  std::string description;  // the driver's quoted description after a status line
  std::string frameDetail;  // why the frame builder refused, logged before "Parseing Error"
  std::string scanner;      // the scanner's first reason
  std::string openFailure;  // a card open's failure line, in words
  std::string configuration;
  // Counts refused tries, the last one included, so on a failed request it is one more than the
  // retries it stands for.
  int stsRetryLines = 0;
  int writeTryAgain = 0;
  // Tells a reopen that this request caused from a card open at start-up: both can log the same
  // failure lines.
  bool reopenAttempted = false;
  bool restartFailed = false;
  std::string restartFailure;
};

// Adds one classified line to the fold. Lines have to come in the order they were logged: some
// fields keep the first value and others the last, and a reopen failure counts as one only after
// the line that announced the reopen.
void Take(Fold& f, const LineMatch& m) {
  Outcome& o = f.outcome;
  switch (m.kind) {
    case LineKind::kStsRetry:
      ++f.stsRetryLines;
      // A later refusal overwrites an earlier one, so the note on a request that went through
      // names the last status.
      o.sts = HexField(m, 0);
      // The extended code is kept just for status 0xF0. "Sts: 0xF0 ExtSts: 0x0B" gives 0xF0 and
      // 11, while "Sts: 0x10 ExtSts: 0x00" gives 0x10 and -1.
      o.extSts = o.sts == 0xF0 ? HexField(m, 1) : -1;
      break;
    case LineKind::kWriteTryAgain:
      ++f.writeTryAgain;
      break;
    case LineKind::kLocalSts:
    case LineKind::kRemoteSts:
    case LineKind::kPacketSts:
      // A status line decides the result whatever came before it, unlike the guarded group further
      // down, which does not replace a status line.
      f.final = m.kind;
      // Fields 0 and 1 are the two texts in front of the code, the second being the gate address;
      // the code is the third placeholder.
      o.sts = HexField(m, 2);
      o.extSts = -1;
      break;
    case LineKind::kExtSts:
      f.final = m.kind;
      // The extended status line carries just the extended code, so the status it belongs to is
      // filled in here.
      o.sts = 0xF0;
      o.extSts = HexField(m, 2);
      break;
    case LineKind::kDescription:
      // The first description is kept, and Decide uses it when the status code has no meaning in
      // our tables.
      if (f.description.empty()) f.description = m.fields.empty() ? "" : m.fields[0];
      break;
    case LineKind::kHint:
      if (o.hint.empty() && !m.fields.empty()) o.hint = m.fields[0];
      break;
    case LineKind::kCardNotOpen:
      f.final = m.kind;
      // Has to be noted before the open's own lines arrive, since the failure case below looks at
      // it.
      f.reopenAttempted = true;
      break;
    case LineKind::kReopenSucceeded:
      o.cardReopened = true;
      break;
    case LineKind::kReopenFailed:
    case LineKind::kCardOpenFailed:
      // Without a preceding "not Open" line the failure belongs to an ordinary card open: the
      // words are kept, but no reopen is reported as failed.
      if (f.reopenAttempted) o.cardReopenFailed = true;
      if (f.openFailure.empty()) f.openFailure = m.words;
      break;
    case LineKind::kSendPermissionRestart:
    case LineKind::kCardRestarted:
      // Set by the attempt already, not just by success. It also keeps ClassifyRequest from taking
      // the time of a restart for silent time-outs.
      o.cardRestarted = true;
      break;
    case LineKind::kRestartFailed:
      f.restartFailed = true;
      if (f.restartFailure.empty()) f.restartFailure = m.words;
      break;
    case LineKind::kNoPlcType:
      // The first two characters of the logged gate address are shown as the node: an address that
      // starts with 05 gives "node 05 has no PLC type ...". A shorter address is shown whole, and
      // a missing one as "?".
      f.frameDetail = "node " + (m.fields.empty() ? std::string("?") : m.fields[0].substr(0, 2)) +
                      " has no PLC type the driver serves: configure it as PLC5 or SLC500";
      break;
    case LineKind::kSlcFileType:
    case LineKind::kInvalidFunction:
      f.frameDetail = m.words;
      break;
    case LineKind::kTimeout:
    case LineKind::kBuildRefused:
    case LineKind::kInvalidCard:
    case LineKind::kCardNotConfigured:
    case LineKind::kPacketLength:
    case LineKind::kUnknownCode:
    case LineKind::kInvalidBlockCount:
    case LineKind::kInvalidStringLength:
      // The first of these lines decides, and a status or card-not-open line seen earlier stands.
      // An invalid-card line is the exception: a later line of this group replaces it, as the
      // driver can log one before the line that closes the request.
      if (f.final == LineKind::kOther || f.final == LineKind::kInvalidCard) {
        f.final = m.kind;
        f.finalWords = m.words;
      }
      break;
    case LineKind::kScanner:
      // The scanner's first reason is the specific one; a general line after it, such as "AsciiGas
      // returned Null", does not replace it.
      if (f.scanner.empty()) f.scanner = m.words;
      break;
    case LineKind::kConfiguration:
      // Kept the same way, so "ReadIntFile Failed" does not hide an earlier line that says what
      // was wrong in the file.
      if (f.configuration.empty()) f.configuration = m.words;
      break;
    case LineKind::kCardOpenSucceeded:
    case LineKind::kOther:
      break;
  }
}

// For example "station is in program mode", "remote STS" and 0x70 give "station is in program mode
// (remote STS 0x70)".
std::string WithCode(const std::string& words, const char* what, int code) {
  return words + " (" + what + " " + Hex(code) + ")";
}

void AddNote(Outcome& o, const std::string& note) { o.notes += (o.notes.empty() ? "" : "; ") + note; }

// The reason, and the failure's name, from the line that decided the result.
void Decide(Fold& f, const RequestContext& context) {
  // Runs after all lines are folded, and just for a result other than 0. A deciding status line
  // comes first; without one, the default case picks the best text that was collected on the way.
  Outcome& o = f.outcome;
  const bool write = context.operation == RequestContext::Operation::kWrite;
  switch (f.final) {
    case LineKind::kTimeout: {
      o.failure = Failure::kTimeout;
      // A write logs a "Try again" line before each repeat, so one such line means two tries. A
      // read repeats without a word, so its number of tries comes from the context.
      int tries = write ? f.writeTryAgain + 1 : context.tries;
      o.reason = "no reply: time-out after " + std::to_string(tries) + (tries == 1 ? " try" : " tries");
      break;
    }
    case LineKind::kLocalSts: {
      o.failure = Failure::kLocalSts;
      const char* meaning = Meaning(kLocalStsMeanings, o.sts);
      o.reason = WithCode(meaning != nullptr ? meaning : f.description, "local STS", o.sts);
      break;
    }
    case LineKind::kRemoteSts: {
      o.failure = Failure::kRemoteSts;
      const char* meaning = Meaning(kRemoteStsMeanings, o.sts);
      o.reason = WithCode(meaning != nullptr ? meaning : f.description, "remote STS", o.sts);
      break;
    }
    case LineKind::kExtSts: {
      o.failure = Failure::kExtSts;
      const char* meaning = Meaning(kExtStsMeanings, o.extSts);
      o.reason =
          WithCode(meaning != nullptr ? meaning : "the station refused the command", "EXT STS", o.extSts);
      break;
    }
    case LineKind::kPacketSts:
      o.failure = Failure::kPacketSts;
      o.reason = WithCode("the station answered with a status that is not normally generated", "STS", o.sts);
      break;
    case LineKind::kCardNotOpen:
      o.failure = Failure::kCardClosed;
      // Even a successful reopen leaves the request failed, because it was not sent again; the
      // reason says so, to let the reader know that a repeat may work.
      if (o.cardReopened) {
        o.reason = "the card was not open; the driver reopened it (the request was not repeated)";
      } else {
        o.reason = "the card was not open and the reopen failed";
        if (!f.openFailure.empty()) o.reason += ": " + f.openFailure;
      }
      // A failed restart comes before the reopen in the text, as the earlier cause.
      if (f.restartFailed) o.reason = f.restartFailure + "; " + o.reason;
      break;
    case LineKind::kBuildRefused:
      o.failure = Failure::kRefusedByDriver;
      // The reason logged by the frame builder is more exact than the closing "Parseing Error"
      // line, which has no words of its own.
      o.reason = f.frameDetail.empty() ? "the driver refused to build the command" : f.frameDetail;
      break;
    case LineKind::kInvalidCard:
    case LineKind::kCardNotConfigured:
      o.failure = Failure::kCardConfig;
      o.reason = f.finalWords;
      break;
    case LineKind::kPacketLength:
      o.failure = Failure::kPacketLength;
      o.reason = f.finalWords;
      break;
    case LineKind::kUnknownCode:
    case LineKind::kInvalidBlockCount:
    case LineKind::kInvalidStringLength:
      // An unknown return code says nothing about who refused, so it is kept apart from a count or
      // length that the driver turned down before sending.
      o.failure = f.final == LineKind::kUnknownCode ? Failure::kUnknown : Failure::kRefusedByDriver;
      o.reason = f.finalWords;
      break;
    default:
      // No deciding line was logged. The order goes from the gate's own text, through the
      // configuration and the card open, to the restart, and the first one present gives both the
      // failure and the reason.
      if (!f.scanner.empty()) {
        o.failure = Failure::kRejected;
        o.reason = f.scanner;
      } else if (!f.configuration.empty()) {
        o.failure = Failure::kCardConfig;
        o.reason = f.configuration;
      } else if (!f.openFailure.empty()) {
        o.failure = Failure::kCardConfig;
        o.reason = f.openFailure;
      } else if (f.restartFailed) {
        o.failure = Failure::kCardNotSending;
        o.reason = f.restartFailure;
      } else if (context.operation == RequestContext::Operation::kParse) {
        o.failure = Failure::kRejected;
        o.reason = "the driver refused the gate";
      } else {
        // With neither a deciding line nor a collected text, the driver's result number is the one
        // thing left to show.
        o.failure = Failure::kUnknown;
        o.reason = "the request failed (result " + std::to_string(o.result) + ") and the driver said nothing";
      }
      break;
  }
}

}  // namespace

const char* QualityName(Quality quality) {
  switch (quality) {
    case Quality::kGood:
      return "good";
    case Quality::kBad:
      return "bad";
    case Quality::kStale:
      return "stale";
  }
  // Reached by a value that none of the cases names; it is reported as bad, so that it cannot pass
  // for a good reading.
  return "bad";
}

// The name goes out as "error_code" in OutcomeToJson, so a changed spelling changes what readers
// of that JSON see. No failure gives the empty string.
const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "";
    case Failure::kTimeout:
      return "timeout";
    case Failure::kLocalSts:
      return "local_sts";
    case Failure::kRemoteSts:
      return "remote_sts";
    case Failure::kExtSts:
      return "ext_sts";
    case Failure::kPacketSts:
      return "packet_sts";
    case Failure::kCardClosed:
      return "card_closed";
    case Failure::kCardNotSending:
      return "card_not_sending";
    case Failure::kCardConfig:
      return "card_config";
    case Failure::kRefusedByDriver:
      return "refused_by_driver";
    case Failure::kPacketLength:
      return "packet_length";
    case Failure::kRejected:
      return "rejected";
    case Failure::kInvalidValue:
      return "invalid_value";
    case Failure::kNotRead:
      return "not_read";
    case Failure::kUnknown:
      return "unknown";
  }
  return "unknown";
}

// Tries the table from the top and stops at the first format that matches; a text that none
// matches returns the match as default-built, without fields or words.
LineMatch ClassifyLine(const std::string& text) {
  LineMatch match;
  for (const LinePattern& p : kLinePatterns) {
    // New for each format, since a failed match may have left fields from the part that did match.
    std::vector<std::string> fields;
    if (!MatchFormat(p.format, text.c_str(), &fields)) continue;
    match.kind = p.kind;
    match.fields = fields;
    if (p.words != nullptr) match.words = FillWords(p.words, fields);
    return match;
  }
  return match;
}

// Gives the formats in table order, which is also the order in which ClassifyLine tries them.
std::vector<std::string> ClassifiedLineFormats() {
  std::vector<std::string> formats;
  for (const LinePattern& p : kLinePatterns) formats.emplace_back(p.format);
  return formats;
}

bool MatchesLineFormat(const std::string& format, const std::string& text) {
  std::vector<std::string> fields;
  return MatchFormat(format.c_str(), text.c_str(), &fields);
}

// Folds the lines first, then counts retries, adds notes, and last sets quality and reason. The
// order matters: the counts need the final line, and the note about refusals needs the status that
// a good result clears afterwards. The time of day is not set here, so the caller fills in wallMs.
Outcome ClassifyRequest(int32_t result, const std::vector<LoggedLine>& lines, double ms,
                        const RequestContext& context) {
  Fold f;
  f.outcome.result = result;
  f.outcome.ms = ms;
  for (const LoggedLine& line : lines) Take(f, ClassifyLine(line.text));
  Outcome& o = f.outcome;
  const bool write = context.operation == RequestContext::Operation::kWrite;

  // Retries: every refused try logs a line, the last one included; a write's time-out logs its
  // second try. A read tries again after a time-out without a word, so those are known only
  // from the time the request took: each silent try waited the whole timeout.
  const int stsRetries = f.stsRetryLines > 0 ? f.stsRetryLines - (result == 0 ? 0 : 1) : 0;
  // Three refusal lines are three retries when the request went through in the end, but two when
  // it failed, as the last refusal was not followed by another try. Each "Try again" line of a
  // write adds one retry, and below it one time-out.
  o.retries = stsRetries + f.writeTryAgain;
  o.timeouts = f.writeTryAgain;
  if (f.final == LineKind::kTimeout) {
    if (write) {
      // The final time-out has no "Try again" line of its own. One such line and then the time-out
      // line give 2 time-outs and 1 retry, in step with the "2 tries" in the reason.
      o.timeouts += 1;
    } else {
      // Every try of a read that ended in a time-out is counted as timed out: 3 tries give 3
      // time-outs and 2 retries.
      o.timeouts = context.tries;
      o.retries += context.tries - 1;
    }
  } else if (!write && context.operation == RequestContext::Operation::kRead && !o.cardRestarted &&
             !f.reopenAttempted && context.timeoutMs > 0) {
    // The division drops the remainder: with a timeout of 1000 ms, a read of 2100 ms had 2 silent
    // tries and one of 950 ms had none. Requests with a restart or reopen are left out, since
    // their time went elsewhere, and the test for a timeout above 0 guards the division.
    int silent = static_cast<int>(ms / context.timeoutMs);
    // This request did not end in a time-out, so at least one try got an answer: with 3 tries,
    // 5400 ms still counts as 2 silent ones.
    if (silent > context.tries - 1) silent = context.tries - 1;
    o.timeouts += silent;
    o.retries += silent;
  }

  // The flag is set by the attempt already, so a restart that failed is kept out of the notes here
  // and goes into the reason instead.
  if (o.cardRestarted && !f.restartFailed) AddNote(o, "the driver restarted the card (no send permission)");
  if (o.cardReopened) AddNote(o, "the driver reopened the card");
  // The result overrides the lines: whatever was logged on the way, 0 is a good reading, and the
  // troubles before it become notes.
  if (result == 0) {
    o.quality = Quality::kGood;
    o.failure = Failure::kNone;
    // A hint logged for an earlier, refused try would mislead next to a good value.
    o.hint.clear();
    // Two refusals with status 0xF0 give "refused 2 times before it went through (STS 0xF0)".
    if (f.stsRetryLines > 0)
      AddNote(o, "refused " + std::to_string(f.stsRetryLines) + " time" + (f.stsRetryLines == 1 ? "" : "s") +
                     " before it went through (STS " + Hex(o.sts) + ")");
    if (o.timeouts > 0)
      AddNote(o, std::to_string(o.timeouts) + " time-out" + (o.timeouts == 1 ? "" : "s") +
                     " before it went through");
    // Cleared after the note above has used the status; -1 also keeps both codes out of the JSON.
    o.sts = -1;
    o.extSts = -1;
    return o;
  }
  o.quality = Quality::kBad;
  Decide(f, context);
  return o;
}

// Makes an outcome without any driver lines. The result is -1, so it does not look like the
// driver's 0 for success, and kNotRead alone gives stale rather than bad.
Outcome RefusedOutcome(Failure failure, const std::string& reason) {
  Outcome o;
  o.quality = failure == Failure::kNotRead ? Quality::kStale : Quality::kBad;
  o.failure = failure;
  o.reason = reason;
  o.result = -1;
  return o;
}

// There is no driver description to fall back on here, unlike in Decide, so an unlisted code gets
// a fixed text.
std::string LocalStsMeaning(int sts) {
  const char* m = Meaning(kLocalStsMeanings, sts);
  return m != nullptr ? m : "unknown local status";
}
std::string RemoteStsMeaning(int sts) {
  const char* m = Meaning(kRemoteStsMeanings, sts);
  return m != nullptr ? m : "unknown remote status";
}
std::string ExtStsMeaning(int extSts) {
  const char* m = Meaning(kExtStsMeanings, extSts);
  return m != nullptr ? m : "unknown extended status";
}

// Time of day, which can jump when the system clock is set: fit for a time stamp, not for
// measuring how long a request took.
int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string IsoTime(int64_t wallMs) {
  // Civil date from days since 1970 (the proleptic Gregorian calendar), so that no platform's
  // gmtime (and its shared buffer) is needed.
  int64_t days = wallMs >= 0 ? wallMs / 86400000 : (wallMs - 86399999) / 86400000;
  // Days are rounded down before 1970 too, so this stays within 0 to 86399999. For -1 the day is
  // -1 and the rest 86399999, which prints as 1969-12-31T23:59:59.999Z.
  int64_t msOfDay = wallMs - days * 86400000;
  // Counts from 1 March of year 0 instead. With years that begin in March the leap day is the last
  // day of its year, so it does not shift the months before it.
  int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment rounds
  // down for negative days, which keeps doe within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. For 1970-01-01, z is 719468, era 4 and doe
  // 135080, so this is 134991 / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March, starting at 0. In the same example it is 135080 - 134774
  // = 306.
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. The lengths from March on repeat as 31, 30, 31, 30, 31, which
  // is 153 days in five months; day 306 gives 1532 / 153 = 10, January.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the 1: 369 + 1600 + 1 =
  // 1970.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(msOfDay / 3600000), static_cast<long long>(msOfDay / 60000 % 60),
                static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
  return text;
}

// The keys quality, error, error_code, retries, ms and time are present in each object, with null
// where there is nothing to say; sts, ext_sts, hint and notes appear just when they are set.
nlohmann::json OutcomeToJson(const Outcome& outcome) {
  nlohmann::json j;
  j["quality"] = QualityName(outcome.quality);
  j["error"] = outcome.good() ? nlohmann::json(nullptr) : nlohmann::json(outcome.reason);
  j["error_code"] = outcome.good() ? nlohmann::json(nullptr) : nlohmann::json(FailureName(outcome.failure));
  j["retries"] = outcome.retries;
  // Rounded to a tenth of a millisecond: 12.34 becomes 123.9, is cut to 123 and gives 12.3.
  j["ms"] = static_cast<double>(static_cast<int64_t>(outcome.ms * 10 + 0.5)) / 10.0;
  // 0 stands for a time that was not filled in, and is written as null rather than as 1970.
  j["time"] = outcome.wallMs != 0 ? nlohmann::json(IsoTime(outcome.wallMs)) : nlohmann::json(nullptr);
  // Tested against -1 and not 0, so a status of 0 that was really reported would still be written.
  if (outcome.sts >= 0) j["sts"] = Hex(outcome.sts);
  if (outcome.extSts >= 0) j["ext_sts"] = Hex(outcome.extSts);
  if (!outcome.hint.empty()) j["hint"] = outcome.hint;
  if (!outcome.notes.empty()) j["notes"] = outcome.notes;
  return j;
}

}  // namespace rukhost
