// Every fault knob ktxsim lists, run through ktxsim in real time against the real driver (rukhost
// with librukktx.so in another process): each one strikes where the driver or the card's trace
// can see it, or ktxsim refuses it before serving anything.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "workbench.h"

namespace {

using workbench::Bench;
using workbench::Contains;
using workbench::Outcome;

// Configuration and plant form a pair and must name the same stations. The 4660 of station 01 is
// the value a successful read of 01$N7:0 is checked against at the end of RealTimeKnob, so the two
// change together.
const char* const kDhPlusConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n";
const char* const kDhPlusPlant =
    "network DH+\nstation 01 PLC-5\n  file N7 10 = 4660\nstation 02 SLC-500\n  file N7 10 = 44\n";
// The pair for rows with dh485 set. Those rows only run "start", so the value 987 is not checked.
const char* const kDh485Configuration = "4,D000,1,7,31,3\n";
const char* const kDh485Plant = "network DH-485\nstation 5 SLC-500\n  file N7 4 = 987\n";

// kHost looks in rukhost's error output and kTrace in ktxsim's standard output. kRefused expects
// ktxsim to stop before serving, with the reason in its own error output.
enum class Seen { kHost, kTrace, kRefused };

struct KnobCase {
  const char* name;  // test name
  const char* knob;  // NAME=VALUE
  bool dh485;
  // Left empty in refused rows, where rukhost is not run. Every other row needs at least one word,
  // since the test looks at the first.
  std::vector<std::string> host;  // rukhost's command
  int hostExit;                   // the DH-485 start-up logs a duplicate node or a silent mailbox and goes on
  Seen where;                     // whose output shows the strike
  const char* strike;             // what it shows
  // Set to 2 where a single occurrence could be ordinary traffic: with a delayed reply, the
  // command to node 01 has to appear a second time.
  int strikes = 1;                // at least this many times
};

// The exit code tells how far the driver recovers. PermissionWithheld and PermissionWithheldMs
// look for the same log line, but the first read fails with 1 while the second, withheld for 8000
// ms only, ends with 0. A new row needs a strike text that an undisturbed run would not show, or
// the case passes without proving anything.
const KnobCase kKnobs[] = {
    // Bring-up: the card model.
    // Refused: across processes nothing can keep a byte from storing what the driver writes.
    {"StuckAt0",
     "stuck-at-0=0x123",
     false,
     {},
     0,
     Seen::kRefused,
     "fault stuck-at-0: a shared-memory file stores every byte the driver writes"},
    {"StuckAt1",
     "stuck-at-1=0x7FF",
     false,
     {},
     0,
     Seen::kRefused,
     "fault stuck-at-1: a shared-memory file stores every byte the driver writes"},
    {"SelfTestRam", "self-test-ram=fail:3", false, {"start"}, 3, Seen::kHost, "self test failed status=3"},
    {"SelfTestCtc", "self-test-ctc=never", false, {"start"}, 3, Seen::kHost, "self test failed to complete"},
    {"SelfTestSio",
     "self-test-sio=late:600000",
     false,
     {"start"},
     3,
     Seen::kHost,
     "self test failed to complete"},
    {"LoaderNoAck", "loader-no-ack=2", false, {"start"}, 3, Seen::kTrace, "loader took protocol chunk 2"},
    {"StartStatus", "start-status=0x81", false, {"start"}, 3, Seen::kHost, "Start Failure Init Status: 0x81"},
    {"DuplicateNode",
     "duplicate-node=1",
     true,
     {"start"},
     0,
     Seen::kHost,
     "DH-485 Start up Duplicate Node Detected"},
    {"CommandMailbox",
     "command-mailbox=silent",
     true,
     {"start"},
     0,
     Seen::kHost,
     "Timeout waiting for Command Mailbox Access"},
    {"NoDevice",
     "no-device=1",
     false,
     {"start"},
     3,
     Seen::kHost,
     "Card Driver Open Failed, Improper Installation?"},
    {"MapFails",
     "map-fails=1",
     false,
     {},
     0,
     Seen::kRefused,
     "a shared-memory file cannot refuse a map request"},
    // Messaging: the network.
    {"PermissionWithheld",
     "permission-withheld=1",
     false,
     {"read", "01$N7:0"},
     1,
     Seen::kHost,
     "Timeout waiting for send permission from KTX card, attempting restart !"},
    {"PermissionWithheldMs",
     "permission-withheld-ms=8000",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kHost,
     "Timeout waiting for send permission from KTX card, attempting restart !"},
    {"PermissionWithheldStarts",
     "permission-withheld-starts=1",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kHost,
     "[32] rukKTX: Card Restarted !"},
    {"ReplyDropped",
     "reply-dropped=1",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kTrace,
     "network: reply dropped"},
    {"ReplyDelayed",
     "reply-delayed-ms=4000",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kTrace,
     "network: command to node 01",
     2},
    {"ForeignMessage",
     "foreign-message-first=1",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kTrace,
     "message in receive mailbox from node 77"},
    {"OtherTns",
     "other-tns-first=1",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kTrace,
     "message in receive mailbox from node 01",
     2},
    {"CommandBitClear",
     "command-bit-clear-first=1",
     false,
     {"read", "01$N7:0"},
     0,
     Seen::kTrace,
     "reply CMD 0x4E"},
    {"ReceiveLength", "receive-length-first=300", false, {"read", "01$N7:0"}, 0, Seen::kTrace, "length 300:"},
    {"StationAbsent",
     "station-absent=1",
     false,
     {"read", "01$N7:0"},
     1,
     Seen::kHost,
     "Gate Address: 01$N7:0, Local Sts Error: 0x02"},
    {"StationSilent",
     "station-silent=1",
     false,
     {"read", "01$N7:0"},
     1,
     Seen::kHost,
     "Gate Address: 01$N7:0, Communications Time-out"},
    {"ProgramMode",
     "program-mode=1",
     false,
     {"write", "01$N7:5", "7"},
     1,
     Seen::kHost,
     "Remote Sts Error: 0x70"},
    {"LinkDisconnected",
     "link-disconnected=1",
     false,
     {"read", "01$N7:0"},
     1,
     Seen::kHost,
     "Local Sts Error: 0x04"},
    {"LinkDuplicateNode",
     "link-duplicate-node=1",
     false,
     {"read", "01$N7:0"},
     1,
     Seen::kHost,
     "Local Sts Error: 0x06"},
};

// GoogleTest finds this by argument-dependent lookup and prints the knob for a failing case,
// instead of the bytes of the struct.
void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.knob; }

// The search resumes one character after each hit, so overlapping matches count: "aa" is in "aaa"
// twice. An empty part would match at every position, so a row with an empty strike would pass on
// any output.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RealTimeKnob : public testing::TestWithParam<KnobCase> {};

// ktxsim is started with the one fault, then rukhost runs its command against it, and the exit
// code, the strike and, where a read succeeds, the value are checked in turn.
TEST_P(RealTimeKnob, StrikesOrIsRefused) {
  REQUIRE_PROGRAMS();
  const KnobCase& c = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.WriteFirmware());
  // Both files are chosen by the same flag, so the driver's configuration and the simulated
  // network agree, and both are in place before ktxsim starts.
  bench.Write("rukKT01.int", c.dh485 ? kDh485Configuration : kDhPlusConfiguration);
  bench.Write("plant.txt", c.dh485 ? kDh485Plant : kDhPlusPlant);
  // The table's text becomes the option as it stands: "start-status=0x81" is passed as
  // "--start-status=0x81".
  const std::string option = "--" + std::string(c.knob);
  const bool served = bench.StartSimulator({option});
  // A refusal must be an exit with code 2 within five seconds and with the reason given. The
  // return keeps rukhost from being run with the empty command of these rows.
  if (c.where == Seen::kRefused) {
    ASSERT_FALSE(served);
    EXPECT_EQ(bench.simulator().Wait(5000), 2);
    EXPECT_TRUE(Contains(bench.simulator().err(), c.strike)) << bench.simulator().err();
    return;
  }
  // This knob is the one exception: StartSimulator reports failure, yet rukhost still runs,
  // because its failed open is the strike. The comparison is with the row's exact text, so a
  // changed value there must be changed here too.
  const bool noFile = std::string(c.knob) == "no-device=1";
  ASSERT_EQ(served, !noFile) << bench.simulator().err();
  // The driver's operator lines as they come: a knob that strikes may leave a request that still
  // succeeds, whose lines the default output keeps back.
  std::vector<std::string> args = {"--level", "32"};
  // The level option goes ahead of the command and its arguments.
  args.insert(args.end(), c.host.begin(), c.host.end());
  // The limit is generous because the driver's timeouts, retries and card restarts pass in real
  // time.
  Outcome host = bench.Rukhost(args, 90000);
  EXPECT_EQ(host.exitCode, c.hostExit) << host.out << host.err;
  const std::string seen = c.where == Seen::kHost ? host.err : bench.simulator().out();
  EXPECT_GE(Count(seen, c.strike), c.strikes) << "looking for \"" << c.strike << "\" in:\n" << seen;
  // Exit code 0 after a read means the driver got past the fault, so it must also have delivered
  // the plant's value and not that of a stray or damaged message. The "start" rows that end with 0
  // have no value to check.
  if (c.hostExit == 0 && c.host[0] == "read") {
    EXPECT_TRUE(Contains(host.out, "01$N7:0 = 4660\n")) << "the read still goes through:\n" << host.out;
  }
}

INSTANTIATE_TEST_SUITE_P(EachKnob, RealTimeKnob, testing::ValuesIn(kKnobs),
                         [](const testing::TestParamInfo<KnobCase>& info) {
                           return std::string(info.param.name);
                         });

// The table above is every knob ktxsim offers: a knob added later without a case fails here.
TEST(RealTimeKnob, EveryListedKnobHasACase) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Outcome list = workbench::Run({workbench::Ktxsim(), "--list-faults"}, bench.dir(), {}, 5000);
  ASSERT_EQ(list.exitCode, 0);
  std::set<std::string> listed, covered;
  std::istringstream lines(list.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Knobs are taken from lines indented by at least two spaces; other lines are passed over.
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('=') == std::string::npos) continue;  // a description on a line of its own
    // Only the name before '=' is kept, since the value in the listing need not be the one a row
    // uses.
    listed.insert(first.substr(0, first.find('=')));
  }
  for (const KnobCase& c : kKnobs)
    covered.insert(std::string(c.knob).substr(0, std::string(c.knob).find('=')));
  // The sets must be equal both ways, so a row for a knob no longer listed fails as well. Several
  // rows for one knob count once.
  EXPECT_EQ(listed, covered);
  // The table has 25 knobs now; this floor also catches a knob removed together with its row,
  // which the comparison above would let through.
  EXPECT_GE(listed.size(), 25u) << list.out;
}

}  // namespace
