// rukhost check: the configuration file and gate lists, read as the driver reads them (the
// shared checker, the same that ktxsim --check --config runs), and every gate of the lists
// parsed through RukMain without a card.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "file_check.h"
#include "gate_list_text.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

// The gates of a list as poll and serve give them to the driver. A line with an unknown type
// (the text check reports it) is parsed as auto.
std::vector<PollGate> GatesOf(const std::string& text) {
  std::vector<PollGate> gates;
  for (const GateListEntry& line : ReadGateListText(text)) {
    PollGate entry;
    entry.gate.address = line.address;
    entry.gate.kind = GateKind::kAuto;
    if (!line.type.empty()) ParseKind(line.type, &entry.gate.kind);
    entry.line = line.line;
    gates.push_back(entry);
  }
  return gates;
}

// Each gate of a list through the driver's own parse (start-up without connecting): what it
// refuses, with the scanner's reason.
void ParseThroughDriver(const CommonOptions& options, const std::vector<std::string>& files,
                        const std::vector<std::string>& texts, std::vector<Finding>* findings) {
  Session session;
  DivertLogLines(true);  // the parse lines of a check are its findings, not a log to scroll by
  int code = OpenInstance(options, false, false, &session);
  if (code != kExitOk) {
    DivertLogLines(false);
    return;
  }
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<PollGate> gates = GatesOf(texts[f]);
    for (PollGate& entry : gates) {
      Outcome parsed = session.ParseOutcome(entry.gate);
      if (parsed.good()) continue;
      bool toldAlready = false;  // the text check named this line's mistake already
      for (const Finding& known : *findings)
        if (known.file == files[f] && known.line == entry.line && known.severity == Finding::Severity::kError)
          toldAlready = true;
      if (toldAlready) continue;
      Finding finding;
      finding.file = files[f];
      finding.line = entry.line;
      finding.problem = entry.gate.address + ": the driver refuses it as a " + KindName(entry.gate.kind) +
                        " gate: " + parsed.reason;
      findings->push_back(finding);
    }
  }
  session.Disconnect();
  DivertLogLines(false);
}

// A file's findings by line, the text check's and the driver's together; those about the file
// as a whole (line 0) after its lines. Findings of one line keep their order.
std::vector<Finding> InLineOrder(std::vector<Finding> findings) {
  auto key = [](const Finding& f) { return f.line == 0 ? std::numeric_limits<int>::max() : f.line; };
  std::stable_sort(findings.begin(), findings.end(),
                   [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
  return findings;
}

// "2 errors, 1 warning in 2 files"
std::string CountLine(const std::vector<Finding>& findings, size_t files) {
  size_t errors = 0, warnings = 0;
  for (const Finding& f : findings) {
    if (f.severity == Finding::Severity::kError) ++errors;
    if (f.severity == Finding::Severity::kWarning) ++warnings;
  }
  auto counted = [](size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return counted(errors, "error") + ", " + counted(warnings, "warning") + " in " + counted(files, "file");
}

}  // namespace

int RunCheck(const CommonOptions& options, const CheckSettings& settings) {
  const std::string instanceFile = ConfigurationFileName(options.instance);
  const std::string configPath = settings.configPath.empty() ? instanceFile : settings.configPath;
  std::string text, error;
  if (!ReadTextFile(configPath, &text, &error)) return Fail(kExitUsage, "check: " + error);
  ConfigurationReading reading;
  std::vector<Finding> findings = CheckConfiguration(text, configPath, &reading);
  std::vector<std::string> gateTexts;
  for (const std::string& file : settings.gateFiles) {
    std::string gates;
    if (!ReadTextFile(file, &gates, &error)) return Fail(kExitUsage, "check: " + error);
    gateTexts.push_back(gates);
    std::vector<Finding> more = CheckGateList(gates, file, reading);
    findings.insert(findings.end(), more.begin(), more.end());
  }
  // The driver reads the instance's own file from the current directory: gates are parsed
  // through it only when that is the file checked, and start-up would accept it.
  const bool driverReadsIt = configPath == instanceFile;
  if (settings.withDriver && !settings.gateFiles.empty() && reading.usable && driverReadsIt)
    ParseThroughDriver(options, settings.gateFiles, gateTexts, &findings);

  std::vector<std::string> files = {configPath};
  files.insert(files.end(), settings.gateFiles.begin(), settings.gateFiles.end());
  for (const std::string& file : files) {
    std::vector<Finding> own;
    for (const Finding& f : findings)
      if (f.file == file) own.push_back(f);
    for (const Finding& f : InLineOrder(own)) std::printf("%s\n", f.Text().c_str());
    if (FilesSayWhatTheySeem(own)) std::printf("%s: says what it seems to say\n", file.c_str());
  }
  if (settings.withDriver && !settings.gateFiles.empty() && !driverReadsIt)
    std::printf("note: the gates were not parsed through the driver: it reads %s, not %s\n",
                instanceFile.c_str(), configPath.c_str());
  std::printf("%s\n", CountLine(findings, files.size()).c_str());
  if (!FilesSayWhatTheySeem(findings))
    return Fail(kExitFailed, "check: the files do not say what they seem to say");
  return kExitOk;
}

}  // namespace rukhost
