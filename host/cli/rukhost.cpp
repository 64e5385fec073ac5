// rukhost: a stand-in host and commissioning command line. It provides the host services
// (QORPRO), loads the driver and calls nothing of it but RukMain, allocating the instance
// context and the request records exactly as a host does.
//
// The command line is declared once with CLI11 (rukhost_command_line.cpp): each command's --help
// is generated from the same declarations that parse it. A new command adds its declaration in
// BuildCommandLine and its run in RunCommand.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "card_lock.h"
#include "counters.h"
#include "rukhost_command_line.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"
#include "rukhost_session.h"
#include "serve_client.h"
#include "serve_command.h"

namespace rukhost {
namespace {

// --- the gates of parse, check-block, read and write, in the order they were given --------------

struct GateArgs {
  // Kept in command-line order and changed in place later: check-block overwrites each count, and
  // parsing or preparing a gate works on this same element.
  std::vector<Gate> gates;
  std::vector<std::string> values;  // write: one a gate
  // Held apart from the gates because ParseCommand applies it to all of them afterwards, so it may
  // stand before or after the addresses. A gate type or block size instead affects just the
  // addresses that follow it.
  long count = 0;                   // check-block --count
  // Tells a given count of 0 from no count at all, which check-block refuses.
  bool countGiven = false;
};

// Replays the options in the order they were typed, since the type and block size in force when an
// address appears become that gate's own. Given type word, A, type float, B, C, the result is A as
// a word and B and C as floats. On failure it returns false with the message in error, and out may
// be partly filled.
bool CollectGates(const std::string& command, CLI::App* sub, const GateOptions& g, bool withValues,
                  GateArgs* out, std::string* error) {
  GateKind kind = GateKind::kAuto;
  long block = 0;
  // parse_order names an option again at each use while results() holds all its values together,
  // so this counts the uses met so far: the third use of an option pairs with results()[2].
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* option : sub->parse_order()) {
    size_t index = taken[option]++;
    const std::vector<std::string>& results = option->results();
    if (index >= results.size()) continue;
    const std::string& v = results[index];
    if (option == g.type) {
      if (!ParseKind(v, &kind)) {
        *error = command + ": unknown gate type " + v + " (auto, word, bit, float, string)";
        return false;
      }
    } else if (option == g.block || option == g.count) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // The whole text must be digits strtol accepts: "12x" stops at the x and is refused. Empty
      // text needs its own test because strtol would return 0 with end already at the terminator.
      // An overflowing number comes back as the largest or smallest long and fails the range test.
      if (v.empty() || *end != '\0' || n < 0 || n > 1000) {
        *error = command + ": " + option->get_name() + " takes a number from 0 to 1000, not " + v;
        return false;
      }
      if (option == g.block) {
        // Stays in force for later addresses until another block option changes it; 0 goes back to
        // single gates.
        block = n;
      } else {
        out->count = n;
        out->countGiven = true;
      }
    } else if (option == g.arguments) {
      // For write, addresses and values alternate: one more gate than values means this argument
      // is the value of the last gate. With "A 5 B 7", A finds 0 and 0 and becomes a gate, 5 finds
      // 1 and 0 and becomes its value, then B and 7 repeat the pattern.
      if (withValues && out->gates.size() > out->values.size()) {
        out->values.push_back(v);
        continue;
      }
      Gate gate;
      gate.address = v;
      gate.kind = kind;
      // The narrowing loses nothing, as block was held to 0 to 1000 above.
      gate.count = static_cast<int32_t>(block);
      out->gates.push_back(gate);
    }
  }
  if (out->gates.empty()) {
    *error = command + ": no gate address given (see rukhost " + command + " --help)";
    return false;
  }
  // Because of the alternation just the last gate can lack a value, so it is the one named.
  // Callers rely on the equal sizes when they index values by gate number.
  if (withValues && out->values.size() != out->gates.size()) {
    *error = command + ": " + out->gates.back().address + " has no value";
    return false;
  }
  return true;
}

// Where an address on the command line is one the checker knows to be misread, say so (the
// address still goes to the driver, which has the last word).
void WarnAboutAddresses(const std::vector<Gate>& gates, const ConfigurationReading& config) {
  for (const Gate& gate : gates)
    for (const AddressFinding& f : CheckAddressText(gate.address, config))
      std::fprintf(stderr, "rukhost: %s: %s: %s%s\n",
                   f.severity == Finding::Severity::kError ? "error" : "warning", gate.address.c_str(),
                   f.problem.c_str(), f.hint.empty() ? "" : (" (hint: " + f.hint + ")").c_str());
}

// --- commands -----------------------------------------------------------------------------------

// Code page 437's upper half, as Unicode: the banner's box drawing.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 pass unchanged; the others are looked up and written as two or three UTF-8
// bytes. 0x81 maps to U+00FC and becomes C3 BC; the line-drawing byte 0xC4 maps to U+2500 and
// becomes E2 94 80.
std::string Cp437ToUtf8(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, a byte from 0x80 up would be negative, pass for ASCII and never reach
    // the table.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    uint16_t u = kCp437High[c - 0x80];
    // Two UTF-8 bytes hold 11 bits, so code points from 0x800 need a third. The final byte with
    // the low six bits is the same in both forms and is added after the branch.
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// Decides whether Identify converts the banner. Output sent to a file or pipe keeps the driver's
// own bytes, whatever the locale.
bool Utf8Terminal() {
#if defined(_WIN32)
  return false;  // the console shows code page 437 as it is
#else
  if (!IsTerminal(stdout)) return false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable with a value settles the answer, in the usual locale precedence, and an
    // empty one counts as unset. LC_ALL=C therefore gives false even when LANG is en_US.UTF-8.
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
#endif
}

// Loads the driver and prints what it says of itself. It does not go through OpenInstance, so no
// configuration file is read, no card lock taken and no start-up made.
int Identify(const CommonOptions& options) {
  Session session;
  std::string error;
  if (!session.Load(
          options.driverPath.empty() ? DefaultDriverPath(options.argv0.c_str()) : options.driverPath, &error))
    return Fail(kExitSetup, error);
  const IdentificationRecord& record = session.identification();
  std::string banner = Utf8Terminal() ? Cp437ToUtf8(record.banner) : std::string(record.banner);
  std::fputs(banner.c_str(), stdout);
  std::printf("vendor: %s\ncontext size: %d bytes\n", record.vendor, record.contextSize);
  return kExitOk;
}

int Start(const CommonOptions& options, bool connect) {
  Session session;
  int code = OpenInstance(options, connect, true, &session);
  if (code != kExitOk) return code;
  // The result can be printed as a fixed 0 because OpenInstance returns kExitOk only after a
  // start-up result of 0.
  std::printf("start-up of instance %u: result 0, %s\n", options.instance,
              connect ? "the card is open" : "configuration read (not connected)");
  if (connect) session.Disconnect();
  return kExitOk;
}

// Serves both parse and check-block. The instance is started without connecting, so no card lock
// is taken. A rejected address sets the exit code but the remaining ones are still tried, so one
// run reports on all of them.
int ParseCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g, bool blockCheck) {
  const std::string command = blockCheck ? "check-block" : "parse";
  GateArgs in;
  std::string error;
  if (!CollectGates(command, sub, g, false, &in, &error)) return Fail(kExitUsage, error);
  if (blockCheck && !in.countGiven) return Fail(kExitUsage, "check-block: --count N is required");
  Session session;
  int code = OpenInstance(options, false, false, &session);
  if (code != kExitOk) return code;
  WarnAboutAddresses(in.gates, session.configuration());
  int exit = kExitOk;
  for (Gate& gate : in.gates) {
    // Saved before the parse because the type name is read from the gate afterwards; a rejected
    // gate that was asked for as auto is then marked as guessed.
    GateKind asked = gate.kind;
    // Replaces whatever block size the gate picked up while the arguments were collected.
    if (blockCheck) gate.count = static_cast<int32_t>(in.count);
    Outcome outcome = session.ParseOutcome(gate);
    const char* typeName = KindName(gate.kind);
    if (!outcome.good()) {
      std::printf("%s (%s%s): %s: %s\n", gate.address.c_str(), typeName,
                  asked == GateKind::kAuto ? ", guessed" : "", blockCheck ? "not admitted" : "rejected",
                  outcome.reason.c_str());
      exit = kExitFailed;
      continue;
    }
    if (blockCheck) {
      std::printf("%s (%s): admitted as a block of %ld: %s\n", gate.address.c_str(), typeName, in.count,
                  DescribeDefinition(gate).c_str());
    } else {
      std::printf("%s (%s): %s\n", gate.address.c_str(), typeName, DescribeDefinition(gate).c_str());
    }
  }
  session.Disconnect();
  if (exit != kExitOk) {
    // The verdict for each address goes to stdout and this summary to stderr, so redirected
    // results hold just the verdicts.
    std::fprintf(stderr, "rukhost: %s: %s\n", command.c_str(),
                 blockCheck ? "a block was not admitted" : "an address was rejected");
  }
  return exit;
}

// One gate's transfer in a read or write command: its outcome and the value shown.
using GateTransfer = std::function<Outcome(GateLink&, Gate&, size_t index, Value* value)>;

// The shape follows the gate's count, not how many numbers arrived: a block of one gives [5], a
// single gate gives 5. A single gate with no number gives null.
nlohmann::json ValueToJson(const Gate& gate, const Value& value) {
  if (value.isText) return value.text;
  if (gate.count > 0) {
    nlohmann::json list = nlohmann::json::array();
    for (double v : value.numbers) list.push_back(NumberToJson(gate, v));
    return list;
  }
  return value.numbers.empty() ? nlohmann::json(nullptr) : NumberToJson(gate, value.numbers[0]);
}

// Opens the instance, parses each gate as a host would, then transfers it; a gate that fails is
// reported with its reason and the others go on. Ctrl-C stops between requests.
int TransferGates(const CommonOptions& options, const std::string& server, GateArgs& in,
                  const std::string& format, const char* verb, const char* pastVerb,
                  const GateTransfer& transfer) {
  const bool json = format == "json";
  Session session;
  SessionLink local(session);
  ServerLink console;
  // The loop below works through this pointer alone, so a local driver and a running console are
  // handled alike. Both links are declared at this level to outlive it.
  GateLink* link = &local;
  if (server.empty()) {
    int code = OpenInstance(options, true, true, &session);
    if (code != kExitOk) return code;
    // Done for the local driver only, since the check needs the configuration the session holds.
    WarnAboutAddresses(in.gates, session.configuration());
  } else {
    std::string error;
    if (!console.Connect(server, &error)) return Fail(kExitSetup, error);
    link = &console;
  }
  // Built after the link is chosen and, for a server, connected, because it asks that link about
  // DH-485.
  LinkCounters counters(link->dh485());
  nlohmann::json results = nlohmann::json::array();
  int failures = 0;
  size_t done = 0;
  bool stopped = false;
  for (size_t i = 0; i < in.gates.size(); ++i) {
    // Looked at between gates, so a transfer already begun runs to its end and its outcome is
    // reported.
    if (StopRequested()) {
      stopped = true;
      break;
    }
    Gate& gate = in.gates[i];
    // Preparation comes first because the transfer and the counters use the gate's definition,
    // which CollectGates does not fill in. A gate refused here is neither transferred nor counted
    // by the link counters, but it still counts as a failure.
    Outcome outcome = link->Prepare(gate);
    Value value;
    if (outcome.good()) {
      outcome = transfer(*link, gate, i, &value);
      counters.Count(gate.definition.node, outcome);
    } else {
      outcome.reason = "rejected as a " + std::string(KindName(gate.kind)) + " gate" +
                       (gate.count > 0 ? " block" : "") + ": " + outcome.reason;
    }
    ++done;
    if (!outcome.good()) ++failures;
    if (json) {
      nlohmann::json entry = {{"address", gate.address}, {"type", KindName(gate.kind)}};
      // A failed gate keeps its value key, set to null, so every entry has the same basic keys.
      // The outcome's fields are merged in last and would replace any key of the same name.
      entry["value"] = outcome.good() ? ValueToJson(gate, value) : nlohmann::json(nullptr);
      entry.update(OutcomeToJson(outcome));
      results.push_back(entry);
    } else if (outcome.good()) {
      std::printf(std::string(verb) == "read" ? "%s = %s\n" : "%s <- %s\n", gate.address.c_str(),
                  FormatValue(gate, value).c_str());
    } else {
      std::printf("%s: %s failed: %s\n", gate.address.c_str(), verb, outcome.reason.c_str());
    }
    if (!outcome.notes.empty() && !json) {
      // stdout is buffered and stderr normally is not; without the flush the note could appear
      // before the line of the gate it belongs to.
      std::fflush(stdout);
      std::fprintf(stderr, "rukhost: note: %s: %s\n", gate.address.c_str(), outcome.notes.c_str());
    }
  }
  if (stopped) {
    std::fflush(stdout);
    std::fprintf(stderr, "rukhost: stopping: Ctrl-C after %zu of %zu gates\n", done, in.gates.size());
  }
  // With a server the session was never opened, so there is nothing to disconnect.
  if (server.empty()) session.Disconnect();
  // Printed once, after the loop, so stdout carries a single JSON document. After Ctrl-C it lists
  // the gates handled so far and stopped is true.
  if (json) {
    nlohmann::json out = {{"command", verb}, {"gates", results}, {"stopped", stopped}};
    std::printf("%s\n", out.dump().c_str());
  }
  // An interruption is reported ahead of failures: with 2 failures among 3 handled gates of 5, the
  // message speaks of Ctrl-C, and the exit code is the same either way.
  if (stopped) return Fail(kExitFailed, std::string(verb) + " stopped by Ctrl-C");
  if (failures > 0)
    return Fail(kExitFailed, std::to_string(failures) + " of " + std::to_string(in.gates.size()) +
                                 " gates could not be " + pastVerb);
  return kExitOk;
}

int ReadCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g,
                const std::string& server) {
  GateArgs in;
  std::string error;
  if (!CollectGates("read", sub, g, false, &in, &error)) return Fail(kExitUsage, error);
  return TransferGates(
      options, server, in, g.format, "read", "read",
      [](GateLink& link, Gate& gate, size_t, Value* value) { return link.Read(gate, value); });
}

// Values are checked twice. The first pass uses the type as typed and refuses the whole command
// before anything is opened; the second, in the transfer, uses the prepared gate and refuses that
// gate alone while the others go on.
int WriteCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g,
                 const std::string& server) {
  GateArgs in;
  std::string error;
  if (!CollectGates("write", sub, g, true, &in, &error)) return Fail(kExitUsage, error);
  // Values that cannot be written are refused before the card is brought up.
  for (size_t i = 0; i < in.gates.size(); ++i)
    if (!PrecheckValue(in.gates[i].address, in.gates[i].kind, in.values[i], &error))
      return Fail(kExitUsage, "write " + in.gates[i].address + ": " + error);
  bool badValue = false;
  std::string badValueError;
  int code = TransferGates(options, server, in, g.format, "write", "written",
                           [&](GateLink& link, Gate& gate, size_t index, Value* value) {
                             std::string why;
                             // index is the gate's place in the list, and CollectGates made values
                             // the same length, so each gate gets the value typed after it.
                             if (!ParseValue(gate, in.values[index], value, &why)) {
                               badValue = true;
                               return RefusedOutcome(Failure::kInvalidValue, why);
                             }
                             return link.Write(gate, *value);
                           });
  // One unusable value makes the exit code a usage error, even if other gates failed for other
  // reasons. A set-up failure keeps its own code.
  if (badValue && code == kExitFailed) return kExitUsage;
  return code;
}

int PollCommand(const CommonOptions& options, CommandLine& line) {
  PollSettings settings = line.poll;
  // This default suits a person at a terminal or a program reading a pipe; a format named on the
  // command line replaces it on the next line.
  settings.format = IsTerminal(stdout) ? PollFormat::kTable : PollFormat::kJson;
  if (!line.pollFormat.empty()) ParsePollFormat(line.pollFormat, &settings.format);
  settings.wideCsv = line.pollLayout == "wide";
  const std::string& file = line.pollFile;
  std::string text, error;
  // The list is read and parsed before either link is opened, so a mistake in it costs no start-up
  // or connection.
  if (!ReadTextFile(file, &text, &error)) return Fail(kExitUsage, "poll: " + error);
  std::vector<PollGate> gates;
  if (!ParseGateList(text, file, &gates, &error)) return Fail(kExitUsage, "poll: " + error);
  settings.title = file;
  // The console does the driver's work here, so this path returns without loading a driver or
  // taking the card lock.
  if (!line.server.empty()) {
    ServerLink console;
    if (!console.Connect(line.server, &error)) return Fail(kExitSetup, error);
    return RunPoll(console, gates, settings);
  }
  Session session;
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  std::vector<Gate> listed;
  for (const PollGate& g : gates) listed.push_back(g.gate);
  WarnAboutAddresses(listed, session.configuration());
  settings.title = file;
  // The result is held back so that the session is disconnected before returning.
  int exit = RunPoll(session, gates, settings);
  session.Disconnect();
  return exit;
}

// Needs a parse that named a command, as front() on an empty list is undefined; main returns
// before this point when there is none.
int RunCommand(CLI::App& app, CommandLine& line) {
  CommonOptions& options = line.common;
  // Seconds become units of 10 ms, rounded by adding half before the cast truncates: 2.5 gives
  // 250. A positive 0.004 gives 0.4 + 0.5 = 0.9, which truncates to 0 and is raised to 1 below.
  options.timeout10ms = static_cast<uint32_t>(line.timeoutSeconds * 100 + 0.5);
  if (options.timeout10ms == 0) options.timeout10ms = 1;  // 0 would mean "unchanged"
  const std::string c = app.get_subcommands().front()->get_name();
  CLI::App* sub = app.get_subcommand(c);
  options.command = c;
  if (c == "identify") return Identify(options);
  if (c == "serve") return RunServe(options, line.serve);
  if (c == "start") return Start(options, !line.startNoConnect);
  if (c == "parse") return ParseCommand(options, sub, line.parse, false);
  if (c == "check-block") return ParseCommand(options, sub, line.checkBlock, true);
  if (c == "read") return ReadCommand(options, sub, line.read, line.server);
  if (c == "write") return WriteCommand(options, sub, line.write, line.server);
  if (c == "poll") return PollCommand(options, line);
  if (c == "stations") {
    line.stations.json = line.stationsFormat == "json";
    return RunStations(options, line.stations);
  }
  if (c == "check") {
    line.check.withDriver = !line.checkNoDriver;
    return RunCheck(options, line.check);
  }
  // No name is tested here: whatever was not matched above runs as demo. A new command must
  // therefore get its branch before this line.
  if (line.demo.ktxsimPath.empty())
    line.demo.ktxsimPath = ProgramDirectory(options.argv0.c_str()) + "/ktxsim";
  return RunDemo(options, line.demo);
}

}  // namespace

// The number is padded to at least two digits and never cut: 3 gives rukKT03.int and 123 gives
// rukKT123.int. The longest 32-bit number has ten digits, so the name takes 19 characters and fits
// the buffer.
std::string ConfigurationFileName(uint32_t instance) {
  char name[32];
  std::snprintf(name, sizeof name, "rukKT%.2u.int", instance);
  return name;
}

// Hands back the code it was given so that callers can report and return in one statement.
// Flushing stdout before the reason keeps answers already printed ahead of it on a shared
// terminal.
int Fail(int code, const std::string& reason) {
  EndLoggedStep(true);  // the driver's lines of the step that failed, before the reason
  std::fflush(stdout);
  std::fprintf(stderr, "rukhost: %s\n", reason.c_str());
  return code;
}

namespace {

// The driver says only "Improper Installation?" when the card file is not there; the file
// RUKKTX_DEVICE names is the usual cause on the workbench, so it is named on a line of its own.
std::string MissingCardFileNote() {
  const std::string problem = MissingCardFileProblem();
  return problem.empty() ? "" : "\nrukhost: " + problem;
}

}  // namespace

// A configuration file that cannot be read is not an error at this point: its message is dropped
// and a null pointer tells the overload below that there is none. The start-up is then tried
// without it.
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session) {
  std::string configText, error;
  const bool haveConfig = ReadTextFile(ConfigurationFileName(options.instance), &configText, &error);
  return OpenInstance(options, connect, showProgress, session, haveConfig ? &configText : nullptr);
}

// The steps depend on their order: load the driver, give the session its configuration, lock the
// card that configuration identifies, then start. Returns kExitOk only when the start-up gave 0
// and, if connect was asked, the card opened.
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session,
                 const std::string* configTextRead) {
  std::string error;
  std::string path =
      options.driverPath.empty() ? DefaultDriverPath(options.argv0.c_str()) : options.driverPath;
  if (!session->Load(path, &error)) return Fail(kExitSetup, "cannot load the driver: " + error);
  const std::string configName = ConfigurationFileName(options.instance);
  const bool haveConfig = configTextRead != nullptr;
  const std::string configText = haveConfig ? *configTextRead : std::string();
  if (haveConfig) session->SetConfiguration(ReadConfiguration(configText));
  // A start without connecting takes no lock. A lock this process already holds is kept rather
  // than taken again, and if the configuration does not identify a card the start-up goes on
  // without one.
  if (connect && haveConfig) {
    // One driver per card: taken before start-up, held until this process ends.
    static CardLock cardLock;
    CardIdentity card;
    if (!cardLock.held() && IdentifyCard(session->configuration(), &card) &&
        !cardLock.Acquire(card, "rukhost " + options.command, &error))
      return Fail(kExitSetup, error + "; not starting a second driver on it");
  }
  bool opened = false;
  // Discards lines left from earlier requests, so those taken after Start belong to this start-up
  // and the failure is not classified by old ones.
  TakeRequestLines();
  int32_t result = session->Start(options.instance, connect, options.timeout10ms, showProgress, &opened);
  std::vector<LoggedLine> lines = TakeRequestLines();
  std::vector<std::string> operatorLines = TakeOperatorLines();
  std::string last = operatorLines.empty() ? std::string("no log line") : operatorLines.back();
  if (result != 0) {
    // The driver's own last word is "ReadIntFile Failed rc=0"; the checker says which line.
    RequestContext context;
    context.operation = RequestContext::Operation::kStartUp;
    Outcome outcome = ClassifyRequest(result, lines, 0, context);
    std::string reason = outcome.reason;
    if (haveConfig) {
      // The first finding above a note replaces the classified reason; further ones are printed
      // straight away. With three such findings, the second and third appear on stderr before the
      // final message that carries the first.
      std::vector<Finding> findings = CheckConfiguration(configText, configName);
      std::string first;
      for (const Finding& f : findings) {
        if (f.severity == Finding::Severity::kNote) continue;
        if (first.empty()) {
          first = f.Text();
        } else {
          std::fprintf(stderr, "rukhost: %s\n", f.Text().c_str());
        }
      }
      if (!first.empty()) reason = first;
    }
    return Fail(kExitSetup, "start-up failed: " + reason + " (the driver: " + last + ")" + MissingCardFileNote());
  }
  // A result of 0 does not by itself mean the card is open; opened says that. The start-up did
  // succeed, so the session is disconnected before the failure is reported.
  if (connect && !opened) {
    session->Disconnect();
    return Fail(kExitSetup, "the card did not open: " + last + MissingCardFileNote());
  }
  // Closes the start-up as a step that went well, so a later failure is logged as a step of its
  // own.
  EndLoggedStep(false);
  return kExitOk;
}

// Quiet by default: a command prints its answer, and the driver's lines (level 32 and up) only of
// a step that failed. start, whose answer is how the bring-up went, demo, which shows the driver
// at work, and serve, whose output is a running console's log, show level 32 and up as they come. -v shows every line as it comes,
// --level N those of level N and up; a --log file takes every line (or --level N's).
LogOptions ChooseLogOptions(const CommonOptions& common, const std::string& command, std::FILE* logFile) {
  LogOptions log;
  log.file = logFile;
  log.quiet = common.quiet;
  const bool levelGiven = common.levelGiven || common.verbose;
  // An explicit --level wins over -v, and -v over the default. With both -v and --level 40, the
  // level is 40.
  const int level = common.levelGiven ? common.level : common.verbose ? kAllLevels : kOperatorLevel;
  // Differs from the terminal's level only when neither option is given: the file then takes all
  // lines while the terminal keeps to the operator level.
  log.fileLevel = levelGiven ? level : kAllLevels;
  log.minimumLevel = level;
  log.onlyFailedSteps = !levelGiven && command != "start" && command != "demo" && command != "serve";
  log.terminalBesideFile = command == "serve";
  return log;
}

}  // namespace rukhost

// Help, version and usage errors are settled first and return before any log file is opened or
// driver loaded. The log sink and stop handler are then installed ahead of RunCommand, whose
// requests rely on both.
int main(int argc, char** argv) {
  using namespace rukhost;
  CLI::App app{"", "rukhost"};
  CommandLine line;
  line.common.argv0 = argv[0];
  BuildCommandLine(app, line);
  // Taken before parsing: once a command is parsed, CLI11 gives that command's help instead.
  const std::string mainHelp = app.help();
  if (argc <= 1) {
    std::fputs(mainHelp.c_str(), stdout);
    return kExitUsage;
  }
  try {
    // CLI11 derives its help and version exceptions from ParseError, so their handlers must come
    // before the general one, or asking for help would be reported as a refusal.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {  // needs no driver and no configuration
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return Fail(kExitUsage, Refusal(app, e));
  }
  // Reached when options were given but no command; the help is shown, yet the exit code marks
  // incomplete usage.
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
    return kExitUsage;
  }
  if (app.get_subcommands().front()->get_name() == "help") {
    // Uses the text saved before parsing, since help is itself a parsed command and app.help()
    // would now describe that one.
    if (line.helpTopic.empty()) {
      std::fputs(mainHelp.c_str(), stdout);
      return kExitOk;
    }
    // Tested first because CLI11's get_subcommand throws for an unknown name, and this call lies
    // outside the try block.
    if (!IsCommand(line.helpTopic[0])) return Fail(kExitUsage, "no such command: " + line.helpTopic[0]);
    std::fputs(app.get_subcommand(line.helpTopic[0])->help().c_str(), stdout);
    return kExitOk;
  }

  std::FILE* logFile = nullptr;
  if (!line.common.logPath.empty()) {
    // Append mode keeps the lines of earlier runs.
    logFile = std::fopen(line.common.logPath.c_str(), "a");
    if (logFile == nullptr) return Fail(kExitUsage, "cannot open the log file " + line.common.logPath);
  }
  InstallLogSink(ChooseLogOptions(line.common, app.get_subcommands().front()->get_name(), logFile));
  InstallStopHandler();

  int code = RunCommand(app, line);
  // Ends the last step with the command's result, which decides whether held-back lines are shown.
  // It must precede fclose, as the sink may still write to the file.
  EndLoggedStep(code != kExitOk);
  std::fflush(stdout);
  if (logFile != nullptr) std::fclose(logFile);
  return code;
}
