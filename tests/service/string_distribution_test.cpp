// Strings kept in an integer file reaching their gates after a block read of that file, over a
// hand-made list of string definitions: which definitions a block covers, the character order
// of X and Y, the cut to the string buffer, and a put the host refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addressing/string_definition.h"
#include "common/context.h"
#include "common/records.h"
#include "log_capture.h"
#include "qorpro.h"
#include "service/service.h"

namespace {

int32_t Pack(int element, int file, int sub) { return element + file * 4096 + sub * 16777216; }

struct Put {
  int32_t gateId;
  std::string text;
  bool operator==(const Put& other) const { return gateId == other.gateId && text == other.text; }
};

std::ostream& operator<<(std::ostream& os, const Put& put) {
  return os << put.gateId << ":\"" << put.text << '"';
}

class Distribution : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<InstanceContext>();
    std::memset(ctx_.get(), 0, sizeof(InstanceContext));
    ctx_->clientHandle = 7;
    // Word w of the block holds the characters 'a' + 2w (low byte) and 'A' + 2w (high byte),
    // wrapping through the alphabet, so every word read shows where it came from.
    for (int w = 0; w < kDataBufferWords; ++w) {
      ctx_->data[2 * w] = static_cast<uint8_t>('a' + (2 * w) % 26);
      ctx_->data[2 * w + 1] = static_cast<uint8_t>('A' + (2 * w) % 26);
    }
    std::memset(ctx_->stringBuffer, 'Z', sizeof ctx_->stringBuffer);
    QorproSetPutObserver(&Distribution::Observe, this);
  }
  void TearDown() override { QorproSetPutObserver(nullptr, nullptr); }

  static void Observe(void* user, uint8_t client, int32_t gateId, const char* text) {
    auto* self = static_cast<Distribution*>(user);
    EXPECT_EQ(client, 7);
    self->puts_.push_back({gateId, text});
  }

  // Definitions are added newest first, as parsing adds them.
  void Define(int32_t gateId, int32_t node, char letter, int32_t file, int32_t start, int32_t length) {
    defs_.push_back(std::make_unique<StringDefinition>(
        StringDefinition{ctx_->stringDefinitions, gateId, node, letter, file, start, length}));
    ctx_->stringDefinitions = defs_.back().get();
  }

  void ReadBlock(int32_t node, int32_t file, int32_t first, int32_t count) {
    TransferRecord t{};
    t.addressText = "block";
    t.gate = {node, 'N', Pack(first, file, 0), 255, 16};
    t.count = count;
    service::DistributeStrings(*ctx_, t);
  }

  // The text of the characters the block holds from word w on, n characters, in X order.
  std::string XText(int word, int n) const {
    return std::string(reinterpret_cast<const char*>(ctx_->data) + 2 * word, static_cast<size_t>(n));
  }
  std::string YText(int word, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(ctx_->data[2 * word + (i ^ 1)]);
    return s;
  }

  LogCapture log_;  // first: it resets the stand-in host before the observer is set
  std::unique_ptr<InstanceContext> ctx_;
  std::vector<std::unique_ptr<StringDefinition>> defs_;
  std::vector<Put> puts_;
};

TEST_F(Distribution, PutsTheStringsTheBlockCoversNewestFirst) {
  Define(1, 1, 'Y', 7, 4, 8);    // words 4..7
  Define(2, 1, 'X', 7, 4, 8);    // the same words
  Define(3, 1, 'X', 7, 10, 12);  // reaches element 21 by the length rule: beyond 19
  Define(4, 2, 'X', 7, 4, 8);    // another node
  Define(5, 1, 'X', 9, 4, 8);    // another file
  Define(6, 1, 'X', 7, 12, 8);   // 12 + 8 - 1 = 19: the last element of the block
  ReadBlock(1, 7, 0, 20);
  std::vector<Put> want = {{6, XText(12, 8)}, {2, XText(4, 8)}, {1, YText(4, 8)}};
  EXPECT_EQ(puts_, want);
  EXPECT_EQ(want[2].text.substr(0, 4), "IiKk");  // word 4 is "iI", word 5 "kK"
  EXPECT_EQ(want[1].text.substr(0, 4), "iIkK");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Distribution, PassesOverADefinitionThatStartsBeforeTheBlock) {
  Define(1, 1, 'X', 7, 4, 8);
  Define(2, 1, 'X', 7, 5, 8);
  ReadBlock(1, 7, 5, 20);
  EXPECT_EQ(puts_, (std::vector<Put>{{2, XText(0, 8)}}));
}

TEST_F(Distribution, AShortStringAfterALongOneIsExactlyItsLength) {
  Define(1, 1, 'X', 7, 0, 4);
  Define(2, 1, 'X', 7, 0, 20);
  ReadBlock(1, 7, 0, 40);
  ASSERT_EQ(puts_.size(), 2u);
  EXPECT_EQ(puts_[0].text.size(), 20u);
  EXPECT_EQ(puts_[1], (Put{1, XText(0, 4)}));
}

TEST_F(Distribution, ADefinitionLongerThanTheBufferIsDeliveredCut) {
  Define(1, 1, 'X', 7, 0, 99);
  Define(2, 1, 'Y', 7, 1, 99);
  Define(3, 1, 'X', 7, 0, 81);
  ReadBlock(1, 7, 0, 100);
  std::vector<Put> want = {{3, XText(0, 81)}, {2, YText(1, 81)}, {1, XText(0, 81)}};
  EXPECT_EQ(puts_, want);
  // The list head right behind the string buffer is intact.
  EXPECT_EQ(ctx_->stringDefinitions, defs_.back().get());
}

TEST_F(Distribution, ARefusedPutIsLoggedAndTheOthersStillGo) {
  QorproSetPutResult(-3);
  Define(1, 1, 'X', 7, 0, 4);
  Define(2, 1, 'X', 7, 2, 4);
  ReadBlock(1, 7, 0, 10);
  EXPECT_EQ(puts_.size(), 2u);
  std::vector<LogLine> want = {{32, "rukKTX: Error -3 on call to Qor5PutGateStr"},
                               {32, "rukKTX: Error -3 on call to Qor5PutGateStr"}};
  EXPECT_EQ(log_.lines(), want);
}

}  // namespace
