// rukhost poll: a gate list read once per interval, shown as a live table on a terminal, or
// written as JSON lines or CSV for another program.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

// Turns the text of a gate list into PollGate entries, then reads them through a Session in timed
// cycles. RunPoll drives it: it has the session parse the gates, keeps one GateState per gate at
// the same index as the gate, and after each round of reads hands both vectors to the table, JSON
// or CSV writer. The writers print to stdout and flush once per cycle, so a program on the other
// end of a pipe gets whole cycles. JsonString and CsvField stand outside the unnamed namespace
// because the header offers them to other code.
constexpr size_t kTableLogLines = 8;

// Lives across cycles. A failed read changes result but leaves value and shown at the last good
// reading, so the table still shows that reading beside the failing status, while JSON and CSV
// leave it out.
struct GateState {
  int32_t result = -1;  // -1: not read yet
  Value value;
  std::string shown;
  long reads = 0;
  long failures = 0;
  long changes = 0;
};

// JSON has no NaN or infinity, hence null. Nine significant digits are enough to carry a 32-bit
// float without loss.
std::string NumberJson(double v) {
  if (!std::isfinite(v)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The shape follows the gate, not the data: a count above 0 gives an array even for one element, a
// count of 0 gives a bare number.
std::string ValueJson(const Gate& gate, const Value& value) {
  if (value.isText) return JsonString(value.text);
  if (gate.count > 0) {
    std::string out = "[";
    for (size_t i = 0; i < value.numbers.size(); ++i) {
      if (i > 0) out += ',';
      out += NumberJson(value.numbers[i]);
    }
    return out + "]";
  }
  return value.numbers.empty() ? "null" : NumberJson(value.numbers[0]);
}

// Counts bytes, the "~" included: width 6 turns "abcdefgh" into "abcde~". width must be at least
// 1, since width - 1 would wrap at 0.
std::string Cut(const std::string& text, size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

// Redraws the table over its previous drawing (cursor up, each line cleared), so that whatever
// the terminal showed above it stays in view.
void DrawTable(const std::vector<PollGate>& gates, const std::vector<GateState>& states,
               const PollSettings& settings, long cycle, double seconds, int* linesDrawn) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "rukhost poll %s   cycle %ld   %.1f s   every %u ms   (Ctrl-C stops)\n\n",
                settings.title.c_str(), cycle, seconds, settings.intervalMs);
  out += line;
  std::snprintf(line, sizeof line, "%-22s %-18s %-6s %-28s %-10s %7s %7s\n", "gate", "address", "type",
                "value", "status", "changes", "fails");
  out += line;
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateState& s = states[i];
    std::string status = s.result < 0 ? "-" : s.result == 0 ? "ok" : "result " + std::to_string(s.result);
    // The field widths in the format only pad; Cut is what keeps a long label, address or value
    // from pushing the later columns out of line.
    std::snprintf(line, sizeof line, "%-22s %-18s %-6s %-28s %-10s %7ld %7ld\n",
                  Cut(gates[i].label, 22).c_str(), Cut(gates[i].gate.address, 18).c_str(),
                  KindName(gates[i].gate.kind), Cut(s.shown, 28).c_str(), status.c_str(), s.changes,
                  s.failures);
    out += line;
  }
  // The log block comes and goes and grows, so the height of the drawing differs between cycles
  // and is counted anew each time.
  std::vector<std::string> recent = RecentLogLines(kTableLogLines);
  if (!recent.empty()) {
    out += "\ndriver log (latest):\n";
    for (const std::string& l : recent) out += "  " + Cut(l, 120) + "\n";
  }
  std::string frame;
  // The first drawing has nothing to climb over. After one of 12 lines the cursor goes up 12 and
  // back to the first column.
  if (*linesDrawn > 0) frame = "\033[" + std::to_string(*linesDrawn) + "A\r";
  int lines = 0;
  size_t start = 0;
  // Clearing each line first removes the tail of a longer old one. Only text ended by a newline is
  // copied, so out must end with one.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    frame += "\033[K" + out.substr(start, end - start) + "\n";
  // Erases what is left below when this drawing is shorter than the one before.
  frame += "\033[J";
  *linesDrawn = lines;
  std::fputs(frame.c_str(), stdout);
  std::fflush(stdout);
}

// One object on one line per cycle. A gate whose result is not 0 gets a null value, never its last
// good one.
void WriteJson(const std::vector<PollGate>& gates, const std::vector<GateState>& states, long cycle,
               uint64_t elapsedMs) {
  std::string out =
      "{\"time_ms\":" + std::to_string(elapsedMs) + ",\"cycle\":" + std::to_string(cycle) + ",\"gates\":[";
  for (size_t i = 0; i < gates.size(); ++i) {
    const Gate& g = gates[i].gate;
    out += i ? "," : "";
    out += "{\"address\":" + JsonString(g.address) + ",\"label\":" + JsonString(gates[i].label) +
           ",\"type\":\"" + KindName(g.kind) + "\",\"result\":" + std::to_string(states[i].result) +
           ",\"value\":" + (states[i].result == 0 ? ValueJson(g, states[i].value) : "null") + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// One row per gate and cycle, in the column order of the header line RunPoll prints. Text gates
// give their raw text, the others the formatted value.
void WriteCsv(const std::vector<PollGate>& gates, const std::vector<GateState>& states, long cycle,
              uint64_t elapsedMs) {
  for (size_t i = 0; i < gates.size(); ++i) {
    const Gate& g = gates[i].gate;
    std::string value =
        states[i].result == 0 ? (states[i].value.isText ? states[i].value.text : states[i].shown) : "";
    std::printf("%llu,%ld,%s,%s,%d,%s\n", static_cast<unsigned long long>(elapsedMs), cycle,
                CsvField(g.address).c_str(), KindName(g.kind), states[i].result, CsvField(value).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Quotes only where needed and doubles inner quotes: a,"b" becomes "a,""b""".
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

// "01$N7:0 word Line speed # note" gives that address, kind word and label "Line speed". The
// second word is taken as the type, so a label needs a type before it. The first unknown type ends
// the parse, with the entries before it already in gates.
bool ParseGateList(const std::string& text, const std::string& fileName, std::vector<PollGate>* gates,
                   std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string content = raw.substr(0, raw.find('#'));
    std::istringstream words(content);
    std::string address, type;
    if (!(words >> address)) continue;
    PollGate entry;
    entry.gate.address = address;
    entry.gate.kind = GateKind::kAuto;
    if (words >> type && !ParseKind(type, &entry.gate.kind)) {
      *error = fileName + ":" + std::to_string(number) + ": unknown gate type \"" + type +
               "\" (auto, word, bit, float, string)";
      return false;
    }
    std::string word, label;
    while (words >> word) label += (label.empty() ? "" : " ") + word;
    entry.label = label.empty() ? address : label;
    gates->push_back(entry);
  }
  if (gates->empty()) {
    *error = fileName + ": no gates in the file";
    return false;
  }
  return true;
}

int RunPoll(Session& session, std::vector<PollGate>& gates, const PollSettings& settings) {
  int rejected = 0;
  for (PollGate& entry : gates) {
    // Goes through all gates before giving up, so one run reports every rejected line.
    if (session.Parse(entry.gate) != 0) {
      std::fprintf(stderr, "rukhost: %s rejected as a %s gate\n", entry.gate.address.c_str(),
                   KindName(entry.gate.kind));
      ++rejected;
    }
  }
  if (rejected > 0)
    return Fail(kExitFailed, std::to_string(rejected) + " gate(s) of " + settings.title + " rejected");

  std::vector<GateState> states(gates.size());
  // Log lines printed in between would break the cursor arithmetic of DrawTable, which shows the
  // recent ones itself.
  if (settings.format == PollFormat::kTable) DivertLogLines(true);
  if (settings.format == PollFormat::kCsv) std::printf("time_ms,cycle,address,type,result,value\n");
  uint64_t start = NowMs();
  long cycle = 0;
  int linesDrawn = 0;
  while (!StopRequested()) {
    uint64_t cycleStart = NowMs();
    ++cycle;
    // Ctrl-C takes effect between two gates. Those not reached keep the state of the cycle before,
    // or -1 in the first, and the cycle is still written.
    for (size_t i = 0; i < gates.size() && !StopRequested(); ++i) {
      GateState& s = states[i];
      Value value;
      s.result = session.Read(gates[i].gate, &value);
      ++s.reads;
      if (s.result != 0) {
        ++s.failures;
        continue;
      }
      std::string shown = FormatValue(gates[i].gate, value);
      if (s.reads > 1 && shown != s.shown) ++s.changes;
      s.value = value;
      s.shown = shown;
    }
    uint64_t elapsed = NowMs() - start;
    switch (settings.format) {
      case PollFormat::kTable:
        DrawTable(gates, states, settings, cycle, static_cast<double>(elapsed) / 1000.0, &linesDrawn);
        break;
      case PollFormat::kJson:
        WriteJson(gates, states, cycle, elapsed);
        break;
      case PollFormat::kCsv:
        WriteCsv(gates, states, cycle, elapsed);
        break;
    }
    // Tested before the wait, so the last cycle is not followed by an idle interval.
    if (settings.cycles > 0 && cycle >= settings.cycles) break;
    auto timeIsUp = [&] {
      return settings.durationS > 0 && static_cast<double>(NowMs() - start) >= settings.durationS * 1000.0;
    };
    if (timeIsUp()) break;
    // Counted from the start of the cycle: with 1000 ms and reads taking 300, the wait is 700.
    // Reads taking 1200 leave no wait, and the missed time is not caught up.
    uint64_t next = cycleStart + settings.intervalMs;
    while (!StopRequested() && !timeIsUp() && NowMs() < next) {
      uint64_t left = next - NowMs();
      // Short sleeps let Ctrl-C or the end of the duration cut a long interval short.
      SleepMs(static_cast<uint32_t>(left > 50 ? 50 : left));
    }
    if (timeIsUp()) break;
  }
  // Every way out of the loop comes through here, so the diversion is undone however polling
  // ended.
  DivertLogLines(false);
  if (settings.format == PollFormat::kTable) {
    std::printf("\n%ld cycles polled\n", cycle);
  }
  return kExitOk;
}

}  // namespace rukhost
