// Counters per station and for the card, fed with outcomes as the classifier makes them.
#include "counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host.h"
#include "outcome.h"

namespace {

using rukhost::ClassifyRequest;
using rukhost::LinkCounters;
using rukhost::LoggedLine;
using rukhost::RequestContext;

constexpr int E = kLogError;
constexpr int D = kLogDetail;

TEST(Counters, CountEachOutcomeOncePerStationAndForTheCard) {
  RequestContext read;
  RequestContext write;
  write.operation = RequestContext::Operation::kWrite;
  LinkCounters counters;
  // Node 01: two good reads, one read with a silent time-out, one write refused in program mode.
  counters.Count(0x0001, ClassifyRequest(0, {}, 4, read));
  counters.Count(0x0001, ClassifyRequest(0, {}, 6, read));
  counters.Count(0x0001, ClassifyRequest(0, {}, 3010, read));
  counters.Count(0x0001, ClassifyRequest(
                             1,
                             {{D, "rukKTX: Retry due to Sts: 0x70 ExtSts: 0x00"},
                              {D, "rukKTX: Retry due to Sts: 0x70 ExtSts: 0x00"},
                              {D, "rukKTX: Retry due to Sts: 0x70 ExtSts: 0x00"},
                              {E, "RukKtx: Write Bit Failed, Gate Address: 01$N7:0, Remote Sts Error: 0x70"}},
                             320, write));
  // Node 02 (as the gate's node 0x0102 names it): a missing file, and a reopen after a closed card.
  counters.Count(0x0102, ClassifyRequest(
                             1,
                             {{D, "rukKTX: Retry due to Sts: 0xF0 ExtSts: 0x06"},
                              {E, "RukKtx: Read Failed, Gate Address: 02$N9:0, Extended Status Error: 0x06"}},
                             110, read));
  counters.Count(0x0102, ClassifyRequest(2,
                                         {{E, "RukKtx: Read Failed, Interface Card not Open, attempt reopen"},
                                          {E, "RukKTX: Interface Card Reopen Successful !"}},
                                         4600, read));

  const rukhost::RequestCounters& one = *counters.station(1);
  EXPECT_EQ(one.requests, 4);
  EXPECT_EQ(one.good, 3);
  EXPECT_EQ(one.timeouts, 1);
  EXPECT_EQ(one.retries, 3);  // the silent one, and two of the three program-mode tries
  EXPECT_EQ(one.stsByCode, (std::map<int, long>{{0x70, 1}}));
  EXPECT_DOUBLE_EQ(one.roundTrip.maxMs, 3010);
  EXPECT_DOUBLE_EQ(one.roundTrip.lastMs, 320);
  EXPECT_DOUBLE_EQ(one.roundTrip.meanMs, (4 + 6 + 3010 + 320) / 4.0);

  nlohmann::json j = rukhost::CountersToJson(counters);
  EXPECT_EQ(j["card"]["requests"], 6);
  EXPECT_EQ(j["card"]["failed"], 3);
  EXPECT_EQ(j["card"]["card_reopens"], 1);
  EXPECT_EQ(j["stations"].size(), 2u);
  EXPECT_EQ(j["stations"][1]["node"], "02");
  EXPECT_EQ(j["stations"][1]["ext_sts"]["0x06"], 1);
  EXPECT_EQ(j["stations"][1]["errors"]["card_closed"], 1);
  EXPECT_EQ(j["stations"][0]["sts"]["0x70"], 1);
  EXPECT_EQ(j["stations"][0]["round_trip_ms"]["max"], 3010.0);
}

TEST(Counters, NameNodesAsTheConfigurationDoes) {
  EXPECT_EQ(rukhost::NodeText(8, false), "10");
  EXPECT_EQ(rukhost::NodeText(0x0163, false), "143");
  EXPECT_EQ(rukhost::NodeText(31, true), "31");
}

}  // namespace
