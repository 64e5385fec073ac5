// rukhost stations: every node of the link probed through RukMain with a read of N7:0, which a
// station of either family answers (with the value, or a refusal of a missing file) when it is
// spoken to in its own family's commands, and refuses with STS 0x10 in the other's. The driver
// speaks PLC-5 to every DH+ node the configuration does not name SLC500, so one pass tells who
// is there, what they are, and where the configuration disagrees.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "counters.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

// Node numbers run from 0 to one less than this, so 63 (octal 77) is the last DH+ node and 31 the
// last DH-485 node.
constexpr int kDhPlusNodes = 64;
constexpr int kDh485Nodes = 32;
constexpr int kStsIllegalCommand = 0x10;
constexpr int kExtStsCannotExecute = 0x0E;
constexpr uint32_t kShortestTimeout10ms = 300;  // the driver takes nothing shorter than 3 s

// kAnswered also covers a node that refused only N7:0. kOtherFamily is a present node too, since a
// refusal has to come from somebody.
enum class Answer { kAnswered, kOtherFamily, kAbsent, kUnclear };

// One probed node. RunStations fills in everything but answer and hint, which Judge derives from
// the rest.
struct Probe {
  int node = 0;
  Family configured = Family::kNone;  // as the configuration says
  Family spoken = Family::kPlc5;      // the commands the driver sent
  Answer answer = Answer::kAbsent;
  Outcome outcome;
  std::string value;
  // Empty when link and configuration agree. Text here is more than advice, because RunStations
  // ends with kExitFailed when it finds a hint.
  std::string hint;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Family::kNone reads as PLC-5 here, so callers pass the family spoken, which is never kNone, and
// not the configured one.
const char* FamilyWords(Family f) { return f == Family::kSlc500 ? "SLC 500" : "PLC-5"; }
Family Other(Family f) { return f == Family::kSlc500 ? Family::kPlc5 : Family::kSlc500; }

// "01-04,17": nodes and ranges in the link's numbering (octal on DH+).
bool ParseNodeList(const std::string& text, bool dh485, std::vector<int>* nodes, std::string* error) {
  // Limit and base change together: "17" is node 15 on DH+ but node 17 on DH-485, and "08" is
  // refused on DH+ because strtol stops at the 8.
  const int limit = dh485 ? kDh485Nodes : kDhPlusNodes;
  const int base = dh485 ? 10 : 8;
  if (text.empty()) {
    for (int n = 0; n < limit; ++n) nodes->push_back(n);
    return true;
  }
  size_t pos = 0;
  // The <= lets a trailing comma give one more, empty item, which is then refused: "1," is an
  // error and not node 1 alone.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = item.find('-');
    // A single node is treated as a range of one, with b equal to a. A leading minus puts the dash
    // at 0 and leaves a empty, so "-3" is refused as well.
    std::string a = item.substr(0, dash), b = dash == std::string::npos ? a : item.substr(dash + 1);
    char* endA = nullptr;
    char* endB = nullptr;
    long from = std::strtol(a.c_str(), &endA, base), to = std::strtol(b.c_str(), &endB, base);
    // The end pointers must stand at the terminator, or trailing text such as "5x" would pass as
    // 5. On failure, nodes may already hold the earlier items, so the caller must not use it.
    if (a.empty() || b.empty() || *endA != '\0' || *endB != '\0' || from < 0 || to >= limit || from > to) {
      *error = "stations: --nodes: " + Quoted(item) + " is not a node or range of " +
               (dh485 ? "decimal nodes 0 to 31" : "octal nodes 00 to 77");
      return false;
    }
    // Nodes are added in the order written, and a node named twice is probed twice.
    for (long n = from; n <= to; ++n) nodes->push_back(static_cast<int>(n));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Writes the node in the link's own base, as the address syntax expects: node 8 gives "10$N7:0" on
// DH+ and "08$N7:0" on DH-485.
std::string AddressFor(int node, bool dh485) {
  char text[16];
  std::snprintf(text, sizeof text, dh485 ? "%02d$N7:0" : "%02o$N7:0", node);
  return text;
}

// Turns the outcome into an answer, then compares that answer with the configuration to choose at
// most one hint. It needs node, configured, spoken and outcome filled in first.
void Judge(Probe& p, const std::string& configName, bool dh485) {
  const Outcome& o = p.outcome;
  const std::string node = NodeText(p.node, dh485);
  // This must be tested before the general STS and EXT STS branch below, which would otherwise
  // count the refusal as an ordinary answer from the right family.
  const bool refusedAsOtherFamily = (o.failure == Failure::kRemoteSts && o.sts == kStsIllegalCommand) ||
                                    (o.failure == Failure::kExtSts && o.extSts == kExtStsCannotExecute);
  if (o.good()) {
    p.answer = Answer::kAnswered;
  } else if (refusedAsOtherFamily) {
    p.answer = Answer::kOtherFamily;
  } else if (o.failure == Failure::kExtSts || o.failure == Failure::kRemoteSts) {
    // For example, a PLC-5 without file 7 refuses the read with a status other than these two,
    // which still proves its family.
    p.answer = Answer::kAnswered;  // it is there and speaks these commands; it only refused N7:0
  } else if (o.failure == Failure::kTimeout || (o.failure == Failure::kLocalSts && o.sts == 0x02)) {
    p.answer = Answer::kAbsent;
  } else {
    p.answer = Answer::kUnclear;
  }
  // The hints about the configuration are for DH+ only: on DH-485 no configured family is
  // recorded, so each station that answers would otherwise be reported as having no line.
  if (p.answer == Answer::kOtherFamily && !dh485) {
    p.hint = "node " + node + " refuses " + FamilyWords(p.spoken) + " commands: configure it as " +
             FamilyName(Other(p.spoken)) + " in " + configName;
  } else if (p.answer == Answer::kOtherFamily) {
    p.hint = "node " + node + " refuses SLC 500 commands: a DH-485 link carries SLC 500 stations only";
  } else if (p.answer == Answer::kAbsent && p.configured != Family::kNone && !dh485) {
    p.hint = "node " + node + " is configured as " + FamilyName(p.configured) + " in " + configName +
             " but did not answer";
  } else if (p.answer == Answer::kAnswered && p.configured == Family::kNone && !dh485) {
    p.hint = "node " + node + " answers PLC-5 commands but has no line in " + configName + ": add " + node +
             "=PLC5";
  }
}

std::string AnswerText(const Probe& p) {
  switch (p.answer) {
    case Answer::kAnswered:
      return std::string("answers ") + FamilyWords(p.spoken) + " commands" +
             (p.outcome.good() ? " (N7:0 = " + p.value + ")" : " (N7:0 refused: " + p.outcome.reason + ")");
    case Answer::kOtherFamily:
      // The article is split over the two strings, giving "as an SLC 500 does" or "as a PLC-5
      // does".
      return std::string("refuses ") + FamilyWords(p.spoken) + " commands, as a" +
             (p.spoken == Family::kPlc5 ? "n SLC 500" : " PLC-5") + " does (" + p.outcome.reason + ")";
    case Answer::kAbsent:
      return "no answer: " + p.outcome.reason;
    case Answer::kUnclear:
      return "unclear: " + p.outcome.reason;
  }
  return "";
}

const char* AnswerName(Answer a) {
  switch (a) {
    case Answer::kAnswered:
      return "answered";
    case Answer::kOtherFamily:
      return "refused_as_other_family";
    case Answer::kAbsent:
      return "absent";
    case Answer::kUnclear:
      return "unclear";
  }
  // Reached only by a value outside the enumeration.
  return "unclear";
}

}  // namespace

int RunStations(const CommonOptions& options, const StationsSettings& settings) {
  const std::string configName = ConfigurationFileName(options.instance);
  // A node that does not answer holds its probe for the timeout on every try: the probe uses the
  // driver's shortest timeout whatever --timeout says.
  CommonOptions probing = options;
  probing.timeout10ms = kShortestTimeout10ms;
  Session session;
  // The link is opened before the node list is parsed because only the configuration tells whether
  // the numbers are octal or decimal. A bad list must therefore disconnect before returning.
  int code = OpenInstance(probing, true, true, &session);
  if (code != kExitOk) return code;
  const ConfigurationReading& config = session.configuration();
  const bool dh485 = config.dh485;
  std::vector<int> nodes;
  std::string error;
  if (!ParseNodeList(settings.nodes, dh485, &nodes, &error)) {
    session.Disconnect();
    return Fail(kExitUsage, error);
  }

  std::vector<Probe> probes;
  bool stopped = false;
  for (int node : nodes) {
    // Tested between nodes only, so Ctrl-C takes effect once the probe in progress has ended. The
    // nodes already probed are still reported.
    if (StopRequested()) {
      stopped = true;
      break;
    }
    if (node == config.ownNode) continue;  // the card itself
    Probe p;
    p.node = node;
    auto configured = config.families.find(node);
    // On DH-485 configured stays kNone even when the file lists the node, and the table shows
    // SLC500 instead.
    if (configured != config.families.end() && !dh485) p.configured = configured->second;
    // The || binds before the ?:, so SLC 500 commands go to each DH-485 node and to DH+ nodes
    // configured as SLC500. An unconfigured DH+ node gets PLC-5 commands.
    p.spoken = dh485 || p.configured == Family::kSlc500 ? Family::kSlc500 : Family::kPlc5;
    Gate gate;
    gate.address = AddressFor(node, dh485);
    gate.kind = GateKind::kWord;
    p.outcome = session.ParseOutcome(gate);
    Value value;
    // The read runs only when the address parsed, so a parse failure reaches Judge unchanged
    // instead of being overwritten.
    if (p.outcome.good()) p.outcome = session.ReadOutcome(gate, &value);
    if (p.outcome.good()) p.value = FormatValue(gate, value);
    Judge(p, configName, dh485);
    // Silent nodes that nobody configured are left out of the table and only counted at the end.
    // JSON output lists them all.
    if (!settings.json && (p.answer != Answer::kAbsent || p.configured != Family::kNone)) {
      std::printf("%-4s %-8s %s\n", NodeText(node, dh485).c_str(),
                  p.configured == Family::kNone ? (dh485 ? "SLC500" : "-") : FamilyName(p.configured),
                  AnswerText(p).c_str());
      // A silent node can hold the loop for seconds, so each row is pushed out as soon as it is
      // known, also into a pipe.
      std::fflush(stdout);
    }
    probes.push_back(p);
  }
  session.Disconnect();

  int absent = 0;
  bool agrees = true;
  std::vector<std::string> hints;
  for (const Probe& p : probes) {
    // Configured nodes that are silent are not counted here, since they have a row and, on DH+, a
    // hint. With 63 nodes probed, 2 answering and 1 configured but silent, the count is 60.
    if (p.answer == Answer::kAbsent && p.configured == Family::kNone) ++absent;
    if (!p.hint.empty()) {
      hints.push_back(p.hint);
      agrees = false;
    }
    // An unclear answer has no hint, so it needs its own test to keep the command from reporting
    // success.
    if (p.answer == Answer::kUnclear) agrees = false;
  }
  if (settings.json) {
    nlohmann::json out = {
        {"link", dh485 ? "DH-485" : "DH+"}, {"configuration", configName}, {"stopped", stopped}};
    out["stations"] = nlohmann::json::array();
    for (const Probe& p : probes) {
      nlohmann::json s = {
          {"node", NodeText(p.node, dh485)},
          {"configured", p.configured == Family::kNone ? nlohmann::json(nullptr)
                                                       : nlohmann::json(FamilyName(p.configured))},
          {"commands", p.spoken == Family::kSlc500 ? "SLC500" : "PLC5"},
          {"answer", AnswerName(p.answer)},
          {"present", p.answer == Answer::kAnswered || p.answer == Answer::kOtherFamily},
          {"hint", p.hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.hint)}};
      s["probe"] = OutcomeToJson(p.outcome);
      out["stations"].push_back(s);
    }
    out["hints"] = hints;
    std::printf("%s\n", out.dump().c_str());
  } else {
    std::printf("%d other node%s did not answer\n", absent, absent == 1 ? "" : "s");
    for (const std::string& h : hints) std::printf("hint: %s\n", h.c_str());
  }
  // Tested before the comparison, because an interrupted pass has not seen the whole link and
  // cannot say whether it agrees.
  if (stopped) return Fail(kExitFailed, "stations: stopped by Ctrl-C");
  if (!agrees) return Fail(kExitFailed, "stations: the link and " + configName + " disagree");
  return kExitOk;
}

}  // namespace rukhost
