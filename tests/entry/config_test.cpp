// The configuration file as plant engineers write it: card lines of each letter, node lines,
// the number and field rules, and files that are missing, empty, garbled or overlong.
#include "entry/config.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/context.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

// Descriptors the process holds: a file the reader forgot to close stays among them.
size_t OpenDescriptors() {
  // The count includes the descriptor opendir itself uses and the two dot entries. These are the
  // same on each call, so only the difference between two counts means anything.
  size_t count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    // Without this the count would itself leave a descriptor open and the second count would
    // differ.
    closedir(fds);
  }
  return count;
}

// The context as start-up leaves it before the file is read.
InstanceContext FreshContext() {
  InstanceContext ctx;
  // Zeroing comes first, because the two settings below would otherwise be wiped. Fields the
  // reader leaves alone then compare as 0, which is what the rows for failed files expect.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.cardDriverHandle = kNoCardHandle;
  // With PLC-5 as the starting type, a row needs to list only the nodes that end up as something
  // else.
  for (int& type : ctx.plcType) type = kPlc5;
  return ctx;
}

// What one file must leave in the context, plus the return value and the log. Rows are filled by
// position, so the order of the fields matters. Numbers are the stored ones: a node written as
// octal 10 is expected as 8.
struct Expected {
  int result;
  int32_t cardType;
  uint16_t segment;
  uint16_t port;
  uint8_t ownNode;
  // Not the selector from the file. For an X card selectors 1, 2 and 3 give 252, 253 and 254, and
  // 0 or 4 falls back to 252. For a DH-485 card the rows show the selector less one in 8 bits: 6
  // gives 5, and 0 wraps to 255.
  uint8_t baudCode;
  uint8_t maxNode;
  // A count below 3 is raised to 3: the rows with 2, 0 and -5 all expect 3, while 4, 5, 8 and 9
  // are kept.
  int32_t tries;
  std::map<int, int> plcTypes;  // nodes whose type is not the default 1
  std::vector<std::string> log; // every line, all at level 32
};

struct ConfigCase {
  const char* name;
  // A std::string and not a C string, because one row holds a NUL byte in the middle of its text.
  std::string file;
  Expected expected;
};

// Control characters, NUL and bytes from 0x80 up, scattered through a valid file.
const char kGarbled[] = "\x01\xFFX,D0\x00" "00,\x80" "0300,10,2,5\n\x9B\x1B" "0\x09" "2=SLC500\xE9\n";

// The start of the log line shared by most X card rows; each row adds its own baud and retry text.
// The node appears in octal after a leading 0, so 010 is node 8.
const char* const kX = "RukKTX: Card Type=X Dual Memory=0xD000 Base Port=0x0300 DH Add=010 ";

std::vector<ConfigCase> Cases() {
  // Longer by itself than the 135 characters a line keeps, so any line that carries it is cut.
  std::string longTail(200, 'Q');
  // Field order depends on the card letter: X has segment, port, node, baud selector and tries; T
  // and S have the same without the baud; 4 has segment, node, baud selector, highest node and
  // tries, and needs no node lines. For the other cards the result is 1 only if at least one node
  // line was accepted. Blanks are dropped before a line is split, so "10 PLC5" becomes "10PLC5",
  // has no separator, and is passed over without a log line.
  return {
      {"KtxDhPlusExample", "X,D000,0300,10,2,5\n01=PLC5\n02=SLC500\n17 = PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{2, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 1 is PLC5",
         "RukKTX: DH+ Address 2 is SLC500", "RukKTX: DH+ Address 15 is PLC5"}}},
      {"Dh485SingleLine", "4,D000,1,6,31,3\nthe rest is not read\n",
       {1, kCardKtxDh485, 0xD000, 0, 1, 5, 31, 3, {},
        {"RukKtx: KTX DH-485 Dual Memory=0xD000 Node Address 1 Max Node: 31 Retries: 3 Baud Rate: 9600"}}},
      {"KtLineShowsTheNodeInOctalWithABlank", "T,CC00,0300,7,2\n05=PLC5\n",
       {1, kCardKt, 0xCC00, 0x300, 7, 0, 0, 3, {},
        {"RukKTX: Card Type=T Dual Memory=0xCC00 Base Port=0x0300 DH Add=0 7 Retries=3",
         "RukKTX: DH+ Address 5 is PLC5"}}},
      {"UnsupportedCardS", "S,D000,0300,1,8\n01=SLC500\n",
       {1, kCardUnsupported, 0xD000, 0x300, 1, 0, 0, 8, {{1, 2}},
        {"RukKTX: Card Type=S Dual Memory=0xD000 Base Port=0x0300 DH Add=0 1 Retries=8",
         "RukKTX: DH+ Address 1 is SLC500"}}},
      {"LowerCaseReadsAsUpperCase", "x,d000,300,10,1,3\n05:slc500\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 252, 0, 3, {{5, 2}},
        {std::string(kX) + "Baud=57.6K Retries=3", "RukKTX: DH+ Address 5 is SLC500"}}},
      {"BaudSelectorZeroIsTheDefault", "X,D000,0300,10,0,3\n01=PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 252, 0, 3, {},
        {std::string(kX) + "Baud=Default of: 57.6K Retries=3", "RukKTX: DH+ Address 1 is PLC5"}}},
      {"BaudSelectorFourIsTheDefault", "X,D000,0300,10,4,3\n01=PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 252, 0, 3, {},
        {std::string(kX) + "Baud=Default of: 57.6K Retries=3", "RukKTX: DH+ Address 1 is PLC5"}}},
      {"BaudSelector230K", "X,D000,0300,10,3,3\n01=PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 254, 0, 3, {},
        {std::string(kX) + "Baud=230.4K Retries=3", "RukKTX: DH+ Address 1 is PLC5"}}},
      {"Dh485MaxNodeOneAndBaudZeroFallBack", "4,D000,2,0,1,0\n",
       {1, kCardKtxDh485, 0xD000, 0, 2, 255, 31, 3, {},
        {"RukKtx: KTX DH-485 Dual Memory=0xD000 Node Address 2 Max Node: 31 Retries: 3 Baud Rate: default (19200)"}}},
      {"Dh485MaxNodeFortyFallsBack", "4,D000,2,1,40,9\n",
       {1, kCardKtxDh485, 0xD000, 0, 2, 0, 31, 9, {},
        {"RukKtx: KTX DH-485 Dual Memory=0xD000 Node Address 2 Max Node: 31 Retries: 9 Baud Rate: 300"}}},
      {"Dh485MaxNodeKept", "4,C800,3,7,12,4\n",
       {1, kCardKtxDh485, 0xC800, 0, 3, 6, 12, 4, {},
        {"RukKtx: KTX DH-485 Dual Memory=0xC800 Node Address 3 Max Node: 12 Retries: 4 Baud Rate: 19200"}}},
      {"TriesZeroBecomesThree", "T,D000,0300,1,0\n01=PLC5\n",
       {1, kCardKt, 0xD000, 0x300, 1, 0, 0, 3, {},
        {"RukKTX: Card Type=T Dual Memory=0xD000 Base Port=0x0300 DH Add=0 1 Retries=3",
         "RukKTX: DH+ Address 1 is PLC5"}}},
      {"NegativeTriesBecomeThree", "T,D000,0300,1,-5\n01=PLC5\n",
       {1, kCardKt, 0xD000, 0x300, 1, 0, 0, 3, {},
        {"RukKTX: Card Type=T Dual Memory=0xD000 Base Port=0x0300 DH Add=0 1 Retries=3",
         "RukKTX: DH+ Address 1 is PLC5"}}},
      {"HexPrefixAccepted", "X,0XD000,0x300,10,2,5\n01=PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 1 is PLC5"}}},
      {"BlankBeforeTheKeywordDoesNotSeparate", "X,D000,0300,10,2,5\n10 PLC5\n11 SLC500\n",
       {0, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {}, {std::string(kX) + "Baud=115.2K Retries=5"}}},
      {"EmptyNodeLineIsAnIllegalAddress", "X,D000,0300,10,2,5\n\n03=SLC500\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{3, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKtx: Illegal Plc Address ",
         "RukKTX: DH+ Address 3 is SLC500"}}},
      {"NonOctalNodeRejectedAndNode77Accepted", "X,D000,0300,10,2,5\n08=PLC5\n77=SLC500\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{63, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKtx: Illegal Plc Address 08 (valid 00..77 octal)",
         "RukKTX: DH+ Address 63 is SLC500"}}},
      {"LaterLineForANodeReplacesTheEarlier", "X,D000,0300,10,2,5\n01=SLC500\n01=PLC5\n04=SLC500\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{4, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 1 is SLC500",
         "RukKTX: DH+ Address 1 is PLC5", "RukKTX: DH+ Address 4 is SLC500"}}},
      {"CarriageReturnLineEnds", "X,D000,0300,10,2,5\r\n01=PLC5\r\n02=SLC500\r\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{2, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 1 is PLC5",
         "RukKTX: DH+ Address 2 is SLC500"}}},
      {"NoFinalNewline", "X,D000,0300,10,2,5\n02=SLC500",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{2, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 2 is SLC500"}}},
      {"ControlAndHighBytesAreDropped",
       std::string(kGarbled, sizeof kGarbled - 1),
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{2, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 2 is SLC500"}}},
      {"OverlongCardLineIsCutAndItsRestDropped", "X,D000,0300,10,2,5," + longTail + "\n01=PLC5\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 1 is PLC5"}}},
      {"KeywordBeyondTheFirst135CharactersIsNotSeen",
       "X,D000,0300,10,2,5\n01=" + std::string(140, 'Z') + "PLC5\n02=SLC500" + longTail + "\n",
       {1, kCardKtxDhPlus, 0xD000, 0x300, 8, 253, 0, 5, {{2, 2}},
        {std::string(kX) + "Baud=115.2K Retries=5", "RukKTX: DH+ Address 2 is SLC500"}}},
      {"InvalidCardLetter", "Q,D000,0300,10,2,5\n01=PLC5\n",
       {0, 0, 0, 0, 0, 0, 0, 0, {},
        {"RukKTX:  Invalid Interface Card Type: Q or Card Parameters not specified in rukKT01.int file"}}},
      {"EmptyFile", "", {0, 0, 0, 0, 0, 0, 0, 0, {}, {"RukKTX: File rukKT01.int Read Error !"}}},
      {"OnlyBlanksAndGarbage", "   \t \xFF\xFE\r", {0, 0, 0, 0, 0, 0, 0, 0, {}, {"RukKTX: File rukKT01.int Read Error !"}}},
      {"CardLetterOnly", "X",
       {0, kCardKtxDhPlus, 0, 0, 0, 252, 0, 3, {},
        {"RukKTX: Card Type=X Dual Memory=0x0000 Base Port=0x0000 DH Add=0 0 Baud=Default of: 57.6K Retries=3"}}},
  };
}

// Each row runs as a test of its own with a new directory, log and context, so no row depends on
// another.
class ConfigFileTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFileTest, ReadsFieldsNodesAndLogLines) {
  const ConfigCase& c = GetParam();
  ScratchDirectory dir;
  dir.Write("rukKT01.int", c.file);
  // Must exist before the file is read, or the lines compared at the end would not be collected.
  LogCapture log;
  InstanceContext ctx = FreshContext();
  // Counted after the directory and the log capture are set up, so anything those two keep open is
  // in both counts and isn't taken for a leak.
  size_t descriptors = OpenDescriptors();

  EXPECT_EQ(ReadIntFile(1, ctx), c.expected.result);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the file is closed on every path";

  const Expected& e = c.expected;
  EXPECT_EQ(ctx.cardType, e.cardType);
  EXPECT_EQ(ctx.dualPortSegment, e.segment);
  EXPECT_EQ(ctx.baseIoPort, e.port);
  EXPECT_EQ(ctx.ownNode, e.ownNode);
  EXPECT_EQ(ctx.baudCode, e.baudCode);
  EXPECT_EQ(ctx.maxNode, e.maxNode);
  EXPECT_EQ(ctx.tries, e.tries);
  for (int node = 0; node < kNodeCount; ++node) {
    int expectedType = e.plcTypes.count(node) ? e.plcTypes.at(node) : kPlc5;
    // With a DH-485 card nodes 0 to 31 become SLC 500 without any node line, while the nodes from
    // 32 up keep their starting type.
    if (ctx.cardType == kCardKtxDh485 && node < 32) expectedType = kPlcSlc500;
    EXPECT_EQ(ctx.plcType[node], expectedType) << "node " << node;
  }
  std::vector<LogLine> expectedLog;
  for (const std::string& text : e.log) expectedLog.push_back({32, text});
  // Compares the whole list, so an extra line, a missing one or a change of order fails as well as
  // a wrong text.
  EXPECT_EQ(log.lines(), expectedLog);
  EXPECT_EQ(ctx.cardDriverHandle, kNoCardHandle) << "nothing outside the configuration fields changes";
  // FreshContext left this at zero, and reading the file must not set it.
  EXPECT_EQ(ctx.timeoutMs, 0u);
}

// The case name becomes part of the test name, so it must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ConfigFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, MissingFileIsReported) {
  ScratchDirectory dir;
  LogCapture log;
  InstanceContext ctx = FreshContext();
  EXPECT_EQ(ReadIntFile(1, ctx), 0);
  // A file that isn't there has its own message; one that exists but yields no card line gives the
  // "Read Error" text of the EmptyFile row.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{32, "RukKTX: File rukKT01.int not found !"}}));
}

TEST(ConfigFile, NameCarriesTheInstanceNumberInAtLeastTwoDigits) {
  ScratchDirectory dir;
  dir.Write("rukKT07.int", "T,D000,0300,1,3\n01=PLC5\n");
  // Its segment differs from the other file's, so the check after the second read proves that this
  // file was opened and that its value replaced the earlier one in the same context.
  dir.Write("rukKT123.int", "T,D400,0300,2,3\n01=PLC5\n");
  LogCapture log;
  InstanceContext ctx = FreshContext();
  EXPECT_EQ(ReadIntFile(7, ctx), 1);
  EXPECT_EQ(ctx.dualPortSegment, 0xD000);
  EXPECT_EQ(ReadIntFile(123, ctx), 1);
  EXPECT_EQ(ctx.dualPortSegment, 0xD400);
  // Instance 12 has no file, and neither 07 nor 123 may be taken in its place.
  EXPECT_EQ(ReadIntFile(12, ctx), 0);
  // Looks for one line only, because the two successful reads before it have logged lines of their
  // own.
  EXPECT_TRUE(log.Contains("RukKTX: File rukKT12.int not found !"));
}

TEST(ConfigLine, KeepsAtMost135CharactersAndResumesAtTheNextLine) {
  ScratchDirectory dir;
  dir.Write("lines.txt", std::string(300, 'a') + "\nnext line\n");
  std::FILE* file = std::fopen("lines.txt", "r");
  // Stops the test here, since the reads below need an open file.
  ASSERT_NE(file, nullptr);
  // One more than the longest line kept, for the terminating NUL.
  char line[kConfigLineMax + 1];
  // Filled with a non-zero byte so that the end of the string can only come from a NUL the reader
  // wrote.
  std::memset(line, 0x55, sizeof line);
  ASSERT_TRUE(ReadConfigLine(file, line));
  // Of the 300 characters 135 are kept, in upper case. The other 165 must be skipped up to the
  // line feed, or the next call would return them instead of the second line.
  EXPECT_EQ(std::string(line), std::string(135, 'A'));
  ASSERT_TRUE(ReadConfigLine(file, line));
  // The blank inside the line is removed too, not only those at its ends.
  EXPECT_STREQ(line, "NEXTLINE");
  EXPECT_FALSE(ReadConfigLine(file, line));
  std::fclose(file);
}

TEST(ConfigLine, EmptyLinesAreLinesButTheEndIsNot) {
  ScratchDirectory dir;
  // Three lines: an empty one, one of blanks only that shrinks to nothing, and a last one that
  // ends with the file instead of a line feed.
  dir.Write("lines.txt", "\n \t\nlast");
  std::FILE* file = std::fopen("lines.txt", "r");
  ASSERT_NE(file, nullptr);
  char line[kConfigLineMax + 1];
  // Success with empty text is what tells an empty line from the end of the file, so a caller has
  // to test the return value and not the text.
  ASSERT_TRUE(ReadConfigLine(file, line));
  EXPECT_STREQ(line, "");
  ASSERT_TRUE(ReadConfigLine(file, line));
  EXPECT_STREQ(line, "");
  ASSERT_TRUE(ReadConfigLine(file, line));
  EXPECT_STREQ(line, "LAST");
  // The last line was still returned without its line feed; only the call after it reports the
  // end.
  EXPECT_FALSE(ReadConfigLine(file, line));
  std::fclose(file);
}

}  // namespace
