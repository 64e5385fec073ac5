// A gate definition is the host's to keep and hand back: a node that no PLC type table entry
// belongs to must never reach the network as some other node, whatever its low byte says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/records.h"
#include "network.h"
#include "sim_bench.h"

namespace {

constexpr int kNode = 044;  // configured as a PLC-5 with a station behind it

class GateNodeTest : public ::testing::Test {
 protected:
  GateNodeTest() : bench(Config(), &network) {
    sim::Station& plc = network.AddStation(kNode, sim::Family::kPlc5);
    plc.AddFile("N", 7, 20);
    plc.SetWord(7, 10, 0x1234);
  }
  static BenchConfig Config() {
    BenchConfig config;
    config.plcs = {{kNode, kPlc5}};
    return config;
  }
  void SetUp() override { ASSERT_EQ(0, bench.StartInstance()); }

  // A word read of N7:10 at this gate node, through the host's entry point.
  int32_t ReadN7_10(int32_t node, uint8_t (&value)[4]) {
    TransferRecord transfer{};
    transfer.addressText = "44$N7:10";
    transfer.gate = {node, 'N', 10 + 7 * 4096, kNoBit, 16};
    transfer.count = 1;
    transfer.value = value;
    bench.log().Clear();
    network.ClearCommands();
    return bench.Call(kFnReadGate, &transfer);
  }

  sim::Network network;
  SimBench bench;
};

TEST_F(GateNodeTest, TheConfiguredNodeIsRead) {
  uint8_t value[4] = {};
  ASSERT_EQ(0, ReadN7_10(kNode, value));
  EXPECT_EQ(0x34, value[2]);
  EXPECT_EQ(0x12, value[3]);
  ASSERT_EQ(1u, network.commands().size());
}

TEST_F(GateNodeTest, ANodeWhoseLowByteNamesAConfiguredNodeIsRefusedUnsent) {
  for (int32_t node : {kNode + 0x100, kNode + 0x10000, kNode - 0x100, 64, 255}) {
    SCOPED_TRACE(node);
    uint8_t value[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(1, ReadN7_10(node, value));
    EXPECT_TRUE(network.commands().empty()) << "sent to node " << int(network.commands()[0].node);
    EXPECT_EQ(0xEE, value[2]) << "no value delivered";
    const std::string invalid = "rukKtx: Request with invalid PLC type, Gate Address: 44$N7:10";
    bool logged = false;
    for (const std::string& text : bench.log().texts()) logged |= text == invalid;
    EXPECT_TRUE(logged);
  }
}

TEST_F(GateNodeTest, WritesToSuchANodeAreRefusedUnsentToo) {
  for (int32_t bit : {kNoBit, 3}) {
    SCOPED_TRACE(bit);
    uint8_t value[4] = {0, 0, 0x01, 0x00};
    TransferRecord transfer{};
    transfer.addressText = "44$N7:10";
    transfer.gate = {kNode + 0x100, 'N', 10 + 7 * 4096, bit, 16};
    transfer.count = 1;
    transfer.value = value;
    network.ClearCommands();
    EXPECT_EQ(1, bench.Call(kFnWriteGate, &transfer));
    EXPECT_TRUE(network.commands().empty());
    EXPECT_EQ(0x1234, network.StationAt(kNode)->Word(7, 10));
  }
}

}  // namespace
