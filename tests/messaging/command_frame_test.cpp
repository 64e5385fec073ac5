// PCCC command frames, byte for byte, and every request the frame builder refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/result.h"
#include "messaging/messaging.h"
#include "window_bench.h"

namespace {

// Takes only the bytes the builder declares as the frame, so a wrong commandFrameLength fails the
// comparison as surely as a wrong byte, and leftovers behind the frame do not count.
std::vector<uint8_t> Frame(const InstanceContext& ctx) {
  return std::vector<uint8_t>(ctx.commandFrame, ctx.commandFrame + ctx.commandFrameLength);
}

// One request and the frame it must give. Expected frames start with 0x0F, 0x00 and the
// transaction number, low byte first; the PLC type and the function decide what follows.
struct FrameCase {
  const char* name;
  int32_t plcType;
  // Sets the byte after the transaction number. PLC-5: 0x01 for reads, 0x00 for word writes, 0x26
  // for bit writes. SLC 500: 0xA2, 0xAA and 0xAB. Single and block reads share a byte and differ
  // only in their size.
  int32_t function;
  // Sent only to an SLC 500, as the byte after the file number: in these cases it is the code plus
  // 0x82, so 7 becomes 0x89 and 3 becomes 0x85. PLC-5 frames name the file by its number alone.
  int32_t fileTypeCode;
  // Values up to 254 take one byte. From 255 on, 0xFF announces a 16-bit value, low byte first:
  // 300 is FF 2C 01 and 255 itself is FF FF 00. The cases for 254 and 255 hold both sides of that
  // border.
  uint16_t file, element;
  // In the PLC-5 cases a sub-element other than 0 adds a level to the address, and the byte before
  // the file number goes from 0x06 to 0x0E. The SLC frames carry it even when 0, and as one plain
  // byte even when 255.
  uint8_t sub;
  // A PLC-5 read states it twice: ten words give 0A 00 as a word count and 14 at the end as a byte
  // count (20). A PLC-5 word write has only the word count, and an SLC frame only the byte count,
  // right after the function.
  uint16_t words;
  // Becomes a 16-bit mask, low byte first. For bit 3 a PLC-5 gets the bits to keep, F7 FF, and
  // then the bits to set, 08 00 or 00 00. An SLC gets the bit to change and then its value: bit 15
  // set to 1 is 00 80 00 80.
  uint8_t bit;
  // Loaded into the data buffer from word 0 on. Word writes send the words low byte first, so
  // 0x1234 becomes 34 12; a bit write takes its new state, 0 or 1, from word 0.
  std::vector<uint16_t> data;
  std::vector<uint8_t> expected;  // with TNS 1
};
// GoogleTest finds this overload by the argument's type and prints the name in its messages,
// instead of a dump of the object's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, IsBuiltByteForByte) {
  const FrameCase& c = GetParam();
  WindowBench bench(kCardKt, false);
  // Node 5 gets its type before the request is made, because the builder goes by the request's own
  // PLC type, as the test for node 64 shows.
  bench.ctx().plcType[5] = c.plcType;
  bench.Request(c.function, 5, c.fileTypeCode, c.file, c.element, c.sub, c.words, c.bit);
  for (size_t i = 0; i < c.data.size(); ++i) SetDataWord(bench.ctx(), static_cast<int>(i), c.data[i]);

  // An assertion rather than an expectation, since after a refusal the frame in the context would
  // not belong to this request.
  ASSERT_EQ(kOk, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(c.expected, Frame(bench.ctx()));
  // A new bench starts at 0 and the builder counts up before it writes the number, so the frame
  // and the counter both show 1.
  EXPECT_EQ(1, bench.ctx().tnsCounter);
  EXPECT_TRUE(bench.log().lines().empty());
}

// Read the first case as a pattern for PLC-5 reads: 0F 00, transaction number 01 00, function 01,
// offset 00 00, word count 01 00, address levels 06, file 07, element 0A (10), byte count 02. The
// first SLC case reads 0F 00, 01 00, function A2, byte count 02, file 07, type 89, element 0A,
// sub-element 00. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(
        FrameCase{"Plc5SingleReadN7_10",
                  kPlc5,
                  kRequestSingleRead,
                  7,
                  7,
                  10,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x07, 0x0A, 0x02}},
        FrameCase{"Plc5BlockReadTenWords",
                  kPlc5,
                  kRequestBlockRead,
                  7,
                  7,
                  0,
                  0,
                  10,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x06, 0x07, 0x00, 0x14}},
        FrameCase{"Plc5TimerAccumulatorHasSubElementLevel",
                  kPlc5,
                  kRequestSingleRead,
                  4,
                  4,
                  2,
                  2,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x04, 0x02, 0x02, 0x02}},
        FrameCase{"Plc5PidWordHasSubElementLevel",
                  kPlc5,
                  kRequestBlockRead,
                  14,
                  9,
                  0,
                  26,
                  2,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x0E, 0x09, 0x00, 0x1A, 0x04}},
        FrameCase{
            "Plc5WordWriteTwoWords",
            kPlc5,
            kRequestWordWrite,
            7,
            7,
            3,
            0,
            2,
            kNoBit,
            {0x1234, 0xBEEF},
            {0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x06, 0x07, 0x03, 0x34, 0x12, 0xEF, 0xBE}},
        FrameCase{"Plc5BitWriteBit3To1",
                  kPlc5,
                  kRequestBitWrite,
                  7,
                  7,
                  10,
                  0,
                  1,
                  3,
                  {1},
                  {0x0F, 0x00, 0x01, 0x00, 0x26, 0x06, 0x07, 0x0A, 0xF7, 0xFF, 0x08, 0x00}},
        FrameCase{"Plc5BitWriteBit3To0",
                  kPlc5,
                  kRequestBitWrite,
                  7,
                  7,
                  10,
                  0,
                  1,
                  3,
                  {0},
                  {0x0F, 0x00, 0x01, 0x00, 0x26, 0x06, 0x07, 0x0A, 0xF7, 0xFF, 0x00, 0x00}},
        FrameCase{"SlcSingleReadN7_10",
                  kPlcSlc500,
                  kRequestSingleRead,
                  7,
                  7,
                  10,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x0A, 0x00}},
        FrameCase{"SlcFloatBlockRead",
                  kPlcSlc500,
                  kRequestBlockRead,
                  8,
                  8,
                  4,
                  0,
                  2,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x04, 0x08, 0x8A, 0x04, 0x00}},
        FrameCase{"SlcCounterPreset",
                  kPlcSlc500,
                  kRequestSingleRead,
                  5,
                  5,
                  1,
                  1,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0x05, 0x87, 0x01, 0x01}},
        FrameCase{"SlcWordWrite",
                  kPlcSlc500,
                  kRequestWordWrite,
                  7,
                  7,
                  10,
                  0,
                  1,
                  kNoBit,
                  {0xA55A},
                  {0x0F, 0x00, 0x01, 0x00, 0xAA, 0x02, 0x07, 0x89, 0x0A, 0x00, 0x5A, 0xA5}},
        FrameCase{"SlcBitWriteBit15To1",
                  kPlcSlc500,
                  kRequestBitWrite,
                  3,
                  3,
                  0,
                  0,
                  1,
                  15,
                  {1},
                  {0x0F, 0x00, 0x01, 0x00, 0xAB, 0x02, 0x03, 0x85, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80}},
        FrameCase{"SlcBitWriteBit0To0",
                  kPlcSlc500,
                  kRequestBitWrite,
                  7,
                  7,
                  1,
                  0,
                  1,
                  0,
                  {0},
                  {0x0F, 0x00, 0x01, 0x00, 0xAB, 0x02, 0x07, 0x89, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
        FrameCase{"Plc5EscapesFile255AndElement300",
                  kPlc5,
                  kRequestSingleRead,
                  7,
                  255,
                  300,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0xFF, 0xFF, 0x00, 0xFF, 0x2C,
                   0x01, 0x02}},
        FrameCase{"Plc5File254IsOneByte",
                  kPlc5,
                  kRequestSingleRead,
                  7,
                  254,
                  254,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0xFE, 0xFE, 0x02}},
        FrameCase{"SlcEscapesFile300AndElement255",
                  kPlcSlc500,
                  kRequestSingleRead,
                  7,
                  300,
                  255,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0xFF, 0x2C, 0x01, 0x89, 0xFF, 0xFF, 0x00, 0x00}},
        FrameCase{"SubElement255IsNeverEscaped",
                  kPlcSlc500,
                  kRequestSingleRead,
                  4,
                  4,
                  0,
                  255,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0x04, 0x86, 0x00, 0xFF}},
        FrameCase{"Plc5ElementAndFile65535",
                  kPlc5,
                  kRequestSingleRead,
                  7,
                  65535,
                  65535,
                  0,
                  1,
                  kNoBit,
                  {},
                  {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0x02}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Pins the order of counting and writing: the number goes up first and is then stored low byte
// first in bytes 2 and 3 of the frame.
TEST(TransactionNumber, FirstFrameCarriesOneAndTheCounterWrapsToZero) {
  WindowBench bench(kCardKt, false);
  bench.Request(kRequestSingleRead, 5, 7, 7, 10);
  ASSERT_EQ(kOk, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0x01, bench.ctx().commandFrame[2]);
  EXPECT_EQ(0x00, bench.ctx().commandFrame[3]);

  // From 0xFFFE the next frame carries 0xFFFF and the one after it 0. Zero is used like any other
  // number and not skipped, so whatever matches replies must accept it.
  bench.ctx().tnsCounter = 0xFFFE;
  ASSERT_EQ(kOk, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0xFF, bench.ctx().commandFrame[2]);
  EXPECT_EQ(0xFF, bench.ctx().commandFrame[3]);
  ASSERT_EQ(kOk, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0, bench.ctx().tnsCounter);
  EXPECT_EQ(0x00, bench.ctx().commandFrame[2]);
  EXPECT_EQ(0x00, bench.ctx().commandFrame[3]);
}

// Both cards are to share one frame format. The 2 PLC types and 4 functions are run on a new bench
// for each card, so that both frames carry transaction number 1 and can be compared whole.
TEST(TransactionNumber, KtAndKtxDhPlusBuildTheSameFrames) {
  for (int32_t plcType : {kPlc5, kPlcSlc500}) {
    for (int32_t function : {kRequestSingleRead, kRequestBitWrite, kRequestBlockRead, kRequestWordWrite}) {
      WindowBench kt(kCardKt, false), ktx(kCardKtxDhPlus, false);
      for (WindowBench* b : {&kt, &ktx}) {
        b->ctx().plcType[5] = plcType;
        // Element 300 brings in the escaped form and sub-element 2 the extra address level, while
        // 3 words and bit 7 serve the functions that use them. The comparison thus covers more
        // than the shortest frame.
        b->Request(function, 5, 4, 4, 300, 2, 3, 7);
        SetDataWord(b->ctx(), 0, 0x1111);
        ASSERT_EQ(kOk, BuildCommandFrame(b->variant(), b->ctx(), b->transfer()));
      }
      EXPECT_EQ(Frame(kt.ctx()), Frame(ktx.ctx())) << "PLC type " << plcType << " function " << function;
    }
  }
}

// A request the builder must turn down, with all that the caller can notice: the result, the log
// line and whether a transaction number was used up.
struct RefusalCase {
  const char* name;
  int32_t cardType;
  int32_t plcType;
  int32_t function;
  int32_t fileTypeCode;
  uint16_t words;
  int32_t result;
  const char* message;  // level 8; null: nothing logged
  // True only for the SLC file type cases: there the number is taken before the file type is found
  // to be invalid, so it is lost and the next frame leaves a gap. The other refusals come before
  // the counter is touched.
  bool tnsAdvanced;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithItsResultAndMessage) {
  const RefusalCase& c = GetParam();
  WindowBench bench(c.cardType, false);
  bench.ctx().plcType[5] = c.plcType;
  // Values a new bench would not hold, so that a counter or a length that was reset shows up as
  // clearly as one that was advanced.
  bench.ctx().tnsCounter = 41;
  bench.ctx().commandFrameLength = 77;
  bench.Request(c.function, 5, c.fileTypeCode, 7, 10, 0, c.words, 3);
  // The log messages end with this text, so it has to be set before the builder runs.
  bench.transfer().addressText = "05$N7:10";

  EXPECT_EQ(c.result, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(c.tnsAdvanced ? 42 : 41, bench.ctx().tnsCounter);
  // A refused request leaves the previous frame's length in place. The caller must go by the
  // result, because the length alone does not tell that nothing new was built.
  EXPECT_EQ(77, bench.ctx().commandFrameLength);
  if (c.message == nullptr) {
    EXPECT_TRUE(bench.log().lines().empty());
  } else {
    // Compares the whole list, so a second line or another level fails as well as a wrong text.
    EXPECT_EQ(std::vector<LogLine>({{kLogDetail, c.message}}), bench.log().lines());
  }
}

// The cases also fix the order of the checks: function 4 with PLC type 0 reports the function, not
// the type. The word write message for a wrong PLC type has no colon after "Address", unlike that
// for reads and bit writes, and must stay so. Sizes are refused without a log line: 121 words is
// one more than the 240-byte buffer holds, and 0xFFFF is the largest count the field can carry.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"FunctionFourBeforeThePlcTypeIsLookedAt", kCardKt, kPlcNone, 4, 7, 1,
                    kRequestFunctionInvalid,
                    "rukKtx: Request with invalid Function type, Gate Address: 05$N7:10", false},
        RefusalCase{"NegativeFunction", kCardKt, kPlc5, -1, 7, 1, kRequestFunctionInvalid,
                    "rukKtx: Request with invalid Function type, Gate Address: 05$N7:10", false},
        RefusalCase{"PlcTypeZeroRead", kCardKt, kPlcNone, kRequestSingleRead, 7, 1, kPlcTypeInvalid,
                    "rukKtx: Request with invalid PLC type, Gate Address: 05$N7:10", false},
        RefusalCase{"PlcTypeThreeBitWrite", kCardKtxDhPlus, 3, kRequestBitWrite, 7, 1, kPlcTypeInvalid,
                    "rukKtx: Request with invalid PLC type, Gate Address: 05$N7:10", false},
        RefusalCase{"PlcTypeZeroWordWriteHasNoColon", kCardKt, kPlcNone, kRequestWordWrite, 7, 1,
                    kPlcTypeInvalid, "rukKtx: Request with invalid PLC type, Gate Address 05$N7:10", false},
        RefusalCase{"Dh485RefusesPlc5Read", kCardKtxDh485, kPlc5, kRequestBlockRead, 7, 1, kPlcTypeInvalid,
                    "rukKtx: Request with invalid PLC type, Gate Address: 05$N7:10", false},
        RefusalCase{"Dh485RefusesPlc5WordWrite", kCardKtxDh485, kPlc5, kRequestWordWrite, 7, 1,
                    kPlcTypeInvalid, "rukKtx: Request with invalid PLC type, Gate Address 05$N7:10", false},
        RefusalCase{"SlcFileTypeCode10SkipsItsTns", kCardKt, kPlcSlc500, kRequestSingleRead, 10, 1,
                    kSlcFileTypeInvalid, "rukKtx: SLC Request with invalid File type, Gate Address: 05$N7:10",
                    true},
        RefusalCase{"SlcFileTypeCode14SkipsItsTns", kCardKtxDh485, kPlcSlc500, kRequestWordWrite, 14, 1,
                    kSlcFileTypeInvalid, "rukKtx: SLC Request with invalid File type, Gate Address: 05$N7:10",
                    true},
        RefusalCase{"ReadBeyondTheDataBuffer", kCardKt, kPlc5, kRequestBlockRead, 7, 121, kFrameTooLong,
                    nullptr, false},
        RefusalCase{"WordWriteBeyondTheDataBuffer", kCardKt, kPlcSlc500, kRequestWordWrite, 7, 0xFFFF,
                    kFrameTooLong, nullptr, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The type table ends at node 63, so a number beyond it, or a negative one, must give "no type"
// instead of reading past the table.
TEST(PlcTypeOfNode, NodesAbove63HaveNoTypeAndTheirRequestsAreRefused) {
  WindowBench bench(kCardKt, false);
  bench.ctx().plcType[63] = kPlcSlc500;
  EXPECT_EQ(kPlcSlc500, PlcTypeOfNode(bench.ctx(), 63));
  EXPECT_EQ(kPlc5, PlcTypeOfNode(bench.ctx(), 0));
  for (int32_t node : {64, 255, -1, 100000}) EXPECT_EQ(kPlcNone, PlcTypeOfNode(bench.ctx(), node)) << node;

  bench.Request(kRequestSingleRead, 0, 7, 7, 10);
  // Replaces the type that came with node 0, a PLC-5 the builder would accept, by the answer for
  // node 64. The refusal therefore comes from the looked-up type alone.
  bench.ctx().requestPlcType = PlcTypeOfNode(bench.ctx(), 64);
  EXPECT_EQ(kPlcTypeInvalid, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
}

// Checks the upper limit from the allowed side, as the refusal cases do with 121 words from the
// other: a full buffer must fit into the frame behind either family's header.
TEST(DataBufferLimit, TheLargestWordWriteCarriesTheWholeDataBuffer) {
  for (int32_t plcType : {kPlc5, kPlcSlc500}) {
    WindowBench bench(kCardKt, false);
    bench.ctx().plcType[5] = plcType;
    bench.Request(kRequestWordWrite, 5, 7, 7, 0, 0, kMaxRequestWords);
    // The words run from 0x0100 to 0x0177, all different and with unequal bytes, so a shifted,
    // repeated or byte-swapped word cannot go unnoticed.
    for (int w = 0; w < kDataBufferWords; ++w) SetDataWord(bench.ctx(), w, static_cast<uint16_t>(0x0100 + w));
    ASSERT_EQ(kOk, BuildCommandFrame(bench.variant(), bench.ctx(), bench.transfer()));
    const int32_t length = bench.ctx().commandFrameLength;
    // PLC-5: 9 bytes up to the word count, 3 of address (levels, file, element) and 240 of data
    // make 252. SLC: 6 bytes up to the byte count, 4 of address (file, type, element, sub-element)
    // and 240 of data make 250. Asserted first, because the next line counts back from this
    // length.
    ASSERT_EQ(plcType == kPlc5 ? 9 + 3 + 240 : 6 + 4 + 240, length);
    // The buffer is compared with the frame's tail as raw bytes, which holds only while
    // SetDataWord stores words in the order they are sent, low byte first.
    EXPECT_EQ(0, std::memcmp(bench.ctx().data, bench.ctx().commandFrame + length - 240, 240));
  }
}

}  // namespace
