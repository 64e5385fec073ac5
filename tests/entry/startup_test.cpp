// Instance start-up and disconnect through RukMain, with configuration files in a scratch
// directory and the simulated card behind the test platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "card/card.h"
#include "common/host.h"
#include "common/result.h"
#include "qorpro.h"
#include "sim_bench.h"
#include "test_platform.h"

namespace {

// Starts and disconnects driver instances on a SimBench, then checks the log, the context and the
// simulated devices. Start-up logs the version, makes the host client, reads the configuration
// file and, only if asked to connect, sets the timeout and opens the card. A failed client or a
// missing file ends it with result 2, while many card failures are only logged and still give 0.
// Settings go into a BenchConfig before the bench is built from it, and files are removed before
// StartInstance reads them.
TEST(StartInstance, WithoutConnectStopsAfterTheConfiguration) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  // With every byte set to 0xAB, the zeros and nulls expected below can only come from start-up
  // itself.
  std::memset(&bench.context(), 0xAB, sizeof(InstanceContext));  // whatever the host left there
  EXPECT_EQ(0, bench.StartInstance(0, 450));
  std::vector<std::string> texts = bench.log().texts();
  ASSERT_EQ(4u, texts.size());
  // The day may begin with a space, as in "Jan  5", which is how the compiler's __DATE__ pads a
  // single digit.
  EXPECT_TRUE(
      std::regex_match(texts[0], std::regex("rukKTX:  Version 7\\.54 [A-Z][a-z][a-z] [ 123][0-9] [0-9]{4} "
                                            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << texts[0];
  EXPECT_EQ("RukKTX: Card Type=X Dual Memory=0xD000 Base Port=0x0300 DH Add=010 Baud=57.6K Retries=3",
            texts[1]);
  EXPECT_EQ("RukKTX: DH+ Address 1 is PLC5", texts[2]);
  EXPECT_EQ("RukKTX: DH+ Address 2 is SLC500", texts[3]);
  // Even these plain status lines are logged at kLogError, so a host that filters out detail still
  // sees them.
  for (const LogLine& line : bench.log().lines()) EXPECT_EQ(kLogError, line.level);

  const InstanceContext& ctx = bench.context();
  EXPECT_EQ(kNoCardHandle, ctx.cardDriverHandle);
  EXPECT_EQ(nullptr, ctx.cardMemory);
  // The 450 passed above is not applied, because the timeout is set only when connecting.
  EXPECT_EQ(0u, ctx.timeoutMs);
  EXPECT_EQ(0, ctx.tnsCounter);
  EXPECT_EQ(nullptr, ctx.stringDefinitions);
  EXPECT_EQ(0, ctx.firmwareDirectory[0]);
  // Node 2 is the one the configuration names as SLC500. Node 1 is named as PLC5, and nodes not
  // listed get PLC5 too.
  for (int node = 0; node < kNodeCount; ++node)
    EXPECT_EQ(node == 2 ? kPlcSlc500 : kPlc5, ctx.plcType[node]) << node;
  EXPECT_EQ(0, testplatform::OpenDevices());
}

TEST(StartInstance, ConnectSetsTheTimeoutBeforeOpeningTheCard) {
  struct Case {
    uint32_t timeout10ms;
    uint32_t ms;
    const char* line;
  };
  // Zero gives 3000 here, though a set-timeout request with zero keeps the earlier value: start-up
  // has just cleared the context, so there is none to keep. 299 is 2990 ms, lifted to 3000, and
  // 450 is 4500 ms.
  for (Case c :
       {Case{0, 3000, "rukKTX: Timeout 3.000 Seconds"}, Case{299, 3000, "rukKTX: Timeout 3.000 Seconds"},
        Case{450, 4500, "rukKTX: Timeout 4.500 Seconds"}}) {
    SimBench bench(sim::Variant::kKt);
    EXPECT_EQ(0, bench.StartInstance(1, c.timeout10ms));
    EXPECT_EQ(c.ms, bench.context().timeoutMs);
    const std::vector<LogLine>& lines = bench.log().lines();
    auto timeout = std::find(lines.begin(), lines.end(), LogLine{kLogDetail, c.line});
    ASSERT_NE(lines.end(), timeout) << c.timeout10ms;
    auto opened =
        std::find(lines.begin(), lines.end(), LogLine{kLogError, "RukKTX: Interface Card Open Successful !"});
    // Both iterators come from the same vector, so comparing them compares the order of the log
    // lines.
    EXPECT_LT(timeout, opened);
    EXPECT_EQ(opened + 1, lines.end()) << "the open line is the last";
  }
}

TEST(StartInstance, CardTypeSIsAcceptedButOpensNothing) {
  // Only the letter is changed, so the rest of the configuration stays valid and the refusal can
  // come from the card type alone.
  BenchConfig config = BenchConfig::For(sim::Variant::kKt);
  config.cardLetter = 'S';
  SimBench bench(config);
  // Start-up still succeeds: an unsupported card is reported in the log, not in the result.
  EXPECT_EQ(0, bench.StartInstance());
  EXPECT_EQ("RukKTX: Interface Card Open Failed, Card Type Not Supported", bench.log().texts().back());
  EXPECT_EQ(kCardUnsupported, bench.context().cardType);
  EXPECT_EQ(0, testplatform::OpenDevices());
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
}

TEST(StartInstance, RefusedAddressesAreToldAndLeaveTheInstanceUsable) {
  struct Case {
    sim::Variant variant;
    uint16_t segment;
    uint8_t node;
    const char* line;
  };
  // 64 is the first address past the Data Highway Plus range of 0 to 63, and 32 the first past the
  // DH-485 range of 0 to 31. Both get the same line, which names Data Highway Plus even for the
  // DH-485 card.
  for (Case c :
       {Case{sim::Variant::kKt, 0xB000, 8, "RukKTX: Card Driver Open Failed, Invalid Dual Memory Location"},
        Case{sim::Variant::kKtxDhPlus, 0xD000, 64,
             "RukKTX: Invalid Data Highway Plus Address for Interface Card"},
        Case{sim::Variant::kKtxDh485, 0xD000, 32,
             "RukKTX: Invalid Data Highway Plus Address for Interface Card"}}) {
    BenchConfig config = BenchConfig::For(c.variant);
    config.segment = c.segment;
    config.ownNode = c.node;
    SimBench bench(config);
    EXPECT_EQ(0, bench.StartInstance());
    EXPECT_EQ(c.line, bench.log().texts().back());
  }
}

TEST(StartInstance, EveryOpenResultHasItsLineAndStartupResult) {
  // A row holds the card's open result, the start-up result it turns into and the one line logged
  // for it.
  struct Case {
    int32_t open;
    int32_t result;
    const char* line;
  };
  // Open results with a text of their own give 0, so the instance goes on without a card. Those
  // without one give 2 and are logged as two hex digits: 15 becomes 0x0F and 200 becomes 0xC8.
  // Some different results share a line, such as 5 and 6, or 8 and 10.
  const Case cases[] = {
      {0, 0, "RukKTX: Interface Card Open Successful !"},
      {1, 0, "RukKTX: Interface Card Open Failed, Card Type Not Supported"},
      {2, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x02"},
      {3, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x03"},
      {4, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x04"},
      {5, 0, "RukKTX: Card Driver Open Failed, Improper Installation?"},
      {6, 0, "RukKTX: Card Driver Open Failed, Improper Installation?"},
      {7, 0, "RukKTX: Interface Card dual port memory test failed"},
      {8, 0, "RukKTX: Interface Card load failed, Card Binary Files in proper location?"},
      {9, 0, "RukKTX: Interface Card self test failed"},
      {10, 0, "RukKTX: Interface Card load failed, Card Binary Files in proper location?"},
      {11, 0, "RukKTX: Card Driver Open Failed, Invalid Dual Memory Location"},
      {12, 0, "RukKTX: Interface Card Failed to start"},
      {13, 0, "RukKTX: Invalid Data Highway Plus Address for Interface Card"},
      {14, 0, "RukKTX: Invalid Interface Card Type"},
      {15, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x0F"},
      {16, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x10"},
      {17, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x11"},
      {200, 2, "RukKTX: Interface Card Open Failed, Invalid Return Code 0xC8"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // ReportCardOpen is called directly, so results that a simulated card might not produce can be
    // checked too.
    EXPECT_EQ(c.result, ReportCardOpen(c.open)) << c.open;
    EXPECT_EQ((std::vector<LogLine>{LogLine{kLogError, c.line}}), log.lines()) << c.open;
  }
}

TEST(StartInstance, MissingConfigurationFileFailsWithTwoLines) {
  SimBench bench(sim::Variant::kKt);
  bench.RemoveFile("rukKT01.int");
  EXPECT_EQ(2, bench.StartInstance());
  std::vector<std::string> texts = bench.log().texts();
  // The first line is the version line, logged before the file is looked for. An ASSERT, because
  // the lines are then read by index.
  ASSERT_EQ(3u, texts.size());
  EXPECT_EQ("RukKTX: File rukKT01.int not found !", texts[1]);
  EXPECT_EQ("RukKTX ReadIntFile Failed rc=0 !", texts[2]);
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(0, testplatform::OpenDevices());
}

TEST(StartInstance, InstanceSevenReadsItsOwnFileUnderItsOwnClientName) {
  BenchConfig config = BenchConfig::For(sim::Variant::kKtxDh485);
  config.instance = 7;
  config.segment = 0xC800;
  SimBench bench(config);
  // Without the file of instance 1, a start-up that ignored the instance number would fail here.
  bench.RemoveFile("rukKT01.int");
  EXPECT_EQ(0, bench.StartInstance());
  EXPECT_STREQ("RukKtx07", bench.context().clientName);
  // The name kept in the context must also be the one given to the host.
  EXPECT_STREQ("RukKtx07", QorproLastClientName());
  EXPECT_EQ(0xC800, bench.context().dualPortSegment);  // from rukKT07.int
  EXPECT_EQ("RukKTX: Interface Card Open Successful !", bench.log().texts().back());
}

// The client name block is ten bytes; instance numbers above 999 are cut short, not overrun.
TEST(StartInstance, ClientNameStaysInsideItsBlock) {
  struct Case {
    uint32_t instance;
    const char* name;
  };
  // Ten bytes with the terminator hold nine characters, so "RukKtx" leaves room for three digits:
  // 1000 becomes 100 and 4294967295 becomes 429. Numbers below 10 are padded to two digits. Names
  // above 999 are therefore not unique, as instances 100 and 1000 share one.
  for (Case c : {Case{1, "RukKtx01"}, Case{42, "RukKtx42"}, Case{999, "RukKtx999"}, Case{1000, "RukKtx100"},
                 Case{4294967295u, "RukKtx429"}}) {
    BenchConfig config = BenchConfig::For(sim::Variant::kKt);
    config.instance = c.instance;
    SimBench bench(config);
    EXPECT_EQ(0, bench.StartInstance(0)) << c.instance;
    EXPECT_STREQ(c.name, bench.context().clientName);
  }
}

TEST(StartInstance, FailingMakeClientStopsStartup) {
  SimBench bench(sim::Variant::kKt);
  QorproSetMakeClientResult(5);
  EXPECT_EQ(2, bench.StartInstance());
  std::vector<std::string> texts = bench.log().texts();
  // The version line and the failure are all there is: the client is made before the configuration
  // is read, so no card line appears.
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("RukKTX: Make Client failed, return code 5", texts[1]);
  EXPECT_EQ(0, testplatform::OpenDevices());
  // Put back so that later tests can make clients again.
  QorproSetMakeClientResult(0);
}

TEST(StartInstance, AgainOnTheSameContextBeginsAfreshWithANewClient) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance());
  void* window = bench.context().cardMemory;
  // The first start must really have opened the card, or the null window checked at the end would
  // prove nothing.
  ASSERT_NE(nullptr, window);
  // Started without connecting, so no new opening can hide whether the old handle and window were
  // cleared.
  EXPECT_EQ(0, bench.StartInstance(0));
  EXPECT_EQ(2, QorproClientsMade());
  // The context was cleared: the earlier opening is forgotten, not closed.
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(nullptr, bench.context().cardMemory);
}

TEST(StartInstance, Dh485ConfigurationMakesTheLowNodesSlc500) {
  SimBench bench(sim::Variant::kKtxDh485);
  EXPECT_EQ(0, bench.StartInstance(0));
  // Only nodes 0 to 31 become SLC500. The nodes from 32 up keep the PLC5 default.
  for (int node = 0; node < kNodeCount; ++node)
    EXPECT_EQ(node < 32 ? kPlcSlc500 : kPlc5, bench.context().plcType[node]);
}

TEST(Disconnect, ClosesAnOpenCardAndKeepsTheConfiguration) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  ASSERT_EQ(0, bench.StartInstance());
  // The log is cleared and recording starts only now, so what follows comes from Disconnect and
  // not from start-up.
  bench.log().Clear();
  testplatform::StartRecording();
  EXPECT_EQ(0, bench.Disconnect());
  EXPECT_EQ((std::vector<LogLine>{{kLogError, "RukKTX: Disconnect KT card"}}), bench.log().lines());
  std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
  ASSERT_FALSE(writes.empty());
  // Only the last write is fixed, at offset 0x803. Disconnect may write elsewhere before it.
  EXPECT_EQ(0x803u, writes.back().offset);
  EXPECT_EQ(kNoCardHandle, bench.context().cardDriverHandle);
  EXPECT_EQ(nullptr, bench.context().cardMemory);
  EXPECT_FALSE(testplatform::DeviceOpen());
  // Only the handle and the window are reset. The card type and the timeout stay as start-up set
  // them.
  EXPECT_EQ(kCardKtxDhPlus, bench.context().cardType);
  EXPECT_EQ(3000u, bench.context().timeoutMs);
  // The simulated card gets a step to act on what was written before its state is read.
  bench.Step();
  EXPECT_FALSE(bench.card().protocolRunning());
}

TEST(Disconnect, OnAClosedOrUnsupportedCardOnlyLogs) {
  // 'T' is a supported card left closed, since start-up is told not to connect. 'S' is a type that
  // start-up never opens.
  for (char letter : {'T', 'S'}) {
    BenchConfig config = BenchConfig::For(sim::Variant::kKt);
    config.cardLetter = letter;
    SimBench bench(config);
    ASSERT_EQ(0, bench.StartInstance(0));
    bench.log().Clear();
    testplatform::StartRecording();
    EXPECT_EQ(0, bench.Disconnect());
    EXPECT_EQ(std::vector<std::string>{"RukKTX: Disconnect KT card"}, bench.log().texts());
    // Nothing recorded at all: without an open card, Disconnect must not touch card memory.
    EXPECT_TRUE(testplatform::Recorded().empty());
    EXPECT_EQ(0, testplatform::CloseDevices());
  }
}

}  // namespace
