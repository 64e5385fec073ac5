// The parser against its golden corpus: every recorded request is run again through RukMain
// and its whole record (result, five fields, working copy, string definition, log lines and
// levels) must come back byte for byte. The first record that differs is shown in full.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden_corpus.h"

namespace {

// The records of a corpus file, each from its C line up to the next.
std::vector<std::string> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("C ", 0) == 0 || records.empty()) records.emplace_back();
    records.back() += line + "\n";
  }
  return records;
}

void CheckCorpus(const char* name, size_t atLeast) {
  const std::string path = std::string(RUKKTX_GOLDEN_DIR) + "/" + name;
  const std::vector<std::string> records = ReadRecords(path);
  ASSERT_GE(records.size(), atLeast) << path << " is missing or short";
  size_t differing = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& expected = records[i];
    golden::Request request;
    ASSERT_TRUE(golden::ParseRequestLine(expected.substr(0, expected.find('\n')), request))
        << name << " record " << i << " does not start with a request line:\n"
        << expected;
    const std::string actual = golden::Record(request);
    if (actual == expected) continue;
    if (differing++ == 0)
      ADD_FAILURE() << name << " record " << i << " differs.\nexpected:\n"
                    << expected << "actual:\n"
                    << actual;
  }
  EXPECT_EQ(differing, 0u) << "records of " << name << " that differ";
}

TEST(GoldenCorpus, TablesAndFuzzSeedsParseAsRecorded) { CheckCorpus("tables.txt", 500); }

TEST(GoldenCorpus, GeneratedTextsAndFuzzMutationsParseAsRecorded) { CheckCorpus("generated.txt", 100000); }

}  // namespace
