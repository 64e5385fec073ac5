// The scan that poll and the console share, on a virtual clock against a fake link: a silent
// station is demoted and no longer stalls every cycle, and is promoted on its first reply; a
// card outage costs one request per probe interval, not one per gate, with every gate bad beside
// its last good value and every station unknown, until the card is back; a stopped cycle leaves
// its unread gates stale, never fresh.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scan_model.h"

namespace {

using rukhost::CycleResult;
using rukhost::Failure;
using rukhost::Gate;
using rukhost::Outcome;
using rukhost::Quality;
using rukhost::ScanGate;
using rukhost::ScanModel;
using rukhost::ScanSettings;
using rukhost::Value;

class VirtualClock : public rukhost::ScanClock {
 public:
  uint64_t NowMs() override { return now_; }
  int64_t WallMs() override { return kEpochMs + static_cast<int64_t>(now_); }
  void Advance(uint64_t ms) { now_ += ms; }
  void AdvanceTo(uint64_t ms) {
    if (ms > now_) now_ = ms;
  }
  static constexpr int64_t kEpochMs = 1797000000000;

 private:
  uint64_t now_ = 0;
};

// Stations that answer, stations that are silent (a time-out after the driver's tries), and a
// card that can be closed: each request takes the time a real one would, on the virtual clock.
class FakeLink : public rukhost::GateLink {
 public:
  explicit FakeLink(VirtualClock& clock) : clock_(clock) {}

  enum class Station { kAnswers, kSilent };
  std::map<int, Station> stations;
  bool cardClosed = false;
  std::map<std::string, bool> silentGates;  // addresses that time out on an answering station
  std::map<int, int> reads;  // by node
  int requests = 0;

  rukhost::Outcome Prepare(Gate&) override { return Outcome{}; }
  rukhost::Outcome Write(const Gate&, const Value&) override { return Outcome{}; }
  bool dh485() const override { return false; }

  rukhost::Outcome Read(const Gate& gate, Value* value) override {
    const int node = gate.definition.node;
    ++requests;
    ++reads[node];
    Outcome o;
    if (cardClosed) {
      clock_.Advance(kReopenMs);
      return Failed(Failure::kCardClosed,
                    "the card was not open and the reopen failed: Card Driver Reopen Failed, Improper Installation?");
    }
    if (stations[node] == Station::kSilent || silentGates.count(gate.address) > 0) {
      clock_.Advance(kTimeoutMs);
      return Failed(Failure::kTimeout, "no reply: time-out after 3 tries");
    }
    clock_.Advance(kAnswerMs);
    value->numbers = {static_cast<double>(requests)};
    o.wallMs = clock_.WallMs();
    return o;
  }

  static constexpr uint64_t kAnswerMs = 10;
  static constexpr uint64_t kTimeoutMs = 9000;  // three tries of 3 s
  static constexpr uint64_t kReopenMs = 30;

 private:
  Outcome Failed(Failure failure, const std::string& reason) {
    Outcome o;
    o.quality = Quality::kBad;
    o.failure = failure;
    o.reason = reason;
    o.result = 1;
    o.cardReopenFailed = failure == Failure::kCardClosed;
    o.wallMs = clock_.WallMs();
    return o;
  }
  VirtualClock& clock_;
};

std::vector<ScanGate> GatesOf(const std::vector<int>& nodes) {
  std::vector<ScanGate> gates;
  for (int node : nodes) {
    ScanGate g;
    g.entry.gate.address = "0" + std::to_string(node) + "$N7:" + std::to_string(gates.size());
    g.entry.gate.definition.node = node;
    g.entry.gate.definition.dataWidth = 16;
    g.entry.label = g.entry.gate.address;
    gates.push_back(g);
  }
  return gates;
}

// Cycles at the interval, as poll and the console run them: the next one starts an interval
// after the last one's start, or at once when it overran.
std::vector<CycleResult> RunFor(ScanModel& model, FakeLink& link, VirtualClock& clock, uint64_t ms,
                                const rukhost::ScanHooks& hooks = {}) {
  std::vector<CycleResult> cycles;
  const uint64_t end = clock.NowMs() + ms;
  while (clock.NowMs() < end) {
    const uint64_t start = clock.NowMs();
    cycles.push_back(rukhost::RunScanCycle(model, link, clock, hooks));
    clock.AdvanceTo(start + model.settings().intervalMs);
  }
  return cycles;
}

ScanSettings Rules() {
  ScanSettings rules;
  rules.intervalMs = 1000;
  rules.demoteAfter = 2;
  rules.demotionPeriodMs = 20000;
  rules.cardProbeIntervalMs = 5000;
  return rules;
}

TEST(ScanModel, ASilentStationIsDemotedAndNoLongerStallsEveryCycle) {
  VirtualClock clock;
  FakeLink link(clock);
  link.stations = {{1, FakeLink::Station::kAnswers}, {3, FakeLink::Station::kSilent}};
  ScanModel model(Rules(), false);
  model.SetGates(GatesOf({1, 1, 3}));

  // Two failed cycles demote it; from then on a cycle takes the live station's two reads only,
  // and the silent one is asked once per demotion period.
  std::vector<CycleResult> cycles = RunFor(model, link, clock, 60000);
  ASSERT_GT(cycles.size(), 30u);
  EXPECT_TRUE(cycles[0].overrun);
  EXPECT_TRUE(cycles[1].overrun);
  size_t overruns = 0;
  for (const CycleResult& c : cycles) overruns += c.overrun ? 1 : 0;
  // The two before demotion (9 s each, ending at 18 s), then one a demotion period later.
  EXPECT_EQ(link.reads[3], 2 + 1) << cycles.size() << " cycles";
  EXPECT_EQ(overruns, static_cast<size_t>(link.reads[3]));
  EXPECT_EQ(link.reads[1], static_cast<int>(2 * cycles.size()));

  std::vector<rukhost::StationState> stations = model.StationList();
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_TRUE(stations[1].demoted);
  EXPECT_EQ(stations[1].demotions, 1u);
  const ScanGate& silent = model.gates()[2];
  EXPECT_TRUE(silent.demoted);
  EXPECT_EQ(silent.outcome.quality, Quality::kBad);
  EXPECT_EQ(silent.outcome.reason, "station demoted: no reply: time-out after 3 tries");
  EXPECT_EQ(model.card().overruns, overruns);
  EXPECT_EQ(model.counters().station(3)->failed, link.reads[3]);

  // It answers again: read at its next period, promoted, and read every cycle after.
  link.stations[3] = FakeLink::Station::kAnswers;
  const int before = link.reads[3];
  cycles = RunFor(model, link, clock, 30000);
  EXPECT_FALSE(model.StationList()[1].demoted);
  EXPECT_EQ(model.gates()[2].outcome.quality, Quality::kGood);
  EXPECT_FALSE(model.gates()[2].demoted);
  EXPECT_GT(link.reads[3] - before, 5);
}

// A good value of a station that is then demoted is kept and shown as kept (stale), with its
// time; it is not shown as read this cycle.
TEST(ScanModel, ADemotedStationsGoodValueIsKeptAsStale) {
  VirtualClock clock;
  FakeLink link(clock);
  link.stations = {{3, FakeLink::Station::kAnswers}};
  ScanSettings rules = Rules();
  rules.demoteAfter = 1;
  ScanModel model(rules, false);
  // Two gates of one station: the first one's read gives a value, the second one's time-out
  // demotes the station; in the next cycle neither is read.
  model.SetGates(GatesOf({3, 3}));
  link.silentGates[model.gates()[1].entry.gate.address] = true;
  RunFor(model, link, clock, 1000);
  ASSERT_TRUE(model.gates()[0].hasValue);
  ASSERT_TRUE(model.StationList()[0].demoted);
  const int64_t readAt = model.gates()[0].valueWallMs;
  RunFor(model, link, clock, 1000);
  EXPECT_EQ(link.reads[3], 2);
  const ScanGate& kept = model.gates()[0];
  EXPECT_EQ(kept.outcome.quality, Quality::kStale);
  EXPECT_EQ(kept.outcome.failure, Failure::kNotRead);
  EXPECT_EQ(kept.outcome.reason, "station demoted: no reply: time-out after 3 tries");
  EXPECT_TRUE(kept.hasValue);
  EXPECT_EQ(kept.valueWallMs, readAt) << "the value's time is its read's, not the cycle's";
}

TEST(ScanModel, ACardOutageCostsOneRequestPerProbeIntervalNotOnePerGate) {
  VirtualClock clock;
  FakeLink link(clock);
  link.stations = {{1, FakeLink::Station::kAnswers}, {2, FakeLink::Station::kAnswers}};
  ScanModel model(Rules(), false);
  std::vector<int> nodes;
  for (int i = 0; i < 100; ++i) nodes.push_back(i % 2 + 1);
  model.SetGates(GatesOf(nodes));
  std::vector<size_t> changed;
  rukhost::ScanHooks hooks;
  hooks.changed = [&changed](size_t index) { changed.push_back(index); };
  RunFor(model, link, clock, 1000, hooks);
  ASSERT_EQ(link.requests, 100);

  link.cardClosed = true;
  link.requests = 0;
  changed.clear();
  RunFor(model, link, clock, 30000, hooks);
  // The request that found the card closed, then one probe each 5 s (the first cycle to start
  // after 6.03 s, 12 s, 17 s, 22 s, 27 s): not 100 a cycle.
  EXPECT_EQ(link.requests, 1 + 5) << "requests during a 30 s outage";
  // Each gate shown once as held, not once a cycle; the probe's gate also as read, and held again
  // in the cycle after.
  EXPECT_EQ(changed.size(), 100u + 2 * 5 + 1);
  const rukhost::CardState& card = model.card();
  EXPECT_TRUE(card.outage);
  EXPECT_EQ(card.state, "closed");
  EXPECT_EQ(card.reason,
            "the card was not open and the reopen failed: Card Driver Reopen Failed, Improper Installation?");
  EXPECT_EQ(card.closedWallMs, VirtualClock::kEpochMs + 1000 + FakeLink::kReopenMs);
  EXPECT_EQ(card.probes, 5u);
  for (const rukhost::StationState& s : model.StationList()) EXPECT_TRUE(s.cardClosed) << s.node;
  for (const ScanGate& g : model.gates()) {
    EXPECT_EQ(g.outcome.quality, Quality::kBad) << g.entry.gate.address;
    EXPECT_EQ(g.outcome.failure, Failure::kCardClosed) << g.entry.gate.address;
    EXPECT_TRUE(g.hasValue) << "the last good value is kept beside the failure";
  }
  EXPECT_EQ(model.gates()[50].outcome.reason, "the card is closed: " + card.reason);
  EXPECT_EQ(model.counters().card().requests, 100 + link.requests) << "held gates are not requests";

  // The card is back: the next probe finds it, and the scan resumes in full.
  link.cardClosed = false;
  link.requests = 0;
  RunFor(model, link, clock, 10000, hooks);
  EXPECT_FALSE(model.card().outage);
  EXPECT_EQ(model.card().state, "open");
  EXPECT_TRUE(model.card().reason.empty());
  EXPECT_GE(link.requests, 100 * 4);
  for (const ScanGate& g : model.gates()) EXPECT_EQ(g.outcome.quality, Quality::kGood) << g.entry.gate.address;
  for (const rukhost::StationState& s : model.StationList()) EXPECT_FALSE(s.cardClosed);
}

// A request the card took after the driver reopened it ends the outage: the scan goes on at once.
TEST(ScanModel, ACardReopenedByTheDriverIsNoOutage) {
  ScanModel model(Rules(), false);
  model.SetGates(GatesOf({1}));
  Outcome reopened;
  reopened.quality = Quality::kBad;
  reopened.failure = Failure::kCardClosed;
  reopened.cardReopened = true;
  model.RecordRequest(1, reopened, 100, 100);
  EXPECT_FALSE(model.card().outage);
  Outcome closed = reopened;
  closed.cardReopened = false;
  closed.reason = "the card was not open and the reopen failed";
  model.RecordRequest(1, closed, 200, 200);
  EXPECT_TRUE(model.card().outage);
  model.RecordRequest(1, reopened, 300, 300);
  EXPECT_FALSE(model.card().outage);
  EXPECT_EQ(model.card().state, "open");
}

TEST(ScanModel, AStoppedCycleLeavesItsUnreadGatesStale) {
  VirtualClock clock;
  FakeLink link(clock);
  link.stations = {{1, FakeLink::Station::kAnswers}};
  ScanModel model(Rules(), false);
  model.SetGates(GatesOf({1, 1, 1}));
  RunFor(model, link, clock, 1000);
  int allowed = 1;
  rukhost::ScanHooks hooks;
  hooks.beforeRequest = [&allowed](uint64_t) { return allowed-- > 0; };
  CycleResult stopped = rukhost::RunScanCycle(model, link, clock, hooks);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(model.gates()[0].outcome.quality, Quality::kGood);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(model.gates()[i].outcome.quality, Quality::kStale) << i;
    EXPECT_EQ(model.gates()[i].outcome.reason, "not read this cycle") << i;
    EXPECT_TRUE(model.gates()[i].hasValue) << i;
  }
}

// The API changes the list between two of the scan's requests: the cycle ends there, and the
// next one reads the new list; a station no gate reads any more and the configuration does not
// name goes, and a node only the API asked for never becomes one.
TEST(ScanModel, AListChangedUnderTheCycleEndsItAndKeepsOnlyTheStationsInUse) {
  VirtualClock clock;
  FakeLink link(clock);
  link.stations = {{1, FakeLink::Station::kAnswers}, {2, FakeLink::Station::kAnswers}};
  ScanModel model(Rules(), false);
  model.AddConfiguredStation(5, "PLC5");
  model.SetGates(GatesOf({1, 1, 2}));
  rukhost::ScanHooks hooks;
  int calls = 0;
  hooks.beforeRequest = [&](uint64_t) {
    if (++calls == 2) model.ReplaceGates(GatesOf({2}));
    return true;
  };
  rukhost::RunScanCycle(model, link, clock, hooks);
  EXPECT_EQ(link.requests, 1) << "the cycle read on after its list changed";
  ASSERT_EQ(model.gates().size(), 1u);
  std::vector<int> nodes;
  for (const rukhost::StationState& s : model.StationList()) nodes.push_back(s.node);
  EXPECT_EQ(nodes, (std::vector<int>{2, 5}));
  Outcome answered;
  answered.wallMs = clock.WallMs();
  model.RecordRequest(7, answered, clock.NowMs(), clock.WallMs(), false);
  EXPECT_EQ(model.StationList().size(), 2u);
  EXPECT_EQ(model.counters().station(7)->requests, 1) << "counted all the same";
  hooks.beforeRequest = nullptr;
  rukhost::RunScanCycle(model, link, clock, hooks);
  EXPECT_EQ(link.reads[2], 1);
}

}  // namespace
