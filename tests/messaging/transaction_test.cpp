// One transaction from frame to reply: against the simulated stations for every command and
// family, and against a scripted card for replies no station sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/result.h"
#include "messaging/messaging.h"
#include "qorpro.h"
#include "window_bench.h"

namespace {

constexpr uint8_t kPlc5Node = 1;
constexpr uint8_t kSlcNode = 2;

// Both families on the network; the context knows node 2 as an SLC 500.
class StationBench : public WindowBench {
 public:
  explicit StationBench(int32_t cardType) : WindowBench(cardType) {
    ctx().plcType[kSlcNode] = kPlcSlc500;
    for (sim::Station* s : {&network().AddStation(kPlc5Node, sim::Family::kPlc5),
                            &network().AddStation(kSlcNode, sim::Family::kSlc500)}) {
      s->AddFile("N", 7, 20);
      s->AddFile("F", 8, 4);
      s->AddFile("T", 4, 3);
      s->AddFile("B", 3, 2);
      for (uint16_t e = 0; e < 20; ++e) s->SetWord(7, e, static_cast<uint16_t>(0x1000 * s->node() + e));
      s->SetFloat(8, 1, 1.5f);
      s->SetWord(4, 2, 2, 777);
    }
  }
  sim::Station& station(uint8_t node) { return *network().StationAt(node); }
  uint8_t node(bool slc) const { return slc ? kSlcNode : kPlc5Node; }
};

struct Family {
  int32_t cardType;
  bool slc;
};
void PrintTo(const Family& f, std::ostream* os) {
  *os << "card type " << f.cardType << (f.slc ? " SLC 500" : " PLC-5");
}

std::string Name(const ::testing::TestParamInfo<Family>& info) {
  static const char* cards[] = {"Kt", "KtxDhPlus", "KtxDh485"};
  return std::string(cards[info.param.cardType]) + (info.param.slc ? "Slc500" : "Plc5");
}

class StationTransactionTest : public ::testing::TestWithParam<Family> {
 protected:
  StationTransactionTest() : bench(GetParam().cardType) {}
  int32_t Run() { return Transact(bench.variant(), bench.ctx(), bench.transfer()); }
  StationBench bench;
};

TEST_P(StationTransactionTest, SingleReadCopiesOneWord) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.Request(kRequestSingleRead, node, 7, 7, 10);
  std::memset(bench.ctx().data, 0xEE, sizeof bench.ctx().data);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0, bench.ctx().replySts);
  EXPECT_EQ(0x1000 * node + 10, DataWord(bench.ctx(), 0));
  EXPECT_EQ(0xEEEE, DataWord(bench.ctx(), 1));
  EXPECT_EQ(1u, bench.network().commands().size());
  EXPECT_EQ(node, bench.network().commands()[0].node);
}

TEST_P(StationTransactionTest, BlockReadCopiesTwiceTheWordCountBytes) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.Request(kRequestBlockRead, node, 7, 7, 5, 0, 10);
  std::memset(bench.ctx().data, 0xEE, sizeof bench.ctx().data);
  ASSERT_EQ(kOk, Run());
  for (int w = 0; w < 10; ++w) EXPECT_EQ(0x1000 * node + 5 + w, DataWord(bench.ctx(), w)) << w;
  EXPECT_EQ(0xEEEE, DataWord(bench.ctx(), 10));
}

TEST_P(StationTransactionTest, FloatComesInTheFamilysWordOrder) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.Request(kRequestBlockRead, node, 8, 8, 1, 0, 2);
  ASSERT_EQ(kOk, Run());
  // 1.5f is 0x3FC00000.
  const uint16_t first = GetParam().slc ? 0x0000 : 0x3FC0, second = GetParam().slc ? 0x3FC0 : 0x0000;
  EXPECT_EQ(first, DataWord(bench.ctx(), 0));
  EXPECT_EQ(second, DataWord(bench.ctx(), 1));
}

TEST_P(StationTransactionTest, TimerAccumulatorIsReadBySubElement) {
  bench.Request(kRequestSingleRead, bench.node(GetParam().slc), 4, 4, 2, 2);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(777, DataWord(bench.ctx(), 0));
}

TEST_P(StationTransactionTest, WordWriteReachesTheStation) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.Request(kRequestWordWrite, node, 7, 7, 3, 0, 2);
  SetDataWord(bench.ctx(), 0, 0xCAFE);
  SetDataWord(bench.ctx(), 1, 0x0042);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0xCAFE, bench.station(node).Word(7, 3));
  EXPECT_EQ(0x0042, bench.station(node).Word(7, 4));
  EXPECT_EQ(0x1000 * node + 5, bench.station(node).Word(7, 5));
}

TEST_P(StationTransactionTest, BitWriteSetsAndClearsOneBit) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.station(node).SetWord(3, 1, 0x00F0);
  bench.Request(kRequestBitWrite, node, 3, 3, 1, 0, 1, 9);
  SetDataWord(bench.ctx(), 0, 1);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0x02F0, bench.station(node).Word(3, 1));
  bench.Request(kRequestBitWrite, node, 3, 3, 1, 0, 1, 5);
  SetDataWord(bench.ctx(), 0, 0);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0x02D0, bench.station(node).Word(3, 1));
}

TEST_P(StationTransactionTest, MissingFileAndElementBeyondTheFileAreRefusedWithExtSts) {
  const uint8_t node = bench.node(GetParam().slc);
  bench.Request(kRequestSingleRead, node, 7, 17, 0);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0xF0, bench.ctx().replySts);
  EXPECT_EQ(0x06, bench.ctx().replyExtSts);
  bench.Request(kRequestBlockRead, node, 7, 7, 15, 0, 10);
  ASSERT_EQ(kOk, Run());
  EXPECT_EQ(0xF0, bench.ctx().replySts);
  EXPECT_EQ(0x07, bench.ctx().replyExtSts);
  EXPECT_EQ(6u, bench.network().commands().size()) << "each refused three times";
}

INSTANTIATE_TEST_SUITE_P(Families, StationTransactionTest,
                         ::testing::Values(Family{kCardKt, false}, Family{kCardKt, true},
                                           Family{kCardKtxDhPlus, false}, Family{kCardKtxDhPlus, true},
                                           Family{kCardKtxDh485, true}),
                         Name);

TEST(Transaction, Dh485RefusesPlc5RequestsBeforeSendingAnything) {
  StationBench bench(kCardKtxDh485);
  bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 10);
  EXPECT_EQ(kPlcTypeInvalid, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_TRUE(bench.network().commands().empty());
}

TEST(Transaction, RefusingStsIsRetriedWithTheSameFrameAfter100MsAndLogged) {
  StationBench bench(kCardKtxDhPlus);
  bench.station(kPlc5Node).SetProgramMode(true);
  bench.Request(kRequestWordWrite, kPlc5Node, 7, 7, 3);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));

  EXPECT_EQ(0x70, bench.ctx().replySts);
  EXPECT_EQ(0x00, bench.ctx().replyExtSts);
  EXPECT_EQ(1, bench.ctx().tnsCounter);
  const auto& commands = bench.network().commands();
  ASSERT_EQ(3u, commands.size());
  EXPECT_EQ(commands[0].frame, commands[1].frame);
  EXPECT_EQ(commands[0].frame, commands[2].frame);
  const LogLine retry{kLogDetail, "rukKTX: Retry due to Sts: 0x70 ExtSts: 0x00"};
  EXPECT_EQ(std::vector<LogLine>({retry, retry, retry}), bench.log().lines());
  int pauses = 0;
  for (uint32_t ms : testplatform::Sleeps()) pauses += ms == 100;
  EXPECT_EQ(3, pauses);
}

TEST(Transaction, EachRetryLineIsWrittenAfterItsPauseBeforeTheNextSend) {
  StationBench bench(kCardKt);
  bench.station(kPlc5Node).SetProgramMode(true);
  bench.Request(kRequestWordWrite, kPlc5Node, 7, 7, 3);
  std::vector<uint32_t> lineTimes;
  QorproSetSink(
      [](void* user, int, const char*) {
        static_cast<std::vector<uint32_t>*>(user)->push_back(testplatform::Now());
      },
      &lineTimes);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  const uint32_t end = testplatform::Now();
  QorproSetSink(nullptr, nullptr);

  const auto& commands = bench.network().commands();
  ASSERT_EQ(3u, commands.size());
  ASSERT_EQ(3u, lineTimes.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(lineTimes[i], commands[i].time + 100) << "line " << i << " before its pause";
    if (i + 1 < 3) {
      EXPECT_LE(lineTimes[i], commands[i + 1].time) << "line " << i << " after the next send";
    }
  }
  EXPECT_EQ(end, lineTimes[2]) << "the last refusal's line ends the transaction";
}

TEST(Transaction, ExtStsIsTakenOnlyBehindStsF0) {
  StationBench bench(kCardKt);
  bench.station(kSlcNode).RemoveFile(7);
  bench.ctx().tries = 4;
  bench.Request(kRequestSingleRead, kSlcNode, 7, 7, 0);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(4u, bench.network().commands().size());
  EXPECT_EQ(std::vector<std::string>(4, "rukKTX: Retry due to Sts: 0xF0 ExtSts: 0x06"), bench.log().texts());
}

TEST(Transaction, RefusedOnceThenAcceptedCopiesTheSecondReply) {
  StationBench bench(kCardKt);
  sim::Station& plc = bench.station(kPlc5Node);
  plc.RemoveFile(7);
  int commands = 0;
  bench.network().SetTrace([&](const std::string& line) {
    if (line.rfind("command", 0) == 0 && ++commands == 2) {
      plc.AddFile("N", 7, 20);
      plc.SetWord(7, 10, 0x4321);
    }
  });
  bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 10);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0, bench.ctx().replySts);
  EXPECT_EQ(0, bench.ctx().replyExtSts);
  EXPECT_EQ(0x4321, DataWord(bench.ctx(), 0));
  EXPECT_EQ(2, commands);
  EXPECT_EQ(std::vector<std::string>({"rukKTX: Retry due to Sts: 0xF0 ExtSts: 0x06"}), bench.log().texts());
}

TEST(Transaction, CommandOfTheWrongFamilyIsRefusedAsIllegal) {
  StationBench bench(kCardKt);
  bench.ctx().plcType[kSlcNode] = kPlc5;  // configured wrongly
  bench.Request(kRequestSingleRead, kSlcNode, 7, 7, 10);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0x10, bench.ctx().replySts);
}

TEST(Transaction, NoReplyEndsAfterOneSendWithTheTnsAdvancedOnce) {
  for (const char* knob : {"station-silent=1", "reply-dropped=1"}) {
    StationBench bench(kCardKtxDhPlus);
    ASSERT_TRUE(bench.network().SetKnob(knob));
    bench.ctx().replySts = 0x30;
    bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 10);
    EXPECT_EQ(kReplyTimeout, Transact(bench.variant(), bench.ctx(), bench.transfer())) << knob;
    EXPECT_EQ(1u, bench.network().commands().size()) << knob;
    EXPECT_EQ(1, bench.ctx().tnsCounter) << knob;
    EXPECT_EQ(0x30, bench.ctx().replySts) << "the earlier reply's status stays: " << knob;
    EXPECT_TRUE(bench.log().lines().empty()) << knob;
  }
}

TEST(Transaction, ALateReplyToAnEarlierTransactionIsDroppedByTheNextWait) {
  StationBench bench(kCardKtxDhPlus);
  ASSERT_TRUE(bench.network().SetKnob("reply-delayed-ms=3500"));
  bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 10);
  ASSERT_EQ(kReplyTimeout, Transact(bench.variant(), bench.ctx(), bench.transfer()));

  bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 11);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0x1000 + 11, DataWord(bench.ctx(), 0));
  EXPECT_EQ(2, bench.ctx().tnsCounter);
}

TEST(Transaction, MessagesThatAreNotTheReplyAreDroppedOnTheWay) {
  for (const char* knob : {"foreign-message-first=3", "other-tns-first=2", "command-bit-clear-first=1",
                           "receive-length-first=290", "receive-length-first=-1"}) {
    for (int32_t cardType : {kCardKt, kCardKtxDh485}) {
      StationBench bench(cardType);
      ASSERT_TRUE(bench.network().SetKnob(knob)) << knob;
      bench.ctx().commandFrameLength = 0;
      bench.Request(kRequestSingleRead, kSlcNode, 7, 7, 12);
      ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer())) << knob;
      EXPECT_EQ(0x2000 + 12, DataWord(bench.ctx(), 0)) << knob;
      EXPECT_EQ(1u, bench.network().commands().size()) << knob;
      EXPECT_TRUE(bench.ReceiveFree()) << knob;
    }
  }
}

TEST(Transaction, CardNotOpenTouchesNothing) {
  StationBench bench(kCardKt);
  bench.Request(kRequestSingleRead, kPlc5Node, 7, 7, 10);
  bench.ctx().cardDriverHandle = kNoCardHandle;
  bench.ctx().cardMemory = nullptr;
  EXPECT_EQ(kCardNotOpen, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0, bench.ctx().tnsCounter);
  EXPECT_EQ(0, bench.ctx().commandFrameLength);
}

TEST(Transaction, CardTypeThreeReturnsOneAndTouchesNothing) {
  WindowBench bench(kCardUnsupported, false);
  bench.Grant();
  bench.Request(kRequestSingleRead, 5, 7, 7, 10);
  testplatform::StartRecording();
  EXPECT_EQ(kCardTypeNotSupported, TransactByType(bench.ctx(), bench.transfer()));
  EXPECT_EQ(0, bench.ctx().tnsCounter);
  EXPECT_TRUE(testplatform::Recorded().empty());
}

TEST(Transaction, ByTypeRunsTheConfiguredVariant) {
  for (int32_t cardType : {kCardKt, kCardKtxDhPlus, kCardKtxDh485}) {
    StationBench bench(cardType);
    bench.Request(kRequestSingleRead, kSlcNode, 7, 7, 1);
    ASSERT_EQ(kOk, TransactByType(bench.ctx(), bench.transfer())) << cardType;
    EXPECT_EQ(0x2001, DataWord(bench.ctx(), 0)) << cardType;
    EXPECT_EQ(0, bench.network().malformedCommands()) << "header bytes the card expects: " << cardType;
  }
}

// A card that answers every command with the reply the test gives it.
class ScriptedCard {
 public:
  ScriptedCard(WindowBench& bench, std::vector<std::vector<uint8_t>> replies)
      : bench_(bench), replies_(replies) {
    bench.Grant();
    bench.SetScript([this](uint32_t) {
      if (!bench_.CommandWaiting()) return;
      frames.push_back(bench_.TakenFrame());
      bench_.Grant();
      if (next_ < replies_.size()) bench_.PutMessage(bench_.WithLinkHeader(replies_[next_++]));
    });
  }
  std::vector<std::vector<uint8_t>> frames;

 private:
  WindowBench& bench_;
  std::vector<std::vector<uint8_t>> replies_;
  size_t next_ = 0;
};

TEST(ScriptedTransaction, SingleReadReplyGivesItsWordInEachVariant) {
  for (int32_t cardType : {kCardKt, kCardKtxDhPlus, kCardKtxDh485}) {
    WindowBench bench(cardType, false);
    ScriptedCard card(bench, {{0x4F, 0x00, 0x01, 0x00, 0x34, 0x12}});
    bench.ctx().plcType[5] = kPlcSlc500;
    bench.Request(kRequestSingleRead, 5, 7, 7, 10);
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer())) << cardType;
    EXPECT_EQ(cardType == kCardKtxDh485 ? 11 : 8, bench.ctx().replyLength);
    EXPECT_EQ(0x34, bench.ctx().data[0]);
    EXPECT_EQ(0x12, bench.ctx().data[1]);
  }
}

TEST(ScriptedTransaction, ExtStsByteIsTakenOnlyWhenStsIsF0AndTheReplyHoldsIt) {
  struct Case {
    std::vector<uint8_t> reply;
    uint8_t expectedExt;
  };
  for (const Case& c :
       {Case{{0x4F, 0xF0, 0x01, 0x00, 0x07, 0x00}, 0x07}, Case{{0x4F, 0x50, 0x01, 0x00, 0x07, 0x00}, 0x00},
        Case{{0x4F, 0xF0, 0x01, 0x00}, 0x00}}) {
    WindowBench bench(kCardKt, false);
    bench.ctx().tries = 1;
    std::memset(bench.ctx().reply, 0x07, sizeof bench.ctx().reply);  // what an earlier message left
    ScriptedCard card(bench, {c.reply});
    bench.Request(kRequestSingleRead, 5, 7, 7, 10);
    ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
    EXPECT_EQ(c.reply[1], bench.ctx().replySts);
    EXPECT_EQ(c.expectedExt, bench.ctx().replyExtSts)
        << "STS " << int(c.reply[1]) << ", " << c.reply.size() << " bytes";
  }
}

TEST(ScriptedTransaction, ReadsCopyExactlyWhatWasAskedFor) {
  WindowBench bench(kCardKt, false);
  std::vector<uint8_t> reply = {0x4F, 0x00, 0x01, 0x00};
  for (int i = 0; i < 24; ++i) reply.push_back(static_cast<uint8_t>(0x80 + i));
  std::vector<uint8_t> second = reply;
  second[2] = 0x02;
  ScriptedCard card(bench, {reply, second});
  std::memset(bench.ctx().data, 0xEE, sizeof bench.ctx().data);

  bench.Request(kRequestSingleRead, 5, 7, 7, 0);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0x8180, DataWord(bench.ctx(), 0));
  EXPECT_EQ(0xEEEE, DataWord(bench.ctx(), 1));

  bench.Request(kRequestBlockRead, 5, 7, 7, 0, 0, 10);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0x80 + i, bench.ctx().data[i]) << i;
  EXPECT_EQ(0xEE, bench.ctx().data[20]);
}

TEST(ScriptedTransaction, GoodStatusWithTooFewDataBytesIsNotGoodData) {
  WindowBench bench(kCardKtxDh485, false);
  ScriptedCard card(bench, {{0x4F, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44}});
  bench.ctx().plcType[5] = kPlcSlc500;
  std::memset(bench.ctx().data, 0xEE, sizeof bench.ctx().data);
  bench.Request(kRequestBlockRead, 5, 7, 7, 0, 0, 10);
  EXPECT_EQ(kFrameTooLong, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(0xEE, bench.ctx().data[0]) << "nothing of a short reply is passed on";
  EXPECT_EQ(1u, card.frames.size());
}

TEST(ScriptedTransaction, SingleReadWithoutItsDataWordIsNotGoodData) {
  WindowBench bench(kCardKt, false);
  ScriptedCard card(bench, {{0x4F, 0x00, 0x01, 0x00, 0x11}});
  bench.Request(kRequestSingleRead, 5, 7, 7, 0);
  EXPECT_EQ(kFrameTooLong, Transact(bench.variant(), bench.ctx(), bench.transfer()));
}

TEST(ScriptedTransaction, WritesNeedNoDataInTheReply) {
  WindowBench bench(kCardKt, false);
  ScriptedCard card(bench, {{0x4F, 0x00, 0x01, 0x00}});
  bench.Request(kRequestWordWrite, 5, 7, 7, 0);
  SetDataWord(bench.ctx(), 0, 0x1234);
  std::vector<uint8_t> before(bench.ctx().data, bench.ctx().data + sizeof bench.ctx().data);
  ASSERT_EQ(kOk, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  EXPECT_EQ(before, std::vector<uint8_t>(bench.ctx().data, bench.ctx().data + sizeof bench.ctx().data));
}

}  // namespace
