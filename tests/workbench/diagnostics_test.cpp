// Diagnostics end to end, in real time across processes: every failure a plant can give shows
// its reason in the read and write lines, the live table, JSON and CSV (read back by Python's
// json and csv, and jq where installed); counters equal the faults injected; the station list;
// the checker on broken files; Ctrl-C between requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "workbench.h"

namespace {

using workbench::Bench;
using workbench::Contains;
using workbench::Outcome;

// The last field of the card line, 3 tries, carries many expectations below: the text "time-out
// after 3 tries", and 2 retries for a request that is refused on every try. Changing it means
// changing those numbers too.
const char* const kConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n04=PLC5\n05=PLC5\n";

// 03 is an SLC 500 configured as a PLC-5; 04 never answers; 05 is in program mode.
const char* const kPlant =
    "network DH+\n"
    "station 01 PLC-5\n"
    "  file N7 10 = 11 22\n"
    "  file F8 2 = 2.6\n"
    "station 02 SLC-500\n"
    "  file N7 10 = 44\n"
    "station 03 SLC-500\n"
    "  file N7 4 = 55\n"
    "station 04 PLC-5\n"
    "  offline\n"
    "station 05 PLC-5\n"
    "  mode program\n"
    "  file N7 4 = 77\n";

// One address with the outcome expected of it, shared by the read, poll, CSV and table tests so
// that each output format is held to the same reasons.
struct FailureCase {
  const char* address;
  const char* quality;
  // Compared exactly, except in the row whose reason is null: there AbsentStationReason decides
  // which codes are accepted.
  const char* errorCode;  // "" when good
  // A null pointer marks the absent station, which has two acceptable reasons. Test for null
  // before using this as text.
  const char* reason;     // part of the reason; "" when good
  bool polled;            // a gate the parser refuses stops a poll before it starts
};

// A station that does not answer gives a time-out after every try until the link answers it
// with local STS 0x02 (as a real card does); either reason is the truth.
bool AbsentStationReason(const std::string& code, const std::string& reason) {
  // Code and text have to belong together: "timeout" with the local STS text fails, and so does
  // "local_sts" with the time-out text.
  return (code == "timeout" && Contains(reason, "no reply: time-out after 3 tries")) ||
         (code == "local_sts" && Contains(reason, "(local STS 0x02)"));
}

// The order and number of rows matter. Tests pick gates by position (1 is the float, 2 the missing
// file, 6 the rejected address), the wide CSV test expects the values in this order, and "5 of 7
// gates" and "6 requests, 2 good" are counted from here. A new row means updating all of these.
const FailureCase kReadFailures[] = {
    {"01$N7:0", "good", "", "", true},
    {"01$F8:0", "good", "", "", true},
    {"01$N9:0", "bad", "ext_sts", "file does not exist: the address points to nothing usable (EXT STS 0x06)",
     true},
    {"01$N7:50", "bad", "ext_sts", "element beyond the end of the file: file is wrong size (EXT STS 0x07)",
     true},
    {"03$N7:0", "bad", "remote_sts", "wrong PLC family configured? (remote STS 0x10)", true},
    {"04$N7:0", "bad", "timeout", nullptr, true},
    {"01$Q7:0", "bad", "rejected", "rejected as a word gate: there is no file type \"Q\"", false},
};

// The null reason is dealt with first, since it must not be turned into a string. Otherwise the
// code must be equal and the reason need only contain the expected part.
bool ReasonMatches(const FailureCase& c, const std::string& code, const std::string& reason) {
  if (c.reason == nullptr) return AbsentStationReason(code, reason);
  return code == c.errorCode && Contains(reason, c.reason);
}

// Sets up the files and then starts the simulator, so the plant and the configuration are in place
// when it comes up. The options are how a test injects faults, such as a dropped reply. The
// function returns void because the ASSERT macros require it, and a failed one ends this helper,
// not the test that called it.
void Prepare(Bench& bench, const std::vector<std::string>& simulatorOptions = {}) {
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", kConfiguration);
  bench.Write("plant.txt", kPlant);
  std::string gates;
  // Each line gives address, type and name, for example "01$N7:0 auto gate 01$N7:0". The live
  // table test finds its rows by that "gate 01$N7:0" name. The rejected address stays out, as it
  // would stop the poll before the first cycle.
  for (const FailureCase& c : kReadFailures)
    if (c.polled) gates += std::string(c.address) + " auto gate " + c.address + "\n";
  bench.Write("failures.gates", gates);
  ASSERT_TRUE(bench.StartSimulator(simulatorOptions));
}

// Takes all seven addresses, the rejected one included: unlike a poll, a read reports that gate as
// failed and still reads the others.
std::vector<std::string> ReadArgs() {
  std::vector<std::string> args = {"--quiet", "read"};
  for (const FailureCase& c : kReadFailures) args.push_back(c.address);
  return args;
}

// Runs a Python (or jq) program over a file of the bench and returns its output.
std::string Consume(Bench& bench, const std::vector<std::string>& program, const std::string& file) {
  // The file goes last, which makes it sys.argv[1] for a program given to Python with -c and the
  // input file for jq.
  std::vector<std::string> argv = program;
  argv.push_back(bench.dir() + "/" + file);
  Outcome o = workbench::Run(argv, bench.dir(), {}, 20000);
  // An assert that fails inside one of the Python programs ends it with a non-zero code and so
  // shows up here, with its traceback from stderr. The output is returned even then.
  EXPECT_EQ(o.exitCode, 0) << o.err;
  return o.out;
}

// "address|quality|error_code|error" for each gate of a JSON document, as Python's json reads it.
const char* const kPythonGatesOfJson =
    "import json, sys\n"
    "docs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]\n"
    "for doc in docs:\n"
    "    for g in doc.get('gates', []):\n"
    "        print('%s|%s|%s|%s' % (g['address'], g['quality'], g['error_code'] or '', g['error'] or ''))\n";

// Splits "address|quality|code|reason" lines into cells, keyed by address. If an address comes
// twice, the later line wins. An empty last cell is not produced: "01$N7:3|good||" gives three
// cells, not four, which is why callers check the size before they look at the reason.
std::map<std::string, std::vector<std::string>> Rows(const std::string& text) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '|')) fields.push_back(cell);
    if (!fields.empty()) rows[fields[0]] = fields;
  }
  return rows;
}

// Checks the rows of any format that carries an error code. The text in what goes into each
// message, since several tests share this check and a failure would otherwise not say which output
// was wrong.
void ExpectEveryPolledFailure(const std::map<std::string, std::vector<std::string>>& rows,
                              const std::string& what) {
  for (const FailureCase& c : kReadFailures) {
    if (!c.polled) continue;
    auto found = rows.find(c.address);
    ASSERT_NE(found, rows.end()) << what << ": no row for " << c.address;
    const std::vector<std::string>& f = found->second;
    ASSERT_GE(f.size(), 3u) << what;
    EXPECT_EQ(f[1], c.quality) << what << " " << c.address;
    // A good gate has an empty reason, and Rows leaves that last cell out.
    std::string reason = f.size() > 3 ? f[3] : "";
    if (std::string(c.quality) == "good") {
      EXPECT_EQ(f[2], "") << what << " " << c.address;
    } else {
      EXPECT_TRUE(ReasonMatches(c, f[2], reason))
          << what << " " << c.address << ": " << f[2] << " " << reason;
    }
  }
}

TEST(Failures, ReadLinesAndReadJsonSayWhy) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);

  Outcome read = bench.Rukhost(ReadArgs());
  // A single gate that cannot be read is enough for exit code 1, although the good ones are
  // printed all the same.
  EXPECT_EQ(read.exitCode, 1) << read.err;
  EXPECT_TRUE(Contains(read.out, "01$N7:0 = 11\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "01$F8:0 = 2.6\n")) << read.out;  // the shortest text of the float
  for (const FailureCase& c : kReadFailures) {
    if (std::string(c.quality) == "good") continue;
    std::string prefix = std::string(c.address) + ": read failed: ";
    size_t at = read.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << read.out;
    // Cuts out what stands between the prefix and the end of that line, so a reason found on
    // another gate's line cannot satisfy the check.
    std::string reason = read.out.substr(at + prefix.size(), read.out.find('\n', at) - at - prefix.size());
    // The text output has no error code. For the absent station the code is therefore worked out
    // from the wording, and AbsentStationReason then checks the full phrase.
    EXPECT_TRUE(c.reason == nullptr
                    ? AbsentStationReason(Contains(reason, "time-out") ? "timeout" : "local_sts", reason)
                    : Contains(reason, c.reason))
        << reason;
  }
  EXPECT_FALSE(Contains(read.out, "result ")) << read.out;
  // Seven addresses less the two good ones, 01$N7:0 and 01$F8:0.
  EXPECT_TRUE(Contains(read.err, "rukhost: 5 of 7 gates could not be read")) << read.err;

  // The same addresses in the same order as kReadFailures, which the positions used further down
  // depend on.
  Outcome json = bench.Rukhost({"--quiet", "read", "--format", "json", "01$N7:0", "01$F8:0", "01$N9:0",
                                "01$N7:50", "03$N7:0", "04$N7:0", "01$Q7:0"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  bench.Write("read.json", json.out);
  std::map<std::string, std::vector<std::string>> rows =
      Rows(Consume(bench, {workbench::FindProgram("python3"), "-c", kPythonGatesOfJson}, "read.json"));
  ExpectEveryPolledFailure(rows, "read --format json");
  // The shared check skips gates that are not polled, so the rejected one is checked here by its
  // position in the table.
  EXPECT_TRUE(ReasonMatches(kReadFailures[6], rows["01$Q7:0"][2], rows["01$Q7:0"][3]));
  nlohmann::json doc = nlohmann::json::parse(json.out);
  for (const nlohmann::json& g : doc["gates"]) {
    // YYYY-MM-DDThh:mm:ss.mmmZ has 10 characters for the date, 1 for the T, 12 for the time with
    // milliseconds and 1 for the Z: 24.
    EXPECT_TRUE(g["time"].is_string() && g["time"].get<std::string>().size() == 24) << g;  // ISO 8601, ms, Z
    EXPECT_TRUE(g.contains("retries") && g.contains("ms")) << g;
  }
  // Compared as text on purpose. A 32-bit 2.6 widened to a double would print as
  // 2.5999999046325684, and a numeric comparison with a tolerance would hide that.
  EXPECT_EQ(doc["gates"][1]["value"].dump(), "2.6");
  EXPECT_EQ(doc["gates"][2]["retries"], 2);  // three tries refused
  // jq is optional: without it the test still stands on what Python read.
  if (!workbench::FindProgram("jq").empty()) {
    std::string jq =
        Consume(bench,
                {workbench::FindProgram("jq"), "-r",
                 ".gates[] | \"\\(.address)|\\(.quality)|\\(.error_code // \"\")|\\(.error // \"\")\""},
                "read.json");
    // Compares the complete maps, so both readers must agree on every gate, including the rejected
    // one and the exact wording of the reasons.
    EXPECT_EQ(Rows(jq), rows);
  }
}

TEST(Failures, WriteLinesAndWriteJsonSayWhy) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  // Arguments are pairs of address and value. The refused write comes first to show that it does
  // not keep the second one from being carried out.
  Outcome write = bench.Rukhost({"--quiet", "write", "05$N7:0", "1", "01$N7:2", "5"});
  EXPECT_EQ(write.exitCode, 1) << write.err;
  EXPECT_TRUE(Contains(write.out, "05$N7:0: write failed: station is in program mode (remote STS 0x70)\n"))
      << write.out;
  EXPECT_TRUE(Contains(write.out, "01$N7:2 <- 5\n")) << write.out;

  Outcome json = bench.Rukhost({"--quiet", "write", "--format", "json", "05$N7:0", "1", "01$N7:3", "6"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  bench.Write("write.json", json.out);
  std::map<std::string, std::vector<std::string>> rows =
      Rows(Consume(bench, {workbench::FindProgram("python3"), "-c", kPythonGatesOfJson}, "write.json"));
  // Stops here if the row is absent, because indexing the map would quietly add an empty one.
  ASSERT_EQ(rows.count("05$N7:0"), 1u) << json.out;
  EXPECT_EQ(rows["05$N7:0"], (std::vector<std::string>{"05$N7:0", "bad", "remote_sts",
                                                       "station is in program mode (remote STS 0x70)"}));
  // Three cells, although Python prints four fields: Rows drops the empty reason at the end.
  EXPECT_EQ(rows["01$N7:3"], (std::vector<std::string>{"01$N7:3", "good", ""}));
}

TEST(Failures, PollJsonCarriesOutcomesCycleDurationAndOverrun) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  Outcome poll = bench.Rukhost(
      {"--quiet", "poll", "--format", "json", "--cycles", "1", "--interval", "100", "failures.gates"});
  // Bad gates do not make a poll fail. Its exit code is 0 as long as the polling itself ran, in
  // contrast to read and write.
  EXPECT_EQ(poll.exitCode, 0) << poll.err;
  bench.Write("poll.json", poll.out);
  ExpectEveryPolledFailure(
      Rows(Consume(bench, {workbench::FindProgram("python3"), "-c", kPythonGatesOfJson}, "poll.json")),
      "poll --format json");
  // The output is one JSON document per line, and the first line is the first cycle.
  nlohmann::json cycle = nlohmann::json::parse(poll.out.substr(0, poll.out.find('\n')));
  EXPECT_EQ(cycle["cycle"], 1);
  EXPECT_GT(cycle["duration_ms"].get<long>(), 100);  // an absent station's tries overrun 100 ms
  EXPECT_EQ(cycle["overrun"], true);
  EXPECT_EQ(cycle["stopped"], false);
  EXPECT_TRUE(Contains(poll.err, "1 cycles polled, 1 overran the interval")) << poll.err;
  // Six gates are polled once each, and only 01$N7:0 and 01$F8:0 answer with a value.
  EXPECT_TRUE(Contains(poll.err, "card: 6 requests, 2 good")) << poll.err;
}

// "address|quality|error" of each CSV row, as Python's csv reads them, in both layouts.
const char* const kPythonLongCsv =
    "import csv, sys\n"
    "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
    "for r in rows:\n"
    "    code = '' if r['quality'] == 'good' else 'csv'\n"
    "    print('%s|%s|%s|%s' % (r['address'], r['quality'], code, r['error']))\n";

// Checks the shape of the table itself: four fixed columns, one per gate, and the problems column
// last. Each data row becomes two lines, one with cycle number, overrun and the gate values joined
// by semicolons, the other with the problems text.
const char* const kPythonWideCsv =
    "import csv, sys\n"
    "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
    "header, data = rows[0], rows[1:]\n"
    "assert header[:4] == ['time', 'cycle', 'duration_ms', 'overrun'] and header[-1] == 'problems', header\n"
    "for row in data:\n"
    "    assert len(row) == len(header), row\n"
    "    print('cycle|%s|%s|%s' % (row[1], row[3], ';'.join(row[4:-1])))\n"
    "    print('problems|%s' % row[-1])\n";

// The long layout has a row per gate and cycle, the wide one a row per cycle. Both are polled from
// the same gate list, so the same reasons must turn up in each.
TEST(Failures, PollCsvInBothLayouts) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  Outcome longCsv = bench.Rukhost(
      {"--quiet", "poll", "--format", "csv", "--cycles", "1", "--interval", "100", "failures.gates"});
  EXPECT_EQ(longCsv.exitCode, 0) << longCsv.err;
  bench.Write("long.csv", longCsv.out);
  std::map<std::string, std::vector<std::string>> rows =
      Rows(Consume(bench, {workbench::FindProgram("python3"), "-c", kPythonLongCsv}, "long.csv"));
  for (const FailureCase& c : kReadFailures) {
    if (!c.polled) continue;
    ASSERT_EQ(rows.count(c.address), 1u) << longCsv.out;
    const std::vector<std::string>& r = rows[c.address];
    EXPECT_EQ(r[1], c.quality) << c.address;
    // This layout is read without an error code (the Python program prints a fixed word in its
    // place), so only the reason is compared and ReasonMatches is not used.
    if (std::string(c.quality) != "good") {
      std::string reason = r.size() > 3 ? r[3] : "";
      EXPECT_TRUE(c.reason == nullptr
                      ? AbsentStationReason(Contains(reason, "time-out") ? "timeout" : "local_sts", reason)
                      : Contains(reason, c.reason))
          << c.address << ": " << reason;
    }
  }

  Outcome wide = bench.Rukhost({"--quiet", "poll", "--format", "csv", "--layout", "wide", "--cycles", "1",
                                "--interval", "100", "failures.gates"});
  EXPECT_EQ(wide.exitCode, 0) << wide.err;
  bench.Write("wide.csv", wide.out);
  // Kept as plain text instead of going through Rows. The expected line reads as cycle 1, overrun
  // 1, then six gate cells: 11, 2.6 and four empty ones, which makes five semicolons.
  std::string read = Consume(bench, {workbench::FindProgram("python3"), "-c", kPythonWideCsv}, "wide.csv");
  // One row for the one cycle: the good values in their columns, the bad ones empty, overrun 1.
  EXPECT_TRUE(Contains(read, "cycle|1|1|11;2.6;;;;\n")) << read;
  // An empty cell alone would not say why, so each bad gate must be named in the problems column,
  // followed by a colon.
  for (const FailureCase& c : kReadFailures) {
    if (c.polled && std::string(c.quality) == "bad") {
      EXPECT_TRUE(Contains(read, std::string(c.address) + ": ")) << c.address << "\n" << read;
    }
  }
  EXPECT_TRUE(Contains(read, "(EXT STS 0x07)")) << read;
}

TEST(Failures, LiveTableStatusColumnSaysWhy) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  Outcome table = bench.Rukhost(
      {"--quiet", "poll", "--format", "table", "--cycles", "1", "--interval", "100", "failures.gates"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  for (const FailureCase& c : kReadFailures) {
    if (!c.polled) continue;
    // Looks for the gate's name, "gate 01$N7:0", as Prepare wrote it in the gate list. Everything
    // up to the end of that line is the row.
    size_t at = table.out.find("gate " + std::string(c.address));
    ASSERT_NE(at, std::string::npos) << table.out;
    std::string row = table.out.substr(at, table.out.find('\n', at) - at);
    // The blanks on both sides make the quality a column of its own, so the same letters within a
    // longer word do not count.
    EXPECT_TRUE(Contains(row, std::string(" ") + c.quality + " ")) << row;
    if (std::string(c.quality) == "good") {
      EXPECT_TRUE(Contains(row, "  ok")) << row;
    } else if (c.reason != nullptr) {
      EXPECT_TRUE(Contains(row, c.reason)) << row;
    } else {
      EXPECT_TRUE(Contains(row, "no reply: time-out after 3 tries") || Contains(row, "(local STS 0x02)"))
          << row;
    }
  }
  EXPECT_TRUE(Contains(table.out, "OVERRUN")) << table.out;
  // One request, refused on all three tries: the two after the first are the retries, and the STS
  // code is counted once for the request, not once per try.
  EXPECT_TRUE(Contains(table.out, "  station 03: 1 requests, 0 good, 2 retries, STS 0x10 x1")) << table.out;
  EXPECT_TRUE(Contains(table.out, "1 cycles polled, 1 overran the interval")) << table.out;
}

// --- counters equal the faults injected --------------------------------------------------------

nlohmann::json SummaryOf(const std::string& jsonLines) {
  // Finds the summary among the cycle documents. Lines that are not JSON are passed over, because
  // parsing is told not to throw and the result is then no object. The last summary wins, and
  // without one the result is null, which callers can test with is_object.
  std::istringstream in(jsonLines);
  std::string line;
  nlohmann::json summary;
  while (std::getline(in, line)) {
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_object() && doc.contains("summary")) summary = doc["summary"];
  }
  return summary;
}

// The driver's log lines in a command's output: "[LEVEL] text", as the stand-in host tags them.
std::vector<std::string> DriverLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  // The level is two characters wide, as in "[32] text" and "[ 8] text", so the closing bracket is
  // at index 3. The length is tested first, which keeps the indexing within the line.
  while (std::getline(in, line))
    if (line.size() > 5 && line[0] == '[' && line[3] == ']') lines.push_back(line);
  return lines;
}

struct QuietCase {
  // The first word has to be the command itself, because the test looks at args[0] to tell polls
  // from the rest.
  std::vector<std::string> args;
  const char* answer;  // part of stdout
};

// Without options, a request that succeeds prints its answer and nothing of the driver's log.
const QuietCase kQuietCases[] = {
    {{"read", "01$N7:0", "01$F8:0"}, "01$N7:0 = 11\n01$F8:0 = 2.6\n"},
    {{"write", "01$N7:2", "5", "--type", "float", "01$F8:1", "0.5"}, "01$N7:2 <- 5\n01$F8:1 <- 0.5\n"},
    {{"poll", "--format", "json", "--cycles", "1", "--interval", "100", "good.gates"}, "\"quality\":\"good\""},
    {{"poll", "--format", "csv", "--cycles", "1", "--interval", "100", "good.gates"}, ",good,"},
};

// The commands run without --quiet: silence about the driver has to be the default, not something
// the user asks for.
TEST(QuietByDefault, SucceedingReadsWritesAndPollsPrintNoDriverLines) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  bench.Write("good.gates", "01$N7:0 word level\n02$N7:0 word other\n");
  for (const QuietCase& c : kQuietCases) {
    Outcome o = bench.Rukhost(c.args);
    EXPECT_EQ(o.exitCode, 0) << c.args[0] << ": " << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, c.answer)) << c.args[0] << " stdout:\n" << o.out;
    // Both streams are searched together, so a driver line fails the test wherever it was printed.
    EXPECT_EQ(DriverLines(o.out + o.err), std::vector<std::string>{}) << c.args[0] << " stderr:\n" << o.err;
    // A poll may write to stderr, where its closing summary goes. A read or write that succeeds
    // must leave it empty.
    if (c.args[0] != "poll") {
      EXPECT_EQ(o.err, "") << c.args[0];
    }
  }
}

// A request that fails shows the driver's operator lines of that request (level 32), not its
// detail; -v shows every line as it comes, and --log keeps every line in its file.
TEST(QuietByDefault, AFailedRequestShowsItsOperatorLinesAndVerboseShowsAll) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  // One good and one missing file in a single command, to show that the driver's lines appear for
  // the failed request only.
  Outcome failed = bench.Rukhost({"read", "01$N7:0", "01$N9:0"});
  EXPECT_EQ(failed.exitCode, 1) << failed.err;
  EXPECT_TRUE(Contains(failed.out, "01$N7:0 = 11\n")) << failed.out;
  std::vector<std::string> shown = DriverLines(failed.err);
  ASSERT_FALSE(shown.empty()) << failed.err;
  // The search is anchored at position 0, so this asks whether the line starts with the level.
  for (const std::string& line : shown) EXPECT_EQ(line.rfind("[32] ", 0), 0u) << line;
  // Only the failed request's lines: none of the bring-up's, which succeeded.
  EXPECT_FALSE(Contains(failed.err, "Interface Card Open Successful")) << failed.err;
  EXPECT_TRUE(Contains(failed.err, "0x06")) << failed.err;

  Outcome verbose = bench.Rukhost({"-v", "read", "01$N7:0"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  std::vector<std::string> all = DriverLines(verbose.err);
  // Level 8 is the driver's detail, which the failed request above did not show. One such line is
  // enough to prove that -v lets it through.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) { return l.rfind("[ 8] ", 0) == 0; }))
      << verbose.err;
  EXPECT_TRUE(Contains(verbose.err, "Interface Card Open Successful")) << verbose.err;

  // No -v here: the file gets the detail and the bring-up lines while stderr stays empty.
  Outcome logged = bench.Rukhost({"--log", "driver.log", "read", "01$N7:0"});
  EXPECT_EQ(logged.exitCode, 0) << logged.err;
  EXPECT_EQ(logged.err, "");
  std::string log = workbench::ReadAll(bench.dir() + "/driver.log");
  EXPECT_TRUE(Contains(log, "[ 8] ")) << log;
  EXPECT_TRUE(Contains(log, "Interface Card Open Successful")) << log;
}

TEST(Counters, EqualTheFaultsInjected) {
  REQUIRE_PROGRAMS();
  Bench bench;
  // One reply dropped (one silent time-out, one retry), then in every cycle a missing file and a
  // station of the wrong family, each refused on all three tries.
  Prepare(bench, {"--reply-dropped=1"});
  // Per cycle one gate that can be read and two that are refused. These three lines times three
  // cycles give the totals below.
  bench.Write("counted.gates", "01$N7:0\n01$N9:0\n03$N7:0\n");
  Outcome poll = bench.Rukhost({"--quiet", "poll", "--format", "json", "--counters", "--cycles", "3",
                                "--interval", "100", "counted.gates"});
  ASSERT_EQ(poll.exitCode, 0) << poll.err;
  nlohmann::json summary = SummaryOf(poll.out);
  ASSERT_TRUE(summary.is_object()) << poll.out;
  EXPECT_EQ(summary["cycles"], 3);
  const nlohmann::json& card = summary["counters"]["card"];
  // 3 gates in 3 cycles make 9 requests. The dropped reply does not spoil its request, as the
  // retry succeeds, so all 3 reads of 01$N7:0 are good and the other 6 fail.
  EXPECT_EQ(card["requests"], 9) << card;
  EXPECT_EQ(card["good"], 3) << card;
  EXPECT_EQ(card["failed"], 6) << card;
  EXPECT_EQ(card["timeouts"], 1) << card;
  // One retry for the dropped reply and two for each of the six refused requests: 13.
  EXPECT_EQ(card["retries"], 1 + 6 * 2) << card;
  // Equal to the whole object, so a code that nobody injected would fail the test as well. The
  // same holds for the STS codes.
  EXPECT_EQ(card["ext_sts"], nlohmann::json({{"0x06", 3}})) << card;
  EXPECT_EQ(card["sts"], nlohmann::json({{"0x10", 3}})) << card;
  EXPECT_EQ(card["card_restarts"], 0) << card;
  EXPECT_EQ(card["card_reopens"], 0) << card;
  EXPECT_GE(card["round_trip_ms"]["max"].get<double>(), 3000.0) << card;  // the dropped reply's wait
  const nlohmann::json& stations = summary["counters"]["stations"];
  // Only stations that were asked appear, not all five of the configuration. Node 01 has two gates
  // in the list, hence 6 of the 9 requests.
  ASSERT_EQ(stations.size(), 2u) << stations;
  EXPECT_EQ(stations[0]["node"], "01");
  EXPECT_EQ(stations[0]["requests"], 6);
  EXPECT_EQ(stations[0]["timeouts"], 1);
  EXPECT_EQ(stations[1]["node"], "03");
  EXPECT_EQ(stations[1]["sts"], nlohmann::json({{"0x10", 3}}));
  // The counters ride along in every cycle, too.
  nlohmann::json first = nlohmann::json::parse(poll.out.substr(0, poll.out.find('\n')));
  // The counters run on from cycle to cycle: 3 requests after the first, 9 after the third.
  EXPECT_EQ(first["counters"]["card"]["requests"], 3);
}

TEST(Counters, CardRestartCountedOnce) {
  REQUIRE_PROGRAMS();
  Bench bench;
  // Send permission withheld past one whole timeout after the card's start: one restart.
  Prepare(bench, {"--permission-withheld-ms=8000"});
  bench.Write("one.gates", "01$N7:0\n");
  // The second cycle is there to show that the restart is not counted again once the card is
  // running.
  Outcome poll = bench.Rukhost({"--quiet", "poll", "--format", "json", "--counters", "--cycles", "2",
                                "--interval", "100", "one.gates"});
  ASSERT_EQ(poll.exitCode, 0) << poll.err;
  nlohmann::json card = SummaryOf(poll.out)["counters"]["card"];
  EXPECT_EQ(card["requests"], 2) << card;
  EXPECT_EQ(card["good"], 2) << card;
  EXPECT_EQ(card["card_restarts"], 1) << card;
  nlohmann::json first = nlohmann::json::parse(poll.out.substr(0, poll.out.find('\n')));
  EXPECT_EQ(first["gates"][0]["quality"], "good");
  // The request succeeded in the end, so the gate is good and has no error. The restart is told in
  // its notes instead.
  EXPECT_TRUE(Contains(first["gates"][0]["notes"].get<std::string>(), "restarted the card")) << first;
}

// --- the station list ----------------------------------------------------------------------------

TEST(Stations, ListsWhoIsThereAndWhereTheConfigurationDisagrees) {
  // Uses a plant of its own with one case per node: 01 and 02 as configured, 03 offline, 04 an SLC
  // 500 configured as a PLC-5.
  REQUIRE_PROGRAMS();
  Bench bench;
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n04=PLC5\n");
  bench.Write("plant.txt",
              "station 01 PLC-5\n  file N7 2 = 7\nstation 02 SLC-500\n  file N7 2 = 8\n"
              "station 03 PLC-5\n  offline\nstation 04 SLC-500\n  file N7 2 = 9\n");
  ASSERT_TRUE(bench.StartSimulator());

  Outcome text = bench.Rukhost({"--quiet", "stations", "--nodes", "01-04"});
  // Any disagreement between link and configuration gives exit code 1, even though the list itself
  // was made.
  EXPECT_EQ(text.exitCode, 1) << text.err;
  EXPECT_TRUE(Contains(text.out, "01   PLC5     answers PLC-5 commands (N7:0 = 7)\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "02   SLC500   answers SLC 500 commands (N7:0 = 8)\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "03   PLC5     no answer: ")) << text.out;
  EXPECT_TRUE(Contains(text.out, "04   PLC5     refuses PLC-5 commands, as an SLC 500 does")) << text.out;
  EXPECT_TRUE(
      Contains(text.out, "hint: node 04 refuses PLC-5 commands: configure it as SLC500 in rukKT01.int\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "hint: node 03 is configured as PLC5 in rukKT01.int but did not answer\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.err, "rukhost: stations: the link and rukKT01.int disagree")) << text.err;

  Outcome json = bench.Rukhost({"--quiet", "stations", "--nodes", "01-04", "--format", "json"});
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["stations"].size(), 4u) << json.out;
  std::vector<std::string> answers;
  // Node and answer are joined so that one comparison covers the order of the stations too.
  for (const nlohmann::json& s : doc["stations"])
    answers.push_back(s["node"].get<std::string>() + " " + s["answer"].get<std::string>());
  EXPECT_EQ(answers, (std::vector<std::string>{"01 answered", "02 answered", "03 absent",
                                               "04 refused_as_other_family"}));
  // One hint for the silent node 03 and one for node 04. Nodes that match their configuration get
  // none.
  EXPECT_EQ(doc["hints"].size(), 2u) << doc["hints"];
}

// --- the checker, in rukhost and in ktxsim ------------------------------------------------------

struct CheckCase {
  const char* configuration;
  const char* line;  // the finding rukhost check prints
};

// Each expected line holds file, line number and severity as well as the text. The last row is a
// mere warning, and the test expects the same exit codes for it as for the errors.
const CheckCase kChecks[] = {
    {"X,D000,0300,10,2,3\n01=PLC-5\n", "rukKT01.int:2: error: family \"PLC-5\" is neither PLC5 nor SLC500"},
    {"X D000 0300 10 2 3\n01=PLC5\n", "rukKT01.int:1: error: a blank after the card letter"},
    {"X,D000,0300,18,2,3\n01=PLC5\n",
     "rukKT01.int:1: error: the own node address \"18\" is not an octal number"},
    {"X,D000,0300,10,2,3\n# mixer\n01=PLC5\n", "rukKT01.int:2: warning: a comment"},
};

// No firmware and no simulator are needed: the files are only examined, never served.
TEST(Check, BrokenConfigurationsAreNamedAlikeByRukhostAndKtxsimAndExamplesPass) {
  REQUIRE_PROGRAMS();
  Bench bench;
  bench.Write("plant.txt", "station 01 PLC-5\n");
  for (const CheckCase& c : kChecks) {
    bench.Write("rukKT01.int", c.configuration);
    Outcome rukhost = bench.Rukhost({"check", "--no-driver"});
    EXPECT_EQ(rukhost.exitCode, 1) << c.configuration;
    EXPECT_TRUE(Contains(rukhost.out, c.line)) << rukhost.out;
    Outcome ktxsim = workbench::Run({workbench::Ktxsim(), "--config", "rukKT01.int", "--check", "plant.txt"},
                                    bench.dir(), {}, 5000);
    // ktxsim reports the same finding with its own name in front, but with exit code 2 where
    // rukhost check uses 1.
    EXPECT_EQ(ktxsim.exitCode, 2) << ktxsim.out << ktxsim.err;
    EXPECT_TRUE(Contains(ktxsim.out, std::string("ktxsim: ") + c.line)) << ktxsim.out;
  }
  // At run time rukhost quotes the checker instead of the driver's "rc=0".
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=PLC-5\n");
  Outcome start = bench.Rukhost({"--quiet", "start", "--no-connect"});
  EXPECT_EQ(start.exitCode, 3);
  EXPECT_TRUE(Contains(start.err, "rukhost: start-up failed: rukKT01.int:2: error: family \"PLC-5\""))
      << start.err;

  // A gate list with the scanner's lenient readings, and one the driver refuses.
  bench.Write("rukKT01.int", "X,D000,0300,10,2,3\n01=PLC5\n");
  bench.Write("odd.gates", "01$N7;0\n01$N:0\n01$Q7:0 word\n");
  // Without --no-driver the gate list also goes through the driver's own parse, which is where the
  // refusal of 01$Q7:0 comes from.
  Outcome odd = bench.Rukhost({"check", "odd.gates"});
  EXPECT_EQ(odd.exitCode, 1);
  EXPECT_TRUE(Contains(odd.out, "odd.gates:1: warning: 01$N7;0: ';' where ':' belongs")) << odd.out;
  EXPECT_TRUE(Contains(odd.out, "odd.gates:2: warning: 01$N:0: no file number")) << odd.out;
  EXPECT_TRUE(Contains(odd.out,
                       "odd.gates:3: error: 01$Q7:0: the driver refuses it as a word gate: there is no file "
                       "type \"Q\""))
      << odd.out;

  // Findings come in line order, the driver's among the text check's, and end with a count.
  bench.Write("ordered.gates", "01$Q7:0 word\n01$N7;0\n01$N7;0\n");
  Outcome ordered = bench.Rukhost({"check", "ordered.gates"});
  EXPECT_EQ(ordered.exitCode, 1);
  const size_t refused = ordered.out.find("ordered.gates:1: error: 01$Q7:0: the driver refuses it");
  const size_t semicolon = ordered.out.find("ordered.gates:2: warning: 01$N7;0: ';' where ':' belongs");
  const size_t twice = ordered.out.find("ordered.gates:3: warning: 01$N7;0: the same gate as line 2");
  // Presence is asserted before the positions are compared, because npos is the largest size_t and
  // a missing last finding would pass as coming later.
  ASSERT_NE(refused, std::string::npos) << ordered.out;
  ASSERT_NE(semicolon, std::string::npos) << ordered.out;
  ASSERT_NE(twice, std::string::npos) << ordered.out;
  EXPECT_LT(refused, semicolon) << ordered.out;
  EXPECT_LT(semicolon, twice) << ordered.out;
  EXPECT_TRUE(Contains(ordered.out, "\n1 error, 3 warnings in 2 files\n")) << ordered.out;

  // Every sample file passes, through the driver's parse as well.
  const std::string examples = workbench::SourceDir() + "/examples";
  // The samples are copied into the bench under the name the driver looks for, as the check runs
  // in that directory.
  bench.Write("rukKT01.int", workbench::ReadAll(examples + "/rukKT01.int"));
  bench.Write("gates.txt", workbench::ReadAll(examples + "/gates.txt"));
  Outcome good = bench.Rukhost({"check", "gates.txt"});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_TRUE(Contains(good.out, "rukKT01.int: says what it seems to say\ngates.txt: says what it seems to "
                                 "say\n0 errors, 0 warnings in 2 files\n"))
      << good.out;
}

// --- Ctrl-C between requests ------------------------------------------------------------------

// Starts rukhost, and sends SIGINT once the card is open and some requests have gone through.
Outcome Interrupted(Bench& bench, const std::vector<std::string>& args) {
  // Callers must pass options that show the driver's operator lines, such as --level 32. By
  // default a successful bring-up prints nothing, and the wait below would then run for its full
  // 20 seconds.
  workbench::Process p;
  std::vector<std::string> argv = {workbench::Rukhost()};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o;
  // Gives every run a name of its own, so a second run in the same bench is kept apart from the
  // first.
  static int serial = 0;
  if (!p.Start(argv, bench.dir(), bench.Environment(), "interrupted" + std::to_string(++serial))) return o;
  uint64_t start = workbench::NowMs();
  // Ends early if the process exits, so a failed start does not cost the full wait.
  while (p.Running() && !Contains(p.err(), "Interface Card Open Successful") &&
         workbench::NowMs() - start < 20000)
    workbench::SleepMs(20);
  // The card is open at this point but hardly anything has been read. The pause lets some requests
  // through, so the signal arrives in the middle of the work.
  workbench::SleepMs(300);
  p.Signal(SIGINT);
  // Output is collected after the wait, when the process has written its last lines about
  // stopping.
  o.exitCode = p.Wait(20000);
  o.out = p.out();
  o.err = p.err();
  return o;
}

TEST(CtrlC, StopsReadBetweenRequestsAndMarksUnreadPollGatesStale) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Prepare(bench);
  std::vector<std::string> read = {"--level", "32", "read"};
  std::string gates;
  // Enough gates that the signal should find many still unread. The remainder keeps the element
  // within 0 to 9, as N7 has ten elements, so no gate is bad for its own sake.
  for (int i = 0; i < 400; ++i) {
    read.push_back("01$N7:" + std::to_string(i % 10));
    gates += "01$N7:" + std::to_string(i % 10) + "\n";
  }
  Outcome stopped = Interrupted(bench, read);
  // A read that was cut short has not delivered what was asked and exits with 1. The poll below
  // has no set number of cycles, so Ctrl-C is its normal end and it exits with 0.
  EXPECT_EQ(stopped.exitCode, 1) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "rukhost: stopping: Ctrl-C after ")) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, " of 400 gates\n")) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "[32] RukKTX: Disconnect KT card")) << stopped.err;
  size_t lines = workbench::ParseCsv(stopped.out).size();
  EXPECT_GT(lines, 0u);
  // Fewer than 400 lines proves that the signal took effect before the list was done, more than
  // none that it did not come too early.
  EXPECT_LT(lines, 400u);

  bench.Write("many.gates", gates);
  Outcome poll = Interrupted(bench, {"--level", "32", "poll", "--format", "json", "many.gates"});
  EXPECT_EQ(poll.exitCode, 0) << poll.err;
  // Takes the last complete line: "a\nb\n" is first cut to "a\nb" and then to "b". With a single
  // line the second search finds nothing, and npos plus 1 is 0, so the whole line is kept.
  std::string last = poll.out.substr(0, poll.out.find_last_of('\n'));
  last = last.substr(last.find_last_of('\n') + 1);
  nlohmann::json cycle = nlohmann::json::parse(last);
  EXPECT_EQ(cycle["stopped"], true) << last.substr(0, 300);
  std::map<std::string, int> qualities;
  for (const nlohmann::json& g : cycle["gates"]) {
    ++qualities[g["quality"].get<std::string>()];
    // A gate the stopped cycle did not reach is stale with its own code, so a consumer can tell it
    // from one that failed.
    if (g["quality"] == "stale") {
      EXPECT_EQ(g["error_code"], "not_read") << g;
    }
  }
  EXPECT_GT(qualities["stale"], 0) << last.substr(0, 300);
  // The interruption must not turn a gate bad. Indexing also works if no bad gate was seen, since
  // the map then starts that count at 0.
  EXPECT_EQ(qualities["bad"], 0);
}

// --- the identification banner ------------------------------------------------------------------

TEST(Identify, BannerIsBoxDrawingOnAUtf8TerminalAndRawWhenPiped) {
  REQUIRE_PROGRAMS();
  Bench bench;
  Outcome piped = bench.Rukhost({"identify"});
  ASSERT_EQ(piped.exitCode, 0);
  EXPECT_TRUE(Contains(piped.out, "\xC9\xCD")) << "code page 437 bytes when piped";
  // Under a pseudo-terminal with a UTF-8 locale: U+2554 and U+2550 for the corner and the line.
  const char* const kUnderTerminal =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.environ['LANG'] = 'C.UTF-8'\n"
      "    os.execv(sys.argv[1], [sys.argv[1], 'identify'])\n"
      "out = b''\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(fd, 4096)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    out += chunk\n"
      "os.waitpid(pid, 0)\n"
      "sys.stdout.write('box' if '\\u2554\\u2550'.encode() in out else 'raw')\n";
  // The program under test needs a terminal, so Python starts it on a pseudo-terminal and collects
  // its output. On Linux reading from it raises OSError once the other side has closed, which ends
  // the loop. Python prints just "box" or "raw", so no special characters have to pass through the
  // pipe back to the test.
  Outcome tty =
      workbench::Run({workbench::FindProgram("python3"), "-c", kUnderTerminal, workbench::Rukhost()},
                     bench.dir(), {}, 20000);
  EXPECT_EQ(tty.out, "box") << tty.err;
}

}  // namespace
