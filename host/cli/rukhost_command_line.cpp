// rukhost's command line: the help texts and the declarations of every command and option.
#include "rukhost_command_line.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "rukktx_version.h"

namespace rukhost {

// A check for options that take a free-form value. CLI11 hands an option its required value even
// when the next word looks like another option, so without this "--log --quiet" would log to a
// file named --quiet and quiet would stay unset. The returned text is the reason that Refusal
// shows to the user.
const CLI::Validator kNotAnOption(
    [](std::string& value) -> std::string {
      // Refused are "--x" forms and a dash before a letter, so "--quiet" and "-v" fail, while
      // "-5", "-.5" and a lone "-" pass as values. The cast matters because std::isalpha is
      // undefined for a negative char, which a byte above 127 can be.
      if (value.size() > 1 && value[0] == '-' &&
          (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
        return "a value was expected, not the option " + value;
      return "";
    },
    "", "not an option");

namespace {

// --- help texts: the prose around the generated option lists ------------------------------------

struct CommandText {
  // The key TextOf compares. It must be spelled exactly as the name given to command() in
  // BuildCommandLine, which uses the entry it finds without testing for null.
  const char* name;
  const char* summary;      // one line in the list of commands
  // Printed as it stands by HelpFormatter, so line breaks and indentation have to be written into
  // the literal.
  const char* description;  // the usage line, then what the command does
  const char* footer;       // after the options: exit codes, formats, examples
};

// A new command needs an entry here and a command() call in BuildCommandLine. The order of entries
// does not affect the lookup. "help" has no entry, and the code that meets its name relies on
// TextOf giving null for it. Defaults, ranges and exit codes in the prose are typed by hand, so a
// change in behaviour has to be repeated here.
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
     "protocol firmware, start; a few seconds). Shows the driver's level 32 log lines (-v: every\n"
     "line) as they come, then disconnects.",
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
    {"serve", "keep the card up: scan gates, serve a JSON API, live events, /metrics and a web page",
     "usage: rukhost serve [--gates FILE] [--interval MS] [--listen ADDRESS:PORT] [--token-file FILE]\n"
     "                    [--read-only] [--demote-after N] [--demotion-period SECONDS]\n\n"
     "Brings the card up once (as start does), then scans the gates of --gates (and those added\n"
     "through the API) at an interval, one request at a time through RukMain, serving API\n"
     "requests between two scan requests, until Ctrl-C or SIGTERM; then it disconnects the card.\n"
     "A station that fails --demote-after times in a row is demoted: its gates are read once per\n"
     "demotion period, shown as demoted, until it answers again. The JSON API, Server-Sent\n"
     "Events, /metrics (Prometheus) and the console page are served on http://127.0.0.1:8470/.\n"
     "The driver's level 32 lines are shown as they come; every line is kept in the console's log\n"
     "(GET /api/log, the page) and in a --log file.",
     "Security: by default only 127.0.0.1 is served, without a token. Any other --listen address\n"
     "needs --token-file (a file only its owner may read), and then every request must carry the\n"
     "token: Authorization: Bearer TOKEN (the page has a login form at /login). Every\n"
     "request that acts (POST) needs Content-Type: application/json and the header\n"
     "X-Rukktx-Request: 1, which a form on another site cannot send. --read-only refuses every\n"
     "write. Every body is checked before anything of it reaches the driver.\n"
     "Exit 0 after a clean stop, 2 for a wrong option or file, 3 when the card is in use by\n"
     "another rukhost, cannot be listened for, or did not open."},
    {"demo", "the demonstration: ktxsim with a sample plant, start-up, poll, writes",
     "usage: rukhost demo [--duration SECONDS] [--keep] [--ktxsim PATH]\n\n"
     "The demonstration (what ./dev demo runs; Linux). In a fresh scratch directory it writes the\n"
     "stand-in firmware set, a configuration file rukKT01.int (a KTX card with DH+ firmware at\n"
     "segment D000, own node 10 octal, a 115.2 kbit/s link) and a plant with a PLC-5 at node 01 and\n"
     "an SLC 500 at node 02, starts ktxsim on a shared-memory file, and then, through RukMain only: starts "
     "the instance\n"
     "(a real-time card bring-up of a few seconds), parses a dozen gates of every kind, polls them\n"
     "showing live values, writes a word, a float and a string and reads them back, disconnects and\n"
     "stops ktxsim. The scratch directory and the shared-memory file are removed at the end.",
     "Exit 0 when every step succeeded and every value read back as written, 1 otherwise."},
};

const char* const kMainDescription =
    "usage: rukhost [options] <command> [arguments]\n\n"
    "A stand-in host for the RukKTX driver: loads librukktx.so (rukktx.dll) and drives it through\n"
    "RukMain, as the SCADA host does. Every command but identify, check and demo first runs the\n"
    "instance's start-up from its configuration file rukKT<NN>.int in the current directory.\n"
    "The options below apply to every command and may stand before or after it.";

// The exit codes named here are the general ones; the footers above give each their own command's
// cases, so the two have to be kept in agreement.
const char* const kMainFooter =
    "By default a command prints its answer, and the driver's log lines (level 32, \"[32] text\")\n"
    "only of a step that failed; start, demo and serve show level 32 as it comes; -v every line.\n"
    "Every outcome is shown with its reason in words.\n"
    "Exit codes: 0 success; 1 the driver refused or failed a request; 2 wrong command line or\n"
    "input file; 3 the driver could not be loaded, start-up failed or the card did not open.\n"
    "A failure prints one line \"rukhost: <reason>\" on stderr. rukhost COMMAND --help shows a\n"
    "command's own options.";

// Compares whole names, case included, one entry after another. The pointer leads into the static
// table, so it stays good for the whole run and must not be freed. A name without an entry gives
// null.
const CommandText* TextOf(const std::string& name) {
  for (const CommandText& t : kTexts)
    if (name == t.name) return &t;
  return nullptr;
}

// Help in rukhost's own shape: the usage line and description first, then the options CLI11
// lists from the declarations, then the footer; commands listed with their one-line summary.
class HelpFormatter : public CLI::Formatter {
 public:
  // Widens or narrows the column that holds the option names in CLI11's generated lists; the list
  // of commands has its own width in make_subcommand.
  HelpFormatter() { column_width(28); }
  // The usage line already opens each description in kTexts and kMainDescription, so CLI11's
  // generated one would be a second. Just a line break is left in its place.
  std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
  std::string make_description(const CLI::App* app) const override { return app->get_description() + "\n"; }
  std::string make_subcommand(const CLI::App* sub) const override {
    // get_description() of a command holds its whole help prose, so the one-line summary has to
    // come from kTexts. "help" is not in that table, and its short description is used instead.
    const CommandText* text = TextOf(sub->get_name());
    std::string name = "  " + sub->get_name();
    // Pads the indented name to 25 characters: "  poll" has 6 and gets 19 blanks, "  check-block"
    // has 13 and gets 12. The test also guards the subtraction, which is unsigned: for a longer
    // name it would wrap round to a huge count.
    if (name.size() < 25) name += std::string(25 - name.size(), ' ');
    return name + (text != nullptr ? text->summary : sub->get_description()) + "\n";
  }
};

// Declares the options that the gate commands share; the flags choose which of them a command
// gets. CLI11 writes into g while it parses, so g must still exist then. Option handles are stored
// in g as well, and g.block and g.count are left untouched when their flag is false. Types, blocks
// and addresses are merely collected here: "--type bit A --type word B" gives the types bit, word
// and the arguments A, B, and matching them by position is left to the reader of g.
void AddGateOptions(CLI::App* sub, GateOptions& g, bool block, bool count, bool format, bool values) {
  // One value per occurrence, with as many occurrences as wanted. Without expected(1) and
  // allow_extra_args(false) an option bound to a list goes on taking words, and "--type word
  // 01$N7:0" would swallow the address. The word is not compared with the known types here, so
  // that check remains for whoever reads g.types.
  g.type = sub->add_option("--type", g.types, "auto, word, bit, float or string, for the addresses after it")
               ->type_name("TYPE")
               ->expected(1)
               ->allow_extra_args(false)
               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
               ->check(kNotAnOption);
  // Repeatable for the same reason as --type: a later --block changes the size for the addresses
  // after it, and 0 ends block mode. No upper limit is set here.
  if (block)
    g.block = sub->add_option("--block", g.blocks,
                              "the addresses after it are blocks of N values (checked with function code 4)")
                  ->type_name("N")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                  ->check(kNotAnOption);
  // Unlike --block this holds for the whole command, so the last one wins: "--count 5 --count 10"
  // means 10. CLI11 is not told that it is required; when it is left out the parse still succeeds
  // and g.counts stays as it was.
  if (count)
    g.count = sub->add_option("--count", g.counts, "number of values in the block (required)")
                  ->type_name("N")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                  ->check(kNotAnOption);
  // The match is exact, so "JSON" is refused. CLI11 prints a validator's own description beside
  // the type name; it is replaced here because the option's text already lists the choices.
  if (format)
    sub->add_option("--format", g.format, "text (default) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}).description(""));
  // For write, addresses and values arrive in this one list, alternating: "A 5 B 7" gives four
  // entries. An odd count is not noticed here, nor is an empty list, since the argument is not
  // marked as required.
  g.arguments = sub->add_option(values ? "ADDRESS-VALUE" : "ADDRESS", g.args,
                                values ? "gate addresses, each followed by its value" : "gate addresses");
}

}  // namespace

// "help" is declared apart from kTexts, so it does not count as a command here.
bool IsCommand(const std::string& name) { return TextOf(name) != nullptr; }

// A name without an entry gives an empty text rather than an error, so a caller that must tell the
// two apart asks IsCommand first.
std::string CommandSummary(const std::string& name) {
  const CommandText* text = TextOf(name);
  return text != nullptr ? text->summary : "";
}

// Declares everything and parses nothing. The options are bound to fields of line by reference, so
// line must stay in place and alive until app has parsed; a field whose option is not given keeps
// the value it had before. The settings made on app come first because CLI11 copies formatter,
// help flag, footer and option defaults into a subcommand when it is created, and later changes
// would not reach it.
void BuildCommandLine(CLI::App& app, CommandLine& line) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(kMainDescription);
  app.footer(kMainFooter);
  app.set_help_flag("--help,-h", "this text, or a command's own (rukhost COMMAND --help)");
  app.set_version_flag("--version", std::string("rukhost ") + rukktx::kVersion,
                       "show rukhost's version and exit");
  // CLI11 then does not print the bound fields' initial values in the help. The option texts name
  // the defaults in words, so a default changed in a settings struct has to be changed in its text
  // too.
  app.option_defaults()->always_capture_default(false);
  // One command a run: once it is named, a later argument that is a command's name is the
  // command's own argument ("help poll", "parse start"), not a second command.
  app.require_subcommand(0, 1);
  CommonOptions& c = line.common;
  app.add_option("--driver", c.driverPath, "the driver library (default: the one beside rukhost)")
      ->type_name("PATH")
      ->check(kNotAnOption);
  // Both ends of the range are accepted, so instance 0 is valid.
  app.add_option("--instance", c.instance, "instance number: configuration file rukKT<NN>.int (default 1)")
      ->type_name("N")
      ->check(CLI::Range(0u, 999u).description(""));
  // The floor of 3 seconds is not applied here: "--timeout 1" passes the range and is stored as 1.
  app.add_option("--timeout", line.timeoutSeconds,
                 "the driver's timeout when it connects (default 3; below 3 counts as 3)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 4e7).description(""));
  app.add_option("--log", c.logPath, "every driver log line (or --level's) to FILE, not stderr (serve: both)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // levelGiven records that the option was used at all. A --level that repeats the field's initial
  // value could not otherwise be told from no --level. The lambda's c refers to line.common, not
  // to a local object, so it is still good when the parse runs after this function has returned.
  app.add_option("--level", c.level,
                 "show driver log lines of level N and up as they come: 8 all, 32 operator lines")
      ->type_name("N")
      ->check(CLI::Range(0, 1000).description(""))
      ->each([&c](const std::string&) { c.levelGiven = true; });
  // Neither this flag nor --quiet excludes the other, so "-v --quiet" sets both and the code that
  // reads them decides which one counts.
  app.add_flag("-v,--verbose", c.verbose, "show every driver log line as it comes (level 8 and up)");
  app.add_flag("--quiet", c.quiet, "show no driver log lines");

  // Creates one command from its kTexts entry and returns it so that options can be added in the
  // same expression. App owns the returned object. The name must be in the table, because text is
  // used without a null test.
  auto command = [&](const char* name) {
    const CommandText* text = TextOf(name);
    CLI::App* sub = app.add_subcommand(name, text->description);
    // A new subcommand starts with a copy of app's footer. A command whose own footer is empty
    // therefore ends its help with the general one, exit codes included.
    if (text->footer[0] != '\0') sub->footer(text->footer);
    // Lets a command pass options it does not know up to app, so "rukhost read --quiet ADDRESS"
    // works like "rukhost --quiet read ADDRESS". Without it the general options could stand only
    // before the command.
    sub->fallthrough();
    return sub;
  };

  command("identify");
  command("start")->add_flag("--no-connect", line.startNoConnect,
                             "read the configuration only; the card is not touched");
  // The four flags are block, count, format and values, in that order. With all of them false,
  // parse gets --type and the addresses.
  AddGateOptions(command("parse"), line.parse, false, false, false, false);
  // This command takes --count in place of --block: one size for all its addresses.
  AddGateOptions(command("check-block"), line.checkBlock, false, true, false, false);
  // Shared by read, write and poll, which also share the target line.server. That works because a
  // run has at most one command.
  const char* const serverHelp =
      "through the rukhost serve at URL (http://127.0.0.1:8470) instead of bringing the card up; "
      "its token, if it needs one, from RUKHOST_TOKEN";
  CLI::App* read = command("read");
  AddGateOptions(read, line.read, true, false, true, false);
  read->add_option("--server", line.server, serverHelp)->type_name("URL")->check(kNotAnOption);
  CLI::App* write = command("write");
  // The last flag makes the arguments alternate between address and value.
  AddGateOptions(write, line.write, true, false, true, true);
  write->add_option("--server", line.server, serverHelp)->type_name("URL")->check(kNotAnOption);

  CLI::App* poll = command("poll");
  PollSettings& p = line.poll;
  // From 1 ms to one hour (3,600,000 ms). Zero is refused, so a cycle has a length to be measured
  // against.
  poll->add_option("--interval", p.intervalMs, "time from the start of one cycle to the next (default 1000)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u).description(""));
  poll->add_option("--duration", p.durationS, "stop after this time (default: no limit)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 4e7).description(""));
  // The limits are of type long, which has 32 bits on Windows; 1,000,000,000 still fits there (the
  // largest is 2,147,483,647).
  poll->add_option("--cycles", p.cycles, "stop after N cycles (default: no limit)")
      ->type_name("N")
      ->check(CLI::Range(0L, 1000000000L).description(""));
  // When the option is missing pollFormat keeps its earlier value. The choice between table and
  // json by terminal or pipe, which the help promises, therefore has to be made after the parse.
  poll->add_option("--format", line.pollFormat, "table, json or csv")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "json", "csv"}).description(""));
  // Accepted with every format, although it has a meaning for csv only.
  poll->add_option("--layout", line.pollLayout, "csv layout: long (default) or wide")
      ->type_name("LAYOUT")
      ->check(CLI::IsMember({"long", "wide"}).description(""));
  poll->add_flag("--counters", p.counters,
                 "json: the counters in every cycle, and a summary line at the end");
  poll->add_option("--server", line.server, serverHelp)->type_name("URL")->check(kNotAnOption);
  // CLI11 itself refuses a poll without a gate file, and Refusal words that error. For check the
  // gate files are optional.
  poll->add_option("GATE-FILE", line.pollFile, "the gate list")->required();

  CLI::App* stations = command("stations");
  // Kept as text, because the same digits name different nodes on different links: 17 is octal on
  // DH+ and decimal on DH-485.
  stations->add_option("--nodes", line.stations.nodes, "probe only these nodes, such as 01-04,17")
      ->type_name("LIST")
      ->check(kNotAnOption);
  stations->add_option("--format", line.stationsFormat, "text (default) or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}).description(""));

  CLI::App* check = command("check");
  // Left out, the path stays empty and RunCheck takes the instance's own file. RunCheck compares
  // the two names as text, so "./" before the same name counts as another file, and the gates are
  // then not parsed through the driver.
  check->add_option("--config", line.check.configPath, "the configuration file (default rukKT<NN>.int)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // Stored apart from the withDriver setting that RunCheck reads. The caller has to carry it over
  // with its sense reversed; nothing here does so.
  check->add_flag("--no-driver", line.checkNoDriver,
                  "check the text only; do not parse gates through RukMain");
  // With no list given RunCheck checks just the configuration and does not start the driver.
  check->add_option("GATE-FILE", line.check.gateFiles, "gate lists to check");

  DeclareServeOptions(command("serve"), &line.serve);

  CLI::App* demo = command("demo");
  // Zero is refused here, whereas poll's --duration accepts it.
  demo->add_option("--duration", line.demo.durationS, "how long to poll (default 5)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 3600.0).description(""));
  demo->add_flag("--keep", line.demo.keep,
                 "leave the scratch directory (configuration, plant, logs) in place");
  demo->add_option("--ktxsim", line.demo.ktxsimPath, "the simulator (default: ktxsim beside rukhost)")
      ->type_name("PATH")
      ->check(kNotAnOption);

  // Added without command(), which would find no entry in kTexts. The description given here is
  // what make_subcommand shows in the list of commands. The topic is not checked during the parse,
  // so helpTopic can hold a word that is no command.
  CLI::App* help = app.add_subcommand("help", "this text, or a command's own");
  help->add_option("COMMAND", line.helpTopic, "the command");
}

// Turns a failed parse into one line of text and prints nothing itself. The app must be the one
// that threw, because its parsed commands and leftover words are read here. CLI11 also throws
// --help and --version as ParseErrors, so a caller has to deal with those before it asks for a
// refusal.
std::string Refusal(CLI::App& app, const CLI::ParseError& e) {
  std::string command;
  // Lists the commands met before the error, at most one because of require_subcommand(0, 1). The
  // name stays empty when the parse failed before any command was reached.
  for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
  const std::string prefix = command.empty() ? "" : command + ": ";
  const std::string see = " (see rukhost " + (command.empty() ? std::string() : command + " ") + "--help)";
  // Leftover words get a wording of their own that names just the first of them. The pointer form
  // of the cast gives null for other errors instead of throwing.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // The argument true also collects what the subcommands left over; without it a stray word
    // after a command could be missed.
    std::vector<std::string> extras = app.remaining(true);
    std::string first = extras.empty() ? std::string() : extras.front();
    // Tested before the missing command, so "rukhost --fast" is an unknown option and not an
    // unknown command. "rukhost identify --fast" gives "identify: unknown option --fast (see
    // rukhost identify --help)".
    if (!first.empty() && first[0] == '-') return prefix + "unknown option " + first + see;
    // Without a command the first stray word was most likely meant as one: "rukhost pol" gives "no
    // such command: pol (see rukhost --help)".
    if (command.empty()) return "no such command: " + first + " (see rukhost --help)";
    return prefix + "unexpected argument " + first + see;
  }
  // Other errors keep CLI11's wording, which for a failed check starts with the option's name.
  // "rukhost start --log --quiet" gives "start: --log: a value was expected, not the option
  // --quiet (see rukhost start --help)".
  return prefix + e.what() + see;
}

}  // namespace rukhost
