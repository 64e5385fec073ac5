// The byte and word order of every data move between the data buffer and the host's value area,
// over a context filled by hand, with sentinels around the bytes that may change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/records.h"
#include "service/service.h"

namespace {

// Checks how the service layer reorders bytes between the context's data buffer and the caller's
// value area, in both directions. Each case fills one side with known bytes, runs a single move
// and compares the other side with literal expected bytes. Both areas are painted with this
// sentinel first, so a write beyond the expected length shows up as a changed byte. Block moves
// run from tables of gates, while the string moves loop over local case lists and must repaint
// their target on each round.
constexpr uint8_t kSentinel = 0xEE;

// Packs an address as the gate holds it: element in the low 12 bits, file from bit 12, sub-element
// from bit 24. Pack(0, 7, 4) is 7 * 4096 + 4 * 16777216 = 67137536. The fields are simply added,
// so an element of 4096 or more would spill into the file. For X and Y gates the sub-element place
// carries the character count.
int32_t Pack(int element, int file, int sub) { return element + file * 4096 + sub * 16777216; }

class DataMove : public ::testing::Test {
 protected:
  // Zeroing has to come first, since it would wipe the PLC types and the sentinels set after it.
  // Node 2 is the SLC 500 and every other node a PLC-5, so a case picks its PLC family by the
  // gate's node alone.
  void SetUp() override {
    ctx_ = std::make_unique<InstanceContext>();
    std::memset(ctx_.get(), 0, sizeof(InstanceContext));
    for (int32_t& type : ctx_->plcType) type = kPlc5;
    ctx_->plcType[2] = kPlcSlc500;
    std::memset(ctx_->data, kSentinel, sizeof ctx_->data);
    value_.assign(300, kSentinel);
  }

  // The record borrows value_'s storage, so value_ must keep its size and outlive the record.
  TransferRecord Transfer(GateDefinition gate, int32_t count) {
    TransferRecord t{};
    t.addressText = "gate";
    t.gate = gate;
    t.count = count;
    t.value = value_.data();
    return t;
  }

  // Overwrites only the front of the buffer. The bytes behind keep their sentinels, and the caller
  // must pass no more than the buffer holds.
  void SetData(const std::vector<uint8_t>& bytes) { std::memcpy(ctx_->data, bytes.data(), bytes.size()); }
  void SetValue(const std::vector<uint8_t>& bytes) { std::memcpy(value_.data(), bytes.data(), bytes.size()); }

  // The first n bytes of the value area hold want, and nothing after them changed.
  void ExpectValue(const std::vector<uint8_t>& want) {
    // Content mismatches are all reported, while the overrun loop below stops at its first hit, so
    // one long overrun does not flood the output.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(value_[i], want[i]) << "value byte " << i;
    for (size_t i = want.size(); i < value_.size(); ++i)
      ASSERT_EQ(value_[i], kSentinel) << "value byte " << i << " written past the move";
  }
  // Bytes between the end of want and untouchedFrom would go unchecked, so callers pass the full
  // expected length as untouchedFrom.
  void ExpectData(const std::vector<uint8_t>& want, size_t untouchedFrom) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ctx_->data[i], want[i]) << "data byte " << i;
    for (size_t i = untouchedFrom; i < sizeof ctx_->data; ++i)
      ASSERT_EQ(ctx_->data[i], kSentinel) << "data byte " << i << " written past the move";
  }

  std::unique_ptr<InstanceContext> ctx_;
  std::vector<uint8_t> value_;
};

// The gate's initializer runs node, letter, packed address, bit, width in bits. Here data is the
// input and value the expected result.
struct ReadMoveCase {
  const char* name;
  GateDefinition gate;
  int32_t count;
  std::vector<uint8_t> data;
  std::vector<uint8_t> value;
};

class ReadMove : public DataMove, public ::testing::WithParamInterface<ReadMoveCase> {};

TEST_P(ReadMove, PutsTheReplyInTheHostsOrder) {
  const ReadMoveCase& c = GetParam();
  TransferRecord t = Transfer(c.gate, c.count);
  // The mapping runs before the move so that the context's request fields describe this gate, as
  // they would after a real request.
  service::MapBlockRequest(t, *ctx_);
  SetData(c.data);
  service::MoveBlockToValueArea(*ctx_, t);
  ExpectValue(c.value);
}

// The high digit numbers the word and the low digit the byte within it, so exchanged bytes and
// exchanged words give different results.
const std::vector<uint8_t> kFourWords = {0x11, 0x12, 0x21, 0x22, 0x31, 0x32, 0x41, 0x42};

// A PLC-5 float has its two words exchanged but the bytes inside each word kept: 11 12 21 22
// becomes 21 22 11 12. For P gates the width decides, 32 bits being exchanged and 16 bits copied
// straight. An X length of 5 moves 5 / 2 = 2 words, so four bytes change and the fifth stays a
// sentinel.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadMove,
    ::testing::Values(
        ReadMoveCase{"N_block_as_sent",
                     {1, 'N', Pack(0, 7, 0), 255, 16},
                     3,
                     kFourWords,
                     {0x11, 0x12, 0x21, 0x22, 0x31, 0x32}},
        ReadMoveCase{"Y_bytes_exchanged_no_terminator",
                     {1, 'Y', Pack(0, 7, 4), 255, 16},
                     1,
                     {0x42, 0x41, 0x44, 0x43},
                     {'A', 'B', 'C', 'D'}},
        ReadMoveCase{"X_bytes_as_sent",
                     {1, 'X', Pack(0, 7, 4), 255, 16},
                     1,
                     {0x42, 0x41, 0x44, 0x43},
                     {0x42, 0x41, 0x44, 0x43}},
        ReadMoveCase{"X_odd_length_moves_whole_words",
                     {1, 'X', Pack(0, 7, 5), 255, 16},
                     1,
                     kFourWords,
                     {0x11, 0x12, 0x21, 0x22}},
        ReadMoveCase{"PLC5_F_halves_exchanged",
                     {1, 'F', Pack(0, 8, 0), 255, 32},
                     2,
                     kFourWords,
                     {0x21, 0x22, 0x11, 0x12, 0x41, 0x42, 0x31, 0x32}},
        ReadMoveCase{"SLC_F_as_sent", {2, 'F', Pack(0, 8, 0), 255, 32}, 2, kFourWords, kFourWords},
        ReadMoveCase{"PLC5_PID_float_halves_exchanged",
                     {1, 'P', Pack(0, 10, 2), 255, 32},
                     1,
                     kFourWords,
                     {0x21, 0x22, 0x11, 0x12}},
        ReadMoveCase{
            "PLC5_PID_control_word_as_sent", {1, 'P', Pack(0, 10, 0), 255, 16}, 1, kFourWords, {0x11, 0x12}},
        ReadMoveCase{"T_word_as_sent", {1, 'T', Pack(1, 4, 2), 255, 16}, 1, kFourWords, {0x11, 0x12}}),
    [](const ::testing::TestParamInfo<ReadMoveCase>& info) { return std::string(info.param.name); });

// The roles are turned round from the read cases: value is the input and data the expected buffer.
struct WriteMoveCase {
  const char* name;
  GateDefinition gate;
  int32_t count;
  std::vector<uint8_t> value;
  std::vector<uint8_t> data;
};

class WriteMove : public DataMove, public ::testing::WithParamInterface<WriteMoveCase> {};

TEST_P(WriteMove, PutsTheHostsValueInThePlcsOrder) {
  const WriteMoveCase& c = GetParam();
  SetValue(c.value);
  // The PLC family is the gate's own, whatever node the previous request went to.
  ctx_->requestPlcType = c.gate.node == 2 ? kPlc5 : kPlcSlc500;
  // With the request's PLC type set to the opposite family, a move that consulted it would copy
  // the PLC-5 floats straight and exchange the SLC ones, failing both F rows.
  service::MoveValueAreaToBlock(*ctx_, Transfer(c.gate, c.count));
  ExpectData(c.data, c.data.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WriteMove,
    ::testing::Values(WriteMoveCase{"N_block_as_given",
                                    {1, 'N', Pack(0, 7, 0), 255, 16},
                                    3,
                                    kFourWords,
                                    {0x11, 0x12, 0x21, 0x22, 0x31, 0x32}},
                      WriteMoveCase{"PLC5_F_halves_exchanged",
                                    {1, 'F', Pack(0, 8, 0), 255, 32},
                                    2,
                                    kFourWords,
                                    {0x21, 0x22, 0x11, 0x12, 0x41, 0x42, 0x31, 0x32}},
                      WriteMoveCase{
                          "SLC_F_as_given", {2, 'F', Pack(0, 8, 0), 255, 32}, 2, kFourWords, kFourWords},
                      WriteMoveCase{"PLC5_PID_float_halves_exchanged",
                                    {1, 'P', Pack(0, 10, 2), 255, 32},
                                    1,
                                    kFourWords,
                                    {0x21, 0x22, 0x11, 0x12}},
                      WriteMoveCase{"PLC5_PID_control_word_as_given",
                                    {1, 'P', Pack(0, 10, 0), 255, 16},
                                    1,
                                    kFourWords,
                                    {0x11, 0x12}}),
    [](const ::testing::TestParamInfo<WriteMoveCase>& info) { return std::string(info.param.name); });

// Builds the 84-byte element: a length word, low byte first, then 82 characters with each pair
// exchanged. The length is written as given, whatever the text holds, so cases can make the two
// disagree; -1 becomes FF FF.
std::vector<uint8_t> StringElement(int16_t length, const std::string& text) {
  std::vector<uint8_t> d(84, 0);
  d[0] = static_cast<uint8_t>(length & 0xFF);
  d[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
  // i ^ 1 swaps the places within a pair: H goes to byte 3, E to byte 2, and the O of HELLO to
  // byte 7 with a zero left in byte 6. The last index, 81, lands on byte 82, inside the element.
  for (size_t i = 0; i < text.size() && i < 82; ++i) d[2 + (i ^ 1)] = static_cast<uint8_t>(text[i]);
  return d;
}

std::vector<uint8_t> Text(const std::string& s, bool terminator = true) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (terminator) v.push_back(0);
  return v;
}

TEST_F(DataMove, GStringReplyBecomesATerminatedText) {
  struct {
    int16_t length;
    std::string element;
    std::vector<uint8_t> value;
  } cases[] = {
      {5, "HELLO", Text("HELLO")},
      {0, "", Text("")},
      {80, std::string(80, 'a'), Text(std::string(80, 'a'))},
      // The host's area holds 80 characters, though the element holds 82.
      {82, std::string(80, 'b') + "YZ", Text(std::string(80, 'b'))},
      {85, std::string(82, 'c'), Text(std::string(80, 'c'))},
      // A negative length word names no string: an empty one, nothing outside the area.
      {-1, "JUNK", Text("")},
      {-32768, "JUNK", Text("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // A fresh fill removes the previous round's text, which would otherwise look like a write past
    // the move after a shorter string.
    value_.assign(300, kSentinel);
    SetData(StringElement(c.length, c.element));
    // No size is passed, so the 80-character limit is the move's own. The longest result changes
    // 81 bytes, terminator included.
    service::MoveStringElementToValueArea(*ctx_, reinterpret_cast<char*>(value_.data()));
    ExpectValue(c.value);
  }
}

TEST_F(DataMove, GStringTextBecomesAStringElement) {
  struct {
    std::string text;
    std::vector<uint8_t> element;
  } cases[] = {
      // The byte pairs E H, L L, NUL O, then zeros up to 82 characters.
      {"HELLO", StringElement(5, "HELLO")},
      {"", StringElement(0, "")},
      {std::string(82, 'x'), StringElement(82, std::string(82, 'x'))},
      // The element holds 82 characters: a longer text goes cut.
      {std::string(90, 'y'), StringElement(82, std::string(82, 'y'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // Repainting makes the zero padding provable: a byte the move skipped would still read EE
    // instead of 0.
    std::memset(ctx_->data, kSentinel, sizeof ctx_->data);
    service::MoveTextToStringElement(*ctx_, c.text.c_str());
    ExpectData(c.element, 84);
  }
}

TEST_F(DataMove, FileStringTextFillsItsLengthOnly) {
  struct {
    std::string text;
    int32_t length;
    bool swapped;
    std::vector<uint8_t> data;
  } cases[] = {
      {"ABCD", 4, true, Text("BADC", false)},   {"ABCD", 4, false, Text("ABCD", false)},
      {"AB", 6, false, {'A', 'B', 0, 0, 0, 0}}, {"ABCDEFGH", 4, false, Text("ABCD", false)},
      {"ABC", 3, true, {'B', 'A', 'C'}},        {"", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.length));
    std::memset(ctx_->data, kSentinel, sizeof ctx_->data);
    // The length alone sets how much is written: AB in 6 bytes is padded with zeros, ABCDEFGH in 4
    // is cut, and no terminator follows. With swapping, an odd last character has no partner and
    // keeps its place, so ABC becomes BAC.
    service::MoveTextToFileString(*ctx_, c.text.c_str(), c.length, c.swapped);
    ExpectData(c.data, static_cast<size_t>(c.length));
  }
}

}  // namespace
