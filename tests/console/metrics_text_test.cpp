// The Prometheus text format as /metrics writes it: label values escaped as the format requires,
// so that a value holding a quote, a backslash or a line feed cannot end its label or its line.
#include <gtest/gtest.h>

#include <string>

#include "metrics.h"

namespace rukhost {
namespace {

struct EscapeCase {
  const char* name;
  std::string value;
  std::string written;
};

class LabelValues : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LabelValues, AreEscapedAsTheFormatRequires) {
  EXPECT_EQ(EscapeLabelValue(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, LabelValues,
    ::testing::Values(EscapeCase{"Plain", "17", "17"},
                      EscapeCase{"Quote", "say \"hi\"", "say \\\"hi\\\""},
                      EscapeCase{"Backslash", "C:\\plant", "C:\\\\plant"},
                      EscapeCase{"LineFeed", "one\ntwo", "one\\ntwo"},
                      EscapeCase{"AllTogether", "\\\"\n", "\\\\\\\"\\n"},
                      EscapeCase{"OtherBytesKept", "tab\there \xc3\xa9", "tab\there \xc3\xa9"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(MetricsText, WritesFamiliesAndSamplesWithEscapedLabels) {
  MetricsText out;
  out.Family("rukktx_requests_total", "counter", "Requests through RukMain, by station and result.");
  out.Sample("rukktx_requests_total", {{"station", "17"}, {"result", "a \"quoted\"\nreason"}}, 3);
  out.Sample("rukktx_card_open", {}, 1);
  out.Sample("rukktx_scan_cycle_seconds", {}, 0.25);
  EXPECT_EQ(out.text(),
            "# HELP rukktx_requests_total Requests through RukMain, by station and result.\n"
            "# TYPE rukktx_requests_total counter\n"
            "rukktx_requests_total{station=\"17\",result=\"a \\\"quoted\\\"\\nreason\"} 3\n"
            "rukktx_card_open 1\n"
            "rukktx_scan_cycle_seconds 0.25\n");
}

}  // namespace
}  // namespace rukhost
