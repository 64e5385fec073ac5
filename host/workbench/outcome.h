// Request outcomes: what one request through RukMain came to, in the operator's words.
//
// The driver tells why a request failed only in its log lines, whose texts are fixed; this module
// holds the one table of those texts and turns the lines of a request into an Outcome.
//
// How to use it:
//   - Collect every log line the driver writes during one request (level and text, all levels:
//     the detail lines carry the retries and the scanner's reasons). Session::ReadOutcome and
//     Session::WriteOutcome (rukhost_session.h) do this and time the request.
//   - ClassifyRequest(result, lines, round-trip ms, context) gives the Outcome: quality, a short
//     error name, the reason in words, retries, STS / EXT STS seen, what happened to the card.
//     Stamp its wallMs with WallClockMs() when the request ended (the Session does).
//   - Show it: outcome.reason for lines and tables, OutcomeToJson() for JSON, IsoTime(wallMs).
//   - ClassifyLine() classifies one line alone (for the log view of a console, or tests).
// Outcomes never carry bare result codes for the operator: result is kept for programs only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace rukhost {

// good: the request succeeded now; bad: it failed; stale: the value shown is one kept from an
// earlier request (this one was not made, or failed after an earlier success was shown).
enum class Quality { kGood, kBad, kStale };
const char* QualityName(Quality quality);  // "good", "bad", "stale"

// What went wrong, one name per kind (the short "error_code" of JSON).
enum class Failure {
  kNone,
  kTimeout,          // no reply within the timeout, on every try
  kLocalSts,         // the card's link layer refused the message (local STS 0x01..0x08)
  kRemoteSts,        // the station refused the command (remote STS 0x10..0xE0)
  kExtSts,           // the station refused with STS 0xF0 and an extended status
  kPacketSts,        // a status byte that is neither (the driver: "not normally user generated")
  kCardClosed,       // the card was not open: reopened (or not) by the driver, request not repeated
  kCardNotSending,   // the card gave no send permission and could not be restarted
  kCardConfig,       // the card is not properly configured, or its type is invalid
  kRefusedByDriver,  // the driver would not build the command (no PLC type for the node, ...)
  kPacketLength,     // the command did not fit a packet
  kRejected,         // the gate address or block was refused by the parser
  kInvalidValue,     // refused by rukhost before anything was sent (value out of range, ...)
  kNotRead,          // not read in this cycle (stopped, or not reached)
  kUnknown,          // failed, and no line said why
};
const char* FailureName(Failure failure);  // "timeout", "local_sts", ... ("" for kNone)

// One line the driver logged through err.
struct LoggedLine {
  int level = 0;
  std::string text;
};

// What rukhost was doing, and the settings that say how many tries a time-out took.
struct RequestContext {
  enum class Operation { kRead, kWrite, kParse, kStartUp };
  Operation operation = Operation::kRead;
  int tries = 3;              // tries of the configuration file (the driver uses at least 3)
  uint32_t timeoutMs = 3000;  // the driver's timeout (at least 3 s)
};

struct Outcome {
  Quality quality = Quality::kGood;
  Failure failure = Failure::kNone;
  std::string reason;          // in words; empty when good (a restart on the way is in notes)
  std::string hint;            // the driver's advice to the operator for this failure, when it gave one
  std::string notes;           // what happened on the way to a result: "card restarted", ...
  int32_t result = 0;          // RukMain's result, for programs
  int sts = -1;                // STS of the last refusal (-1: none)
  int extSts = -1;             // EXT STS of the last refusal with STS 0xF0 (-1: none)
  int retries = 0;             // tries made beyond the first
  int timeouts = 0;            // tries that ended without a reply
  bool cardRestarted = false;  // the driver restarted the card while waiting for send permission
  bool cardReopened = false;   // the driver found the card closed and reopened it successfully
  bool cardReopenFailed = false;
  double ms = 0;       // round trip through RukMain
  int64_t wallMs = 0;  // when the request ended: ms since 1970-01-01 UTC (0: not stamped)

  bool good() const { return quality == Quality::kGood; }
};

// Classifies the lines of one request ended with the given RukMain result.
Outcome ClassifyRequest(int32_t result, const std::vector<LoggedLine>& lines, double ms,
                        const RequestContext& context);

// An outcome for something refused before the driver was asked, or never asked.
Outcome RefusedOutcome(Failure failure, const std::string& reason);

// One log line, classified by the table of the driver's texts.
enum class LineKind {
  kOther,                  // not a line this table knows
  kStsRetry,               // a refused try, about to be repeated: fields STS, EXT STS
  kWriteTryAgain,          // a write timed out and is sent once more: field node
  kTimeout,                // "Communications Time-out"
  kLocalSts,               // field STS
  kRemoteSts,              // field STS
  kExtSts,                 // field EXT STS
  kPacketSts,              // field STS
  kDescription,            // the driver's description of a status: field its text
  kHint,                   // the driver's hint: field its text
  kCardNotOpen,            // a request found the card closed; a reopen follows
  kReopenSucceeded,        //
  kReopenFailed,           // field: the driver's line
  kSendPermissionRestart,  // no send permission: the card is restarted
  kCardRestarted,          //
  kRestartFailed,          // the restart or the last permission wait failed
  kBuildRefused,           // "Parseing Error": the frame was not built
  kNoPlcType,              // the node has no configured PLC type: field address
  kSlcFileType,            // an SLC 500 has no such file type: field address
  kInvalidFunction,        //
  kInvalidCard,            // the card type is not supported or invalid
  kCardNotConfigured,      //
  kPacketLength,           //
  kUnknownCode,            // field: the code
  kInvalidBlockCount,      // field count
  kInvalidStringLength,    // field length
  kScanner,                // the address scanner refused: its reason is in words
  kCardOpenSucceeded,      //
  kCardOpenFailed,         // start-up's open failed: field the driver's line
  kConfiguration,          // the configuration file was refused or not found: words
};

struct LineMatch {
  LineKind kind = LineKind::kOther;
  std::vector<std::string> fields;  // what the line's placeholders held, in order
  std::string words;                // the line in the operator's words, when the table has them
};
LineMatch ClassifyLine(const std::string& text);
// The table's formats, in its order: the driver's own texts. A test holds them against every
// format the driver's sources log, so that the table and the driver cannot part.
std::vector<std::string> ClassifiedLineFormats();
// Whether text is what format prints for some values, as the table matches a line.
bool MatchesLineFormat(const std::string& format, const std::string& text);

// The meaning of a status code in words (for tables and the station list).
std::string LocalStsMeaning(int sts);
std::string RemoteStsMeaning(int sts);
std::string ExtStsMeaning(int extSts);

// The wall clock, ms since 1970-01-01 UTC.
int64_t WallClockMs();
// "2026-12-18T20:01:02.345Z".
std::string IsoTime(int64_t wallMs);

// {"quality", "error" (reason or null), "error_code" (or null), "retries", "ms", "time", and
// "sts", "ext_sts", "hint", "notes" where there are any}.
nlohmann::json OutcomeToJson(const Outcome& outcome);

}  // namespace rukhost
