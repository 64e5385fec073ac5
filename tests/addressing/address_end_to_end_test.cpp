// Gates parsed the way a host does it: start-up reads rukKT01.int from the current directory
// (connect flag 0, no card needed), then parse and block-check requests name the gates.
#include <gtest/gtest.h>

#include <cstdlib>

#include "address_cases.h"
#include "scratch_dir.h"

namespace addrtest {
namespace {

// Node 03 is deliberately absent from the station lines: its I:17/7 case expects octal PLC-5
// reading, giving element 15.
constexpr char kKtConfig[] = "T,D000,0300,10,3\n01=PLC5\n02=SLC500\n";
// Lower case and spaces around '=' must be accepted. Station numbers are octal as in addresses, so
// the 17 here is the node that gates report as 15.
constexpr char kKtxConfig[] = "x,d000,300,10,2,5\n01 = PLC5\n17=slc500\n";
// No station lines: I:1.2 with a word number is still accepted for node 5. Node 10 passes and node
// 11 is refused.
constexpr char kDh485Config[] = "4,D000,1,6,10,3\n";

struct EndToEndCase {
  const char* config;
  int32_t function;
  int32_t gateType;
  int32_t count;
  const char* text;
  int32_t result;
  GateDefinition gate;  // when result is 0
  std::vector<LogLine> logs;
};

// Owns one started driver instance. The configuration is written before RukMain runs because
// start-up reads it, and the destructor releases what start-up and parsing attached to the
// context, which is raw bytes with no destructor of its own.
class Instance {
 public:
  explicit Instance(const char* config) {
    dir_.Write("rukKT01.int", config);
    // The array starts with indeterminate bytes; clearing it keeps the driver and the destructor
    // from reading garbage as pointers.
    std::memset(ctx_, 0, sizeof ctx_);
    StartupRecord startup{};
    startup.connect = 0;
    RequestRecord request{context(), kFnStartInstance, 1, 0, &startup};
    // Kept rather than asserted here, since a fatal gtest assertion cannot be used in a
    // constructor; each test checks started() first.
    started_ = RukMain(&request);
  }
  ~Instance() {
    FreeStringDefinitions(context()->stringDefinitions);
    std::free(context()->clientName);
  }
  InstanceContext* context() { return reinterpret_cast<InstanceContext*>(ctx_); }
  int32_t started() const { return started_; }

 private:
  ScratchDirectory dir_;
  alignas(InstanceContext) unsigned char ctx_[kContextSize];  // what the host allocates
  int32_t started_ = -1;
};

TEST(AddressEndToEnd, GatesOfAConfiguredInstance) {
  // I:1.0/5 passes for node 02 and fails for node 01: only the SLC 500 reads the number after the
  // dot as a word, so the PLC-5 scan looks for a subelement named "0/5".
  const std::vector<EndToEndCase> cases = {
      {kKtConfig, kFnParse, kGateBit, 0, "01$N7:0/3", 0, {1, 'N', 28672, 3, 16}, {}},
      {kKtConfig, kFnParse, kGateBit, 0, "02$I:1.0/5", 0, {2, 'I', Packed(1, 1, 0), 5, 16}, {}},
      {kKtConfig, kFnParse, kGateBit, 0, "01$I:1.0/5", 1, {}, ScanFails("Subelement (0/5) not found!")},
      {kKtConfig, kFnParse, kGateBit, 0, "03$I:17/7", 0, {3, 'I', Packed(15, 1), 7, 16}, {}},
      {kKtConfig, kFnParse, kGateFloat, 0, "01$PD10:0.SP", 0, {1, 'P', Packed(0, 10, 2), kNoBit, 32}, {}},
      {kKtConfig, kFnBlockCheck, kWordGate, 100, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}, {}},
      {kKtConfig, kFnBlockCheck, kWordGate, 101, "01N007000", 1, {}, {}},
      {kKtxConfig, kFnParse, kGateBit, 0, "17$B3:2/4", 0, {15, 'B', Packed(2, 3), 4, 16}, {}},
      {kKtxConfig, kFnParse, kGateFloat, 0, "17$PD10:0.KP", 1, {}, ScanFails("File Type (PD) not found!")},
      {kKtxConfig, kFnParse, kGateString, 0, "01$X7:10,20", 0, {1, 'X', Packed(10, 7, 20), kNoBit, 16}, {}},
      {kDh485Config, kFnParse, kGateBit, 0, "10$N7:0/3", 0, {10, 'N', Packed(0, 7), 3, 16}, {}},
      {kDh485Config, kFnParse, kWordGate, 0, "11$N7:0", 1, {}, {}},
      {kDh485Config, kFnParse, kWordGate, 0, "05$I:1.2", 0, {5, 'I', Packed(1, 1, 2), kNoBit, 16}, {}},
      {kDh485Config, kFnBlockCheck, kGateFloat, 50, "05F008000", 0, {5, 'F', Packed(0, 8), kNoBit, 32}, {}},
      {kDh485Config, kFnBlockCheck, kWordGate, 1, "05$N7:0", 1, {}, {}},
  };
  for (const EndToEndCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + c.config);
    LogCapture log;
    // A fresh instance for each case keeps string definitions and configuration from carrying
    // over.
    Instance instance(c.config);
    ASSERT_EQ(instance.started(), 0);
    // Drops the start-up lines, so the comparison below sees only what this request logged.
    log.Clear();
    ParseRecord record = MakeRecord(c.text, c.gateType, c.count);
    EXPECT_EQ(Send(instance.context(), c.function, record), c.result);
    if (c.result == 0) {
      EXPECT_EQ(record.gate.node, c.gate.node);
      EXPECT_EQ(record.gate.fileLetter, c.gate.fileLetter);
      EXPECT_EQ(record.gate.packedAddress, c.gate.packedAddress);
      EXPECT_EQ(record.gate.bit, c.gate.bit);
      EXPECT_EQ(record.gate.dataWidth, c.gate.dataWidth);
    }
    EXPECT_EQ(log.lines(), c.logs);
    // Must hold after block checks as well as parses, and after refusals.
    EXPECT_EQ(instance.context()->blockMode, 0);
  }
}

TEST(AddressEndToEnd, StartUpForgetsEarlierStringDefinitions) {
  LogCapture log;
  Instance instance(kKtConfig);
  ASSERT_EQ(instance.started(), 0);
  // The last argument is the gate id, found again in the stored definition below.
  ParseRecord record = MakeRecord("01$Y9:0,80", kGateString, 0, 5);
  ASSERT_EQ(Parse(instance.context(), record), 0);
  ASSERT_NE(instance.context()->stringDefinitions, nullptr);
  EXPECT_EQ(instance.context()->stringDefinitions->gateId, 5);
  // Both pointers are saved because the second start-up replaces them in the context without
  // freeing them. The test frees the old ones, and the Instance destructor frees the new ones.
  StringDefinition* earlier = instance.context()->stringDefinitions;
  char* earlierName = instance.context()->clientName;
  StartupRecord startup{};
  RequestRecord again{instance.context(), kFnStartInstance, 1, 0, &startup};
  ASSERT_EQ(RukMain(&again), 0);
  EXPECT_EQ(instance.context()->stringDefinitions, nullptr);
  FreeStringDefinitions(earlier);
  std::free(earlierName);
}

}  // namespace
}  // namespace addrtest
