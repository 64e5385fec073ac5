// rukhost serve --mqtt end to end, every part real and on loopback: ktxsim with its stations,
// rukhost serve publishing as a Sparkplug B edge node, Debian's mosquitto broker on a free port,
// a persistent mosquitto_sub capture, and the npm decoder sparkplug-payload reading every
// payload as any Sparkplug host would. What the host makes of the messages (births, aliases,
// datatypes, values, deaths, sequence numbers) is checked against what the stations hold, read
// back through the console from ktxsim; then the broker's commands (rebirth, writes), its going
// away and coming back, and the credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "mqtt_parts.h"
#include "test_certificates.h"

namespace {

using mqtt_parts::Broker;
using mqtt_parts::Capture;
using mqtt_parts::Json;
using mqtt_parts::Message;
using mqtt_parts::MqttConsole;
using workbench::Bench;
using workbench::Contains;

#define REQUIRE_MQTT_PARTS()                                                    \
  do {                                                                          \
    REQUIRE_PROGRAMS();                                                         \
    std::string missing = mqtt_parts::MissingPart();                            \
    if (!missing.empty()) GTEST_SKIP() << "MQTT tests not run: " << missing;   \
  } while (0)

const char* const kConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n";

void PreparePlant(Bench& bench, const std::string& plant, const std::string& gates) {
  workbench::PrepareConsoleBench(bench, kConfiguration, plant, gates);
}

// What a Sparkplug host makes of the messages in order: each device's aliases from its births,
// and each metric's last state.
struct HostView {
  std::map<std::string, std::map<uint64_t, Json>> births;  // device -> alias -> birth metric
  std::map<std::string, std::map<std::string, Json>> now;  // device -> name -> last metric
  std::vector<std::string> faults;

  void Take(const Message& m) {
    const Json& metrics = m.payload.contains("metrics") ? m.payload["metrics"] : Json::array();
    if (m.type == "DBIRTH") {
      births[m.device].clear();
      for (const Json& metric : metrics) {
        births[m.device][metric.value("alias", 0u)] = metric;
        now[m.device][metric.value("name", "")] = metric;
      }
    } else if (m.type == "DDATA") {
      if (births.count(m.device) == 0) faults.push_back("DDATA before a DBIRTH for " + m.device);
      for (const Json& metric : metrics) {
        uint64_t alias = metric.value("alias", 0u);
        auto born = births[m.device].find(alias);
        if (born == births[m.device].end()) {
          faults.push_back(m.device + ": alias " + std::to_string(alias) + " was never born");
          continue;
        }
        if (metric.contains("name")) faults.push_back("DDATA names its metric instead of using the alias");
        if (metric.value("type", "") != born->second.value("type", ""))
          faults.push_back(m.device + ": alias " + std::to_string(alias) + " changed its datatype");
        now[m.device][born->second.value("name", "")] = metric;
      }
    } else if (m.type == "DDEATH") {
      births.erase(m.device);
    }
  }
  Json Value(const std::string& device, const std::string& name) const {
    auto d = now.find(device);
    if (d == now.end() || d->second.count(name) == 0) return Json();
    return d->second.at(name).value("value", Json());
  }
  int Quality(const std::string& device, const std::string& name) const {
    auto d = now.find(device);
    if (d == now.end() || d->second.count(name) == 0) return -1;
    return d->second.at(name)["properties"]["Quality"].value("value", -1);
  }
};

HostView ViewOf(const std::vector<Message>& messages) {
  HostView view;
  for (const Message& m : messages) view.Take(m);
  return view;
}

size_t CountOf(const std::vector<Message>& messages, const std::string& type, const std::string& device = "") {
  size_t n = 0;
  for (const Message& m : messages) n += m.type == type && (device.empty() || m.device == device);
  return n;
}

// The non-DDATA messages of one device, in order: its births and deaths.
std::vector<std::string> LifeOf(const std::vector<Message>& messages, const std::string& device) {
  std::vector<std::string> life;
  for (const Message& m : messages)
    if (m.device == device && m.type != "DDATA") life.push_back(m.type);
  return life;
}

// The numbers a metric took in the DDATA after message `from`, in order, with their historical
// flag: its good values (a stale one is the last value again, marked).
std::vector<std::pair<int64_t, bool>> DataValues(const std::vector<Message>& messages, size_t from,
                                                 const std::string& device, uint64_t alias) {
  std::vector<std::pair<int64_t, bool>> values;
  for (size_t i = from; i < messages.size(); ++i) {
    if (messages[i].type != "DDATA" || messages[i].device != device) continue;
    for (const Json& metric : messages[i].payload["metrics"])
      if (metric.value("alias", 0u) == alias && metric["value"].is_number() &&
          metric["properties"]["Quality"]["value"] == 192)
        values.emplace_back(metric["value"].get<int64_t>(), metric.value("isHistorical", false));
  }
  return values;
}

Json ReadBack(const MqttConsole& console, const std::string& address) {
  std::string target = "/api/read?address=";
  for (char c : address) target += c == '$' ? std::string("%24") : std::string(1, c);
  return console.Get(target)["value"];
}

// --- settings ------------------------------------------------------------------------------------

TEST(Mqtt, WrongSettingsAreRefusedBeforeTheCardIsTouched) {
  REQUIRE_MQTT_PARTS();
  Bench bench;  // no simulator: a console that got as far as the card would fail differently
  struct Case {
    std::vector<std::string> options;
    const char* said;
  };
  const std::vector<Case> cases = {
      {{"--mqtt", "http://127.0.0.1:1883"}, "mqtt://HOST[:PORT]"},
      {{"--mqtt", "mqtt://"}, "needs the broker's host"},
      {{"--mqtt", "mqtt://127.0.0.1:0"}, "from 1 to 65535"},
      {{"--mqtt", "mqtt://127.0.0.1:99999"}, "from 1 to 65535"},
      {{"--mqtt", "mqtt://127.0.0.1:"}, "from 1 to 65535"},
      {{"--mqtt", "mqtt://bad host"}, "not a host name"},
      {{"--mqtt", "mqtt://127.0.0.1", "--edge-node", "a/b"}, "--edge-node"},
      {{"--mqtt", "mqtt://127.0.0.1", "--sparkplug-group", "#"}, "--sparkplug-group"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "ca.pem"}, "mqtts://"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", "no-such-file"}, "cannot be read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    workbench::Outcome refused = bench.Rukhost(args, 10000);
    EXPECT_EQ(refused.exitCode, 2) << c.options.back();
    EXPECT_TRUE(Contains(refused.err, c.said)) << c.options.back() << ": " << refused.err;
    EXPECT_FALSE(Contains(refused.out, "listening")) << c.options.back();
  }
}

// --- births, data, deaths --------------------------------------------------------------------------

TEST(Mqtt, EveryMessageDecodesAsSparkplugBAndCarriesWhatTheStationsHold) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench,
               "network DH+\n"
               "station 01 PLC-5\n"
               "  file N7 40 = 5 6 7\n"
               "  file F8 4 = 1.5\n"
               "  file ST9 2 = \"PLANT TEXT\"\n"
               "  file B3 4\n"
               "  live counter N7:0 20\n"
               "station 02 SLC-500\n"
               "  file N7 10 = 44\n",
               "01$N7:0 word counter\n01$N7:1 word level\n01$F8:0 float flow\n01$ST9:0 string text\n"
               "01$B3:0/3 bit flag\n01$B3:1 word image\n02$N7:0 word\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "20", "--mqtt", broker.url(),
                              "--sparkplug-group", "plant", "--edge-node", "line1"});
  ASSERT_TRUE(console.up()) << console.process().out() << console.process().err();

  // Values changed through the console's API, each to be seen by the host.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"01$N7:1", "-5"}, {"01$F8:0", "2.25"}, {"01$ST9:0", "\"CHANGED BY API\""},
      {"01$B3:0/3", "1"}, {"01$B3:1", "-25536"}, {"02$N7:0", "1234"}};  // B3:1 holds 40000 unsigned
  for (const auto& w : writes) {
    std::string type = w.first == "01$B3:0/3" ? ",\"type\":\"bit\"" : w.first == "01$B3:1" ? ",\"type\":\"word\"" : "";
    auto answer = console.Post("/api/write", "{\"address\":\"" + w.first + "\"" + type + ",\"value\":" + w.second + "}");
    EXPECT_EQ(answer.status, 200) << w.first << ": " << answer.body;
  }
  // A gate added through the API: its station is born again with it.
  EXPECT_EQ(console.Post("/api/gates", R"({"address":"01$N7:2","label":"added"})").status, 201);
  // The written values have arrived, and the counter has moved on a while.
  auto counterChanges = [](const std::vector<Message>& m) {
    HostView view = ViewOf(m);
    for (const auto& born : view.births["station-01"])
      if (born.second["name"] == "counter") return DataValues(m, 0, "station-01", born.first).size();
    return size_t{0};
  };
  std::vector<Message> messages = capture.WaitFor([&counterChanges](const std::vector<Message>& m) {
    HostView view = ViewOf(m);
    return m.size() > 60 && counterChanges(m) > 20 && view.Value("station-02", "02$N7:0") == 1234 &&
           view.Value("station-01", "flag") == true && view.Value("station-01", "added") == 7;
  });
  ASSERT_GT(messages.size(), 60u);
  EXPECT_EQ(CountOf(messages, "DBIRTH", "station-01"), 2u);
  EXPECT_EQ(CountOf(messages, "DBIRTH", "station-02"), 1u);

  // What the stations hold, read through the console from ktxsim: the host has the same.
  HostView view = ViewOf(messages);
  EXPECT_TRUE(view.faults.empty()) << view.faults.front();
  EXPECT_EQ(view.Value("station-01", "level"), ReadBack(console, "01$N7:1"));
  EXPECT_EQ(view.Value("station-01", "level"), -5);
  EXPECT_EQ(view.Value("station-01", "flow"), ReadBack(console, "01$F8:0"));
  EXPECT_EQ(view.Value("station-01", "flow"), 2.25);
  EXPECT_EQ(view.Value("station-01", "text"), ReadBack(console, "01$ST9:0"));
  EXPECT_EQ(view.Value("station-01", "flag"), true);
  EXPECT_EQ(view.Value("station-01", "image"), ReadBack(console, "01$B3:1").get<int64_t>() & 0xFFFF);
  EXPECT_EQ(view.Value("station-01", "image"), 40000);
  EXPECT_EQ(view.Value("station-02", "02$N7:0"), ReadBack(console, "02$N7:0"));
  EXPECT_EQ(view.Quality("station-01", "flow"), 192);

  // The datatypes, and the properties every birth gives a metric.
  const std::map<std::string, std::string> types = {{"counter", "Int16"}, {"level", "Int16"},
                                                    {"flow", "Float"},    {"text", "String"},
                                                    {"flag", "Boolean"},  {"image", "UInt16"}};
  for (const auto& t : types) EXPECT_EQ(view.now["station-01"][t.first].value("type", ""), t.second) << t.first;
  EXPECT_EQ(view.now["station-02"]["02$N7:0"].value("type", ""), "Int16");
  for (const auto& born : view.births["station-01"]) {
    const Json& properties = born.second["properties"];
    EXPECT_TRUE(properties["Address"]["value"].is_string()) << born.second.dump();
    EXPECT_TRUE(Contains(properties["Description"].value("/value"_json_pointer, std::string()), "node 1"))
        << born.second.dump();
  }

  // The node's birth first, with bdSeq and the rebirth control; each device born before its data.
  ASSERT_EQ(messages[0].type, "NBIRTH");
  EXPECT_EQ(messages[0].topic, "spBv1.0/plant/NBIRTH/line1");
  const Json& nbirth = messages[0].payload["metrics"];
  ASSERT_EQ(nbirth.size(), 2u);
  EXPECT_EQ(nbirth[0]["name"], "bdSeq");
  EXPECT_EQ(nbirth[0]["value"], 0);
  EXPECT_EQ(nbirth[1]["name"], "Node Control/Rebirth");
  EXPECT_EQ(nbirth[1]["type"], "Boolean");
  EXPECT_EQ(nbirth[1]["value"], false);
  EXPECT_EQ(messages[1].topic, "spBv1.0/plant/DBIRTH/line1/station-01");
  EXPECT_EQ(messages[2].topic, "spBv1.0/plant/DBIRTH/line1/station-02");

  // seq: 0 at the birth, one more each message.
  for (size_t i = 0; i < messages.size(); ++i)
    ASSERT_EQ(messages[i].payload.value("seq", -1), static_cast<int>(i % 256)) << "message " << i;

  // The live counter only ever counts up: its changes come in the order they were read.
  uint64_t counterAlias = 0;
  for (const auto& born : view.births["station-01"])
    if (born.second["name"] == "counter") counterAlias = born.first;
  std::vector<std::pair<int64_t, bool>> counts = DataValues(messages, 0, "station-01", counterAlias);
  ASSERT_GT(counts.size(), 20u);
  for (size_t i = 1; i < counts.size(); ++i) ASSERT_GT(counts[i].first, counts[i - 1].first) << i;

  // A clean stop: the node's death with the birth's bdSeq, last.
  EXPECT_EQ(console.Stop(), 0);
  messages = capture.WaitFor([](const std::vector<Message>& m) { return !m.empty() && m.back().type == "NDEATH"; });
  ASSERT_EQ(messages.back().type, "NDEATH");
  EXPECT_EQ(messages.back().payload["metrics"][0]["name"], "bdSeq");
  EXPECT_EQ(messages.back().payload["metrics"][0]["value"], 0);
  EXPECT_FALSE(messages.back().payload.contains("seq"));
}

TEST(Mqtt, SeqCountsEveryMessageAndWrapsAfter255) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10\n  live counter N7:0 5\n", "01$N7:0 word counter\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "5", "--mqtt", broker.url()});
  ASSERT_TRUE(console.up());
  std::vector<Message> messages =
      capture.WaitFor([](const std::vector<Message>& m) { return m.size() > 300; }, 60000);
  ASSERT_GT(messages.size(), 300u);
  for (size_t i = 0; i < messages.size(); ++i)
    ASSERT_EQ(messages[i].payload.value("seq", -1), static_cast<int>(i % 256)) << "message " << i;
  EXPECT_EQ(messages[256].payload["seq"], 0);
  EXPECT_EQ(messages[256].type, "DDATA");
}

TEST(Mqtt, AStationThatStopsAnsweringDiesAndIsBornAgainWhenItAnswers) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench,
               "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\nstation 02 SLC-500\n  file N7 10 = 44\n",
               "01$N7:1 word level\n02$N7:0 word other\n");
  // The first request's three tries lose their replies: station 01 is demoted, then answers.
  ASSERT_TRUE(bench.StartSimulator({"--fault", "reply-dropped=3"}));
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "100", "--demote-after", "1",
                              "--demotion-period", "1", "--mqtt", broker.url()});
  ASSERT_TRUE(console.up()) << console.process().err();

  std::vector<Message> messages = capture.WaitFor([](const std::vector<Message>& m) {
    return CountOf(m, "DBIRTH", "station-01") >= 2 && ViewOf(m).Value("station-01", "level") == 6;
  }, 40000);
  EXPECT_EQ(LifeOf(messages, "station-01"), (std::vector<std::string>{"DBIRTH", "DDEATH", "DBIRTH"}));
  HostView view = ViewOf(messages);
  EXPECT_EQ(view.Value("station-01", "level"), 6);
  EXPECT_EQ(view.Quality("station-01", "level"), 192);
  // The other station went on answering: born once, never dead.
  EXPECT_EQ(CountOf(messages, "DBIRTH", "station-02"), 1u);
  EXPECT_EQ(CountOf(messages, "DDEATH", "station-02"), 0u);
  EXPECT_EQ(view.Value("station-02", "other"), 44);
  // Before its first read the gate was published as what it was: no value, bad quality.
  const Json& firstBirth = messages[1].payload["metrics"][0];
  ASSERT_EQ(messages[1].device, "station-01");
  EXPECT_TRUE(firstBirth["value"].is_null()) << firstBirth.dump();
  EXPECT_EQ(firstBirth["properties"]["Quality"]["value"], 0);
}

TEST(Mqtt, TheCardGoneKillsEveryStationAndTheCardBackBearsThemAgain) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench,
               "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\nstation 02 SLC-500\n  file N7 10 = 44\n",
               "01$N7:1 word level\n02$N7:0 word other\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "100", "--mqtt", broker.url()});
  ASSERT_TRUE(console.up()) << console.process().err();
  capture.WaitFor([](const std::vector<Message>& m) { return ViewOf(m).Value("station-02", "other") == 44; });

  // The card vanishes without a word: both stations die, whichever gate found the card gone.
  bench.simulator().Kill();
  std::vector<Message> messages = capture.WaitFor([](const std::vector<Message>& m) {
    return CountOf(m, "DDEATH", "station-01") >= 1 && CountOf(m, "DDEATH", "station-02") >= 1;
  });
  EXPECT_EQ(LifeOf(messages, "station-01"), (std::vector<std::string>{"DBIRTH", "DDEATH"}));
  EXPECT_EQ(LifeOf(messages, "station-02"), (std::vector<std::string>{"DBIRTH", "DDEATH"}));
  // Once the first died, nothing of either station until they are born again.
  size_t firstDeath = 0;
  while (messages[firstDeath].type != "DDEATH") ++firstDeath;
  for (size_t i = firstDeath; i < messages.size(); ++i) EXPECT_EQ(messages[i].type, "DDEATH") << i;

  // A card served again: the driver restarts it, and each station is born again with its values.
  ASSERT_TRUE(bench.StartSimulator());
  messages = capture.WaitFor(
      [](const std::vector<Message>& m) {
        HostView view = ViewOf(m);
        return CountOf(m, "DBIRTH", "station-01") >= 2 && CountOf(m, "DBIRTH", "station-02") >= 2 &&
               view.Value("station-01", "level") == 6 && view.Value("station-02", "other") == 44;
      },
      60000);
  EXPECT_EQ(LifeOf(messages, "station-01"), (std::vector<std::string>{"DBIRTH", "DDEATH", "DBIRTH"}));
  EXPECT_EQ(LifeOf(messages, "station-02"), (std::vector<std::string>{"DBIRTH", "DDEATH", "DBIRTH"}));
  HostView view = ViewOf(messages);
  EXPECT_TRUE(view.faults.empty()) << view.faults.front();
  EXPECT_EQ(view.Value("station-01", "level"), 6);
  EXPECT_EQ(view.Quality("station-01", "level"), 192);
  EXPECT_EQ(view.Value("station-02", "other"), 44);
  // The edge node itself lived on: one birth, no death, seq unbroken.
  EXPECT_EQ(CountOf(messages, "NBIRTH"), 1u);
  EXPECT_EQ(CountOf(messages, "NDEATH"), 0u);
  for (size_t i = 0; i < messages.size(); ++i)
    ASSERT_EQ(messages[i].payload.value("seq", -1), static_cast<int>(i % 256)) << "message " << i;
}

// A value the scan has not renewed within the stale limit is published as stale: the value it
// had, the timestamp of the read that gave it, Quality 500; read again, it is good (192) again.
// A gate that cannot be read is null with Quality 0 and the reason, never a number.
TEST(Mqtt, StaleValuesAreMarkedStaleAndBadOnesAreNullWithBadQuality) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench,
               "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\nstation 04 PLC-5\n  file N7 4 = 9\n"
               "  turnaround 700\n",
               "01$N7:1 word fast\n01$N9:0 word missing\n04$N7:0 word slow\n");
  bench.Write("rukKT01.int", std::string(kConfiguration) + "04=PLC5\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  MqttConsole console(
      bench, {"--gates", "gates.txt", "--interval", "100", "--stale-after", "2", "--mqtt", broker.url()});
  ASSERT_TRUE(console.up()) << console.process().err();

  // The fast gate's states in the order the host got them: (quality, value, metric timestamp, payload
  // timestamp).
  struct Seen {
    int quality;
    Json value;
    int64_t readMs, sentMs;
    std::string reason;
  };
  auto fastStates = [](const std::vector<Message>& messages) {
    std::vector<Seen> seen;
    HostView view;
    for (const Message& m : messages) {
      view.Take(m);
      if (m.device != "station-01" || (m.type != "DDATA" && m.type != "DBIRTH")) continue;
      for (const Json& metric : m.payload["metrics"]) {
        if (view.births["station-01"][metric.value("alias", 0u)].value("name", "") != "fast") continue;
        const Json& properties = metric["properties"];
        seen.push_back({properties["Quality"].value("value", -1), metric.value("value", Json()),
                        metric.value("timestamp", int64_t{0}), m.payload.value("timestamp", int64_t{0}),
                        properties.contains("Reason") ? properties["Reason"].value("value", "") : ""});
      }
    }
    return seen;
  };
  auto staleThenGood = [&fastStates](const std::vector<Message>& m) {
    std::vector<Seen> seen = fastStates(m);
    for (size_t i = 0; i + 1 < seen.size(); ++i)
      if (seen[i].quality == 500 && seen[i + 1].quality == 192) return true;
    return false;
  };
  std::vector<Message> messages = capture.WaitFor(staleThenGood, 40000);
  std::vector<Seen> seen = fastStates(messages);
  ASSERT_TRUE(staleThenGood(messages)) << messages.size() << " messages";
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].quality == 500) {
      EXPECT_EQ(seen[i].value, 6) << "a stale metric keeps the value it had";
      EXPECT_GT(seen[i].sentMs - seen[i].readMs, 200) << "and the time of the read that gave it";
      EXPECT_TRUE(Contains(seen[i].reason, "stale limit")) << seen[i].reason;
    } else if (seen[i].quality == 192) {
      EXPECT_EQ(seen[i].value, 6);
      EXPECT_TRUE(seen[i].reason.empty()) << seen[i].reason;
    } else {
      EXPECT_EQ(seen[i].quality, 0) << "only 192, 500 and 0 are published";
      EXPECT_TRUE(seen[i].value.is_null());
    }
  }
  // Each stale state is reported once, not at every check.
  for (size_t i = 0; i + 1 < seen.size(); ++i)
    EXPECT_FALSE(seen[i].quality == 500 && seen[i + 1].quality == 500) << i;

  // The gate the station cannot answer for: null, Quality 0, the station's reason.
  HostView view = ViewOf(messages);
  EXPECT_TRUE(view.faults.empty()) << view.faults.front();
  const Json& missing = view.now["station-01"]["missing"];
  EXPECT_TRUE(missing.value("value", Json(0)).is_null()) << missing.dump();
  EXPECT_EQ(view.Quality("station-01", "missing"), 0);
  EXPECT_FALSE(missing["properties"]["Reason"].value("value", "").empty()) << missing.dump();
  EXPECT_EQ(console.Get("/api/gates")["gates"][1]["quality"], "bad");
  // The slow station is slow, not silent: never dead.
  EXPECT_EQ(CountOf(messages, "DDEATH"), 0u);
}

// --- bdSeq across runs ---------------------------------------------------------------------------

// Sparkplug hosts tie an NDEATH to its NBIRTH by bdSeq; with --mqtt-state each run's session
// takes the next one, the clean stop's NDEATH and the will the broker sends for a killed
// console carry the birth's, and the file is this user's alone.
TEST(Mqtt, BdSeqGoesOnFromRunToRunAndEveryDeathCarriesItsBirths) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\n", "01$N7:1 word level\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  const std::string state = bench.dir() + "/node.bdseq";
  const std::vector<std::string> options = {"--gates",    "gates.txt",    "--mqtt",
                                            broker.url(), "--mqtt-state", state};
  auto deaths = [&capture](size_t n) {
    return capture.WaitFor([n](const std::vector<Message>& m) { return CountOf(m, "NDEATH") >= n; });
  };

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    MqttConsole console(bench, options);
    ASSERT_TRUE(console.up()) << console.process().err();
    capture.WaitFor(
        [run](const std::vector<Message>& m) { return CountOf(m, "NBIRTH") > static_cast<size_t>(run); });
    EXPECT_EQ(console.Get("/api/card")["mqtt"]["bdseq"], run);
    if (run < 2) {
      EXPECT_EQ(console.Stop(), 0);  // a clean stop: the node's own NDEATH
    } else {
      console.process().Kill();  // no word from the console: the broker sends its will
    }
    deaths(run + 1);
  }
  std::vector<Message> messages = deaths(3);
  std::vector<std::pair<std::string, Json>> lives;
  for (const Message& m : messages)
    if (m.type == "NBIRTH" || m.type == "NDEATH")
      lives.emplace_back(m.type, m.payload["metrics"][0]["value"]);
  const std::vector<std::pair<std::string, Json>> expected = {{"NBIRTH", 0}, {"NDEATH", 0}, {"NBIRTH", 1},
                                                              {"NDEATH", 1}, {"NBIRTH", 2}, {"NDEATH", 2}};
  EXPECT_EQ(lives, expected);
  struct stat info {};
  ASSERT_EQ(stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(workbench::ReadAll(state), "bdSeq 2\n");

  // A state file the console cannot trust is refused before the card is touched, with the fix.
  struct Case {
    std::string content;
    mode_t mode;
    const char* said;
  };
  const std::vector<Case> refused = {
      {"bdSeq 2\n", 0644, "chmod 600"},
      {"bdSeq 300\n", 0600, "does not hold"},
      {"whatever\n", 0600, "does not hold"},
  };
  for (const Case& c : refused) {
    bench.Write("node.bdseq", c.content);
    chmod(state.c_str(), c.mode);
    workbench::Outcome outcome = bench.Rukhost({"serve", "--listen", "127.0.0.1:0", "--gates", "gates.txt",
                                                "--mqtt", broker.url(), "--mqtt-state", state},
                                               10000);
    EXPECT_EQ(outcome.exitCode, 2) << c.content;
    EXPECT_TRUE(Contains(outcome.err, c.said)) << outcome.err;
  }
}

// --- commands from the broker --------------------------------------------------------------------

TEST(Mqtt, WritesFromTheBrokerOnlyWithMqttWritesAndCheckedAsTheApiChecksThem) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\n  file F8 2 = 1.5\n  file B3 4\n",
               "01$N7:1 word level\n01$F8:0 float flow\n01$B3:1 word image\n");
  ASSERT_TRUE(bench.StartSimulator());
  Broker broker(bench.dir());
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  const std::string dcmd = "spBv1.0/rukktx/DCMD/plc-KT01/station-01";
  auto command = [](const Json& metric) { return Json{{"timestamp", 1}, {"metrics", Json::array({metric})}}; };
  // Waits for the console's log line about a DCMD write that mentions text.
  auto logged = [](const MqttConsole& console, const std::string& text) {
    uint64_t start = workbench::NowMs();
    while (workbench::NowMs() - start < 10000) {
      for (const std::string& line : console.LogLines("DCMD"))
        if (Contains(line, text)) return line;
      workbench::SleepMs(50);
    }
    return std::string("(no log line with \"" + text + "\")");
  };
  const std::vector<std::string> base = {"--gates", "gates.txt", "--interval", "100", "--mqtt", broker.url(),
                                         "--edge-node", "plc-KT01"};
  auto born = [&capture](size_t births) {
    return capture.WaitFor([births](const std::vector<Message>& m) { return CountOf(m, "NBIRTH") >= births; });
  };

  {
    // Off by default: refused, logged with its origin, and nothing reaches the station.
    MqttConsole console(bench, base);
    ASSERT_TRUE(console.up());
    born(1);
    ASSERT_TRUE(capture.Command(dcmd, command({{"name", "level"}, {"type", "Int16"}, {"value", 99}})));
    std::string line = logged(console, "refused");
    EXPECT_TRUE(Contains(line, "DCMD from the broker for station-01")) << line;
    EXPECT_TRUE(Contains(line, "--mqtt-writes")) << line;
    EXPECT_EQ(ReadBack(console, "01$N7:1"), 6);
    EXPECT_EQ(console.Get("/api/card")["mqtt"]["writes_refused"], 1);
  }
  {
    std::vector<std::string> options = base;
    options.push_back("--mqtt-writes");
    MqttConsole console(bench, options);
    ASSERT_TRUE(console.up());
    std::vector<Message> messages = born(2);
    uint64_t levelAlias = ViewOf(messages).now["station-01"]["level"].value("alias", 0u);
    ASSERT_NE(levelAlias, 0u);

    struct Case {
      Json metric;
      std::string outcome;  // in the log line
      Json stationHolds;    // 01$N7:1 afterwards
    };
    const std::vector<Case> cases = {
        {{{"name", "level"}, {"type", "Int16"}, {"value", 99}}, "= 99 written", 99},
        {{{"alias", levelAlias}, {"type", "Int16"}, {"value", -300}}, "= -300 written", -300},
        {{{"name", "nosuch"}, {"type", "Int16"}, {"value", 1}}, "no such gate", -300},
        {{{"name", "level"}, {"type", "Float"}, {"value", 1.5}}, "the gate is Int16", -300},
        {{{"name", "level"}, {"type", "Int16"}, {"value", 70000}}, "not a 16-bit integer", -300},
        {{{"name", "level"}, {"type", "String"}, {"value", "7"}}, "the gate is Int16", -300},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(capture.Command(dcmd, command(c.metric)));
      std::string line = logged(console, c.outcome);
      EXPECT_TRUE(Contains(line, c.outcome)) << c.metric.dump() << ": " << line;
      EXPECT_EQ(ReadBack(console, "01$N7:1"), c.stationHolds) << c.metric.dump();
    }
    // A UInt16 gate takes the word's 16 bits unsigned: 40000 lands as the bits the station holds,
    // 70000 is refused with the metric's own limit.
    ASSERT_TRUE(capture.Command(dcmd, command({{"name", "image"}, {"type", "UInt16"}, {"value", 40000}})));
    EXPECT_TRUE(Contains(logged(console, "image"), "written"));
    EXPECT_EQ(ReadBack(console, "01$B3:1").get<int64_t>() & 0xFFFF, 40000);
    ASSERT_TRUE(capture.Command(dcmd, command({{"name", "image"}, {"type", "UInt16"}, {"value", 70000}})));
    EXPECT_TRUE(Contains(logged(console, "0 to 65535"), "refused"));
    EXPECT_EQ(ReadBack(console, "01$B3:1").get<int64_t>() & 0xFFFF, 40000);

    // A float written through its gate; each write answered by the next DDATA.
    ASSERT_TRUE(capture.Command(dcmd, command({{"name", "flow"}, {"type", "Float"}, {"value", 6.5}})));
    EXPECT_TRUE(Contains(logged(console, "flow"), "written"));
    messages = capture.WaitFor(
        [](const std::vector<Message>& m) { return ViewOf(m).Value("station-01", "flow") == 6.5; });
    EXPECT_EQ(ViewOf(messages).Value("station-01", "flow"), 6.5);
    EXPECT_EQ(ViewOf(messages).Value("station-01", "level"), -300);
    EXPECT_EQ(ReadBack(console, "01$F8:0"), 6.5);
    std::string metrics = console.Text("/metrics");
    EXPECT_TRUE(Contains(metrics, "rukktx_mqtt_writes_total{result=\"written\"} 4\n")) << metrics;
    EXPECT_TRUE(Contains(metrics, "rukktx_mqtt_writes_total{result=\"refused\"} 5\n")) << metrics;

    // A rebirth asked for by NCMD: the node and its device born again.
    ASSERT_TRUE(capture.Command("spBv1.0/rukktx/NCMD/plc-KT01",
                                command({{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}})));
    messages = born(3);
    EXPECT_EQ(CountOf(messages, "NBIRTH"), 3u);
    EXPECT_EQ(messages.back().type == "DBIRTH" || CountOf(messages, "DBIRTH") >= 3, true);
  }
  {
    // --read-only wins over --mqtt-writes.
    std::vector<std::string> options = base;
    options.insert(options.end(), {"--mqtt-writes", "--read-only"});
    MqttConsole console(bench, options);
    ASSERT_TRUE(console.up());
    born(4);
    ASSERT_TRUE(capture.Command(dcmd, command({{"name", "level"}, {"type", "Int16"}, {"value", 5}})));
    EXPECT_TRUE(Contains(logged(console, "refused"), "read-only"));
    EXPECT_EQ(ReadBack(console, "01$N7:1"), -300);
  }
}

// --- the broker away -----------------------------------------------------------------------------

TEST(Mqtt, AfterTheBrokerIsBackTheNodeIsRebornAndTheQueuedChangesFollowInOrder) {
  REQUIRE_MQTT_PARTS();
  struct Case {
    const char* queue;
    bool drops;  // the outage outlasts the queue's bound
  };
  for (const Case& c : {Case{"1000", false}, Case{"5", true}}) {
    SCOPED_TRACE(std::string("--mqtt-queue ") + c.queue);
    Bench bench;
    // The counter steps every 250 ms and the scan reads it every 50 ms, so that even on a loaded
    // machine the scan sees every step: a step it missed would look like a change the queue lost.
    PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10\n  live counter N7:0 250\n",
                 "01$N7:0 word counter\n");
    ASSERT_TRUE(bench.StartSimulator());
    Broker broker(bench.dir());
    ASSERT_TRUE(broker.Start()) << broker.log();
    Capture capture(bench.dir(), broker);
    ASSERT_TRUE(capture.ready());
    MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "50", "--mqtt", broker.url(),
                                "--mqtt-queue", c.queue});
    ASSERT_TRUE(console.up());
    capture.WaitFor([](const std::vector<Message>& m) { return CountOf(m, "DDATA") >= 3; });

    broker.Stop();
    // Away for long enough that the counter changes more often than the small queue holds.
    uint64_t start = workbench::NowMs();
    Json mqtt;
    do {
      workbench::SleepMs(100);
      mqtt = console.Get("/api/card")["mqtt"];
    } while (workbench::NowMs() - start < 10000 && mqtt.value("queued", 0) < 15 && mqtt.value("dropped", 0) < 10);
    EXPECT_EQ(mqtt["state"], "reconnecting");
    EXPECT_TRUE(Contains(console.Text("/metrics"), "rukktx_mqtt_connected 0\n"));
    ASSERT_TRUE(broker.Start()) << broker.log();

    std::vector<Message> messages = capture.WaitFor([](const std::vector<Message>& m) {
      if (CountOf(m, "NBIRTH") < 2) return false;
      size_t after = 0;
      for (size_t i = m.size(); i-- > 0 && m[i].type != "NBIRTH";) after += m[i].type == "DDATA";
      return after >= 20;
    });
    size_t rebirth = 0;
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i].type == "NBIRTH") rebirth = i;
    ASSERT_GT(rebirth, 0u);
    // The next connection's birth: the next bdSeq, the same as its will.
    EXPECT_EQ(messages[rebirth].payload["metrics"][0]["value"], 1);
    ASSERT_LT(rebirth + 1, messages.size());
    ASSERT_EQ(messages[rebirth + 1].type, "DBIRTH");
    const Json& born = messages[rebirth + 1].payload["metrics"][0];
    ASSERT_TRUE(born["value"].is_number()) << born.dump();
    // From the state before the queue's first change, every change after it in order: the
    // counter counts on by one at each, the queued ones marked historical.
    std::vector<std::pair<int64_t, bool>> values =
        DataValues(messages, rebirth + 2, "station-01", born.value("alias", 0u));
    ASSERT_GE(values.size(), 20u);
    int64_t expected = born["value"].get<int64_t>();
    size_t historical = 0;
    for (const auto& v : values) {
      EXPECT_EQ(v.first, ++expected) << "a change lost or out of order";
      historical += v.second;
    }
    Json after = console.Get("/api/card")["mqtt"];
    EXPECT_EQ(after["state"], "connected");
    EXPECT_EQ(after["connects"], 2);
    if (c.drops) {
      EXPECT_LE(historical, 5u);
      EXPECT_GT(after["dropped"].get<int>(), 0);
      EXPECT_TRUE(Contains(console.Text("/metrics"), "rukktx_mqtt_dropped_total " + after["dropped"].dump() + "\n"));
    } else {
      EXPECT_GE(historical, 10u);
      EXPECT_EQ(after["dropped"], 0);
    }
  }
}

// --- credentials ---------------------------------------------------------------------------------

TEST(Mqtt, CredentialsComeFromAFileOnlyItsOwnerReadsAndAppearNowhere) {
  REQUIRE_MQTT_PARTS();
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\n", "01$N7:1 word level\n");
  ASSERT_TRUE(bench.StartSimulator());
  const std::string password = "Pw-only-in-its-file-4711";
  // Anyone may read, only the edge node's user may publish: its births arrive only if it logged in.
  bench.Write("acl", "topic read spBv1.0/#\ntopic write spBv1.0/probe\n\nuser edge\ntopic readwrite spBv1.0/#\n");
  ASSERT_EQ(workbench::Run({workbench::FindProgram("mosquitto_passwd"), "-b", "-c", bench.dir() + "/passwd", "edge",
                            password},
                           bench.dir())
                .exitCode,
            0);
  Broker broker(bench.dir(), "allow_anonymous true\npassword_file " + bench.dir() + "/passwd\nacl_file " +
                                 bench.dir() + "/acl\n");
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(bench.dir(), broker);
  ASSERT_TRUE(capture.ready());
  const std::string file = bench.dir() + "/broker.login";
  bench.Write("broker.login", "edge\n" + password + "\n");

  // A file others may read is refused before anything starts, and the refusal shows no secret.
  chmod(file.c_str(), 0644);
  workbench::Outcome refused = bench.Rukhost({"serve", "--listen", "127.0.0.1:0", "--gates", "gates.txt", "--mqtt",
                                              broker.url(), "--mqtt-credentials", file});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_TRUE(Contains(refused.err, "chmod 600")) << refused.err;
  EXPECT_FALSE(Contains(refused.out + refused.err, password));

  chmod(file.c_str(), 0600);
  MqttConsole console(bench, {"--gates", "gates.txt", "--interval", "100", "--mqtt", broker.url(),
                              "--mqtt-credentials", file});
  ASSERT_TRUE(console.up()) << console.process().err();
  std::vector<Message> messages = capture.WaitFor(
      [](const std::vector<Message>& m) { return ViewOf(m).Value("station-01", "level") == 6; });
  EXPECT_EQ(ViewOf(messages).Value("station-01", "level"), 6) << "the broker did not take the login";

  // Not in the process list (command line, environment), the output, the log, the API.
  std::string pid = std::to_string(console.process().Pid());
  for (const std::string& where : {"/proc/" + pid + "/cmdline", "/proc/" + pid + "/environ"})
    EXPECT_FALSE(Contains(workbench::ReadAll(where), password)) << where;
  EXPECT_TRUE(Contains(workbench::ReadAll("/proc/" + pid + "/cmdline"), "--mqtt-credentials"));
  for (const char* where : {"/api/log", "/api/card", "/metrics", "/api/gates"})
    EXPECT_FALSE(Contains(console.Text(where), password)) << where;
  EXPECT_FALSE(Contains(console.process().out() + console.process().err(), password));
  EXPECT_EQ(console.Stop(), 0);
  EXPECT_FALSE(Contains(console.process().out() + console.process().err(), password));

  // A wrong password: the broker's refusal is shown, the password still nowhere.
  bench.Write("broker.login", "edge\nnot-the-password\n");
  chmod(file.c_str(), 0600);
  MqttConsole wrong(bench, {"--gates", "gates.txt", "--mqtt", broker.url(), "--mqtt-credentials", file});
  ASSERT_TRUE(wrong.up());
  Json mqtt;
  uint64_t start = workbench::NowMs();
  do {
    workbench::SleepMs(100);
    mqtt = wrong.Get("/api/card")["mqtt"];
  } while (mqtt["state"] != "refused" && workbench::NowMs() - start < 10000);
  EXPECT_EQ(mqtt["state"], "refused") << mqtt.dump();
  EXPECT_TRUE(Contains(mqtt.value("last_error", ""), "not authorised")) << mqtt.dump();
  EXPECT_FALSE(Contains(wrong.Text("/api/log"), "not-the-password"));
}

// --- TLS -----------------------------------------------------------------------------------------

TEST(Mqtt, AnMqttsBrokerIsTakenOnlyWithACertificateTheCaFileVouchesFor) {
  REQUIRE_MQTT_PARTS();
  if (workbench::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed (./dev setup)";
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file N7 10 = 5 6\n", "01$N7:1 word level\n");
  ASSERT_TRUE(bench.StartSimulator());
  // A CA, the broker's certificate for 127.0.0.1 signed by it, and another CA that signed nothing.
  const std::string d = bench.dir();
  std::string why;
  ASSERT_TRUE(workbench::MakeTestCertificates(d, &why)) << why;
  Broker broker(d, "allow_anonymous true\ncafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d +
                       "/server.key\n");
  ASSERT_TRUE(broker.Start()) << broker.log();
  Capture capture(d, broker, {"--cafile", d + "/ca.pem"});
  ASSERT_TRUE(capture.ready());
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());
  {
    MqttConsole console(bench, {"--gates", "gates.txt", "--mqtt", url, "--mqtt-ca", d + "/ca.pem"});
    ASSERT_TRUE(console.up()) << console.process().err();
    std::vector<Message> messages = capture.WaitFor(
        [](const std::vector<Message>& m) { return ViewOf(m).Value("station-01", "level") == 6; });
    EXPECT_EQ(ViewOf(messages).Value("station-01", "level"), 6);
    EXPECT_EQ(console.Get("/api/card")["mqtt"]["state"], "connected");
  }
  {
    // A broker whose certificate the CA file does not vouch for is never connected to.
    MqttConsole console(bench, {"--gates", "gates.txt", "--mqtt", url, "--mqtt-ca", d + "/other.pem"});
    ASSERT_TRUE(console.up()) << console.process().err();
    workbench::SleepMs(3000);  // long enough for the first tries; none may succeed
    Json mqtt = console.Get("/api/card")["mqtt"];
    EXPECT_NE(mqtt["state"], "connected") << mqtt.dump();
    EXPECT_EQ(mqtt["connects"], 0) << mqtt.dump();
  }
}

}  // namespace
