// Whatever the card leaves in the receive mailbox (any length word, any bytes), a transaction
// never writes outside the reply and data buffers, never passes on more than was asked for,
// and ends with kOk, kReplyTimeout or kFrameTooLong, the results Transact has with the card
// open (driver/common/result.h names them). A fixed seed keeps the run repeatable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/result.h"
#include "messaging/messaging.h"
#include "window_bench.h"

namespace {

TEST(ReplyRobustness, AnyReceivedMessageStaysInsideTheBuffers) {
  std::mt19937 random(20261218);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int round = 0; round < 1500; ++round) {
    const int32_t cardType = pick(0, 2);
    WindowBench bench(cardType, false);
    bench.ctx().timeoutMs = 40;
    bench.ctx().plcType[5] = kPlcSlc500;
    const auto words = static_cast<uint16_t>(pick(1, kMaxRequestWords));
    bench.Request(pick(0, 1) != 0 ? kRequestBlockRead : kRequestSingleRead, 5, 7, 7, 0, 0, words);
    std::memset(bench.ctx().data, 0xEE, sizeof bench.ctx().data);
    const size_t asked = bench.ctx().requestFunction == kRequestBlockRead ? 2u * words : 2u;
    const int command = static_cast<int>(bench.ReplyCommandOffset());

    std::vector<uint8_t> last;
    bench.Grant();
    bench.SetScript([&](uint32_t) {
      if (bench.CommandWaiting()) bench.Grant();
      if (!bench.ReceiveFree() || pick(0, 3) == 0) return;
      std::vector<uint8_t> message(static_cast<size_t>(pick(0, 320)));
      for (uint8_t& b : message) b = static_cast<uint8_t>(pick(0, 255));
      if (message.size() > static_cast<size_t>(command + 3) && pick(0, 1) != 0) {
        // Often enough a reply to this very frame, so that the data path is taken.
        message[command] = 0x4F;
        message[command + 1] = pick(0, 2) == 0 ? static_cast<uint8_t>(pick(0, 255)) : 0;
        message[command + 2] = static_cast<uint8_t>(bench.ctx().tnsCounter & 0xFF);
        message[command + 3] = static_cast<uint8_t>(bench.ctx().tnsCounter >> 8);
      }
      int lengthField = static_cast<int>(message.size());
      if (pick(0, 3) == 0) lengthField = pick(-32768, 32767);
      last = message;
      bench.PutMessage(message, static_cast<int16_t>(lengthField));
    });

    const int32_t result = Transact(bench.variant(), bench.ctx(), bench.transfer());
    const int32_t frameLength = bench.ctx().commandFrameLength;

    ASSERT_TRUE(result == kOk || result == kReplyTimeout || result == kFrameTooLong)
        << round << ": " << result;
    ASSERT_GE(bench.ctx().replyLength, 0) << round;
    ASSERT_LE(bench.ctx().replyLength, kReplyBufferSize) << round;
    ASSERT_EQ(10, frameLength) << "the field behind the reply buffer is intact: " << round;
    for (size_t i = asked; i < sizeof bench.ctx().data; ++i)
      ASSERT_EQ(0xEE, bench.ctx().data[i]) << "round " << round << ", byte " << i;
    if (result == kOk && bench.ctx().replySts == 0) {
      ASSERT_GE(bench.ctx().replyLength, command + 4 + static_cast<int>(asked)) << round;
      ASSERT_EQ(0, std::memcmp(bench.ctx().data, bench.ctx().reply + command + 4, asked)) << round;
    } else if (result != kOk) {
      for (size_t i = 0; i < asked; ++i) ASSERT_EQ(0xEE, bench.ctx().data[i]) << round;
    }
  }
}

}  // namespace
