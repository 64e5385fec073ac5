// rukhost check: the configuration file and gate lists, read as the driver reads them (the
// shared checker, the same that ktxsim --check --config runs), and every gate of the lists
// parsed through RukMain without a card.
#include <cstdio>
#include <string>
#include <vector>

#include "file_check.h"
#include "rukhost_commands.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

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
    std::vector<PollGate> gates;
    std::string error;
    std::string text = texts[f];
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);  // reported by the text check
    // Lines with an unknown type are reported by the text check; parse the rest as auto.
    std::string cleaned;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::vector<PollGate> one;
      std::string why;
      if (!ParseGateList(line, files[f], &one, &why) && why.find("unknown gate type") != std::string::npos)
        line = line.substr(0, line.find_first_of(" \t", line.find_first_not_of(" \t")));
      cleaned += line + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!ParseGateList(cleaned, files[f], &gates, &error)) continue;
    for (PollGate& entry : gates) {
      Outcome parsed = session.ParseOutcome(entry.gate);
      if (parsed.good()) continue;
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
    for (const Finding& f : own) std::printf("%s\n", f.Text().c_str());
    if (FilesSayWhatTheySeem(own)) std::printf("%s: says what it seems to say\n", file.c_str());
  }
  if (settings.withDriver && !settings.gateFiles.empty() && !driverReadsIt)
    std::printf("note: the gates were not parsed through the driver: it reads %s, not %s\n", instanceFile.c_str(),
                configPath.c_str());
  if (!FilesSayWhatTheySeem(findings)) return Fail(kExitFailed, "check: the files do not say what they seem to say");
  return kExitOk;
}

}  // namespace rukhost
