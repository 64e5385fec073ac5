// Request mapping and the block-size guard, over a context filled by hand: what the frame
// builder is told for each kind of gate, and which block requests never reach it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/records.h"
#include "log_capture.h"
#include "service/service.h"

namespace {

// Checks how a gate definition is turned into the context's request fields, and which block counts
// are refused before a request is made. The mapping tests start from a fresh context, plant stale
// values where a forgotten field would go unnoticed, run the mapping and compare the fields. The
// size guard works on the transfer record alone, so its test looks at the return value and the
// captured log. Gate addresses are packed here with the element in the low 12 bits, the file above
// it and the sub-element from bit 24.
int32_t Pack(int element, int file, int sub) { return element + file * 4096 + sub * 16777216; }

// A new context for each case keeps one mapping's results from leaking into the next. Node 2 is an
// SLC 500 and the others PLC-5, so a wrong table index is visible.
std::unique_ptr<InstanceContext> FreshContext() {
  auto ctx = std::make_unique<InstanceContext>();
  std::memset(ctx.get(), 0, sizeof(InstanceContext));
  for (int32_t& type : ctx->plcType) type = kPlc5;
  ctx->plcType[2] = kPlcSlc500;
  return ctx;
}

// Rows fill this by position: {7, 7, 10, 0, 1, 3} is type code 7, file 7, element 10, sub-element
// 0, one word, bit 3.
struct Expected {
  int32_t code;
  uint16_t file;
  uint16_t element;
  uint8_t sub;
  uint16_t words;
  uint8_t bit;
};

// There is no count here, because a bit request is expected to cover one element whatever the
// gate.
struct BitCase {
  const char* name;
  GateDefinition gate;
  Expected want;
};

// The name in each row becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
class MapBitRequestTest : public ::testing::TestWithParam<BitCase> {};

TEST_P(MapBitRequestTest, FillsTheRequestFields) {
  const BitCase& c = GetParam();
  auto ctx = FreshContext();
  // Most rows expect sub-element 0, so a mapping that left the field alone would fail on the 77.
  ctx->requestSubElement = 77;  // left over from an earlier request
  service::MapBitRequest(c.gate, *ctx);
  EXPECT_EQ(ctx->fileTypeCode, c.want.code);
  EXPECT_EQ(ctx->requestFile, c.want.file);
  EXPECT_EQ(ctx->requestElement, c.want.element);
  EXPECT_EQ(ctx->requestSubElement, c.want.sub);
  EXPECT_EQ(ctx->requestWordCount, c.want.words);
  EXPECT_EQ(ctx->requestElementCount, 1);
  EXPECT_EQ(ctx->requestBit, c.want.bit);
  EXPECT_EQ(ctx->requestNode, static_cast<uint8_t>(c.gate.node));
}

INSTANTIATE_TEST_SUITE_P(
    Letters, MapBitRequestTest,
    ::testing::Values(BitCase{"N7_10_b3", {1, 'N', Pack(10, 7, 0), 3, 16}, {7, 7, 10, 0, 1, 3}},
                      BitCase{"B3_4_b15", {1, 'B', Pack(4, 3, 0), 15, 16}, {3, 3, 4, 0, 1, 15}},
                      BitCase{"T4_2_DN", {1, 'T', Pack(2, 4, 0), 13, 16}, {4, 4, 2, 0, 1, 13}},
                      // A timer bit always lives in the control word, whatever word the address named.
                      BitCase{"T4_2_word2_bit", {1, 'T', Pack(2, 4, 2), 13, 16}, {4, 4, 2, 0, 1, 13}},
                      BitCase{"C5_0_word1_bit", {1, 'C', Pack(0, 5, 1), 14, 16}, {5, 5, 0, 0, 1, 14}},
                      BitCase{"R6_9_bit", {1, 'R', Pack(9, 6, 2), 15, 16}, {6, 6, 9, 0, 1, 15}},
                      BitCase{"S_status_file", {1, 'S', Pack(3, 9, 0), 1, 16}, {2, 2, 3, 0, 1, 1}},
                      BitCase{"I_slot_word", {2, 'I', Pack(2, 7, 1), 4, 16}, {1, 1, 2, 1, 1, 4}},
                      BitCase{"O_slot_word", {2, 'O', Pack(3, 0, 2), 0, 16}, {0, 0, 3, 2, 1, 0}},
                      BitCase{"P_control_word1", {1, 'P', Pack(0, 10, 1), 2, 16}, {14, 10, 0, 1, 1, 2}}),
    [](const ::testing::TestParamInfo<BitCase>& info) { return std::string(info.param.name); });

struct BlockCase {
  const char* name;
  GateDefinition gate;
  int32_t count;
  Expected want;
};

class MapBlockRequestTest : public ::testing::TestWithParam<BlockCase> {};

// Unlike a bit request, the element count here is the transfer's own, and the bit field must end
// up as 255.
TEST_P(MapBlockRequestTest, FillsTheRequestFields) {
  const BlockCase& c = GetParam();
  auto ctx = FreshContext();
  ctx->requestSubElement = 77;
  TransferRecord transfer{};
  transfer.addressText = "gate";
  transfer.gate = c.gate;
  transfer.count = c.count;
  service::MapBlockRequest(transfer, *ctx);
  EXPECT_EQ(ctx->fileTypeCode, c.want.code);
  EXPECT_EQ(ctx->requestFile, c.want.file);
  EXPECT_EQ(ctx->requestElement, c.want.element);
  EXPECT_EQ(ctx->requestSubElement, c.want.sub);
  EXPECT_EQ(ctx->requestWordCount, c.want.words);
  EXPECT_EQ(ctx->requestElementCount, static_cast<int16_t>(c.count));
  EXPECT_EQ(ctx->requestBit, 255);
}

// The word count depends on the letter. Ten 32-bit F values make 20 words, and a single X of 12
// characters makes 6. With a count of 4 the X length is ignored and 4 words are asked for. A G
// gate gets 42 words, one 84-byte string element, even with a count of 5. Timer and counter words
// keep their sub-element here, which the bit mapping clears.
INSTANTIATE_TEST_SUITE_P(
    Letters, MapBlockRequestTest,
    ::testing::Values(
        BlockCase{"N7_0_block20", {1, 'N', Pack(0, 7, 0), 255, 16}, 20, {7, 7, 0, 0, 20, 255}},
        BlockCase{"T4_2_ACC", {1, 'T', Pack(2, 4, 2), 255, 16}, 1, {4, 4, 2, 2, 1, 255}},
        BlockCase{"C5_1_PRE", {1, 'C', Pack(1, 5, 1), 255, 16}, 1, {5, 5, 1, 1, 1, 255}},
        BlockCase{"F8_0_block10", {1, 'F', Pack(0, 8, 0), 255, 32}, 10, {8, 8, 0, 0, 20, 255}},
        BlockCase{"PD10_0_SP", {1, 'P', Pack(0, 10, 2), 255, 32}, 1, {14, 10, 0, 2, 2, 255}},
        BlockCase{"S_3", {1, 'S', Pack(3, 5, 0), 255, 16}, 1, {2, 2, 3, 0, 1, 255}},
        BlockCase{"I_word", {1, 'I', Pack(4, 1, 0), 255, 16}, 1, {1, 1, 4, 0, 1, 255}},
        BlockCase{"O_slot_word", {2, 'O', Pack(3, 0, 1), 255, 16}, 1, {0, 0, 3, 1, 1, 255}},
        BlockCase{"X7_20_len12", {1, 'X', Pack(20, 7, 12), 255, 16}, 1, {12, 7, 20, 0, 6, 255}},
        BlockCase{"X7_20_len12_count4", {1, 'X', Pack(20, 7, 12), 255, 16}, 4, {12, 7, 20, 0, 4, 255}},
        // An odd length leaves its last character out: the PLC moves whole words.
        BlockCase{"Y9_0_len13", {1, 'Y', Pack(0, 9, 13), 255, 16}, 1, {13, 9, 0, 0, 6, 255}},
        BlockCase{"G_string", {1, 'G', Pack(2, 9, 0), 255, 16}, 5, {11, 9, 2, 0, 42, 255}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(MapRequest, PlcTypeFollowsTheNodeAndNodesPastTheTableHaveNone) {
  auto ctx = FreshContext();
  // Node 63 gets the family that differs from the default, so its row passes only if that very
  // entry is read.
  ctx->plcType[63] = kPlcSlc500;
  // The request node keeps the low byte, but a node past the table has no PLC type even where
  // that byte names a configured node.
  struct {
    int32_t node;
    uint8_t requestNode;
    int32_t plcType;
  } cases[] = {{2, 2, kPlcSlc500}, {1, 1, kPlc5},        {63, 63, kPlcSlc500},
               {64, 64, kPlcNone}, {200, 200, kPlcNone}, {256 + 2, 2, kPlcNone}};
  // Node 258 has the low byte 2, and entry 2 is the SLC 500. A lookup made after the node was cut
  // to a byte would return that family instead of none.
  for (const auto& c : cases) {
    GateDefinition gate{c.node, 'N', Pack(0, 7, 0), 0, 16};
    service::MapBitRequest(gate, *ctx);
    EXPECT_EQ(ctx->requestNode, c.requestNode) << c.node;
    EXPECT_EQ(ctx->requestPlcType, c.plcType) << c.node;
    TransferRecord transfer{};
    transfer.gate = gate;
    transfer.count = 1;
    // Clears what the bit mapping just stored, so the block mapping has to set the type itself to
    // pass.
    ctx->requestPlcType = -1;
    service::MapBlockRequest(transfer, *ctx);
    EXPECT_EQ(ctx->requestPlcType, c.plcType) << c.node;
  }
}

struct SizeCase {
  const char* name;
  GateDefinition gate;
  int32_t count;
  bool refused;
};

// No context is needed, as the guard decides from the letter, count, packed address and width in
// the record.
class BlockSizeGuard : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BlockSizeGuard, RefusesWhatTheDataBufferCannotCarry) {
  const SizeCase& c = GetParam();
  // The capture must exist before the guard runs, or the refusal's log line would be missed.
  LogCapture log;
  TransferRecord transfer{};
  transfer.addressText = "01N007000";
  transfer.gate = c.gate;
  transfer.count = c.count;
  // The text passed here is expected back inside the log line, followed by the gate address and
  // the offending count.
  int32_t result = service::RefuseOversizedBlock(transfer, "Read Failed");
  if (c.refused) {
    EXPECT_EQ(result, 1);
    // Stops the test when the line is missing, since lines()[0] would then read outside the
    // vector.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              (LogLine{32, "RukKtx: Read Failed, Gate Address: 01N007000, Invalid Block Count " +
                               std::to_string(c.count)}));
  } else {
    // An accepted block must also be silent, so a guard that logs but still returns 0 fails.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.lines().empty());
  }
}

// The limit is 120 words: 60 F values of two words fit, and 61 need 122. A count of 0 passes,
// while a negative one is refused. INT32_MAX times 16 does not fit in 32 bits, so a guard
// multiplying in that width could wrap to a small size. A width of 4000 bits is 250 words, too
// many even for one element. A G count of 121 is refused although a G request is mapped to 42
// words.
INSTANTIATE_TEST_SUITE_P(
    Counts, BlockSizeGuard,
    ::testing::Values(SizeCase{"N_120_words", {1, 'N', Pack(0, 7, 0), 255, 16}, 120, false},
                      SizeCase{"N_121_words", {1, 'N', Pack(0, 7, 0), 255, 16}, 121, true},
                      SizeCase{"N_zero", {1, 'N', Pack(0, 7, 0), 255, 16}, 0, false},
                      SizeCase{"N_negative", {1, 'N', Pack(0, 7, 0), 255, 16}, -1, true},
                      SizeCase{"N_most_negative", {1, 'N', Pack(0, 7, 0), 255, 16}, INT32_MIN, true},
                      SizeCase{"N_huge", {1, 'N', Pack(0, 7, 0), 255, 16}, INT32_MAX, true},
                      SizeCase{"F_60_values", {1, 'F', Pack(0, 8, 0), 255, 32}, 60, false},
                      SizeCase{"F_61_values", {1, 'F', Pack(0, 8, 0), 255, 32}, 61, true},
                      SizeCase{"X_single_99_chars", {1, 'X', Pack(0, 7, 99), 255, 16}, 1, false},
                      SizeCase{"X_count_121", {1, 'X', Pack(0, 7, 10), 255, 16}, 121, true},
                      SizeCase{"G_single", {1, 'G', Pack(0, 9, 0), 255, 16}, 1, false},
                      SizeCase{"G_count_past_buffer", {1, 'G', Pack(0, 9, 0), 255, 16}, 121, true},
                      // Widths the parser never makes still cannot run a copy off the buffer.
                      SizeCase{"width_negative", {1, 'N', Pack(0, 7, 0), 255, -16}, 10, true},
                      SizeCase{"width_wild", {1, 'N', Pack(0, 7, 0), 255, 4000}, 1, true}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
