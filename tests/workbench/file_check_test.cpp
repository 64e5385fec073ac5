// The checker of configuration files and gate lists: it reads a configuration exactly as the
// driver's own reader does, and names each mistake with its line and a hint.
#include "file_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "entry/config.h"
#include "log_capture.h"
#include "configuration_samples.h"
#include "scratch_dir.h"

namespace {

using rukhost::CheckAddressText;
using rukhost::CheckConfiguration;
using rukhost::CheckGateList;
using rukhost::ConfigurationReading;
using rukhost::Family;
using rukhost::Finding;
using rukhost::ReadConfiguration;

// Each sample goes through two readers, the driver's ReadIntFile from a scratch file and
// ReadConfiguration from the same text, and their results are compared field by field. Whether the
// text is accepted must agree for every sample, also for those the driver refuses.
TEST(ReadConfiguration, ReadsEachFileAsTheDriverDoes) {
  for (const char* text : kConfigurations) {
    ScratchDirectory dir;
    dir.Write("rukKT01.int", text);
    LogCapture log;
    auto ctx = std::make_unique<InstanceContext>();
    // The comparison below takes 0 to mean a node without a line, so every entry starts at 0
    // before the reader fills it in.
    for (int32_t& plc : ctx->plcType) plc = 0;
    int accepted = ReadIntFile(1, *ctx);

    ConfigurationReading r = ReadConfiguration(text);
    SCOPED_TRACE(text);
    EXPECT_EQ(r.usable, accepted == 1);
    // A negative card type means the reading has no fields to compare; only the verdict above
    // counts for such a sample.
    if (r.cardType < 0) continue;
    EXPECT_EQ(r.cardType, ctx->cardType);
    EXPECT_EQ(r.segment, ctx->dualPortSegment);
    EXPECT_EQ(r.ownNode, ctx->ownNode);
    EXPECT_EQ(r.tries, ctx->tries);
    if (!r.dh485) {
      EXPECT_EQ(r.basePort, ctx->baseIoPort);
    }
    // All 64 nodes are compared, not just those the text names, so a family stored under the wrong
    // node fails too.
    for (int node = 0; node < 64; ++node) {
      auto found = r.families.find(node);
      // A node absent from the map must be 0 in the driver's table. Any family other than kPlc5 is
      // taken as kPlcSlc500, so a third family would need its own branch here.
      int32_t expected = found == r.families.end() ? 0 : found->second == Family::kPlc5 ? kPlc5 : kPlcSlc500;
      EXPECT_EQ(expected, ctx->plcType[node]) << "node " << node;
    }
  }
}

class BrokenConfiguration : public testing::TestWithParam<BrokenCase> {};

// Passes when at least one finding fits the row; further findings about the same text are allowed.
TEST_P(BrokenConfiguration, IsNamedWithItsLineAndAHint) {
  const BrokenCase& c = GetParam();
  std::vector<Finding> found = CheckConfiguration(c.text, "rukKT01.int");
  bool seen = false;
  // Line, problem and hint must all match in one finding, so a right message on the wrong line is
  // not enough. Problem and hint are compared as substrings.
  for (const Finding& f : found)
    if (f.line == c.line && f.Text().find(c.problem) != std::string::npos &&
        f.hint.find(c.hint) != std::string::npos)
      seen = true;
  std::string all;
  for (const Finding& f : found) all += f.Text() + "\n";
  EXPECT_TRUE(seen) << all;
  // The mistake must also turn the overall verdict, which a mere note would leave true.
  EXPECT_FALSE(rukhost::FilesSayWhatTheySeem(found)) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenConfiguration, testing::ValuesIn(kBrokenConfigurations),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                           return std::string(info.param.name);
                         });

// The good texts vary case, line endings, spaces, leading zeros and ':' for '=', and must give no
// finding at all, not even a note.
TEST(CheckConfiguration, PassesWhatIsWrittenAsTheDriverReadsIt) {
  const char* const good[] = {
      "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n",
      "x,d000,300,10,1,3\r\n05:slc500\r\n17 = PLC5\r\n",
      "T,D000,0300,10,5\n01=PLC5\n",
      "4,D000,1,6,31,3\n",
  };
  for (const char* text : good) {
    std::vector<Finding> found = CheckConfiguration(text, "rukKT01.int");
    std::string all;
    for (const Finding& f : found) all += f.Text() + "\n";
    EXPECT_TRUE(found.empty()) << text << "\n" << all;
  }
  // What the driver skips harmlessly is a note, not a failure.
  std::vector<Finding> notes =
      CheckConfiguration("\xEF\xBB\xBFX,D000,0300,10,2,3\n01=PLC5\n\n02=SLC500\n", "f");
  // The byte-order mark and the blank line give the two notes. In a gate list the same mark is a
  // failure, as the table below expects.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(rukhost::FilesSayWhatTheySeem(notes));
}

const BrokenCase kBrokenGateLists[] = {
    {"SemicolonForColon", "01$N7;0 word\n", 1, "01$N7;0: ';' where ':' belongs", "write 01$N7:0"},
    {"NoFileNumber", "01$N7:1\n01$N:0 word\n", 2, "01$N:0: no file number: the driver reads N7",
     "write the file number: 01$N7:0"},
    {"DollarEatenByTheShell", "01:0\n", 1, "no '$' after the node", "quote the address"},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "01$N7:0\n",
     1, "byte-order mark", "plain ASCII"},
    {"UnknownType", "01$N7:0 dword level\n", 1, "unknown gate type \"dword\"",
     "auto, word, bit, float or string"},
    {"BitWithoutElement", "01$B3/5 bit\n", 1, "no ':' and element", "write 01$B3:0/5"},
    {"NodeNotOctal", "# header\n08$N7:0\n", 2, "node \"08\" is not an octal node", "decimal 8 is 10"},
    {"NodeNotConfigured", "04$N7:0\n", 1, "node 04 has no line in the configuration",
     "add 04=PLC5 or 04=SLC500"},
    {"NoElement", "01$N7:\n", 1, "no element number", "01$N7:0"},
    {"TextAfterTheElement", "01$N7:0x\n", 1, "\"X\" after the element: the driver ignores it", "remove it"},
    {"Empty", "# nothing\n\n", 0, "no gates in the file", "one gate a line"},
    {"SameGateTwice", "01$N7:0 word level\n01$N7:1\n01$n7:0 w other label\n", 3,
     "01$n7:0: the same gate as line 1", "list each gate once"},
};

class BrokenGateList : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenGateList, IsNamedWithItsLineAndAHint) {
  const BrokenCase& c = GetParam();
  // Every row is checked against this configuration. NodeNotConfigured relies on node 04 having no
  // line here, and the other rows use nodes 01 and 02 where they mean a valid node.
  ConfigurationReading config = ReadConfiguration("X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n");
  std::vector<Finding> found = CheckGateList(c.text, "plant.gates", config);
  bool seen = false;
  std::string all;
  for (const Finding& f : found) {
    all += f.Text() + "\n";
    if (f.line == c.line && f.Text().find(c.problem) != std::string::npos &&
        f.hint.find(c.hint) != std::string::npos)
      seen = true;
  }
  EXPECT_TRUE(seen) << all;
  EXPECT_FALSE(rukhost::FilesSayWhatTheySeem(found)) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenGateList, testing::ValuesIn(kBrokenGateLists),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CheckAddressText, LeavesAddressesThatSayWhatTheyMean) {
  ConfigurationReading dhPlus = ReadConfiguration("X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n");
  // This configuration has no station lines, yet node 31 must pass under it; the same address
  // under dhPlus must give a finding, as only nodes 01 and 02 are listed there.
  ConfigurationReading dh485 = ReadConfiguration("4,D000,1,6,31,3\n");
  for (const char* address : {"01$N7:0", "01$N7:0/3", "01$T4:1.ACC", "02$ST9:0", "01$X7:10,20", "01$I:017/7",
                              "01N007000", "02$B3:1/0", "01$PD10:0.SP", "01$S:1"})
    EXPECT_TRUE(CheckAddressText(address, dhPlus).empty()) << address;
  EXPECT_TRUE(CheckAddressText("31$N7:0", dh485).empty());
  EXPECT_FALSE(CheckAddressText("31$N7:0", dhPlus).empty());
}

}  // namespace

namespace {

// The type a fixed-column address calls for, from the address page's own examples.
TEST(FixedColumnGateType, NamesTheTypeTheColumnsCallFor) {
  const ConfigurationReading dhPlus = ReadConfiguration("X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n");
  // The type depends on the node's family as well as on the columns: 01I00101707 and 02I00100100
  // are equally long, but the first is a bit on a PLC5 and the second a word on an SLC500. An
  // empty type is expected for a '$' address, for too few columns and for trailing text.
  const struct {
    const char* address;
    const char* type;
  } kCases[] = {
      {"01N007000", "word"},      {"01N00700003", "bit"},   {"01T00400202", "word"},
      {"01T0040020013", "bit"},   {"01P01000004", "float"}, {"01G009003", "string"},
      {"01I00101707", "bit"},     {"01X00701020", "string"}, {"01F008002", "float"},
      {"02I00100100", "word"},    {"02I0010010005", "bit"}, {"01$N7:0/3", ""},
      {"01N0070", ""},            {"01N00700003XYZ", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(rukhost::FixedColumnGateType(c.address, dhPlus), c.type) << c.address;
}

}  // namespace
