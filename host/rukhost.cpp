// rukhost: a stand-in host and commissioning command line. It provides the host services
// (QORPRO), loads the driver and calls nothing of it but RukMain, allocating the instance
// context and the request records exactly as a host does.
//
// The command line is declared once with CLI11: each command's --help is generated from the
// same declarations that parse it. A new command adds its declaration in BuildCommandLine and
// its run in RunCommand.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "counters.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"
#include "rukhost_session.h"
#include "rukktx_version.h"

namespace rukhost {
namespace {

// --- help texts: the prose around the generated option lists ------------------------------------

struct CommandText {
  // The key that ties a command together: the same spelling is passed to the command lambda in
  // BuildCommandLine and compared in RunCommand.
  const char* name;
  const char* summary;      // one line in the list of commands
  // Has to begin with its own usage line, because HelpFormatter::make_usage prints none.
  const char* description;  // the usage line, then what the command does
  // An empty string means the command sets no footer of its own.
  const char* footer;       // after the options: exit codes, formats, examples
};

// A command declared through the command lambda needs a row here first, since the lambda reads its
// description and footer straight from it. The row is also what makes "rukhost help NAME" accept
// the name.
const CommandText kTexts[] = {
    {"identify", "show the driver's identification",
     "usage: rukhost identify\n\n"
     "Calls the driver's identification (function code 14) and prints its banner, the vendor text\n"
     "and the context size a host must allocate for each instance. Needs no configuration file.\n"
     "The banner's code page 437 box drawing is shown as such on a UTF-8 terminal; piped, its\n"
     "bytes are written as the driver gives them.",
     ""},
    {"start", "run start-up, bring the card up and report how it went",
     "usage: rukhost start [--no-connect]\n\n"
     "Runs the instance's start-up (function code 1) from rukKT<NN>.int: reads the configuration\n"
     "and, unless --no-connect, sets the timeout and brings the card up (memory test, self tests,\n"
     "protocol firmware, start; a few seconds). Shows the driver's log lines, then disconnects.",
     "Exit 0 when start-up succeeded (and the card opened, when connecting), 3 otherwise. A\n"
     "configuration the driver refuses is explained line by line, as rukhost check does."},
    {"parse", "parse a gate address and show its gate definition",
     "usage: rukhost parse [--type TYPE] ADDRESS...\n\n"
     "Parses each gate address (function code 3) as the given gate type and prints the gate\n"
     "definition the driver made, in the engineer's terms: node, file (ST9, PD10), element,\n"
     "sub-element or an X/Y gate's length, bit and data width. Start-up reads the configuration\n"
     "without connecting, so no card is needed.",
     "TYPE: auto (default), word, bit, float or string; it applies to the addresses after it.\n"
     "auto: bit after '/' or for bit names (.DN, .EN, ...), float for F files and PD words from SP\n"
     "on, string for ST, X and Y files, word otherwise.\n"
     "Addresses: symbolic (01$N7:0/3, 05$T4:2.ACC, 02$ST9:0, 01$X7:10,20) or fixed-column\n"
     "(01N007000). The node is octal on DH+, decimal on DH-485. Quote addresses for the shell:\n"
     "an unquoted $N7 is an empty shell variable.\n"
     "Exit 0 when every address was accepted, 1 when one was rejected (the reason is shown)."},
    {"check-block", "ask whether a gate may be a block of --count values",
     "usage: rukhost check-block --count N [--type TYPE] ADDRESS...\n\n"
     "Asks the driver whether each gate may be a block of N values (function code 4) and shows\n"
     "the gate definition of the block-mode parse. Blocks are given in fixed-column form with no\n"
     "bit (01N007000); up to 100 words, or 50 floats of an F file. No card is needed.",
     "Exit 0 when every block was admitted, 1 when one was not."},
    {"read", "read gates and print their values",
     "usage: rukhost read [--type TYPE] [--block N] [--format FORMAT] ADDRESS...\n\n"
     "Brings the card up, parses each gate and reads it (function code 5, or 6 for a block),\n"
     "printing \"ADDRESS = VALUE\": words as signed integers, floats as the shortest text that\n"
     "reads back as the same 32-bit float, bits as 0 or 1, strings in quotes, blocks as a list.\n"
     "A failed read prints \"ADDRESS: read failed: REASON\". Ctrl-C stops between requests.",
     "--type and --block apply to the addresses after them; --block 0 goes back to single gates.\n"
     "--format json writes one JSON object with a value, quality, error, retries, ms and time\n"
     "for each gate.\n"
     "Exit 0 when every read succeeded, 1 when one failed or Ctrl-C stopped it."},
    {"write", "write values into gates",
     "usage: rukhost write [--type TYPE] [--block N] [--format FORMAT] ADDRESS VALUE [ADDRESS VALUE...]\n\n"
     "Brings the card up, parses each gate and writes the value (function code 7, or 10 for a\n"
     "block). Words take integers (decimal, 0x hex, negative), bits 0 or 1, floats any number that\n"
     "fits a 32-bit float, strings ASCII text up to the gate's length (82 for ST, the length after\n"
     "',' for X and Y; quote it for the shell), blocks N values separated by commas. Values that\n"
     "cannot be written are refused before the card is brought up. Ctrl-C stops between requests.",
     "--format json writes one JSON object with the outcome of each write.\n"
     "Exit 0 when every write succeeded, 1 when one failed or Ctrl-C stopped it, 2 for a value\n"
     "that cannot be written."},
    {"poll", "read a list of gates at an interval (live table, JSON lines or CSV)",
     "usage: rukhost poll [--interval MS] [--duration SECONDS] [--cycles N] [--format FORMAT]\n"
     "                    [--layout LAYOUT] [--counters] GATE-FILE\n\n"
     "Brings the card up, parses every gate of GATE-FILE, then reads them all once per interval\n"
     "until Ctrl-C, the duration or the number of cycles is reached, and disconnects. Every value\n"
     "carries its quality (good, bad, or stale when it was not read this cycle), the reason of a\n"
     "failure, retries, round-trip ms and time; a cycle that overran its interval says so. The\n"
     "counters per station and for the card are shown live in the table, and as a summary at the\n"
     "end (on stderr for JSON and CSV).",
     "FORMAT: table, a live table (default on a terminal; the driver's latest log lines under it\n"
     "unless --log is given); json, one JSON object a cycle (default when piped); csv.\n"
     "LAYOUT (csv): long, one row per gate and cycle (default); wide, one row per cycle and one\n"
     "column per gate, for trending.\n"
     "GATE-FILE: one gate a line, \"ADDRESS [TYPE] [LABEL...]\", TYPE as for read (auto when left\n"
     "out); blank lines and text after '#' are ignored. Example:\n"
     "    01$N7:0     word   tank level\n"
     "    01$T4:0.ACC word   mixer timer\n"
     "    02$F8:0     float  flow\n"
     "Exit 0 after polling (read failures are shown, not fatal), 1 when a gate was rejected,\n"
     "2 for a bad gate file, 3 when the card did not open."},
    {"stations", "probe every node of the link and list who answers",
     "usage: rukhost stations [--nodes LIST] [--format FORMAT]\n\n"
     "Brings the card up and reads N7:0 of every node of the link (00 to 77 octal on DH+, 0 to 31\n"
     "on DH-485) through RukMain, with the command family the configuration gives the node\n"
     "(PLC-5 unless it says SLC500). It lists each node that answered, what answered (PLC-5\n"
     "commands accepted, or refused as an SLC 500 refuses them), and where rukKT<NN>.int\n"
     "disagrees. A node that does not answer costs the timeout for each try (the probe uses the\n"
     "driver's shortest, 3 s), until the link answers it with local STS 0x02 as a real card does.",
     "LIST: nodes or ranges in the link's numbering, such as 01-04,17 (DH+, octal) or 1-5 (DH-485).\n"
     "FORMAT: text (default) or json.\n"
     "Exit 0 when every configured node answered as configured, 1 otherwise, 3 when the card did\n"
     "not open."},
    {"check", "check the configuration file and gate lists",
     "usage: rukhost check [--config FILE] [--no-driver] [GATE-FILE...]\n\n"
     "Reads the configuration (rukKT<NN>.int of --instance, or FILE) as the driver reads it and\n"
     "reports, with file:line and a hint, every line the driver would refuse and every line it\n"
     "would read as something other than it seems: a family spelled PLC-5 or SLC5, blanks where\n"
     "separators belong, a node that is not octal, a segment that is not hex, tries out of range,\n"
     "comments, a byte-order mark. Each gate list is checked likewise (addresses such as 01$N7;0\n"
     "or 01$N:0 that the driver reads as N7:0, a '$' eaten by the shell), and every gate is\n"
     "parsed through RukMain without a card.",
     "--no-driver checks the text only (no driver library needed).\n"
     "Exit 0 only when the files say what they seem to say, 1 otherwise, 2 when a file cannot be\n"
     "read."},
    {"demo", "the demonstration: ktxsim with a sample plant, start-up, poll, writes",
     "usage: rukhost demo [--duration SECONDS] [--keep] [--ktxsim PATH]\n\n"
     "The demonstration (what ./dev demo runs; Linux). In a fresh scratch directory it writes the\n"
     "stand-in firmware set, a configuration file rukKT01.int (a KTX card with DH+ firmware at\n"
     "segment D000, own node 10 octal) and a plant with a PLC-5 at node 01 and an SLC 500 at node\n"
     "02, starts ktxsim on a shared-memory file, and then, through RukMain only: starts the instance\n"
     "(a real-time card bring-up of a few seconds), parses a dozen gates of every kind, polls them\n"
     "showing live values, writes a word, a float and a string and reads them back, disconnects and\n"
     "stops ktxsim. The scratch directory and the shared-memory file are removed at the end.",
     "Exit 0 when every step succeeded and every value read back as written, 1 otherwise."},
};

// Carries the usage line of the whole program for the same reason as the command descriptions: the
// formatter adds none.
const char* const kMainDescription =
    "usage: rukhost [options] <command> [arguments]\n\n"
    "A stand-in host for the RukKTX driver: loads librukktx.so (rukktx.dll) and drives it through\n"
    "RukMain, as the SCADA host does. Every command but identify, check and demo first runs the\n"
    "instance's start-up from its configuration file rukKT<NN>.int in the current directory.\n"
    "The options below apply to every command and may stand before or after it.";

const char* const kMainFooter =
    "Log lines appear as \"[LEVEL] text\". Every outcome is shown with its reason in words.\n"
    "Exit codes: 0 success; 1 the driver refused or failed a request; 2 wrong command line or\n"
    "input file; 3 the driver could not be loaded, start-up failed or the card did not open.\n"
    "A failure prints one line \"rukhost: <reason>\" on stderr. rukhost COMMAND --help shows a\n"
    "command's own options.";

// Returns a pointer into the static table, so it stays valid for the whole run, or nullptr for a
// name without a row, "help" among them.
const CommandText* TextOf(const std::string& name) {
  for (const CommandText& t : kTexts)
    if (name == t.name) return &t;
  return nullptr;
}

// Help in rukhost's own shape: the usage line and description first, then the options CLI11
// lists from the declarations, then the footer; commands listed with their one-line summary.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(28); }
  // CLI11's generated usage line is replaced by a blank line, as the description printed next
  // already opens with one.
  std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
  std::string make_description(const CLI::App* app) const override { return app->get_description() + "\n"; }
  // Names are padded so that the summaries line up: "  read" is 6 characters, gets 19 blanks, and
  // its summary starts after column 25. "help" has no row in kTexts, so its own description is
  // shown instead.
  std::string make_subcommand(const CLI::App* sub) const override {
    const CommandText* text = TextOf(sub->get_name());
    std::string name = "  " + sub->get_name();
    if (name.size() < 25) name += std::string(25 - name.size(), ' ');
    return name + (text != nullptr ? text->summary : sub->get_description()) + "\n";
  }
};

// An option's value is never the next option: "--type --block 3" is refused, not read as a
// gate type "--block". Negative numbers stay values.
const CLI::Validator kNotAnOption(
    [](std::string& value) -> std::string {
      // Two dashes, or a dash and a letter, mark an option: "--block" and "-h" are refused. "-5"
      // passes because a digit follows the dash, and a lone "-" passes by its size. The cast to
      // unsigned char keeps std::isalpha defined for bytes above 127. An empty string returned to
      // CLI11 means the value is accepted.
      if (value.size() > 1 && value[0] == '-' &&
          (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
        return "a value was expected, not the option " + value;
      return "";
    },
    "", "not an option");

// --- the command line's values ------------------------------------------------------------------

struct GateOptions {
  // These pointers are set by AddGateOptions only for the options a command has; the others stay
  // null. CollectGates compares them with the options met on the command line, so a null one
  // matches nothing.
  CLI::Option* type = nullptr;
  CLI::Option* block = nullptr;
  CLI::Option* count = nullptr;
  CLI::Option* arguments = nullptr;
  // Values are kept as raw text, since what a type or block applies to depends on its place among
  // the addresses; CollectGates converts them in that order.
  std::vector<std::string> types, blocks, counts, args;
  std::string format = "text";
};

// CLI11 is handed references to these fields in BuildCommandLine and writes through them while
// parsing, so the object must stay in place and outlive the parse. main keeps it beside the
// CLI::App.
struct CommandLine {
  CommonOptions common;
  bool startNoConnect = false;
  GateOptions parse, checkBlock, read, write;
  PollSettings poll;
  std::string pollLayout = "long";
  // Empty means the option was not given, in which case PollCommand chooses by whether stdout is a
  // terminal.
  std::string pollFormat;
  std::string pollFile;
  DemoSettings demo;
  StationsSettings stations;
  std::string stationsFormat = "text";
  CheckSettings check;
  bool checkNoDriver = false;
  std::vector<std::string> helpTopic;
  // In seconds as typed; RunCommand turns it into the 10 ms units the session takes.
  double timeoutSeconds = 3;
};

// Declares the options shared by parse, check-block, read and write; the four flags switch on
// those a command has. It also records the option pointers in g, which CollectGates needs to
// recognise them.
void AddGateOptions(CLI::App* sub, GateOptions& g, bool block, bool count, bool format, bool values) {
  // One occurrence takes exactly one word, so in "--type float 02$F8:0" the address is not
  // swallowed as a second type. TakeAll keeps the value of every occurrence, as a command may
  // change the type several times between addresses.
  g.type = sub->add_option("--type", g.types, "auto, word, bit, float or string, for the addresses after it")
               ->type_name("TYPE")
               ->expected(1)
               ->allow_extra_args(false)
               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
               ->check(kNotAnOption);
  if (block)
    g.block = sub->add_option("--block", g.blocks,
                              "the addresses after it are blocks of N values (checked with function code 4)")
                  ->type_name("N")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                  ->check(kNotAnOption);
  // Unlike --block, the count does not depend on its position: it holds for the whole command, and
  // when it is repeated the last one wins.
  if (count)
    g.count = sub->add_option("--count", g.counts, "number of values in the block (required)")
                  ->type_name("N")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                  ->check(kNotAnOption);
  if (format)
    sub->add_option("--format", g.format, "text (default) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}).description(""));
  // Write receives addresses and values in this single list; CollectGates tells them apart by
  // their alternation.
  g.arguments = sub->add_option(values ? "ADDRESS-VALUE" : "ADDRESS", g.args,
                                values ? "gate addresses, each followed by its value" : "gate addresses");
}

void BuildCommandLine(CLI::App& app, CommandLine& line) {
  // A CLI11 subcommand copies the formatter, help flag and option defaults from its parent when it
  // is added. These settings must therefore stay ahead of the first add_subcommand, or the
  // commands' help would lose its shape.
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(kMainDescription);
  app.footer(kMainFooter);
  app.set_help_flag("--help,-h", "this text, or a command's own (rukhost COMMAND --help)");
  app.set_version_flag("--version", std::string("rukhost ") + rukktx::kVersion,
                       "show rukhost's version and exit");
  // Keeps CLI11 from printing default values itself; the option texts already state them.
  app.option_defaults()->always_capture_default(false);
  CommonOptions& c = line.common;
  app.add_option("--driver", c.driverPath, "the driver library (default: the one beside rukhost)")
      ->type_name("PATH")
      ->check(kNotAnOption);
  // The empty description keeps CLI11's range text out of the help; the range itself is still
  // checked.
  app.add_option("--instance", c.instance, "instance number: configuration file rukKT<NN>.int (default 1)")
      ->type_name("N")
      ->check(CLI::Range(0u, 999u).description(""));
  // The upper bound guards the conversion in RunCommand: 4e7 seconds are 4e9 units of 10 ms, which
  // still fits a uint32_t (largest 4294967295).
  app.add_option("--timeout", line.timeoutSeconds,
                 "the driver's timeout when it connects (default 3; below 3 counts as 3)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 4e7).description(""));
  app.add_option("--log", c.logPath, "write the driver's log lines to FILE instead of stderr")
      ->type_name("FILE")
      ->check(kNotAnOption);
  app.add_option("--level", c.level, "show log lines of level N and up: 8 all, 32 operator lines (default 8)")
      ->type_name("N")
      ->check(CLI::Range(0, 1000).description(""));
  app.add_flag("--quiet", c.quiet, "show no driver log lines");

  // Declares one command from its row in kTexts and returns it, so that its options can be added
  // on the spot.
  auto command = [&](const char* name) {
    const CommandText* text = TextOf(name);
    CLI::App* sub = app.add_subcommand(name, text->description);
    if (text->footer[0] != '\0') sub->footer(text->footer);
    // Lets an option the command does not know fall through to the main program, so "rukhost read
    // --instance 2 ADDRESS" works as well as giving --instance first.
    sub->fallthrough();
    return sub;
  };

  command("identify");
  command("start")->add_flag("--no-connect", line.startNoConnect,
                             "read the configuration only; the card is not touched");
  // The four flags stand for block, count, format and values, in that order. Only check-block has
  // --count, only read and write have --block and --format, and only write takes values.
  AddGateOptions(command("parse"), line.parse, false, false, false, false);
  AddGateOptions(command("check-block"), line.checkBlock, false, true, false, false);
  AddGateOptions(command("read"), line.read, true, false, true, false);
  AddGateOptions(command("write"), line.write, true, false, true, true);

  CLI::App* poll = command("poll");
  PollSettings& p = line.poll;
  // From 1 ms to 3600000 ms, one hour; an interval of 0 is refused while parsing.
  poll->add_option("--interval", p.intervalMs, "time from the start of one cycle to the next (default 1000)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u).description(""));
  poll->add_option("--duration", p.durationS, "stop after this time (default: no limit)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 4e7).description(""));
  poll->add_option("--cycles", p.cycles, "stop after N cycles (default: no limit)")
      ->type_name("N")
      ->check(CLI::Range(0L, 1000000000L).description(""));
  poll->add_option("--format", line.pollFormat, "table, json or csv")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "json", "csv"}).description(""));
  poll->add_option("--layout", line.pollLayout, "csv layout: long (default) or wide")
      ->type_name("LAYOUT")
      ->check(CLI::IsMember({"long", "wide"}).description(""));
  poll->add_flag("--counters", p.counters,
                 "json: the counters in every cycle, and a summary line at the end");
  // Being required, a missing gate file is a parse error, which main reports through Refusal
  // before a driver is loaded.
  poll->add_option("GATE-FILE", line.pollFile, "the gate list")->required();

  CLI::App* stations = command("stations");
  stations->add_option("--nodes", line.stations.nodes, "probe only these nodes, such as 01-04,17")
      ->type_name("LIST")
      ->check(kNotAnOption);
  stations->add_option("--format", line.stationsFormat, "text (default) or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}).description(""));

  CLI::App* check = command("check");
  check->add_option("--config", line.check.configPath, "the configuration file (default rukKT<NN>.int)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  check->add_flag("--no-driver", line.checkNoDriver,
                  "check the text only; do not parse gates through RukMain");
  check->add_option("GATE-FILE", line.check.gateFiles, "gate lists to check");

  CLI::App* demo = command("demo");
  demo->add_option("--duration", line.demo.durationS, "how long to poll (default 5)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 3600.0).description(""));
  demo->add_flag("--keep", line.demo.keep,
                 "leave the scratch directory (configuration, plant, logs) in place");
  demo->add_option("--ktxsim", line.demo.ktxsimPath, "the simulator (default: ktxsim beside rukhost)")
      ->type_name("PATH")
      ->check(kNotAnOption);

  // Added directly and not through the command lambda, since it has no row in kTexts. main answers
  // it before RunCommand is reached.
  CLI::App* help = app.add_subcommand("help", "this text, or a command's own");
  help->add_option("COMMAND", line.helpTopic, "the command");
}

// The refusal of a command line CLI11 could not parse, in rukhost's words.
std::string Refusal(CLI::App& app, const CLI::ParseError& e) {
  // get_subcommands() gives the commands recognised before the error, and the loop keeps the last
  // one. With none, the message has no prefix and points to the main help.
  std::string command;
  for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
  const std::string prefix = command.empty() ? "" : command + ": ";
  const std::string see = " (see rukhost " + (command.empty() ? std::string() : command + " ") + "--help)";
  // ExtrasError means that words were left over which no option or argument took. remaining(true)
  // also gathers those left in the subcommand, and the first is enough to name the trouble.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> extras = app.remaining(true);
    std::string first = extras.empty() ? std::string() : extras.front();
    // "rukhost read --foo" gives "read: unknown option --foo (see rukhost read --help)". The dash
    // is tested before the missing command, so "rukhost --foo" is also called an unknown option
    // and not a command.
    if (!first.empty() && first[0] == '-') return prefix + "unknown option " + first + see;
    if (command.empty()) return "no such command: " + first + " (see rukhost --help)";
    return prefix + "unexpected argument " + first + see;
  }
  return prefix + e.what() + see;
}

// --- the gates of parse, check-block, read and write, in the order they were given --------------

struct GateArgs {
  std::vector<Gate> gates;
  std::vector<std::string> values;  // write: one a gate
  long count = 0;                   // check-block --count
  bool countGiven = false;
};

// Replays the command line in the order it was typed, since --type and --block hold only for the
// addresses after them. "--type float A --type word --block 3 B" gives A as a single float and B
// as a block of 3 words. Reading the option vectors one by one would lose that order. On false,
// *error holds the message and *out may be partly filled.
bool CollectGates(const std::string& command, CLI::App* sub, const GateOptions& g, bool withValues,
                  GateArgs* out, std::string* error) {
  // Until an option says otherwise, addresses are single gates of automatic type.
  GateKind kind = GateKind::kAuto;
  long block = 0;
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* option : sub->parse_order()) {
    // An option appears in parse_order once for each value it received, so the number of earlier
    // visits is the index of the value that belongs to this one.
    size_t index = taken[option]++;
    const std::vector<std::string>& results = option->results();
    // Keeps the index inside the results should an option be listed more often than it has values.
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
      // The whole text must be a number: "3x" leaves end at the 'x'. The empty string needs its
      // own test, because strtol stops at its terminator and would pass it as 0. Both 0 and 1000
      // are accepted.
      if (v.empty() || *end != '\0' || n < 0 || n > 1000) {
        *error = command + ": " + option->get_name() + " takes a number from 0 to 1000, not " + v;
        return false;
      }
      if (option == g.block) {
        // Stays in force for later addresses until the next --block; 0 makes them single gates
        // again, as a count of 0 marks one.
        block = n;
      } else {
        // Kept apart from block because it is not bound to a position; ParseCommand gives it to
        // all the gates afterwards.
        out->count = n;
        out->countGiven = true;
      }
    } else if (option == g.arguments) {
      // One more gate than values means the last address still waits for its value. For "A 5 B 7",
      // A makes it 1 to 0, so 5 is a value; at 1 to 1, B is an address again. Options in between
      // do not upset this, and a --type after A no longer changes A.
      if (withValues && out->gates.size() > out->values.size()) {
        out->values.push_back(v);
        continue;
      }
      Gate gate;
      gate.address = v;
      // The type and block size in force at this moment are copied into the gate, so later options
      // leave it alone.
      gate.kind = kind;
      gate.count = static_cast<int32_t>(block);
      out->gates.push_back(gate);
    }
  }
  if (out->gates.empty()) {
    *error = command + ": no gate address given (see rukhost " + command + " --help)";
    return false;
  }
  // Addresses and values alternate, so the lists can differ by one at most, and the gate without a
  // value is the last.
  if (withValues && out->values.size() != out->gates.size()) {
    *error = command + ": " + out->gates.back().address + " has no value";
    return false;
  }
  return true;
}

// Where an address on the command line is one the checker knows to be misread, say so (the
// address still goes to the driver, which has the last word).
void WarnAboutAddresses(const std::vector<Gate>& gates, const ConfigurationReading& config) {
  // Findings go to stderr, which leaves the results on stdout clean for a program reading them,
  // and they do not change the exit code.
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

// Turns a zero-terminated code page 437 text into UTF-8. Bytes below 0x80 are copied, and the rest
// are looked up in kCp437High and written as two or three bytes.
std::string Cp437ToUtf8(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, bytes from 0x80 up would be negative; they would pass the ASCII test
    // and never reach the table.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The byte is at least 0x80 here, so the index runs from 0 to 127, exactly the table's size.
    uint16_t u = kCp437High[c - 0x80];
    // Code points below 0x800 take two bytes: 0x00E9 becomes C3 A9. Larger ones take three: 0x2500
    // becomes E2 94 80. No 16-bit table entry needs a fourth.
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    // The last byte carries the low six bits in both forms, so it is shared by the two branches.
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

bool Utf8Terminal() {
#if defined(_WIN32)
  return false;  // the console shows code page 437 as it is
#else
  // Output into a file or a pipe is not converted, whatever the locale says.
  if (!IsTerminal(stdout)) return false;
  // The order is that of POSIX locales, where LC_ALL overrides LC_CTYPE and that overrides LANG.
  // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8
  // gives false.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    // Lower case makes "UTF-8" and "utf8" alike to the search; the cast keeps std::tolower defined
    // for bytes above 127.
    for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
#endif
}

// Loads the driver and prints the identification the session then holds. It does not go through
// OpenInstance, which is why no configuration file is needed.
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

// OpenInstance does the work and has already printed the reason when it fails, so the code is only
// passed on. The disconnect is needed only when a card was opened.
int Start(const CommonOptions& options, bool connect) {
  Session session;
  int code = OpenInstance(options, connect, true, &session);
  if (code != kExitOk) return code;
  std::printf("start-up of instance %u: result 0, %s\n", options.instance,
              connect ? "the card is open" : "configuration read (not connected)");
  if (connect) session.Disconnect();
  return kExitOk;
}

// Serves both parse and check-block, without connecting to a card. A rejected gate does not end
// the loop: the others are still tried, and one rejection is enough for kExitFailed.
int ParseCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g, bool blockCheck) {
  const std::string command = blockCheck ? "check-block" : "parse";
  GateArgs in;
  std::string error;
  if (!CollectGates(command, sub, g, false, &in, &error)) return Fail(kExitUsage, error);
  // Tested before the session is opened, so a wrong command line is refused without loading the
  // driver.
  if (blockCheck && !in.countGiven) return Fail(kExitUsage, "check-block: --count N is required");
  Session session;
  int code = OpenInstance(options, false, false, &session);
  if (code != kExitOk) return code;
  WarnAboutAddresses(in.gates, session.configuration());
  int exit = kExitOk;
  for (Gate& gate : in.gates) {
    // Remembered because the parse works on the gate itself and may settle an automatic kind.
    // Comparing with what was asked lets the message say that the type was guessed.
    GateKind asked = gate.kind;
    // The one --count applies to all the gates, wherever it stood on the command line.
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
    // The lines for the gates went to stdout; this is the single failure line on stderr that goes
    // with the exit code.
    std::fprintf(stderr, "rukhost: %s: %s\n", command.c_str(),
                 blockCheck ? "a block was not admitted" : "an address was rejected");
  }
  return exit;
}

// One gate's transfer in a read or write command: its outcome and the value shown.
using GateTransfer = std::function<Outcome(Session&, Gate&, size_t index, Value* value)>;

// Text is tested first, then the block: a block gives a list even if it holds one number, and a
// single gate gives a bare number. A single gate with no number gives null.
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
int TransferGates(const CommonOptions& options, GateArgs& in, const std::string& format, const char* verb,
                  const char* pastVerb, const GateTransfer& transfer) {
  // Read and write share this loop and differ in the transfer callback and the two verbs. Input
  // problems must be found by the caller beforehand, because OpenInstance below brings the card
  // up.
  const bool json = format == "json";
  Session session;
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  WarnAboutAddresses(in.gates, session.configuration());
  // The counters need to know the kind of link, which the configuration tells only after
  // OpenInstance has read it.
  LinkCounters counters(session.configuration().dh485);
  nlohmann::json results = nlohmann::json::array();
  int failures = 0;
  size_t done = 0;
  bool stopped = false;
  for (size_t i = 0; i < in.gates.size(); ++i) {
    // Asked before a gate is begun, so a request already under way is finished. The gates after it
    // are not tried and do not appear in the results.
    if (StopRequested()) {
      stopped = true;
      break;
    }
    Gate& gate = in.gates[i];
    Outcome outcome = session.ParseOutcome(gate);
    Value value;
    // The transfer runs only after the driver accepted the address. A rejected gate is not counted
    // either, as nothing was sent to a station and the definition that would name its node was not
    // accepted.
    if (outcome.good()) {
      outcome = transfer(session, gate, i, &value);
      counters.Count(gate.definition.node, outcome);
    } else {
      // Puts the kind in front of the reason, as in "rejected as a word gate block: ...", so that
      // it differs from a failure on the link.
      outcome.reason = "rejected as a " + std::string(KindName(gate.kind)) + " gate" +
                       (gate.count > 0 ? " block" : "") + ": " + outcome.reason;
    }
    ++done;
    if (!outcome.good()) ++failures;
    if (json) {
      nlohmann::json entry = {{"address", gate.address}, {"type", KindName(gate.kind)}};
      // A failed gate gets null, so whatever its Value happens to hold is not taken for a reading.
      entry["value"] = outcome.good() ? ValueToJson(gate, value) : nlohmann::json(nullptr);
      // update() merges the outcome's fields into the same object; a key present in both would
      // take the outcome's value.
      entry.update(OutcomeToJson(outcome));
      results.push_back(entry);
    } else if (outcome.good()) {
      // A read prints "ADDRESS = VALUE" and a write "ADDRESS <- VALUE". Both formats take the same
      // two strings, so the choice does not affect the arguments.
      std::printf(std::string(verb) == "read" ? "%s = %s\n" : "%s <- %s\n", gate.address.c_str(),
                  FormatValue(gate, value).c_str());
    } else {
      std::printf("%s: %s failed: %s\n", gate.address.c_str(), verb, outcome.reason.c_str());
    }
    if (!outcome.notes.empty() && !json) {
      // stdout is buffered and stderr usually is not; the flush keeps the note below the gate's
      // own line when both go to one terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "rukhost: note: %s: %s\n", gate.address.c_str(), outcome.notes.c_str());
    }
  }
  if (stopped) {
    std::fflush(stdout);
    std::fprintf(stderr, "rukhost: stopping: Ctrl-C after %zu of %zu gates\n", done, in.gates.size());
  }
  session.Disconnect();
  // The JSON object is printed once, after the loop, so Ctrl-C still leaves a complete document
  // with the gates done so far and "stopped" set to true.
  if (json) {
    nlohmann::json out = {{"command", verb}, {"gates", results}, {"stopped", stopped}};
    std::printf("%s\n", out.dump().c_str());
  }
  // A stop is reported ahead of failures, so after Ctrl-C the message does not give the number of
  // failed gates. The exit code is the same for both.
  if (stopped) return Fail(kExitFailed, std::string(verb) + " stopped by Ctrl-C");
  if (failures > 0)
    return Fail(kExitFailed, std::to_string(failures) + " of " + std::to_string(in.gates.size()) +
                                 " gates could not be " + pastVerb);
  return kExitOk;
}

// The gates are collected first, so a mistake in the arguments ends the command before the driver
// is loaded.
int ReadCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g) {
  GateArgs in;
  std::string error;
  if (!CollectGates("read", sub, g, false, &in, &error)) return Fail(kExitUsage, error);
  return TransferGates(
      options, in, g.format, "read", "read",
      [](Session& session, Gate& gate, size_t, Value* value) { return session.ReadOutcome(gate, value); });
}

// Values are checked twice. PrecheckValue judges them by address text and requested type before
// the card is touched; ParseValue judges them again once the driver has parsed the gate and its
// definition is known.
int WriteCommand(const CommonOptions& options, CLI::App* sub, const GateOptions& g) {
  GateArgs in;
  std::string error;
  if (!CollectGates("write", sub, g, true, &in, &error)) return Fail(kExitUsage, error);
  // Values that cannot be written are refused before the card is brought up.
  for (size_t i = 0; i < in.gates.size(); ++i)
    if (!PrecheckValue(in.gates[i].address, in.gates[i].kind, in.values[i], &error))
      return Fail(kExitUsage, "write " + in.gates[i].address + ": " + error);
  // TransferGates returns only an exit code, so the callback notes here, by reference, that a
  // value and not the link was at fault.
  bool badValue = false;
  std::string badValueError;
  int code = TransferGates(options, in, g.format, "write", "written",
                           [&](Session& session, Gate& gate, size_t index, Value* value) {
                             std::string why;
                             if (!ParseValue(gate, in.values[index], value, &why)) {
                               badValue = true;
                               // The refusal is returned as an ordinary failed outcome: this gate
                               // is reported with its reason, nothing is written to it, and the
                               // loop goes on with the next.
                               return RefusedOutcome(Failure::kInvalidValue, why);
                             }
                             return session.WriteOutcome(gate, *value);
                           });
  // Only the general failure code is turned into the one for wrong input, so a setup failure keeps
  // its own. If one gate failed on the link and another had a bad value, the bad value decides.
  if (badValue && code == kExitFailed) return kExitUsage;
  return code;
}

int PollCommand(const CommonOptions& options, CommandLine& line) {
  PollSettings settings = line.poll;
  // The default is set first and replaced only when --format was given. CLI11 has already limited
  // that to table, json or csv, so the result of ParsePollFormat is not looked at.
  settings.format = IsTerminal(stdout) ? PollFormat::kTable : PollFormat::kJson;
  if (!line.pollFormat.empty()) ParsePollFormat(line.pollFormat, &settings.format);
  settings.wideCsv = line.pollLayout == "wide";
  const std::string& file = line.pollFile;
  std::string text, error;
  // The gate list is read and parsed before the session opens, so a mistake in it does not cost a
  // card bring-up.
  if (!ReadTextFile(file, &text, &error)) return Fail(kExitUsage, "poll: " + error);
  std::vector<PollGate> gates;
  if (!ParseGateList(text, file, &gates, &error)) return Fail(kExitUsage, "poll: " + error);
  Session session;
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  // The address check takes plain gates, so they are copied out of the poll entries; RunPoll still
  // gets the full entries.
  std::vector<Gate> listed;
  for (const PollGate& g : gates) listed.push_back(g.gate);
  WarnAboutAddresses(listed, session.configuration());
  settings.title = file;
  // The poll's exit code is held until the card has been disconnected.
  int exit = RunPoll(session, gates, settings);
  session.Disconnect();
  return exit;
}

// Relies on main having made sure that a command was given and that it is not "help"; front() on
// an empty list would be undefined.
int RunCommand(CLI::App& app, CommandLine& line) {
  CommonOptions& options = line.common;
  // Adding 0.5 rounds to the nearest unit before the cast cuts off the fraction: 3 s give 300.
  // With 0.29 s the product is just under 29, and the cast alone would give 28.
  options.timeout10ms = static_cast<uint32_t>(line.timeoutSeconds * 100 + 0.5);
  // A very short time such as 0.004 s rounds to 0 and is raised to 10 ms.
  if (options.timeout10ms == 0) options.timeout10ms = 1;  // 0 would mean "unchanged"
  const std::string c = app.get_subcommands().front()->get_name();
  // The gate commands need the subcommand itself, as it holds the order in which its options and
  // addresses were typed.
  CLI::App* sub = app.get_subcommand(c);
  if (c == "identify") return Identify(options);
  if (c == "start") return Start(options, !line.startNoConnect);
  if (c == "parse") return ParseCommand(options, sub, line.parse, false);
  if (c == "check-block") return ParseCommand(options, sub, line.checkBlock, true);
  if (c == "read") return ReadCommand(options, sub, line.read);
  if (c == "write") return WriteCommand(options, sub, line.write);
  if (c == "poll") return PollCommand(options, line);
  if (c == "stations") {
    // The format is stored as text for CLI11; RunStations wants only to know whether it is JSON.
    line.stations.json = line.stationsFormat == "json";
    return RunStations(options, line.stations);
  }
  if (c == "check") {
    line.check.withDriver = !line.checkNoDriver;
    return RunCheck(options, line.check);
  }
  // The demo is what remains when no name above matched. A new command must be tested before this
  // point, or it would run the demonstration.
  if (line.demo.ktxsimPath.empty())
    line.demo.ktxsimPath = ProgramDirectory(options.argv0.c_str()) + "/ktxsim";
  return RunDemo(options, line.demo);
}

}  // namespace

std::string ConfigurationFileName(uint32_t instance) {
  char name[32];
  // At least two digits: instance 1 gives rukKT01.int and 123 gives rukKT123.int. The longest
  // uint32_t has 10 digits, which with the 9 fixed characters and the terminator fills 20 of the
  // 32 bytes.
  std::snprintf(name, sizeof name, "rukKT%.2u.int", instance);
  return name;
}

// Hands the code back so that a caller can print and leave in one "return Fail(...)". stdout is
// flushed first, so the reason follows the results already printed.
int Fail(int code, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "rukhost: %s\n", reason.c_str());
  return code;
}

// The common way into an instance: load the driver, read the configuration, run start-up and, if
// asked, open the card. On a failure the reason has already been printed, and the caller just
// returns the code. On kExitOk the session is started, and a caller that connected disconnects it
// when done.
int OpenInstance(const CommonOptions& options, bool connect, bool showProgress, Session* session) {
  std::string error;
  std::string path =
      options.driverPath.empty() ? DefaultDriverPath(options.argv0.c_str()) : options.driverPath;
  if (!session->Load(path, &error)) return Fail(kExitSetup, "cannot load the driver: " + error);
  const std::string configName = ConfigurationFileName(options.instance);
  std::string configText;
  // A configuration that cannot be read does not stop things here: start-up is still run and gives
  // its own answer, and the findings below are skipped.
  const bool haveConfig = ReadTextFile(configName, &configText, &error);
  if (haveConfig) session->SetConfiguration(ReadConfiguration(configText));
  bool opened = false;
  // Throws away lines gathered so far, so that the ones taken after Start belong to start-up alone
  // when ClassifyRequest judges them.
  TakeRequestLines();
  int32_t result = session->Start(options.instance, connect, options.timeout10ms, showProgress, &opened);
  std::vector<LoggedLine> lines = TakeRequestLines();
  std::vector<std::string> operatorLines = TakeOperatorLines();
  // The latest operator line serves as the driver's own words in both failure messages below.
  std::string last = operatorLines.empty() ? std::string("no log line") : operatorLines.back();
  if (result != 0) {
    // The driver's own last word is "ReadIntFile Failed rc=0"; the checker says which line.
    RequestContext context;
    context.operation = RequestContext::Operation::kStartUp;
    Outcome outcome = ClassifyRequest(result, lines, 0, context);
    std::string reason = outcome.reason;
    if (haveConfig) {
      // The text is checked only after start-up failed. The first finding that is more than a note
      // replaces the classified reason, and further ones are printed ahead of the final line. With
      // no such finding the classified reason stands.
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
    return Fail(kExitSetup, "start-up failed: " + reason + " (the driver: " + last + ")");
  }
  // Start-up can return 0 while the card stays closed. The instance is running by then, so it is
  // disconnected before the failure is reported.
  if (connect && !opened) {
    session->Disconnect();
    return Fail(kExitSetup, "the card did not open: " + last);
  }
  return kExitOk;
}

}  // namespace rukhost

// Parses the command line, answers help and version at once, and only then sets up logging and
// Ctrl-C and runs the command. Its exit code is the command's own.
int main(int argc, char** argv) {
  using namespace rukhost;
  CLI::App app{"", "rukhost"};
  CommandLine line;
  // Kept because the default driver and the demo's simulator are looked up from the program's own
  // path.
  line.common.argv0 = argv[0];
  BuildCommandLine(app, line);
  if (argc <= 1) {
    std::fputs(app.help().c_str(), stdout);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // help() follows the command met during parsing, so "rukhost read --help" prints the text of
    // read. The help and version exceptions derive from ParseError, so their handlers must stand
    // before that one, or both requests would end as a refusal.
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {  // needs no driver and no configuration
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return Fail(kExitUsage, Refusal(app, e));
  }
  // Reached when only options were given, as in "rukhost --quiet"; it is treated like an empty
  // command line.
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
    return kExitUsage;
  }
  // Answered before the log file is opened, so asking for help creates no file and needs no
  // driver.
  if (app.get_subcommands().front()->get_name() == "help") {
    if (line.helpTopic.empty()) {
      std::fputs(app.help().c_str(), stdout);
      return kExitOk;
    }
    // get_subcommand throws for a name it does not know, and this is outside the try block, so the
    // name is looked up in the table first.
    if (TextOf(line.helpTopic[0]) == nullptr)
      return Fail(kExitUsage, "no such command: " + line.helpTopic[0]);
    std::fputs(app.get_subcommand(line.helpTopic[0])->help().c_str(), stdout);
    return kExitOk;
  }

  std::FILE* logFile = nullptr;
  if (!line.common.logPath.empty()) {
    // Opened for appending, so the log lines of earlier runs stay in the file.
    logFile = std::fopen(line.common.logPath.c_str(), "a");
    if (logFile == nullptr) return Fail(kExitUsage, "cannot open the log file " + line.common.logPath);
  }
  LogOptions log;
  log.file = logFile;
  log.minimumLevel = line.common.level;
  log.quiet = line.common.quiet;
  // The sink and the stop handler have to be in place before the command runs, since the driver
  // may log and Ctrl-C may come from its first request on.
  InstallLogSink(log);
  InstallStopHandler();

  int code = RunCommand(app, line);
  std::fflush(stdout);
  // The log sink writes to this file while the command runs, so it is closed only after RunCommand
  // has returned.
  if (logFile != nullptr) std::fclose(logFile);
  return code;
}
