// rukhost poll: a gate list read once per interval by the scan the console runs too
// (scan_model.h: cycle timing, demotion of a silent station, the card outage's probes), shown as
// a live table on a terminal, or written as JSON lines or CSV for another program. Every value
// carries its outcome; a gate not read in a cycle keeps its earlier value marked stale, never
// shown as fresh, and a failed read shows no value, with the last good one beside it in JSON.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "counters.h"
#include "csv_table.h"
#include "gate_link.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"
#include "scan_model.h"
#include "value_text.h"

namespace rukhost {
namespace {

// How many driver log lines DrawTable repeats below the counters while the log is diverted from
// the terminal.
constexpr size_t kTableLogLines = 8;

// What the writers need to know about one pass over the gates. RunPoll reuses a single object,
// counting number up from 1 and overwriting the other fields each time.
struct Cycle {
  long number = 0;
  int64_t startWallMs = 0;
  uint64_t elapsedMs = 0;   // since the poll began, at the cycle's end
  uint64_t durationMs = 0;  // from the cycle's first request to its last reply
  bool overrun = false;     // took longer than the interval
  bool stopped = false;     // Ctrl-C ended it before every gate was read
};

// Shortens to exactly width bytes, the last one a "~" to show the cut: "ABCDEFG" at width 5
// becomes "ABCD~". The width must be at least 1.
std::string Cut(const std::string& text, size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

// What the gate shows this cycle: good, bad (no value), or stale (the earlier value, kept).
Quality ShownQuality(const ScanGate& s) { return s.outcome.quality; }
// hasValue stays true when a later read fails, so the quality is checked as well; otherwise a
// failed gate would show its old value as current.
bool ValueShown(const ScanGate& s) { return s.hasValue && s.outcome.quality != Quality::kBad; }

// Also fills the error column of the long CSV and the problems column of the wide one, so its
// wording reaches other programs.
std::string StatusText(const ScanGate& s) {
  if (s.outcome.quality == Quality::kStale) return "stale: " + s.outcome.reason;
  if (s.outcome.good()) return s.outcome.notes.empty() ? "ok" : "ok (" + s.outcome.notes + ")";
  return s.outcome.reason;
}

// Redraws the table over its previous drawing (cursor up, each line cleared), so that whatever
// the terminal showed above it stays in view.
void DrawTable(const std::vector<ScanGate>& states, const PollSettings& settings, const Cycle& cycle,
               long overruns, const LinkCounters& counters, int* linesDrawn) {
  // The whole text is built first and sent in one write, which keeps a half-drawn table off the
  // screen.
  std::string out;
  char line[1024];
  std::snprintf(
      line, sizeof line,
      "rukhost poll %s   cycle %ld   %.1f s   every %u ms   cycle took %llu ms%s   (Ctrl-C stops)\n\n",
      settings.title.c_str(), cycle.number, static_cast<double>(cycle.elapsedMs) / 1000.0,
      settings.intervalMs, static_cast<unsigned long long>(cycle.durationMs),
      cycle.overrun ? "   OVERRUN" : "");
  out += line;
  std::snprintf(line, sizeof line, "%-22s %-18s %-6s %-24s %-5s %6s %7s  %s\n", "gate", "address", "type",
                "value", "qual", "ms", "changes", "status");
  out += line;
  for (const ScanGate& s : states) {
    std::string value = ValueShown(s) ? s.shown : "-";
    char ms[16];
    std::snprintf(ms, sizeof ms, "%.1f", s.outcome.ms);
    // The widths in the format only pad, so Cut holds the text columns to the same widths; a long
    // label would otherwise push the rest of its row aside.
    std::snprintf(line, sizeof line, "%-22s %-18s %-6s %-24s %-5s %6s %7llu  %s\n",
                  Cut(s.entry.label, 22).c_str(), Cut(s.entry.gate.address, 18).c_str(),
                  KindName(s.entry.gate.kind), Cut(value, 24).c_str(), QualityName(ShownQuality(s)),
                  s.reads > 0 ? ms : "-", static_cast<unsigned long long>(s.changes), Cut(StatusText(s), 160).c_str());
    out += line;
  }
  out += "\ncounters (" + std::to_string(overruns) + " overrun cycle" + (overruns == 1 ? "" : "s") + ")\n";
  out += "  card:       " + Cut(CountersLine(counters.card()), 150) + "\n";
  for (const auto& [node, c] : counters.stations())
    out += "  station " + NodeText(node, counters.dh485()) + ": " + Cut(CountersLine(c), 150) + "\n";
  std::vector<std::string> recent = RecentLogLines(kTableLogLines);
  if (!recent.empty()) {
    out += "\ndriver log (latest):\n";
    for (const std::string& l : recent) out += "  " + Cut(l, 120) + "\n";
  }
  std::string frame;
  // linesDrawn carries the height of the previous drawing from call to call. After 20 lines the
  // cursor goes up 20 and to the left edge; at 0, the first time, the table starts where the
  // cursor is.
  if (*linesDrawn > 0) frame = "\033[" + std::to_string(*linesDrawn) + "A\r";
  int lines = 0;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    frame += "\033[K" + out.substr(start, end - start) + "\n";
  // Clears what is left below when the table shrinks: 18 lines drawn over 20 would leave two old
  // ones standing.
  frame += "\033[J";
  *linesDrawn = lines;
  std::fputs(frame.c_str(), stdout);
  std::fflush(stdout);
}

nlohmann::json GateJson(const ScanGate& s) {
  const Gate& g = s.entry.gate;
  nlohmann::json j = {{"address", g.address}, {"label", s.entry.label}, {"type", KindName(g.kind)}};
  // A null pointer stands for "no value", so a failed read does not pass on the value s still
  // holds.
  j.update(ValueFields(g, ValueShown(s) ? &s.value : nullptr));
  // Depends on hasValue alone: a gate that fails now but was read before has no current value, yet
  // still reports the earlier one with its time.
  j["last_good"] = LastGoodToJson(g, s.hasValue ? &s.value : nullptr, s.valueWallMs);
  j.update(OutcomeToJson(s.outcome));
  return j;
}

void WriteJson(const std::vector<ScanGate>& states, const Cycle& cycle, const PollSettings& settings,
               const LinkCounters& counters) {
  // A braced list of string-keyed pairs becomes a JSON object. An entry that is not such a pair
  // would turn the whole list into an array.
  nlohmann::json out = {{"cycle", cycle.number},
                        {"time", IsoTime(cycle.startWallMs)},
                        {"elapsed_ms", cycle.elapsedMs},
                        {"duration_ms", cycle.durationMs},
                        {"interval_ms", settings.intervalMs},
                        {"overrun", cycle.overrun},
                        {"stopped", cycle.stopped}};
  out["gates"] = nlohmann::json::array();
  for (const ScanGate& s : states) out["gates"].push_back(GateJson(s));
  if (settings.counters) out["counters"] = CountersToJson(counters);
  // dump without an indent puts no line breaks in the text, so a reader can take each line as one
  // complete cycle.
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
}

// The text is not quoted yet; callers pass it through CsvField. A missing value gives an empty
// field.
std::string CsvValue(const ScanGate& s) { return ValueShown(s) ? ValueText(s.entry.gate, s.value) : ""; }

// The column order is repeated in the printf of WriteLongCsv; change both together.
const char* const kLongCsvHeader = "time,elapsed_ms,cycle,address,label,type,value,quality,error,retries,ms";

void WriteLongCsv(const std::vector<ScanGate>& states, const Cycle& cycle) {
  for (const ScanGate& s : states) {
    const Gate& g = s.entry.gate;
    Quality quality = ShownQuality(s);
    // Notes on a good value are left out, so a filled error field means the value is not good.
    std::string error = quality == Quality::kGood ? "" : StatusText(s);
    // A gate not asked this cycle (kept, or held while the card is closed) has no round trip.
    const bool asked = s.outcome.result != -1;
    char ms[16];
    std::snprintf(ms, sizeof ms, "%.1f", asked ? s.outcome.ms : 0.0);
    // The time is that of the gate's own outcome where it has one, else the start of the cycle.
    // Rows of one cycle can therefore carry different times but share the cycle number.
    std::printf("%s,%llu,%ld,%s,%s,%s,%s,%s,%s,%d,%s\n",
                IsoTime(s.outcome.wallMs != 0 ? s.outcome.wallMs : cycle.startWallMs).c_str(),
                static_cast<unsigned long long>(cycle.elapsedMs), cycle.number, CsvField(g.address).c_str(),
                CsvField(s.entry.label).c_str(), KindName(g.kind), CsvField(CsvValue(s)).c_str(),
                QualityName(quality), CsvField(error).c_str(), asked ? s.outcome.retries : 0, asked ? ms : "");
  }
  std::fflush(stdout);
}

// One row per cycle, one column per gate (its label, or its address): for trending. A value
// that is not good this cycle is left empty, and the last column says which gates and why.
void WriteWideCsvHeader(const std::vector<PollGate>& gates) {
  std::string header = "time,cycle,duration_ms,overrun";
  for (const PollGate& g : gates) {
    header += ',';
    header += CsvField(g.label);
  }
  header += ",problems";
  std::printf("%s\n", header.c_str());
}

// Unlike the long form, a stale value is left empty here too, because a row has no quality column
// to mark it.
void WriteWideCsv(const std::vector<ScanGate>& states, const Cycle& cycle) {
  std::string row = IsoTime(cycle.startWallMs) + "," + std::to_string(cycle.number) + "," +
                    std::to_string(cycle.durationMs) + "," + (cycle.overrun ? "1" : "0");
  std::string problems;
  for (const ScanGate& s : states) {
    bool good = ShownQuality(s) == Quality::kGood;
    // The comma is added whether or not a value follows, so columns stay in place: three gates
    // with the second failing give "12,,7" and then the problem text.
    row += ',';
    if (good) row += CsvField(CsvValue(s));
    if (!good) {
      if (!problems.empty()) problems += "; ";
      problems += s.entry.gate.address;
      problems += ": ";
      problems += StatusText(s);
    }
  }
  row += ',';
  // The reasons are free text that may hold commas, hence the quoting of the joined field.
  row += CsvField(problems);
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
}

// The caller picks the stream: stdout below the table, stderr for JSON and CSV so that their
// output holds data only.
void PrintSummary(std::FILE* out, long cycles, long overruns, const LinkCounters& counters) {
  std::fprintf(out, "%ld cycles polled, %ld overran the interval\n", cycles, overruns);
  std::fprintf(out, "card: %s\n", CountersLine(counters.card()).c_str());
  for (const auto& [node, c] : counters.stations())
    std::fprintf(out, "station %s: %s\n", NodeText(node, counters.dh485()).c_str(), CountersLine(c).c_str());
}

}  // namespace

// Matches exact lower-case names. On any other text it returns false and leaves *format as it was.
bool ParsePollFormat(const std::string& text, PollFormat* format) {
  if (text == "table")
    *format = PollFormat::kTable;
  else if (text == "json")
    *format = PollFormat::kJson;
  else if (text == "csv")
    *format = PollFormat::kCsv;
  else
    return false;
  return true;
}

// The adapter lives on this stack frame, which is enough because the poll runs to its end inside
// the call.
int RunPoll(Session& session, std::vector<PollGate>& gates, const PollSettings& settings) {
  SessionLink link(session);
  return RunPoll(link, gates, settings);
}

int RunPoll(GateLink& link, std::vector<PollGate>& gates, const PollSettings& settings) {
  int rejected = 0;
  for (PollGate& entry : gates) {
    // Goes through every gate before giving up, so one run reports all the bad lines of a list,
    // not just the first.
    Outcome parsed = link.Prepare(entry.gate);
    if (!parsed.good()) {
      std::fprintf(stderr, "rukhost: %s:%d: %s rejected as a %s gate: %s\n", settings.title.c_str(),
                   entry.line, entry.gate.address.c_str(), KindName(entry.gate.kind), parsed.reason.c_str());
      ++rejected;
    }
  }
  if (rejected > 0)
    return Fail(kExitFailed, std::to_string(rejected) + " gate(s) of " + settings.title + " rejected");

  ScanSettings rules;
  rules.intervalMs = settings.intervalMs;
  rules.demoteAfter = settings.demoteAfter;
  rules.demotionPeriodMs = SecondsToMs(settings.demotionPeriodS);
  rules.cardProbeIntervalMs = SecondsToMs(settings.cardProbeIntervalS);
  ScanModel scan(rules, link.dh485());
  std::vector<ScanGate> list;
  // Copied after Prepare has gone through gates, so the scan works on the prepared gates.
  for (const PollGate& entry : gates) {
    list.emplace_back();
    list.back().entry = entry;
  }
  scan.SetGates(std::move(list));
  SystemScanClock clock;
  ScanHooks hooks;
  hooks.beforeRequest = [](uint64_t) { return !StopRequested(); };  // stopped: the rest shown stale

  // A log line printed between two drawings would upset the line count DrawTable moves the cursor
  // by, so the lines are held back and shown under the table.
  if (settings.format == PollFormat::kTable) DivertLogLines(true);
  if (settings.format == PollFormat::kCsv) {
    if (settings.wideCsv) {
      WriteWideCsvHeader(gates);
    } else {
      std::printf("%s\n", kLongCsvHeader);
    }
  }
  const uint64_t start = NowMs();
  Cycle cycle;
  int linesDrawn = 0;
  // A Ctrl-C before the first cycle leaves the loop with cycle number 0, and the summary then
  // reports no cycles.
  while (!StopRequested()) {
    const uint64_t cycleStart = NowMs();
    ++cycle.number;
    cycle.startWallMs = WallClockMs();
    // A stop during the scan comes back as done.stopped. That cycle is still written below, marked
    // as stopped in JSON, before the loop ends.
    const CycleResult done = RunScanCycle(scan, link, clock, hooks);
    cycle.stopped = done.stopped;
    cycle.durationMs = done.durationMs;
    cycle.overrun = done.overrun;
    cycle.elapsedMs = NowMs() - start;
    const long overruns = static_cast<long>(scan.card().overruns);
    switch (settings.format) {
      case PollFormat::kTable:
        DrawTable(scan.gates(), settings, cycle, overruns, scan.counters(), &linesDrawn);
        break;
      case PollFormat::kJson:
        WriteJson(scan.gates(), cycle, settings, scan.counters());
        break;
      case PollFormat::kCsv:
        if (settings.wideCsv) {
          WriteWideCsv(scan.gates(), cycle);
        } else {
          WriteLongCsv(scan.gates(), cycle);
        }
        break;
    }
    // Tested before the wait, so a poll limited to one cycle ends without sitting out the
    // interval.
    if (settings.cycles > 0 && cycle.number >= settings.cycles) break;
    auto timeIsUp = [&] {
      return settings.durationS > 0 && static_cast<double>(NowMs() - start) >= settings.durationS * 1000.0;
    };
    if (timeIsUp()) break;
    // Counted from the start of the cycle, so the interval includes the reading time: at 1000 ms,
    // a cycle of 300 ms is followed by a wait of 700. After one of 1200 ms the next starts at
    // once, and the missed time is not made up.
    uint64_t next = cycleStart + settings.intervalMs;
    while (!StopRequested() && !timeIsUp() && NowMs() < next) {
      uint64_t left = next - NowMs();
      // Sleeps at most 50 ms at a time, so Ctrl-C or the end of the duration is noticed soon even
      // with a long interval.
      SleepMs(static_cast<uint32_t>(left > 50 ? 50 : left));
    }
    // The wait also ends when the duration runs out; without this test one more cycle would be
    // read.
    if (timeIsUp()) break;
  }
  const long overruns = static_cast<long>(scan.card().overruns);
  const LinkCounters& counters = scan.counters();
  // Undone before anything else is printed, so later driver messages reach the terminal again.
  DivertLogLines(false);
  if (StopRequested()) {
    std::fflush(stdout);
    std::fprintf(stderr, "rukhost: stopping: Ctrl-C\n");
  }
  if (settings.format == PollFormat::kTable) {
    std::printf("\n");
    PrintSummary(stdout, cycle.number, overruns, counters);
  } else {
    PrintSummary(stderr, cycle.number, overruns, counters);
    if (settings.format == PollFormat::kJson && settings.counters) {
      // The key "summary", in place of "cycle", lets a reader tell this last line from the cycle
      // lines.
      nlohmann::json summary = {{"summary", {{"cycles", cycle.number}, {"overruns", overruns}}}};
      summary["summary"]["counters"] = CountersToJson(counters);
      std::printf("%s\n", summary.dump().c_str());
    }
  }
  std::fflush(stdout);
  // Ctrl-C and failed reads end here as well; past the check of the gates, the exit code says
  // nothing about the values.
  return kExitOk;
}

}  // namespace rukhost
