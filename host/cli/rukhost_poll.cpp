// rukhost poll: a gate list read once per interval, shown as a live table on a terminal, or
// written as JSON lines or CSV for another program. Every value carries its outcome; a gate not
// read in a cycle keeps its earlier value marked stale, never shown as fresh.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "counters.h"
#include "gate_link.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

constexpr size_t kTableLogLines = 8;

struct GateState {
  Outcome outcome = RefusedOutcome(Failure::kNotRead, "not read yet");
  bool readThisCycle = false;
  bool haveValue = false;  // a value from a good read, this cycle or earlier
  Value value;
  std::string shown;
  long reads = 0;
  long failures = 0;
  long changes = 0;
};

struct Cycle {
  long number = 0;
  int64_t startWallMs = 0;
  uint64_t elapsedMs = 0;   // since the poll began, at the cycle's end
  uint64_t durationMs = 0;  // from the cycle's first request to its last reply
  bool overrun = false;     // took longer than the interval
  bool stopped = false;     // Ctrl-C ended it before every gate was read
};

std::string Cut(const std::string& text, size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

// What the gate shows this cycle: good, bad (value null), or stale (the earlier value, marked).
Quality ShownQuality(const GateState& s) {
  if (s.readThisCycle) return s.outcome.quality;
  return Quality::kStale;
}

std::string StatusText(const GateState& s) {
  if (!s.readThisCycle) return s.reads == 0 ? "stale: not read yet" : "stale: not read this cycle";
  if (s.outcome.good()) return s.outcome.notes.empty() ? "ok" : "ok (" + s.outcome.notes + ")";
  return s.outcome.reason;
}

// Redraws the table over its previous drawing (cursor up, each line cleared), so that whatever
// the terminal showed above it stays in view.
void DrawTable(const std::vector<PollGate>& gates, const std::vector<GateState>& states,
               const PollSettings& settings, const Cycle& cycle, long overruns, const LinkCounters& counters,
               int* linesDrawn) {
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
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateState& s = states[i];
    std::string value = s.haveValue && (s.readThisCycle ? s.outcome.good() : true) ? s.shown : "-";
    char ms[16];
    std::snprintf(ms, sizeof ms, "%.1f", s.outcome.ms);
    std::snprintf(line, sizeof line, "%-22s %-18s %-6s %-24s %-5s %6s %7ld  %s\n",
                  Cut(gates[i].label, 22).c_str(), Cut(gates[i].gate.address, 18).c_str(),
                  KindName(gates[i].gate.kind), Cut(value, 24).c_str(), QualityName(ShownQuality(s)),
                  s.reads > 0 ? ms : "-", s.changes, Cut(StatusText(s), 160).c_str());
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
  if (*linesDrawn > 0) frame = "\033[" + std::to_string(*linesDrawn) + "A\r";
  int lines = 0;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    frame += "\033[K" + out.substr(start, end - start) + "\n";
  frame += "\033[J";
  *linesDrawn = lines;
  std::fputs(frame.c_str(), stdout);
  std::fflush(stdout);
}

nlohmann::json GateJson(const PollGate& entry, const GateState& s) {
  const Gate& g = entry.gate;
  nlohmann::json j = {{"address", g.address}, {"label", entry.label}, {"type", KindName(g.kind)}};
  Quality quality = ShownQuality(s);
  bool showValue = s.haveValue && (quality == Quality::kGood || quality == Quality::kStale);
  if (!showValue) {
    j["value"] = nullptr;
  } else if (s.value.isText) {
    j["value"] = s.value.text;
  } else if (g.count > 0) {
    j["value"] = nlohmann::json::array();
    for (double v : s.value.numbers) j["value"].push_back(NumberToJson(g, v));
  } else {
    j["value"] = s.value.numbers.empty() ? nlohmann::json(nullptr) : NumberToJson(g, s.value.numbers[0]);
  }
  Outcome shown = s.readThisCycle ? s.outcome : RefusedOutcome(Failure::kNotRead, StatusText(s).substr(7));
  if (!s.readThisCycle) shown.wallMs = s.outcome.wallMs;
  j.update(OutcomeToJson(shown));
  j["quality"] = QualityName(quality);
  return j;
}

void WriteJson(const std::vector<PollGate>& gates, const std::vector<GateState>& states, const Cycle& cycle,
               const PollSettings& settings, const LinkCounters& counters) {
  nlohmann::json out = {{"cycle", cycle.number},
                        {"time", IsoTime(cycle.startWallMs)},
                        {"elapsed_ms", cycle.elapsedMs},
                        {"duration_ms", cycle.durationMs},
                        {"interval_ms", settings.intervalMs},
                        {"overrun", cycle.overrun},
                        {"stopped", cycle.stopped}};
  out["gates"] = nlohmann::json::array();
  for (size_t i = 0; i < gates.size(); ++i) out["gates"].push_back(GateJson(gates[i], states[i]));
  if (settings.counters) out["counters"] = CountersToJson(counters);
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
}

std::string CsvValue(const GateState& s) {
  if (!s.haveValue || ShownQuality(s) == Quality::kBad) return "";
  return s.value.isText ? s.value.text : s.shown;
}

const char* const kLongCsvHeader = "time,elapsed_ms,cycle,address,label,type,value,quality,error,retries,ms";

void WriteLongCsv(const std::vector<PollGate>& gates, const std::vector<GateState>& states,
                  const Cycle& cycle) {
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateState& s = states[i];
    const Gate& g = gates[i].gate;
    Quality quality = ShownQuality(s);
    std::string error = quality == Quality::kGood ? "" : StatusText(s);
    char ms[16];
    std::snprintf(ms, sizeof ms, "%.1f", s.readThisCycle ? s.outcome.ms : 0.0);
    std::printf("%s,%llu,%ld,%s,%s,%s,%s,%s,%s,%d,%s\n",
                IsoTime(s.readThisCycle ? s.outcome.wallMs : cycle.startWallMs).c_str(),
                static_cast<unsigned long long>(cycle.elapsedMs), cycle.number, CsvField(g.address).c_str(),
                CsvField(gates[i].label).c_str(), KindName(g.kind), CsvField(CsvValue(s)).c_str(),
                QualityName(quality), CsvField(error).c_str(), s.readThisCycle ? s.outcome.retries : 0,
                s.readThisCycle ? ms : "");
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

void WriteWideCsv(const std::vector<PollGate>& gates, const std::vector<GateState>& states,
                  const Cycle& cycle) {
  std::string row = IsoTime(cycle.startWallMs) + "," + std::to_string(cycle.number) + "," +
                    std::to_string(cycle.durationMs) + "," + (cycle.overrun ? "1" : "0");
  std::string problems;
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateState& s = states[i];
    bool good = ShownQuality(s) == Quality::kGood;
    row += ',';
    if (good) row += CsvField(CsvValue(s));
    if (!good) {
      if (!problems.empty()) problems += "; ";
      problems += gates[i].gate.address;
      problems += ": ";
      problems += StatusText(s);
    }
  }
  row += ',';
  row += CsvField(problems);
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
}

void PrintSummary(std::FILE* out, long cycles, long overruns, const LinkCounters& counters) {
  std::fprintf(out, "%ld cycles polled, %ld overran the interval\n", cycles, overruns);
  std::fprintf(out, "card: %s\n", CountersLine(counters.card()).c_str());
  for (const auto& [node, c] : counters.stations())
    std::fprintf(out, "station %s: %s\n", NodeText(node, counters.dh485()).c_str(), CountersLine(c).c_str());
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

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

int RunPoll(Session& session, std::vector<PollGate>& gates, const PollSettings& settings) {
  SessionLink link(session);
  return RunPoll(link, gates, settings);
}

int RunPoll(GateLink& link, std::vector<PollGate>& gates, const PollSettings& settings) {
  int rejected = 0;
  for (PollGate& entry : gates) {
    Outcome parsed = link.Prepare(entry.gate);
    if (!parsed.good()) {
      std::fprintf(stderr, "rukhost: %s:%d: %s rejected as a %s gate: %s\n", settings.title.c_str(),
                   entry.line, entry.gate.address.c_str(), KindName(entry.gate.kind), parsed.reason.c_str());
      ++rejected;
    }
  }
  if (rejected > 0)
    return Fail(kExitFailed, std::to_string(rejected) + " gate(s) of " + settings.title + " rejected");

  std::vector<GateState> states(gates.size());
  LinkCounters counters(link.dh485());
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
  long overruns = 0;
  int linesDrawn = 0;
  while (!StopRequested()) {
    const uint64_t cycleStart = NowMs();
    ++cycle.number;
    cycle.startWallMs = WallClockMs();
    cycle.stopped = false;
    for (size_t i = 0; i < gates.size(); ++i) {
      GateState& s = states[i];
      s.readThisCycle = false;
      if (StopRequested()) {
        cycle.stopped = true;
        continue;  // not read: shown stale, never as fresh
      }
      Value value;
      s.outcome = link.Read(gates[i].gate, &value);
      s.readThisCycle = true;
      ++s.reads;
      counters.Count(gates[i].gate.definition.node, s.outcome);
      if (!s.outcome.good()) {
        ++s.failures;
        continue;
      }
      std::string shown = FormatValue(gates[i].gate, value);
      if (s.haveValue && shown != s.shown) ++s.changes;
      s.value = value;
      s.shown = shown;
      s.haveValue = true;
    }
    const uint64_t now = NowMs();
    cycle.durationMs = now - cycleStart;
    cycle.elapsedMs = now - start;
    cycle.overrun = cycle.durationMs > settings.intervalMs;
    if (cycle.overrun) ++overruns;
    switch (settings.format) {
      case PollFormat::kTable:
        DrawTable(gates, states, settings, cycle, overruns, counters, &linesDrawn);
        break;
      case PollFormat::kJson:
        WriteJson(gates, states, cycle, settings, counters);
        break;
      case PollFormat::kCsv:
        if (settings.wideCsv) {
          WriteWideCsv(gates, states, cycle);
        } else {
          WriteLongCsv(gates, states, cycle);
        }
        break;
    }
    if (settings.cycles > 0 && cycle.number >= settings.cycles) break;
    auto timeIsUp = [&] {
      return settings.durationS > 0 && static_cast<double>(NowMs() - start) >= settings.durationS * 1000.0;
    };
    if (timeIsUp()) break;
    uint64_t next = cycleStart + settings.intervalMs;
    while (!StopRequested() && !timeIsUp() && NowMs() < next) {
      uint64_t left = next - NowMs();
      SleepMs(static_cast<uint32_t>(left > 50 ? 50 : left));
    }
    if (timeIsUp()) break;
  }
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
      nlohmann::json summary = {{"summary", {{"cycles", cycle.number}, {"overruns", overruns}}}};
      summary["summary"]["counters"] = CountersToJson(counters);
      std::printf("%s\n", summary.dump().c_str());
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace rukhost
