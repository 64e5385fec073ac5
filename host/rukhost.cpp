// rukhost: a stand-in host and commissioning command line. It provides the host services
// (QORPRO), loads the driver and calls nothing of it but RukMain, allocating the instance
// context and the request records exactly as a host does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rukhost_commands.h"
#include "rukhost_os.h"
#include "rukhost_session.h"
#include "rukktx_version.h"

namespace rukhost {
namespace {

const char* const kMainHelp =
    "usage: rukhost [options] <command> [arguments]\n"
    "\n"
    "A stand-in host for the RukKTX driver: loads librukktx.so (rukktx.dll) and drives it through\n"
    "RukMain, as the SCADA host does. Every command but identify and demo first runs the instance's\n"
    "start-up from its configuration file rukKT<NN>.int in the current directory.\n"
    "\n"
    "commands:\n"
    "  identify               show the driver's identification\n"
    "  start                  run start-up, bring the card up and report how it went\n"
    "  parse ADDRESS          parse a gate address and show its gate definition\n"
    "  check-block ADDRESS    ask whether a gate may be a block of --count values\n"
    "  read ADDRESS...        read gates and print their values\n"
    "  write ADDRESS VALUE... write values into gates\n"
    "  poll GATE-FILE         read a list of gates at an interval (live table, JSON lines or CSV)\n"
    "  demo                   the demonstration: ktxsim with a sample plant, start-up, poll, writes\n"
    "  help [COMMAND]         this text, or a command's own (also: rukhost COMMAND --help)\n"
    "\n"
    "options for every command (before or after it):\n"
    "  --driver PATH          the driver library (default: the one beside rukhost)\n"
    "  --instance N           instance number: configuration file rukKT<NN>.int (default 1)\n"
    "  --timeout SECONDS      the driver's timeout when it connects (default 3; below 3 counts as 3)\n"
    "  --log FILE             write the driver's log lines to FILE instead of stderr\n"
    "  --level N              show log lines of level N and up: 8 all, 32 operator lines (default 8)\n"
    "  --quiet                show no driver log lines\n"
    "  --version              show rukhost's version and exit\n"
    "\n"
    "Log lines appear as \"[LEVEL] text\". Exit codes: 0 success; 1 the driver refused or failed a\n"
    "request; 2 wrong command line or input file; 3 the driver could not be loaded, start-up failed\n"
    "or the card did not open. A failure prints one line \"rukhost: <reason>\" on stderr.\n";

const char* const kIdentifyHelp =
    "usage: rukhost identify\n"
    "\n"
    "Calls the driver's identification (function code 14) and prints its banner, the vendor text\n"
    "and the context size a host must allocate for each instance. Needs no configuration file.\n";

const char* const kStartHelp =
    "usage: rukhost start [--no-connect] [--timeout SECONDS]\n"
    "\n"
    "Runs the instance's start-up (function code 1) from rukKT<NN>.int: reads the configuration\n"
    "and, unless --no-connect, sets the timeout and brings the card up (memory test, self tests,\n"
    "protocol firmware, start; a few seconds). Shows the driver's log lines, then disconnects.\n"
    "\n"
    "  --no-connect           read the configuration only; the card is not touched\n"
    "\n"
    "Exit 0 when start-up succeeded (and the card opened, when connecting), 3 otherwise.\n";

const char* const kParseHelp =
    "usage: rukhost parse [--type TYPE] ADDRESS...\n"
    "\n"
    "Parses each gate address (function code 3) as the given gate type and prints the gate\n"
    "definition the driver made: node, file letter, packed address, bit and data width. Start-up\n"
    "reads the configuration without connecting, so no card is needed.\n"
    "\n"
    "  --type TYPE            auto (default), word, bit, float or string; applies to the\n"
    "                         addresses after it. auto: bit after '/' or for bit names (.DN, .EN,\n"
    "                         ...), float for F files and PD words from SP on, string for ST, X and\n"
    "                         Y files, word otherwise.\n"
    "\n"
    "Addresses: symbolic (01$N7:0/3, 05$T4:2.ACC, 02$ST9:0, 01$X7:10,20) or fixed-column\n"
    "(01N007000). The node is octal on DH+, decimal on DH-485.\n"
    "Exit 0 when every address was accepted, 1 when one was rejected.\n";

const char* const kCheckBlockHelp =
    "usage: rukhost check-block --count N [--type TYPE] ADDRESS...\n"
    "\n"
    "Asks the driver whether each gate may be a block of N values (function code 4) and shows\n"
    "the gate definition of the block-mode parse. Blocks are given in fixed-column form with no\n"
    "bit (01N007000); up to 100 words, or 50 floats of an F file. No card is needed.\n"
    "\n"
    "  --count N              number of values in the block (required)\n"
    "  --type TYPE            as for parse (default auto)\n"
    "\n"
    "Exit 0 when every block was admitted, 1 when one was not.\n";

const char* const kReadHelp =
    "usage: rukhost read [--type TYPE] [--block N] ADDRESS...\n"
    "\n"
    "Brings the card up, parses each gate and reads it (function code 5, or 6 for a block),\n"
    "printing \"ADDRESS = VALUE\": words as signed integers, floats, bits as 0 or 1, strings in\n"
    "quotes, blocks as a list.\n"
    "\n"
    "  --type TYPE            auto (default), word, bit, float or string, for the addresses after it\n"
    "  --block N              read the addresses after it as blocks of N values (checked with\n"
    "                         function code 4 first); --block 0 goes back to single gates\n"
    "\n"
    "Exit 0 when every read succeeded, 1 when one failed (the driver's log lines say why).\n";

const char* const kWriteHelp =
    "usage: rukhost write [--type TYPE] [--block N] ADDRESS VALUE [ADDRESS VALUE...]\n"
    "\n"
    "Brings the card up, parses each gate and writes the value (function code 7, or 10 for a\n"
    "block). Words take integers (decimal, 0x hex, negative), bits 0 or 1, floats any number,\n"
    "strings any text (quote it for the shell), blocks N values separated by commas.\n"
    "\n"
    "  --type TYPE            auto (default), word, bit, float or string, for the gates after it\n"
    "  --block N              write the gates after it as blocks of N values\n"
    "\n"
    "Exit 0 when every write succeeded, 1 when one failed.\n";

const char* const kPollHelp =
    "usage: rukhost poll [--interval MS] [--duration SECONDS] [--cycles N] [--format FORMAT] GATE-FILE\n"
    "\n"
    "Brings the card up, parses every gate of GATE-FILE, then reads them all once per interval\n"
    "until Ctrl-C, the duration or the number of cycles is reached, and disconnects.\n"
    "\n"
    "  --interval MS          time from the start of one cycle to the next (default 1000)\n"
    "  --duration SECONDS     stop after this time (default: no limit)\n"
    "  --cycles N             stop after N cycles (default: no limit)\n"
    "  --format FORMAT        table: a live table (default on a terminal; the driver's latest log\n"
    "                         lines under it unless --log is given); json: one JSON object a cycle\n"
    "                         (default when piped); csv: time_ms,cycle,address,type,result,value\n"
    "\n"
    "GATE-FILE: one gate a line, \"ADDRESS [TYPE] [LABEL...]\", TYPE as for read (auto when left\n"
    "out); blank lines and text after '#' are ignored. Example:\n"
    "    01$N7:0     word   tank level\n"
    "    01$T4:0.ACC word   mixer timer\n"
    "    02$F8:0     float  flow\n"
    "\n"
    "Exit 0 after polling (read failures are shown, not fatal), 1 when a gate was rejected,\n"
    "2 for a bad gate file, 3 when the card did not open.\n";

const char* HelpFor(const std::string& command) {
  if (command == "identify") return kIdentifyHelp;
  if (command == "start") return kStartHelp;
  if (command == "parse") return kParseHelp;
  if (command == "check-block") return kCheckBlockHelp;
  if (command == "read") return kReadHelp;
  if (command == "write") return kWriteHelp;
  if (command == "poll") return kPollHelp;
  if (command == "demo") return kDemoHelp;
  return nullptr;
}

bool ParseUnsigned(const std::string& text, unsigned long maximum, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v > maximum || text[0] == '-') return false;
  *value = v;
  return true;
}

bool ParseSeconds(const std::string& text, double* value) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0) || v > 4e7) return false;
  *value = v;
  return true;
}

// The command line, split into common options, the command and what is left for it.
struct CommandLine {
  CommonOptions common;
  std::string command;
  std::vector<std::string> args;
  bool help = false;
};

// Common options may stand anywhere; "--opt value" and "--opt=value" both work.
bool SplitCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  line->common.argv0 = argv[0];
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg, inlineValue;
    bool hasInline = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInline = true;
    }
    auto value = [&](std::string* out) {
      if (hasInline) {
        *out = inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (name == "--driver") {
      if (!value(&line->common.driverPath)) return false;
    } else if (name == "--instance") {
      unsigned long n;
      if (!value(&v)) return false;
      if (!ParseUnsigned(v, 999, &n)) {
        *error = "--instance takes a number from 0 to 999, not " + v;
        return false;
      }
      line->common.instance = static_cast<uint32_t>(n);
    } else if (name == "--timeout") {
      double s;
      if (!value(&v)) return false;
      if (!ParseSeconds(v, &s)) {
        *error = "--timeout takes seconds, not " + v;
        return false;
      }
      line->common.timeout10ms = static_cast<uint32_t>(s * 100 + 0.5);
      if (line->common.timeout10ms == 0) line->common.timeout10ms = 1;  // 0 would mean "unchanged"
    } else if (name == "--log") {
      if (!value(&line->common.logPath)) return false;
    } else if (name == "--level") {
      unsigned long n;
      if (!value(&v)) return false;
      if (!ParseUnsigned(v, 1000, &n)) {
        *error = "--level takes a number (8 or 32), not " + v;
        return false;
      }
      line->common.level = static_cast<int>(n);
    } else if (arg == "--quiet") {
      line->common.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      line->help = true;
    } else if (line->command.empty() && !arg.empty() && arg[0] != '-') {
      line->command = arg;
    } else {
      line->args.push_back(arg);
    }
  }
  return true;
}

int Identify(const CommonOptions& options) {
  Session session;
  std::string error;
  if (!session.Load(
          options.driverPath.empty() ? DefaultDriverPath(options.argv0.c_str()) : options.driverPath, &error))
    return Fail(kExitSetup, error);
  const IdentificationRecord& record = session.identification();
  std::fputs(record.banner, stdout);
  std::printf("vendor: %s\ncontext size: %d bytes\n", record.vendor, record.contextSize);
  return kExitOk;
}

int Start(const CommonOptions& options, const std::vector<std::string>& args) {
  bool connect = true;
  for (const std::string& a : args) {
    if (a == "--no-connect") {
      connect = false;
    } else {
      return Fail(kExitUsage, "start: unknown argument " + a + " (see rukhost start --help)");
    }
  }
  Session session;
  int code = OpenInstance(options, connect, true, &session);
  if (code != kExitOk) return code;
  std::printf("start-up of instance %u: result 0, %s\n", options.instance,
              connect ? "the card is open" : "configuration read (not connected)");
  if (connect) session.Disconnect();
  return kExitOk;
}

// Arguments of parse, check-block, read and write: addresses with --type / --block before them.
struct GateArgs {
  std::vector<Gate> gates;
  std::vector<std::string> values;  // write: one a gate
  long count = 0;                   // check-block --count
  bool countGiven = false;
};

bool CollectGates(const std::string& command, const std::vector<std::string>& args, bool withValues,
                  bool allowBlock, bool allowCount, GateArgs* out, std::string* error) {
  GateKind kind = GateKind::kAuto;
  long block = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string name = arg, v;
    bool hasInline = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      v = arg.substr(eq + 1);
      hasInline = true;
    }
    bool isOption =
        name == "--type" || (allowBlock && name == "--block") || (allowCount && name == "--count");
    if (isOption) {
      if (!hasInline) {
        if (i + 1 >= args.size()) {
          *error = command + ": " + name + " needs a value";
          return false;
        }
        v = args[++i];
      }
      if (name == "--type") {
        if (!ParseKind(v, &kind)) {
          *error = command + ": unknown gate type " + v + " (auto, word, bit, float, string)";
          return false;
        }
      } else {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n < -1000 || n > 1000) {
          *error = command + ": " + name + " takes a number from -1000 to 1000, not " + v;
          return false;
        }
        if (name == "--block") {
          if (n < 0) {
            *error = command + ": --block takes a count of 0 or more";
            return false;
          }
          block = n;
        } else {
          out->count = n;
          out->countGiven = true;
        }
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && !(withValues && out->gates.size() > out->values.size())) {
      *error = command + ": unknown option " + arg + " (see rukhost " + command + " --help)";
      return false;
    }
    if (withValues && out->gates.size() > out->values.size()) {
      out->values.push_back(arg);
      continue;
    }
    Gate gate;
    gate.address = arg;
    gate.kind = kind;
    gate.count = static_cast<int32_t>(block);
    out->gates.push_back(gate);
  }
  if (out->gates.empty()) {
    *error = command + ": no gate address given (see rukhost " + command + " --help)";
    return false;
  }
  if (withValues && out->values.size() != out->gates.size()) {
    *error = command + ": " + out->gates.back().address + " has no value";
    return false;
  }
  return true;
}

int ParseCommand(const CommonOptions& options, const std::vector<std::string>& args, bool blockCheck) {
  const std::string command = blockCheck ? "check-block" : "parse";
  GateArgs in;
  std::string error;
  if (!CollectGates(command, args, false, false, blockCheck, &in, &error)) return Fail(kExitUsage, error);
  if (blockCheck && !in.countGiven) return Fail(kExitUsage, "check-block: --count N is required");
  Session session;
  int code = OpenInstance(options, false, false, &session);
  if (code != kExitOk) return code;
  int exit = kExitOk;
  for (Gate& gate : in.gates) {
    GateKind asked = gate.kind;
    int32_t result =
        blockCheck ? session.CheckBlock(gate, static_cast<int32_t>(in.count)) : session.Parse(gate);
    const char* typeName = KindName(gate.kind);
    if (result != 0) {
      std::printf("%s (%s%s): %s (result %d)\n", gate.address.c_str(), typeName,
                  asked == GateKind::kAuto ? ", guessed" : "", blockCheck ? "not admitted" : "rejected",
                  result);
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
    std::fprintf(stderr, "rukhost: %s: %s\n", command.c_str(),
                 blockCheck ? "a block was not admitted" : "an address was rejected");
  }
  return exit;
}

// Parses the gate as a host would before using it: a block is checked with function code 4.
int32_t PrepareGate(Session& session, Gate& gate) {
  if (gate.count > 0) return session.CheckBlock(gate, gate.count);
  return session.Parse(gate);
}

// One gate's transfer in a read or write command: the driver's result, or false with an input
// error that ends the command.
using GateTransfer = std::function<bool(Session&, Gate&, size_t index, int32_t* result, std::string* error)>;

// Opens the instance, parses each gate as a host would, then transfers it; a gate that fails is
// reported and the others go on.
int TransferGates(const CommonOptions& options, GateArgs& in, const char* verb, const char* pastVerb,
                  const GateTransfer& transfer) {
  Session session;
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  int failures = 0;
  for (size_t i = 0; i < in.gates.size(); ++i) {
    Gate& gate = in.gates[i];
    int32_t result = PrepareGate(session, gate);
    if (result != 0) {
      std::printf("%s: rejected as a %s gate%s (result %d)\n", gate.address.c_str(), KindName(gate.kind),
                  gate.count > 0 ? " block" : "", result);
      ++failures;
      continue;
    }
    std::string error;
    if (!transfer(session, gate, i, &result, &error)) {
      session.Disconnect();
      return Fail(kExitUsage, std::string(verb) + " " + gate.address + ": " + error);
    }
    if (result != 0) {
      std::printf("%s: %s failed (result %d)\n", gate.address.c_str(), verb, result);
      ++failures;
    }
  }
  session.Disconnect();
  if (failures > 0)
    return Fail(kExitFailed, std::to_string(failures) + " of " + std::to_string(in.gates.size()) +
                                 " gates could not be " + pastVerb);
  return kExitOk;
}

int ReadCommand(const CommonOptions& options, const std::vector<std::string>& args) {
  GateArgs in;
  std::string error;
  if (!CollectGates("read", args, false, true, false, &in, &error)) return Fail(kExitUsage, error);
  return TransferGates(options, in, "read", "read",
                       [](Session& session, Gate& gate, size_t, int32_t* result, std::string*) {
                         Value value;
                         *result = session.Read(gate, &value);
                         if (*result == 0)
                           std::printf("%s = %s\n", gate.address.c_str(), FormatValue(gate, value).c_str());
                         return true;
                       });
}

int WriteCommand(const CommonOptions& options, const std::vector<std::string>& args) {
  GateArgs in;
  std::string error;
  if (!CollectGates("write", args, true, true, false, &in, &error)) return Fail(kExitUsage, error);
  return TransferGates(options, in, "write", "written",
                       [&in](Session& session, Gate& gate, size_t index, int32_t* result, std::string* error) {
                         Value value;
                         if (!ParseValue(gate, in.values[index], &value, error)) return false;
                         *result = session.Write(gate, value);
                         if (*result == 0)
                           std::printf("%s <- %s\n", gate.address.c_str(), FormatValue(gate, value).c_str());
                         return true;
                       });
}

int PollCommand(const CommonOptions& options, const std::vector<std::string>& args) {
  PollSettings settings;
  settings.format = IsTerminal(stdout) ? PollFormat::kTable : PollFormat::kJson;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], name = arg, v;
    bool hasInline = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      v = arg.substr(eq + 1);
      hasInline = true;
    }
    if (name == "--interval" || name == "--duration" || name == "--cycles" || name == "--format") {
      if (!hasInline) {
        if (i + 1 >= args.size()) return Fail(kExitUsage, "poll: " + name + " needs a value");
        v = args[++i];
      }
      unsigned long n;
      if (name == "--interval") {
        if (!ParseUnsigned(v, 3600000, &n) || n == 0)
          return Fail(kExitUsage, "poll: --interval takes milliseconds (1 or more), not " + v);
        settings.intervalMs = static_cast<uint32_t>(n);
      } else if (name == "--duration") {
        if (!ParseSeconds(v, &settings.durationS))
          return Fail(kExitUsage, "poll: --duration takes seconds, not " + v);
      } else if (name == "--cycles") {
        if (!ParseUnsigned(v, 1000000000, &n))
          return Fail(kExitUsage, "poll: --cycles takes a number, not " + v);
        settings.cycles = static_cast<long>(n);
      } else if (!ParsePollFormat(v, &settings.format)) {
        return Fail(kExitUsage, "poll: --format is table, json or csv, not " + v);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail(kExitUsage, "poll: unknown option " + arg + " (see rukhost poll --help)");
    } else if (file.empty()) {
      file = arg;
    } else {
      return Fail(kExitUsage, "poll: one gate file only (" + file + ", " + arg + ")");
    }
  }
  if (file.empty()) return Fail(kExitUsage, "poll: no gate file given (see rukhost poll --help)");
  std::string text, error;
  if (!ReadTextFile(file, &text, &error)) return Fail(kExitUsage, "poll: " + error);
  std::vector<PollGate> gates;
  if (!ParseGateList(text, file, &gates, &error)) return Fail(kExitUsage, "poll: " + error);
  Session session;
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  settings.title = file;
  int exit = RunPoll(session, gates, settings);
  session.Disconnect();
  return exit;
}

}  // namespace

int Fail(int code, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "rukhost: %s\n", reason.c_str());
  return code;
}

int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session) {
  std::string error;
  std::string path =
      options.driverPath.empty() ? DefaultDriverPath(options.argv0.c_str()) : options.driverPath;
  if (!session->Load(path, &error)) return Fail(kExitSetup, "cannot load the driver: " + error);
  bool opened = false;
  int32_t result = session->Start(options.instance, connect, options.timeout10ms, showProgress, &opened);
  std::vector<std::string> lines = TakeOperatorLines();
  std::string last = lines.empty() ? std::string("no log line") : lines.back();
  if (result != 0)
    return Fail(kExitSetup, "start-up failed with result " + std::to_string(result) + ": " + last);
  if (connect && !opened) {
    session->Disconnect();
    return Fail(kExitSetup, "the card did not open: " + last);
  }
  return kExitOk;
}

}  // namespace rukhost

int main(int argc, char** argv) {
  using namespace rukhost;
  CommandLine line;
  std::string error;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {  // needs no driver and no configuration
    std::printf("rukhost %s\n", rukktx::kVersion);
    return kExitOk;
  }
  if (!SplitCommandLine(argc, argv, &line, &error)) return Fail(kExitUsage, error);
  if (line.command.empty() || line.command == "help") {
    const char* help = line.args.empty() ? kMainHelp : HelpFor(line.args[0]);
    if (help == nullptr) return Fail(kExitUsage, "no such command: " + line.args[0]);
    std::fputs(help, stdout);
    return line.command.empty() && !line.help ? kExitUsage : kExitOk;
  }
  const char* help = HelpFor(line.command);
  if (help == nullptr) return Fail(kExitUsage, "no such command: " + line.command + " (see rukhost --help)");
  if (line.help) {
    std::fputs(help, stdout);
    return kExitOk;
  }

  std::FILE* logFile = nullptr;
  if (!line.common.logPath.empty()) {
    logFile = std::fopen(line.common.logPath.c_str(), "a");
    if (logFile == nullptr) return Fail(kExitUsage, "cannot open the log file " + line.common.logPath);
  }
  LogOptions log;
  log.file = logFile;
  log.minimumLevel = line.common.level;
  log.quiet = line.common.quiet;
  InstallLogSink(log);
  InstallStopHandler();

  int code;
  const std::string& c = line.command;
  if (c == "identify") {
    code = line.args.empty() ? Identify(line.common)
                             : Fail(kExitUsage, "identify takes no arguments, not " + line.args[0] +
                                                    " (see rukhost identify --help)");
  } else if (c == "start") {
    code = Start(line.common, line.args);
  } else if (c == "parse") {
    code = ParseCommand(line.common, line.args, false);
  } else if (c == "check-block") {
    code = ParseCommand(line.common, line.args, true);
  } else if (c == "read") {
    code = ReadCommand(line.common, line.args);
  } else if (c == "write") {
    code = WriteCommand(line.common, line.args);
  } else if (c == "poll") {
    code = PollCommand(line.common, line.args);
  } else {
    code = RunDemo(line.common, line.args);
  }
  std::fflush(stdout);
  if (logFile != nullptr) std::fclose(logFile);
  return code;
}
