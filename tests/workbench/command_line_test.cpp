// rukhost and ktxsim as commands: what they print, their exit codes, and that their help texts
// describe options they really take. None of these needs a card: parse and check-block start the
// instance without connecting.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "workbench.h"

namespace {

using workbench::Bench;
using workbench::Contains;
using workbench::Outcome;

// One run of rukhost and what it must give. The expected texts are fragments of a stream, not the
// whole of it, so two rows can run the same arguments (--instance 7) to look for two different
// lines in stderr.
struct CommandCase {
  // The arguments after the program's name; Bench::Rukhost is given just these.
  std::vector<std::string> args;
  // In the table 0 is success, 1 an address rejected or a block not admitted, 2 a command line,
  // value or gates file that cannot be used, and 3 a failed start-up.
  int exitCode;
  const char* out;  // expected in stdout ("": stdout stays empty)
  const char* err;  // expected in stderr ("": stderr stays empty)
};

// A DH+ instance with a PLC-5 at node 01 and an SLC 500 at node 02, not connected.
const CommandCase kCommands[] = {
    {{"parse", "--type", "bit", "01$N7:0/3"},
     0,
     "01$N7:0/3 (bit): node 1 (octal 01), file N7, element 0, sub-element 0, bit 3, width 16 [packed "
     "0x00007000]",
     ""},
    {{"parse", "01$F8:2"},
     0,
     "01$F8:2 (float): node 1 (octal 01), file F8, element 2, sub-element 0, bit none, width 32",
     ""},
    {{"-v", "parse", "01$F8:2"},
     0,
     "01$F8:2 (float)",
     "[32] RukKTX: Card Type=X Dual Memory=0xD000 Base Port=0x0300 DH Add=010 Baud=115.2K Retries=3"},
    {{"parse", "01$T4:1.DN"},
     0,
     "01$T4:1.DN (bit): node 1 (octal 01), file T4, element 1, sub-element 0, bit 13",
     ""},
    {{"--level", "32", "parse", "01$T4:1.DN"}, 0, "file T4, element 1", "[32] RukKTX: Disconnect KT card"},
    {{"parse", "01$PD10:0.SP"},
     0,
     "(float): node 1 (octal 01), file PD10, element 0, sub-element 2, bit none, width 32",
     ""},
    {{"parse", "01$X7:10,20"},
     0,
     "(string): node 1 (octal 01), file X7, element 10, length 20",
     ""},
    {{"parse", "01$ST9:3"},
     0,
     "(string): node 1 (octal 01), file ST9, element 3, sub-element 0",
     ""},
    {{"parse", "02$I:1.0/5"},
     0,
     "(bit): node 2 (octal 02), file I1, element 1, sub-element 0, bit 5",
     ""},
    {{"parse", "--type", "word", "01$N7:0/3"},
     1,
     "01$N7:0/3 (word): rejected: the address names a bit: read it as a bit gate (--type bit)",
     "rukhost: parse: an address was rejected"},
    // The fixed-column form names no type: a refusal names the type its columns call for.
    {{"parse", "01N00700003"},
     1,
     "01N00700003 (word, guessed): rejected: a fixed-column address 01N00700003 is a bit gate by its columns "
     "(--type bit)",
     "rukhost: parse: an address was rejected"},
    {{"parse", "01T0040020013"},
     1,
     "rejected: a fixed-column address 01T0040020013 is a bit gate by its columns (--type bit)",
     "rukhost: parse: an address was rejected"},
    {{"parse", "--type", "bit", "01N00700003"}, 0, "01N00700003 (bit): node 1 (octal 01), file N7, element 0", ""},
    // A rejected gate shows the driver's operator lines of that parse; -v shows its detail too.
    {{"parse", "01$Q7:0"}, 1, "rejected: there is no file type \"Q\"", "[32] rukKTX: Kt-parse AsciiGas returned Null"},
    {{"-v", "parse", "01$Q7:0"},
     1,
     "rejected: there is no file type \"Q\"",
     "[ 8] rukKTX: AsciiGas File Type (Q) not found!"},
    {{"--quiet", "parse", "01:0"},
     1,
     "rejected: no '$' after the node",
     "rukhost: error: 01:0: no '$' after the node"},
    {{"--quiet", "parse", "01$N7;0"},
     0,
     "file N7, element 0",
     "rukhost: warning: 01$N7;0: ';' where ':' belongs"},
    {{"--level", "32", "parse", "01$Q7:0"}, 1, "rejected", "[32] rukKTX: Kt-parse AsciiGas returned Null"},
    {{"check-block", "--count", "100", "01N007000"},
     0,
     "01N007000 (word): admitted as a block of 100",
     ""},
    {{"check-block", "--count", "101", "01N007000"},
     1,
     "01N007000 (word, guessed): not admitted: a block holds at most 100 words",
     "rukhost: check-block: a block was not admitted"},
    {{"check-block", "--count", "50", "01F008000"},
     0,
     "admitted as a block of 50",
     ""},
    {{"check-block", "01N007000"}, 2, "", "rukhost: check-block: --count N is required"},
    {{"parse", "--frobnicate", "01$N7:0"}, 2, "", "rukhost: parse: unknown option --frobnicate"},
    {{"parse"}, 2, "", "rukhost: parse: no gate address given"},
    {{"parse", "--type", "double", "01$N7:0"}, 2, "", "unknown gate type double"},
    {{"frobnicate"}, 2, "", "rukhost: no such command: frobnicate"},
    {{"--instance", "7", "parse", "01$N7:0"},
     3,
     "",
     "rukhost: start-up failed: the configuration file rukKT07.int was not found (the driver: RukKTX "
     "ReadIntFile "
     "Failed rc=0 !)"},
    {{"--instance", "7", "parse", "01$N7:0"}, 3, "", "[32] RukKTX: File rukKT07.int not found !"},
    {{"write", "01$N7:0"}, 2, "", "rukhost: write: 01$N7:0 has no value"},
    {{"poll", "missing.gates"}, 2, "", "rukhost: poll: cannot read missing.gates"},
    {{"poll", "bad.gates"}, 2, "", "rukhost: poll: bad.gates:3: unknown gate type \"dword\""},
    {{"identify"}, 0, sizeof(void*) == 4 ? "context size: 3516 bytes" : "context size: 3544 bytes", ""},
    {{"--frobnicate", "identify"}, 2, "", "rukhost: identify: unknown option --frobnicate"},
    {{"read", "--type", "--block", "1", "01$N7:0"}, 2, "", "a value was expected, not the option --block"},
    {{"serve", "--gates", "--read-only"},
     2,
     "",
     "serve: --gates: a value was expected, not the option --read-only"},
    // A command's name after the command is its argument, never a second command.
    {{"help", "poll"}, 0, "usage: rukhost poll", ""},
    {{"help"}, 0, "usage: rukhost [options] <command> [arguments]", ""},
    {{"help", "nosuch"}, 2, "", "rukhost: no such command: nosuch"},
    {{"parse", "--type", "word", "start"}, 1, "start", "rukhost: parse: an address was rejected"},
    {{"write", "--type", "string", "01$ST9:0", "caf\xC3\xA9"}, 2, "", "not ASCII at position 4"},
    {{"write", "--type", "string", "01$X7:0,4", "ABCDEF"},
     2,
     "",
     "the text has 6 characters; this gate holds 4"},
    {{"write", "01$F8:0", "1e39"}, 2, "", "1e39 does not fit a 32-bit float"},
    {{"write", "01$F8:0", "nan"}, 2, "", "nan does not fit a 32-bit float"},
    {{"write", "01$F8:0", "1e-50"}, 2, "", "1e-50 is too small for a 32-bit float"},
    {{"write", "--type", "word", "01$N7:0", "40000"},
     2,
     "",
     "40000 is out of range: a word holds -32768 to 32767"},
    {{"write", "--type", "word", "01$N7:0", "18446744073709551615"}, 2, "", "is out of range"},
    {{"start", "--no-connect"},
     0,
     "start-up of instance 1: result 0, configuration read (not connected)",
     "[32] RukKTX: DH+ Address 2 is SLC500"},
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the row when
// a test fails; without it the struct would appear as raw bytes. Arguments are joined by single
// spaces without quotes, so an argument that holds a space looks like two.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "rukhost";
  for (const std::string& a : c.args) *os << " " << a;
}

// Carries nothing but the row. The plain TEST(Commands, ...) cases below do not use this class,
// and the parameterised ones are reported as Rukhost/Commands, so the two groups do not mix.
class Commands : public testing::TestWithParam<CommandCase> {};

// Each row runs in a Bench of its own with the same two files, so no row depends on what another
// one left behind or on the order of the table.
TEST_P(Commands, PrintAndExitAsDocumented) {
  REQUIRE_PROGRAMS();
  const CommandCase& c = GetParam();
  Bench bench;
  // The rows lean on this text: the -v parse row expects its first line back as card type X,
  // memory 0xD000, port 0x0300, address 010 and 3 retries, and the start row expects node 2 to be
  // reported as SLC500. There is no rukKT07.int, which is what makes the --instance 7 rows fail at
  // start-up.
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n");
  // The unknown type stands on the third line. The blank second line has to be counted too,
  // because the poll row expects bad.gates:3 in the message.
  bench.Write("bad.gates", "01$N7:0 word\n\n01$N7:1 dword\n");
  Outcome o = bench.Rukhost(c.args);
  EXPECT_EQ(o.exitCode, c.exitCode) << o.out << o.err;
  // The empty text needs a branch of its own: it is contained in every string, so a search for it
  // would pass on a stream full of output. Here "" demands real silence.
  if (*c.out == '\0')
    EXPECT_EQ(o.out, "");
  else
    EXPECT_TRUE(Contains(o.out, c.out)) << "stdout:\n" << o.out;
  // As for stdout: "" means that nothing at all may be printed, so a row that gains a harmless
  // warning fails until its err names it.
  if (*c.err == '\0')
    EXPECT_EQ(o.err, "");
  else
    EXPECT_TRUE(Contains(o.err, c.err)) << "stderr:\n" << o.err;
  // Applies on top of c.err, which may name a driver line instead: the default parse of 01$Q7:0
  // expects a [32] line, and this makes sure that rukhost's own prefix is in stderr as well.
  if (c.exitCode != 0) {
    // A failure ends with exactly one reason line.
    EXPECT_TRUE(Contains(o.err, "rukhost: ")) << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Rukhost, Commands, testing::ValuesIn(kCommands), [](const auto& info) {
  // GoogleTest needs a different name for every row of a suite. The arguments alone do not give
  // that, since the two --instance 7 rows have the same ones, so the whole table and the row's
  // index are passed along.
  return casenames::Distinct(kCommands, info.index,
                             [](const CommandCase& c) { return casenames::Words(c.args); });
});

// Runs one configuration under different log settings and checks mainly what must be absent, which
// a CommandCase cannot express except by demanding an empty stream.
TEST(Commands, LevelFilterAndLogFile) {
  REQUIRE_PROGRAMS();
  Bench bench;
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=PLC5\n");
  // The rejected gate makes the driver log at both levels, 8 for the detail and 32 for the
  // operator's line, so one address shows whether the filter drops the first and keeps the second.
  // With --level given, start-up's lines of level 32 appear too.
  Outcome operatorOnly = bench.Rukhost({"--level", "32", "parse", "01$Q7:0"});
  EXPECT_FALSE(Contains(operatorOnly.err, "[ 8]")) << operatorOnly.err;
  EXPECT_TRUE(Contains(operatorOnly.err, "[32] RukKTX: DH+ Address 1 is PLC5")) << operatorOnly.err;

  // By default only the failed step's operator lines: neither its detail nor start-up's lines.
  Outcome byDefault = bench.Rukhost({"parse", "01$Q7:0"});
  EXPECT_FALSE(Contains(byDefault.err, "[ 8]")) << byDefault.err;
  EXPECT_FALSE(Contains(byDefault.err, "DH+ Address 1 is PLC5")) << byDefault.err;
  EXPECT_TRUE(Contains(byDefault.err, "[32] rukKTX: Kt-parse AsciiGas returned Null")) << byDefault.err;

  // With --log the driver's lines leave stderr and go to the file, with no level filter: the file
  // must hold the level 8 detail and the start-up banner although neither -v nor --level is given.
  Outcome toFile = bench.Rukhost({"--log", "driver.log", "parse", "01$Q7:0"});
  EXPECT_FALSE(Contains(toFile.err, "[32]")) << toFile.err;
  // The log was named by a relative path, so it is looked for in the bench's directory, where
  // rukhost ran.
  std::string log = workbench::ReadAll(bench.dir() + "/driver.log");
  EXPECT_TRUE(Contains(log, "[ 8] rukKTX: AsciiGas File Type (Q) not found!\n")) << log;
  EXPECT_TRUE(Contains(log, "[32] rukKTX:  Version 7.54")) << log;

  // This address is a good one, so --quiet must leave nothing at all. The table's --quiet rows
  // show that warnings and errors about a gate still come through.
  Outcome quiet = bench.Rukhost({"--quiet", "parse", "01$N7:0"});
  EXPECT_EQ(quiet.err, "");
}

// Every option a help text names is one the command takes: given it, the command never answers
// "unknown option" (it may fail later for want of a card or an address).
TEST(Commands, EveryOptionInEachHelpIsAccepted) {
  // Takes the options from the help text itself, so an option newly added to a help is tried
  // without a change here, unless it needs a special value or takes none.
  REQUIRE_PROGRAMS();
  Bench bench;
  const std::vector<std::string> commands = {"identify", "start", "parse", "check-block", "read",
                                             "write",    "poll",  "demo",  "stations",    "check"};
  // Matches lower-case letters and hyphens and stops at anything else, so "--count N" yields
  // --count. A letter must follow the two hyphens, so a bare row of dashes is not taken for an
  // option.
  std::regex option("--[a-z][a-z-]*");
  for (const std::string& command : commands) {
    Outcome help = bench.Rukhost({command, "--help"});
    ASSERT_EQ(help.exitCode, 0) << command;
    // rfind with position 0 can match only at the very start, so this demands that the help begins
    // with the usage line of this command.
    EXPECT_EQ(help.out.rfind("usage: rukhost " + command, 0), 0u) << help.out;
    // A set, because a help text may name an option several times, in its usage line and again in
    // its description; each is run once.
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it)
      options.insert(it->str());
    for (const std::string& o : options) {
      // The run that fetched the help has already shown that --help is taken.
      if (o == "--help") continue;
      // The options that stand alone. One that takes no value has to be listed here, or the code
      // below puts a stray "1" after it.
      bool flag =
          o == "--no-connect" || o == "--keep" || o == "--quiet" || o == "--counters" || o == "--no-driver";
      std::vector<std::string> args = {command, o};
      // Gives the option a value of a plausible kind, so that the run gets past reading it: poll
      // --format becomes poll --format csv, while other commands get json. Anything without an
      // entry of its own gets 1.
      if (!flag)
        args.push_back(o == "--format"   ? (command == "poll" ? "csv" : "json")
                       : o == "--type"   ? "word"
                       : o == "--layout" ? "wide"
                       : o == "--ktxsim" ? "/nonexistent"
                       : o == "--config" ? "rukKT01.int"
                                         : "1");
      if (command == "demo") args.push_back("--frobnicate");  // stops it before it starts anything
      Outcome run = bench.Rukhost(args, 20000);
      // The exit code is left unchecked, since many of these runs lack an address or a card. The
      // option's own name is part of the text searched for, so the complaint that demo makes about
      // --frobnicate does not count against the option under test.
      EXPECT_FALSE(Contains(run.err, "unknown option " + o) || Contains(run.err, "unknown argument " + o))
          << "rukhost " << command << " " << o << ":\n"
          << run.err;
    }
  }
  Outcome main = bench.Rukhost({"--help"});
  EXPECT_EQ(main.exitCode, 0);
  // The blanks on both sides matter: "  check " is not found in a line for check-block, so each
  // command needs its own entry in the main help.
  for (const std::string& command : commands)
    EXPECT_TRUE(Contains(main.out, "  " + command + " ")) << command;
}

// --- ktxsim refuses what it cannot honour, naming the problem -------------------------------------

struct RefusalCase {
  // Placed between the --file option and the plant file's name, so a row's last argument stands
  // directly before plant.txt.
  std::vector<std::string> args;
  // The text of plant.txt. Rows about options use a good plant, so that the option is the only
  // thing to refuse.
  const char* plant;
  // A fragment that stderr must contain; as with CommandCase, the rest of the stream is free.
  const char* message;
};

const RefusalCase kRefusals[] = {
    {{"--frobnicate"}, "station 01 PLC-5\n", "ktxsim: unknown option --frobnicate"},
    {{"--fault", "self_test_ram=sometimes"}, "station 01 PLC-5\n", "ktxsim: fault self_test_ram=sometimes: "},
    {{"--fault", "no_such_knob=1"}, "station 01 PLC-5\n", "ktxsim: fault no_such_knob=1: "},
    {{"--no-such-knob=1"}, "station 01 PLC-5\n", "ktxsim: unknown option --no-such-knob=1"},
    {{"--reply-dropped=x"}, "station 01 PLC-5\n", "ktxsim: fault reply-dropped=x: "},
    {{"--card", "kt485"}, "station 01 PLC-5\n", "--card is kt, ktx or ktx485, not kt485"},
    {{"--segment", "XYZ"}, "station 01 PLC-5\n", "--segment takes a hexadecimal segment"},
    {{"--step-us", "20"}, "station 01 PLC-5\n", "--step-us takes 50 to 1000 microseconds, not 20"},
    {{"--step-us", "1001"}, "station 01 PLC-5\n", "--step-us takes 50 to 1000 microseconds, not 1001"},
    {{"--step-us", "0.5ms"}, "station 01 PLC-5\n", "--step-us takes 50 to 1000 microseconds, not 0.5ms"},
    {{}, "station 01 PLC-5\n  file N7 10\n  set N7:12 = 1\n", "plant.txt:3: N7:12: file N7 has 10 elements"},
    {{}, "station 01 PLC-5\n  flie N7 10\n", "plant.txt:2: unknown line \"flie\""},
    {{},
     "network DH-485\nstation 1 SLC-500\n",
     "plant.txt: the plant is a DH-485 network, the card a KTX (DH+) card"},
    {{"--fault", "map_fails=1"}, "station 01 PLC-5\n", "a shared-memory file cannot refuse a map request"},
    // An option that takes a value never takes the next option as its value.
    {{"--name", "--check"}, "station 01 PLC-5\n", "--name: needs a value, not the option --check"},
    {{"--name", "-v"}, "station 01 PLC-5\n", "--name: needs a value, not the option -v"},
    {{"--fault", "--check"}, "station 01 PLC-5\n", "--fault: needs a value, not the option --check"},
    {{"--reply-dropped", "--check"}, "station 01 PLC-5\n", "needs a value, not the option --check"},
    {{"--check", "other-plant.txt"},
     "station 01 PLC-5\n",
     "one plant file only (other-plant.txt, plant.txt)"},
};

// Gives the size of the plant instead of its text, which would break the message over several
// lines; "station 01 PLC-5" with its newline shows as 17 bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << "ktxsim";
  for (const std::string& a : c.args) *os << " " << a;
  *os << " with a plant of " << std::string(c.plant).size() << " bytes";
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

// A refusal has to come before anything is served: besides exit code 2 and the message, the
// shared-memory file named by --file must not exist afterwards.
TEST_P(Refusals, AreNamedAndServeNothing) {
  REQUIRE_PROGRAMS();
  const RefusalCase& c = GetParam();
  Bench bench;
  bench.Write("plant.txt", c.plant);
  std::vector<std::string> argv = {workbench::Ktxsim(), "--file", bench.shm()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // The plant goes last, after the row's own arguments. The row with other-plant.txt depends on
  // that, since its message lists the two files in this order.
  argv.push_back("plant.txt");
  // Unlike Bench::Rukhost, Run takes the whole command line, program included, and is told the
  // directory, so the relative name plant.txt finds the file just written.
  Outcome o = workbench::Run(argv, bench.dir(), {}, 5000);
  EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
  EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
  EXPECT_FALSE(workbench::Exists(bench.shm()));
}

// A refusal of the plant file is named by the plant's last line.
INSTANTIATE_TEST_SUITE_P(Ktxsim, Refusals, testing::ValuesIn(kRefusals), [](const auto& info) {
  return casenames::Distinct(kRefusals, info.index, [](const RefusalCase& c) {
    // The rows without arguments would all get the same empty name from their words, so the
    // plant's last line tells them apart.
    return c.args.empty() ? "plant_" + casenames::LastLine(c.plant) : casenames::Words(c.args);
  });
});

// The plant file first and an option without its value after it: refused, nothing checked or served.
TEST(Ktxsim, AValueLeftOutIsRefusedWhereverThePlantFileStands) {
  REQUIRE_PROGRAMS();
  Bench bench;
  bench.Write("plant.txt", "station 01 PLC-5\n");
  // No --file here, unlike in the Refusals: the name alone would decide where the shared memory
  // goes, which the last check below relies on.
  Outcome o = workbench::Run({workbench::Ktxsim(), "plant.txt", "--name", "--check"}, bench.dir(), {}, 5000);
  EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
  EXPECT_TRUE(Contains(o.err, "ktxsim: --name: needs a value, not the option --check")) << o.err;
  // This would appear if --name were dropped and --check were still obeyed as an option.
  EXPECT_FALSE(Contains(o.out, "good plant file")) << o.out;
  // The other misreading: --check taken as the name, which would serve the plant under "ktxsim-"
  // followed by "--check". That file lies outside the bench's directory, so it is looked for by
  // its full path.
  EXPECT_FALSE(workbench::Exists("/dev/shm/ktxsim---check"));
}

TEST(Ktxsim, BothKnobSpellingsAndTheListNamingAbsentAndSilentApart) {
  REQUIRE_PROGRAMS();
  Bench bench;
  bench.Write("plant.txt", "station 01 PLC-5\n");
  // Covers a network knob and a card knob, through --fault and as options of their own, with the
  // value after = or as the next argument, and with hyphens or underscores. Under --check an exit
  // code of 0 means that the knob was taken, with nothing left running.
  for (const std::vector<std::string>& knob :
       {std::vector<std::string>{"--fault", "station-absent=1"},
        std::vector<std::string>{"--station-absent=1"}, std::vector<std::string>{"--station-absent", "1"},
        std::vector<std::string>{"--fault", "self_test_ram=fail:2"},
        std::vector<std::string>{"--self_test_ram=fail:2"}, std::vector<std::string>{"--fault", "self-test-ram=fail:2"},
        std::vector<std::string>{"--self-test-ram=fail:2"}}) {
    std::vector<std::string> argv = {workbench::Ktxsim(), "--check"};
    argv.insert(argv.end(), knob.begin(), knob.end());
    argv.push_back("plant.txt");
    Outcome o = workbench::Run(argv, bench.dir(), {}, 5000);
    EXPECT_EQ(o.exitCode, 0) << knob[0] << ": " << o.err;
  }
  // The plant has station 01 only, so node 2 is well formed but names no station. The refusal
  // shows that the value is compared with the plant and not merely read as a number.
  Outcome bad = workbench::Run({workbench::Ktxsim(), "--check", "--station-absent=2", "plant.txt"},
                               bench.dir(), {}, 5000);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(
      Contains(bad.err, "ktxsim: fault station-absent=2: network knob station-absent: no station at node 2"))
      << bad.err;
  // A card knob reaches the card model under either spelling: a value it refuses is refused.
  for (const char* knob : {"--self-test-ram=sometimes", "--self_test_ram=sometimes"}) {
    Outcome refused = workbench::Run({workbench::Ktxsim(), "--check", knob, "plant.txt"}, bench.dir(), {}, 5000);
    EXPECT_EQ(refused.exitCode, 2) << knob << ": " << refused.err;
    // One text is expected for both spellings: the message names the knob with underscores even
    // when it was typed with hyphens.
    EXPECT_TRUE(Contains(refused.err, "bad value 'sometimes' for self_test_ram")) << refused.err;
  }
  // Needs no plant file, unlike the runs above.
  Outcome list = workbench::Run({workbench::Ktxsim(), "--list-faults"}, bench.dir(), {}, 5000);
  EXPECT_EQ(list.exitCode, 0);
  // One naming style in the list: hyphens, as the network's knobs have.
  EXPECT_TRUE(Contains(list.out, "  self-test-ram=ok|fail:<status>")) << list.out;
  // The two leading blanks tie this to the start of a list entry, so the underscore name may still
  // occur inside a description.
  EXPECT_FALSE(Contains(list.out, "  self_test_ram=")) << list.out;
  EXPECT_TRUE(Contains(list.out, "station-absent=<node>")) << list.out;
  EXPECT_TRUE(Contains(list.out, "the card answers local STS 0x02")) << list.out;
  EXPECT_TRUE(Contains(list.out, "station-silent=<node>")) << list.out;
  EXPECT_TRUE(Contains(list.out, "acknowledges but never replies: the driver times out")) << list.out;
}

TEST(Ktxsim, WarnsWhereTheConfigurationAndThePlantDisagree) {
  REQUIRE_PROGRAMS();
  Bench bench;
  // One node for each outcome: 01 differs in type from the plant, 02 agrees, and 04 is missing
  // from the plant. The blanks around = in the last line must not keep it from being read.
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=SLC500\n02=SLC500\n04 = PLC5\n");
  bench.Write("plant.txt", "station 01 PLC-5\nstation 02 SLC-500\n");
  Outcome o = workbench::Run({workbench::Ktxsim(), "--config", "rukKT01.int", "--check", "plant.txt"},
                             bench.dir(), {}, 5000);
  // Disagreements are only reported: they go to stdout and leave the exit code at 0.
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "warning: rukKT01.int says node 01 is SLC500, the plant has a PLC-5 there"))
      << o.out;
  EXPECT_TRUE(Contains(o.out, "note: rukKT01.int names node 04 (PLC5); the plant has no station there"))
      << o.out;
  // A node on which both files agree must not be mentioned, or the real differences would be lost
  // among the rest.
  EXPECT_FALSE(Contains(o.out, "node 02")) << o.out;
}

TEST(Examples, SamplePlantAndConfigurationAreGood) {
  REQUIRE_PROGRAMS();
  const std::string examples = workbench::SourceDir() + "/examples";
  Bench bench;  // runs there: the source tree gets no output files
  Outcome o = workbench::Run(
      {workbench::Ktxsim(), "--config", examples + "/rukKT01.int", "--check", examples + "/plant.txt"},
      bench.dir(), {}, 5000);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "is a good plant file")) << o.out;
  // Stricter than the exit code, which stays 0 when the two files disagree: the sample
  // configuration may not give a node another type than the sample plant does. A note about a node
  // without a station would still pass.
  EXPECT_FALSE(Contains(o.out, "warning")) << o.out;

  // rukhost runs in the bench's directory and looks for its configuration there, so the sample is
  // copied in under the same name.
  bench.Write("rukKT01.int", workbench::ReadAll(examples + "/rukKT01.int"));
  bench.Write("gates.txt", workbench::ReadAll(examples + "/gates.txt"));
  std::vector<std::string> args = {"parse"};
  std::istringstream gates(workbench::ReadAll(examples + "/gates.txt"));
  std::string line;
  while (std::getline(gates, line)) {
    // Cuts off a comment from # on. Without a # find gives npos, and substr then keeps the whole
    // line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, type;
    // A blank line, or one holding only a comment, has no first word and adds no gate.
    if (!(words >> address)) continue;
    if (!(words >> type)) type = "auto";
    // Each address gets a --type of its own, with auto where the line names none, so no gate
    // relies on a type given for the one before it. "01$N7:0 word" becomes --type word 01$N7:0.
    args.insert(args.end(), {"--type", type, address});
  }
  Outcome parsed = bench.Rukhost(args);
  // One run parses all the gates, and a single rejected address is enough for exit code 1. A
  // sample without any gates fails too, because parse without an address exits with 2.
  EXPECT_EQ(parsed.exitCode, 0) << parsed.out << parsed.err;
}

}  // namespace
