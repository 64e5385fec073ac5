// The configured number of tries, at the handlers: a read repeats a transaction that got no
// reply up to tries times, a refused transaction is sent tries times in one call, and a write
// gets exactly one more attempt after a time-out whatever tries says. Each waits as long as its
// attempts imply, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plant_bench.h"
#include "test_platform.h"

namespace servicetest {
namespace {

constexpr uint32_t kTimeoutMs = 3000;  // the instance's timeout: start-up with timeout 0

struct TriesCase {
  const char* name;
  int tries;
  int32_t function;   // kFnReadGate or kFnWriteGate
  bool refused;       // the station refuses (missing file on a read, program mode on a write);
                      // else every reply is lost
  int commands;       // frames the card carried to the station
  int retryLines;     // the transaction's "Retry due to Sts" lines
  int tryAgainLines;  // the write handler's "Try again" lines
  int timeouts;       // reply waits that ran out: each lasts just over the timeout
};
void PrintTo(const TriesCase& c, std::ostream* os) { *os << c.name; }

class Tries : public ::testing::TestWithParam<TriesCase> {};

int Count(const std::vector<LogLine>& lines, const std::string& start) {
  int n = 0;
  for (const LogLine& line : lines)
    if (line.text.rfind(start, 0) == 0) ++n;
  return n;
}

TEST_P(Tries, SetTheAttemptsAndTheirWait) {
  const TriesCase& c = GetParam();
  for (sim::Variant variant : {sim::Variant::kKt, sim::Variant::kKtxDhPlus, sim::Variant::kKtxDh485}) {
    SCOPED_TRACE(VariantName(variant));
    Plant plant(variant, c.tries);
    plant.Start();
    ASSERT_EQ(c.tries, plant.context().tries);
    if (c.refused)
      plant.Knob("program-mode=2");
    else
      plant.Knob("reply-dropped=1000");
    plant.station(2).SetWord(7, 5, 0x1111);
    ValueArea area;
    area.PutWord(0x2222);
    const ValueArea before = area;
    // A read of a file the station has not (refused), or of one it has (no reply).
    const std::string address = c.function == kFnReadGate && c.refused ? "02$N12:0" : "02$N7:5";
    GateDefinition gate = plant.Parse(address, kWordGate);
    const uint32_t start = testplatform::Now();

    EXPECT_NE(0, plant.Request(c.function, address, gate, 1, area));

    const uint32_t elapsed = testplatform::Now() - start;
    EXPECT_EQ(c.commands, plant.CommandsTo(2));
    const std::vector<LogLine> lines = plant.log().lines();
    EXPECT_EQ(c.retryLines, Count(lines, "rukKTX: Retry due to Sts"));
    EXPECT_EQ(c.tryAgainLines, Count(lines, variant == sim::Variant::kKt ? "rukKTX:  Write failed Plc"
                                                                         : "rukKtx:  Write failed Plc"));
    EXPECT_EQ(before.bytes, area.bytes);
    // A lost reply does not undo the write its command carried out; a refusal leaves the word.
    const bool carried = c.function == kFnWriteGate && !c.refused;
    EXPECT_EQ(carried ? 0x2222 : 0x1111, plant.station(2).Word(7, 5));
    // Each refused attempt pauses 100 ms before its retry line; each time-out lasts from just
    // over the timeout to one 10 ms poll more; the write's retry pauses 10 ms first. What is
    // left is the link's own time: a few polls per command.
    const uint32_t least = static_cast<uint32_t>(c.retryLines) * 100u +
                           static_cast<uint32_t>(c.timeouts) * (kTimeoutMs + 1u) +
                           static_cast<uint32_t>(c.tryAgainLines) * 10u;
    const uint32_t most =
        static_cast<uint32_t>(c.retryLines) * 100u + static_cast<uint32_t>(c.timeouts) * (kTimeoutMs + 10u) +
        static_cast<uint32_t>(c.tryAgainLines) * 10u + static_cast<uint32_t>(c.commands) * 50u;
    EXPECT_GE(elapsed, least);
    EXPECT_LE(elapsed, most);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, Tries,
    ::testing::Values(
        // name, tries, function, refused, commands, retry lines, try-again lines, time-outs
        TriesCase{"read_refused_tries_4", 4, kFnReadGate, true, 4, 4, 0, 0},
        TriesCase{"read_refused_tries_7", 7, kFnReadGate, true, 7, 7, 0, 0},
        TriesCase{"read_unanswered_tries_4", 4, kFnReadGate, false, 4, 0, 0, 4},
        TriesCase{"read_unanswered_tries_6", 6, kFnReadGate, false, 6, 0, 0, 6},
        TriesCase{"write_refused_tries_5", 5, kFnWriteGate, true, 5, 5, 0, 0},
        TriesCase{"write_unanswered_tries_5", 5, kFnWriteGate, false, 2, 0, 1, 2}),
    [](const ::testing::TestParamInfo<TriesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace servicetest
