// The transmit and receive mailboxes: what the PC writes, in which order, and which messages
// the reply wait takes or drops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "case_names.h"
#include "common/result.h"
#include "messaging/messaging.h"
#include "window_bench.h"

namespace {

using testplatform::CardAccess;

// Thirteen bytes plus the six-byte transmit header make 19, the 0x13 that the length checks below
// expect. The TNS sits at bytes 2 and 3, low byte first.
std::vector<uint8_t> Thirteen() {
  return {0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x07, 0x0A, 0x02};
}

// Stands in for the driver's own framing step by filling the two context fields that
// SendCommandFrame works from. The copy has no bound of its own, so the frame must fit
// commandFrame; the tests for longer lengths set commandFrameLength directly instead.
void LoadFrame(InstanceContext& ctx, const std::vector<uint8_t>& frame) {
  std::memcpy(ctx.commandFrame, frame.data(), frame.size());
  ctx.commandFrameLength = static_cast<int32_t>(frame.size());
}

// The expected bytes are the 16-bit length, low byte first, and then the six header bytes. The
// length counts header and frame but not itself: 6 + 13 = 0x13.
struct HeaderCase {
  int32_t cardType;
  std::vector<uint8_t> lengthAndHeader;  // from 0x082
};
// GoogleTest finds this by argument-dependent lookup and prints the card type for a failing case
// instead of a dump of the structure's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << "card type " << c.cardType; }

class TransmitMailboxTest : public ::testing::TestWithParam<HeaderCase> {};

// Checks the same send twice: by the bytes left in the window, and by the recorded order of
// accesses, which the final contents alone could not show.
TEST_P(TransmitMailboxTest, ThirteenByteFrameForNode5IsWrittenBodyFirstFlagBThenFlagALast) {
  WindowBench bench(GetParam().cardType, false);
  bench.Grant();
  bench.ctx().requestNode = 5;
  LoadFrame(bench.ctx(), Thirteen());
  // Recording starts after the setup, so the list opens with the driver's first flag read and the
  // indexes below can be fixed numbers.
  testplatform::StartRecording();

  ASSERT_EQ(kOk, SendCommandFrame(bench.variant(), bench.ctx()));

  std::vector<uint8_t> expected = GetParam().lengthAndHeader;
  for (uint8_t b : Thirteen()) expected.push_back(b);
  EXPECT_EQ(0, std::memcmp(expected.data(), bench.window() + offsets::kTxLength, expected.size()));

  // Reads of both flags come first, flag A before flag B, each read twice to see it steady;
  // then the length as one 16-bit write, the header and frame in ascending order, flag B, and
  // flag A last.
  std::vector<CardAccess> accesses = testplatform::Recorded();
  // An assertion rather than an expectation, because the loop indexes the first four entries.
  ASSERT_GE(accesses.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(accesses[i].write) << i;
    EXPECT_EQ(8, accesses[i].width) << i;
    EXPECT_EQ(i < 2 ? 0x080u : 0x081u, accesses[i].offset) << i;
  }
  std::vector<CardAccess> writes = testplatform::RecordedWrites();
  // One 16-bit length, six header bytes, thirteen frame bytes and two flags make 22 writes; one
  // more or one fewer would shift the fixed indexes below.
  ASSERT_EQ(1u + 6u + 13u + 2u, writes.size());
  EXPECT_EQ(offsets::kTxLength, writes[0].offset);
  EXPECT_EQ(16, writes[0].width);
  EXPECT_EQ(0x13, writes[0].value);
  // Write 1 goes to the first header byte and write 19 to kTxHeader + 18, the last frame byte, so
  // the frame follows its header without a gap.
  for (size_t i = 1; i < 20; ++i) EXPECT_EQ(offsets::kTxHeader + i - 1, writes[i].offset) << i;
  // Zero in the flags hands the mailbox to the card, so both come after the body: given up sooner,
  // the card could take a frame that is still being written.
  EXPECT_EQ(offsets::kTxFlagB, writes[20].offset);
  EXPECT_EQ(0, writes[20].value);
  EXPECT_EQ(offsets::kTxFlagA, writes[21].offset);
  EXPECT_EQ(0, writes[21].value);
  EXPECT_TRUE(testplatform::Sleeps().empty()) << "permission was there at once: no sleep";
}

// The KT and DH+ cards expect the same header for node 5; DH-485 differs in its last three bytes,
// 00 01 01 in place of 05 00 00.
INSTANTIATE_TEST_SUITE_P(
    Variants, TransmitMailboxTest,
    ::testing::Values(HeaderCase{kCardKt, {0x13, 0x00, 0x00, 0x00, 0x05, 0x05, 0x00, 0x00}},
                      HeaderCase{kCardKtxDhPlus, {0x13, 0x00, 0x00, 0x00, 0x05, 0x05, 0x00, 0x00}},
                      HeaderCase{kCardKtxDh485, {0x13, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x01}}),
    [](const auto& info) { return casenames::CardTypeName(info.param.cardType); });

// At 250 bytes the length is 250 + 6 = 256, the first value that needs the high length byte, so a
// send that wrote only the low byte would announce 0.
TEST(TransmitMailbox, A250ByteFrameIsSentAnd251IsRefusedWithoutTouchingTheCard) {
  WindowBench bench(kCardKtxDhPlus, false);
  bench.Grant();
  std::vector<uint8_t> frame(250);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  LoadFrame(bench.ctx(), frame);
  ASSERT_EQ(kOk, SendCommandFrame(bench.variant(), bench.ctx()));
  EXPECT_EQ(256, bench.window()[offsets::kTxLength] | bench.window()[offsets::kTxLength + 1] << 8);
  EXPECT_EQ(frame, bench.TakenFrame());

  for (int32_t length : {251, 288, -1}) {
    // The send above gave the mailbox away. Granting it again means the refusal can come only from
    // the length and not from a missing permission.
    bench.Grant();
    bench.ctx().commandFrameLength = length;
    testplatform::StartRecording();
    EXPECT_EQ(kFrameTooLong, SendCommandFrame(bench.variant(), bench.ctx())) << length;
    // Not even a flag is read: the length is judged before the wait for permission. The -1 case
    // shows that a negative length is refused too, not turned into a huge unsigned one.
    EXPECT_TRUE(testplatform::Recorded().empty()) << length;
  }
}

TEST(TransmitMailbox, WaitsForBothFlagsPollingEvery10Ms) {
  WindowBench bench(kCardKt, false);
  LoadFrame(bench.ctx(), Thirteen());
  bench.window()[offsets::kTxFlagA] = 1;  // flag B still the card's
  // The script runs as a sleep begins and sees the time before it. The looks at 0 to 50 ms fail,
  // the sixth sleep starts at 50 and grants, and the look at 60 succeeds: six sleeps of 10 ms.
  bench.SetScript([&](uint32_t now) {
    if (now >= 50) bench.Grant();
  });
  ASSERT_EQ(kOk, SendCommandFrame(bench.variant(), bench.ctx()));
  EXPECT_EQ(std::vector<uint32_t>(6, 10), testplatform::Sleeps());
  EXPECT_EQ(Thirteen(), bench.TakenFrame());
}

TEST(ReceiveMailbox, MessageIsCopiedOutBeforeItsFlagsAreWrittenBThenA) {
  WindowBench bench(kCardKt, false);
  std::vector<uint8_t> message = bench.WithLinkHeader({0x4F, 0x00, 0x01, 0x00, 0x34, 0x12});
  bench.PutMessage(message);
  testplatform::StartRecording();
  ASSERT_EQ(1, FetchReceivedMessage(bench.ctx()));
  // Six reply bytes behind the two-byte link header of this card; the header is copied along and
  // counted in replyLength.
  EXPECT_EQ(8, bench.ctx().replyLength);
  EXPECT_EQ(0, std::memcmp(message.data(), bench.ctx().reply, message.size()));

  std::vector<CardAccess> writes = testplatform::RecordedWrites();
  // The flags are the only bytes the PC writes in the receive mailbox; the length and message stay
  // as the card left them.
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(offsets::kRxFlagB, writes[0].offset);
  EXPECT_EQ(offsets::kRxFlagA, writes[1].offset);
  uint32_t lastRead = 0;
  for (const CardAccess& a : testplatform::Recorded())
    if (!a.write) lastRead = a.offset;
  // The eighth message byte is the last read in the whole record, so no flag is looked at again
  // after the copy.
  EXPECT_EQ(offsets::kRxMessage + 7, lastRead) << "the body is read before the flags are given back";
  EXPECT_TRUE(bench.ReceiveFree());
  // With the flags given back, a second fetch finds nothing: one message is delivered once.
  EXPECT_EQ(0, FetchReceivedMessage(bench.ctx()));
}

TEST(ReceiveMailbox, OnlyFlagAOrOnlyFlagBMeansNoMessage) {
  WindowBench bench(kCardKt, false);
  bench.window()[offsets::kRxFlagA] = 1;
  EXPECT_EQ(0, FetchReceivedMessage(bench.ctx()));
  bench.window()[offsets::kRxFlagA] = 0;
  bench.window()[offsets::kRxFlagB] = 1;
  EXPECT_EQ(0, FetchReceivedMessage(bench.ctx()));
  EXPECT_EQ(1, bench.window()[offsets::kRxFlagB]) << "a mailbox that is not the PC's is left alone";
}

// A card writing a flag while the PC reads it: the flag at offset reads 1 and then 0 at the
// first two looks, and steady 1 after that. The PC must not take a flag it has not seen twice
// the same; it looks again, as a pair, after 10 ms.
class FlagChangingBetweenReads : public testplatform::ReadHook {
 public:
  // The hook is one global pointer, set here and cleared by the destructor. Only one such object
  // can be in effect at a time, and it must not outlive its test.
  explicit FlagChangingBetweenReads(uint32_t offset) : offset_(offset) { testplatform::SetReadHook(this); }
  ~FlagChangingBetweenReads() override { testplatform::SetReadHook(nullptr); }
  uint8_t Read8(uint32_t offset, uint8_t stored) override {
    if (offset != offset_) return stored;
    // Only reads of the watched flag reach the counter, so 2 means the second look at that flag,
    // however often the other one was read before. The stored byte is 1 once the mailbox is the
    // PC's, which gives the pair 1, 0.
    return ++reads_ == 2 ? 0 : stored;
  }

 private:
  uint32_t offset_;
  int reads_ = 0;
};

struct UnsteadyFlagCase {
  const char* name;
  bool transmit;                // SendCommandFrame, else FetchReceivedMessage
  uint32_t flag;                // the flag read differently twice in a row
  std::vector<uint32_t> reads;  // the byte reads of flags, in order; a sleep between the pairs
};
void PrintTo(const UnsteadyFlagCase& c, std::ostream* os) { *os << c.name; }

class UnsteadyFlagTest : public ::testing::TestWithParam<UnsteadyFlagCase> {};

TEST_P(UnsteadyFlagTest, IsReadAgainAsAPairAfter10MsAndTheMailboxIsTakenOnlyThen) {
  const UnsteadyFlagCase& c = GetParam();
  WindowBench bench(kCardKt, false);
  LoadFrame(bench.ctx(), Thirteen());
  if (c.transmit)
    bench.Grant();
  else
    bench.PutMessage(bench.WithLinkHeader({0x4F, 0x00, 0x01, 0x00}));
  // Declared after the bench, so it is destroyed first and unhooks itself while the bench still
  // exists.
  FlagChangingBetweenReads hook(c.flag);
  testplatform::StartRecording();

  if (c.transmit)
    ASSERT_EQ(kOk, SendCommandFrame(bench.variant(), bench.ctx()));
  else
    ASSERT_EQ(1, FetchReceivedMessage(bench.ctx()));

  EXPECT_EQ(std::vector<uint32_t>({10}), testplatform::Sleeps());
  std::vector<uint32_t> flagReads;
  uint32_t firstWriteAt = 0;
  // A separate marker is needed because 0 is a valid time for the first write and could not stand
  // for "none yet".
  bool written = false;
  for (const CardAccess& a : testplatform::Recorded()) {
    if (a.write && !written) {
      written = true;
      firstWriteAt = a.time;
    }
    // Keeps the two transmit and two receive flags and leaves out the reads of the length and
    // message body, which would otherwise fill the list in the receive cases.
    const bool flag = a.offset == 0x080 || a.offset == 0x081 || a.offset == 0x480 || a.offset == 0x481;
    if (!a.write && flag) flagReads.push_back(a.offset);
  }
  EXPECT_EQ(c.reads, flagReads);
  EXPECT_EQ(10u, firstWriteAt) << "nothing is written before the flag read steady";
  if (c.transmit)
    EXPECT_EQ(Thirteen(), bench.TakenFrame());
  else
    EXPECT_TRUE(bench.ReceiveFree());
}

// An unsteady flag A costs a second pair before flag B is looked at: A A, sleep, A A, B B. When
// flag B is the unsteady one, only its own pair is repeated; flag A, already seen steady, is not
// read again.
INSTANTIATE_TEST_SUITE_P(
    Flags, UnsteadyFlagTest,
    ::testing::Values(
        UnsteadyFlagCase{"transmit flag A", true, 0x080, {0x080, 0x080, 0x080, 0x080, 0x081, 0x081}},
        UnsteadyFlagCase{"transmit flag B", true, 0x081, {0x080, 0x080, 0x081, 0x081, 0x081, 0x081}},
        UnsteadyFlagCase{"receive flag A", false, 0x480, {0x480, 0x480, 0x480, 0x480, 0x481, 0x481}},
        UnsteadyFlagCase{"receive flag B", false, 0x481, {0x480, 0x480, 0x481, 0x481, 0x481, 0x481}}),
    [](const auto& info) { return casenames::Identifier(info.param.name); });

// The reply buffer holds 289 bytes, so 290 is the first length too many. The length is a signed
// 16-bit value: negative ones must be caught as well, or they would become enormous copy sizes.
TEST(ReceiveMailbox, LengthOutsideTheReplyBufferIsDroppedWithoutCopyingAndFlagsCleared) {
  for (int16_t length : {290, 1000, 32767, -1, -32768}) {
    WindowBench bench(kCardKt, false);
    // The fill differs from the message's 0x11, so a single copied byte would show.
    std::memset(bench.ctx().reply, 0xA5, sizeof bench.ctx().reply);
    bench.ctx().commandFrameLength = 13;
    std::vector<uint8_t> message(600, 0x11);
    bench.PutMessage(message, length);
    // The result is 1 although nothing was copied: a message was consumed. The zero replyLength
    // below marks it as unusable, and freeing the mailbox keeps a bad length from blocking later
    // messages.
    ASSERT_EQ(1, FetchReceivedMessage(bench.ctx())) << length;
    EXPECT_EQ(0, bench.ctx().replyLength) << length;
    for (uint8_t b : bench.ctx().reply) ASSERT_EQ(0xA5, b) << length;
    EXPECT_EQ(13, bench.ctx().commandFrameLength) << "the field behind the reply buffer is untouched";
    EXPECT_TRUE(bench.ReceiveFree()) << length;
  }
}

TEST(ReceiveMailbox, A289ByteMessageFillsTheReplyBufferExactly) {
  WindowBench bench(kCardKt, false);
  bench.ctx().commandFrameLength = 13;
  std::vector<uint8_t> message(289);
  // Steps of 7 run through all 256 byte values before repeating, so a byte copied from a
  // neighbouring position would not match.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  bench.PutMessage(message);
  ASSERT_EQ(1, FetchReceivedMessage(bench.ctx()));
  EXPECT_EQ(289, bench.ctx().replyLength);
  EXPECT_EQ(0, std::memcmp(message.data(), bench.ctx().reply, 289));
  EXPECT_EQ(13, bench.ctx().commandFrameLength);
}

// Messages offered one per driver sleep; the wait must take only the reply to its TNS.
class ReplyWaitTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // The queue is shared because the script goes on using it after this function returns. The bench
  // is held by reference and must outlive the script's last run.
  void Offer(WindowBench& bench, std::vector<std::vector<uint8_t>> messages) {
    auto queue = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(messages));
    bench.SetScript([&bench, queue](uint32_t) {
      // A message is put down only when the one before has been taken, so none is overwritten
      // unseen. The wait's first look, before any sleep, finds the mailbox empty.
      if (!queue->empty() && bench.ReceiveFree()) {
        bench.PutMessage(queue->front());
        queue->erase(queue->begin());
      }
    });
  }
};

TEST_P(ReplyWaitTest, ForeignLateAndWrongCommandMessagesAreDropped) {
  WindowBench bench(GetParam(), false);
  // The two TNS bytes differ, 02 then 01 on the wire, so a match on one byte alone or in swapped
  // order would accept one of the wrong messages or miss the right one.
  bench.ctx().tnsCounter = 0x0102;
  Offer(bench, {
                   bench.WithLinkHeader({0x4F, 0x00, 0x01, 0x01, 0xEE, 0xEE}),  // an earlier TNS
                   bench.WithLinkHeader({0x4F, 0x00, 0x02, 0x00, 0xEE, 0xEE}),  // only the high byte
                   bench.WithLinkHeader({0x4F, 0x00, 0x02, 0x81, 0xEE, 0xEE}),  // differs in these two
                   bench.WithLinkHeader({0x0E, 0x00, 0x02, 0x01, 0xEE, 0xEE}),  // bit 0 clear
                   bench.WithLinkHeader({0x46, 0x00, 0x02, 0x01, 0xEE, 0xEE}),  // bit 0 clear
                   bench.WithLinkHeader({0x0F, 0x00, 0x55, 0x77, 0x01, 0x00}),  // another station's command
                   {0x4F},                                                      // too short to be a reply
                   bench.WithLinkHeader({0x4F, 0x00, 0x02, 0x01, 0x34, 0x12}),
               });
  ASSERT_EQ(kOk, WaitForReply(bench.variant(), bench.ctx()));
  const size_t command = bench.ReplyCommandOffset();
  // Four bytes in, behind CMD, STS and the two TNS bytes, is the first data byte. The dropped
  // messages carry 0xEE or 0x01 there, so 0x34 proves which one was taken.
  EXPECT_EQ(0x34, bench.ctx().reply[command + 4]);
  EXPECT_TRUE(bench.ReceiveFree());
}

TEST_P(ReplyWaitTest, AShortMessageIsNotJudgedByWhatAnEarlierMessageLeftInTheBuffer) {
  WindowBench bench(GetParam(), false);
  bench.ctx().tnsCounter = 7;
  // The refused reply of the attempt before, same TNS, still in the buffer.
  const std::vector<uint8_t> earlier = bench.WithLinkHeader({0x4F, 0x10, 0x07, 0x00});
  std::memcpy(bench.ctx().reply, earlier.data(), earlier.size());
  // The two-byte message overwrites only the start of the buffer. On a KT card, bytes 2 to 5 still
  // read 4F 10 07 00, a matching reply, so the length has to be tested before CMD and TNS.
  Offer(bench, {{0x4F, 0x00}, bench.WithLinkHeader({0x4F, 0x00, 0x07, 0x00, 0x99, 0x00})});
  ASSERT_EQ(kOk, WaitForReply(bench.variant(), bench.ctx()));
  EXPECT_EQ(static_cast<int32_t>(earlier.size()) + 2, bench.ctx().replyLength);
  // STS 0x00 comes from the new reply; 0x10 would mean the old refusal had been taken for the
  // answer.
  EXPECT_EQ(0x00, bench.ctx().reply[bench.ReplyCommandOffset() + 1]);
}

// Zero is an ordinary TNS and must not be treated as "no command outstanding".
TEST_P(ReplyWaitTest, ReplyWithTnsZeroMatchesAfterTheCounterWrapped) {
  WindowBench bench(GetParam(), false);
  bench.ctx().tnsCounter = 0;
  Offer(bench, {bench.WithLinkHeader({0x4F, 0x00, 0x00, 0x00})});
  EXPECT_EQ(kOk, WaitForReply(bench.variant(), bench.ctx()));
}

TEST_P(ReplyWaitTest, NoReplyTimesOutJustAfterTheTimeout) {
  WindowBench bench(GetParam(), false);
  bench.ctx().tnsCounter = 9;
  // This foreign reply is dropped at 10 ms. Had the drop restarted the timeout, the wait would end
  // after 3010 ms and miss the upper bound below.
  Offer(bench, {bench.WithLinkHeader({0x4F, 0x00, 0x08, 0x00})});
  EXPECT_EQ(kReplyTimeout, WaitForReply(bench.variant(), bench.ctx()));
  // The looks come every 10 ms and the elapsed time must exceed 3000, so the look at 3000 still
  // waits and the one at 3010 gives up.
  EXPECT_GT(testplatform::Now(), 3000u);
  EXPECT_LE(testplatform::Now(), 3010u);
  EXPECT_TRUE(bench.ReceiveFree());
}

INSTANTIATE_TEST_SUITE_P(Variants, ReplyWaitTest, ::testing::Values(kCardKt, kCardKtxDhPlus, kCardKtxDh485),
                         [](const auto& info) { return casenames::CardTypeName(info.param); });

TEST(ReplyWait, ADroppedMessageIsFollowedByTheNextLookWithoutSleeping) {
  WindowBench bench(kCardKt, false);
  bench.ctx().tnsCounter = 5;
  // Already in the mailbox at the first look, so the drop happens at time 0; the script supplies
  // the right reply during the only sleep.
  bench.PutMessage(bench.WithLinkHeader({0x4F, 0x00, 0x04, 0x00}));
  bench.SetScript([&](uint32_t) {
    if (bench.ReceiveFree()) bench.PutMessage(bench.WithLinkHeader({0x4F, 0x00, 0x05, 0x00}));
  });
  testplatform::StartRecording();
  ASSERT_EQ(kOk, WaitForReply(bench.variant(), bench.ctx()));

  std::vector<CardAccess> accesses = testplatform::Recorded();
  size_t drop = 0;
  // Stops at the first write of flag A, the last step of giving the mailbox back; the access after
  // it belongs to the next look.
  while (drop < accesses.size() && !(accesses[drop].write && accesses[drop].offset == offsets::kRxFlagA))
    ++drop;
  ASSERT_LT(drop + 1, accesses.size());
  EXPECT_EQ(offsets::kRxFlagA, accesses[drop + 1].offset);
  EXPECT_FALSE(accesses[drop + 1].write);
  EXPECT_EQ(accesses[drop].time, accesses[drop + 1].time) << "no sleep between a drop and the next look";
  EXPECT_EQ(std::vector<uint32_t>({10}), testplatform::Sleeps());
}

TEST(ReplyWait, TheElapsedTestSurvivesTheTickCounterWrapping) {
  WindowBench bench(kCardKt, false);
  // The counter wraps 256 ms after this start. An unsigned difference still gives 3010 at the end,
  // where the counter reads 2754; comparing against start + 3000, which wraps to 2744, would time
  // out at the very first look.
  testplatform::ResetClock(0xFFFFFF00u);
  bench.ctx().tnsCounter = 1;
  EXPECT_EQ(kReplyTimeout, WaitForReply(bench.variant(), bench.ctx()));
  EXPECT_EQ(0xFFFFFF00u + 3010u, testplatform::Now());
}

}  // namespace
