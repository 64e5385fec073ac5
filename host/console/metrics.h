// GET /metrics: the console's figures in the Prometheus text format (version 0.0.4). MetricsText
// writes the format (families with their HELP and TYPE, samples with labels, label values escaped
// as the format requires); ConsoleMetrics() says what the console counts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rukhost {

class ScanEngine;

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricsText {
 public:
  void Family(const std::string& name, const char* type, const char* help);
  void Sample(const std::string& name, const MetricLabels& labels, double value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A label value as the format writes it between its quotes: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(const std::string& value);

// Everything the console counts: requests, timeouts, retries and STS codes by station, round
// trips, demotions, the card, the scan, the gates, the log.
std::string ConsoleMetrics(const ScanEngine& engine);

}  // namespace rukhost
