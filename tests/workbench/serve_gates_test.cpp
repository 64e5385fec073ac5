// The console's gates and stations end to end: ktxsim, rukhost serve and this test's client.
// Gates added, edited, moved, removed, saved as a gate file and loaded again, each change an
// event; every refusal (read-only, a duplicate, a body the console cannot take, a gate that is no
// longer where the client saw it) changing nothing; a node the API only asked for never kept as
// a station; gate definitions and nodes in words; and a station browse finding what ktxsim's
// stations hold through the driver's reads while the scan goes on.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_test_client.h"
#include "console_launcher.h"
#include "workbench.h"

namespace {

using Json = nlohmann::json;
using workbench::Bench;
using Console = workbench::ServeConsole;
using workbench::Contains;
using workbench::ErrorCode;
using workbench::HttpAnswer;

const char* const kConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n";
const char* const kPlant =
    "network DH+\n"
    "station 01 PLC-5\n"
    "  file N7 40 = 5 6 7\n"
    "  file F8 4 = 1.5\n"
    "  file T4 3\n"
    "  file ST9 2\n"
    "station 02 SLC-500\n"
    "  file B3 4\n"
    "  file T4 3\n"
    "  file C5 2\n"
    "  file R6 2\n"
    "  file N7 10 = 44\n"
    "  file F8 6\n"
    "  file ST9 2\n";
const char* const kGates = "01$N7:0 word counter\n01$F8:0 float flow\n";

void PreparePlant(Bench& bench) { workbench::PrepareConsoleBench(bench, kConfiguration, kPlant, kGates); }

// The scan's list as "ADDRESS TYPE LABEL" lines, to compare lists.
std::vector<std::string> ListOf(const Console& console) {
  std::vector<std::string> list;
  const Json answer = console.GetJson("/api/gates");
  for (const Json& g : answer["gates"])
    list.push_back(g["address"].get<std::string>() + " " + g["type"].get<std::string>() + " " +
                   g["label"].get<std::string>());
  return list;
}

std::vector<std::string> StationNodes(const Console& console) {
  std::vector<std::string> nodes;
  const Json answer = console.GetJson("/api/stations");
  for (const Json& s : answer["stations"]) nodes.push_back(s["node"]);
  return nodes;
}

struct Refused {
  const char* path;
  const char* body;
  int status;
  const char* code;
};

TEST(ServeGates, RefusedChangesAreNamedAndChangeNothing) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  std::vector<std::string> before;
  {
    // One console holds the card at a time: the read-only one first.
    Console readOnly(bench, {"--gates", "gates.txt", "--interval", "200", "--read-only"});
    ASSERT_TRUE(readOnly.up()) << readOnly.process().err();
    before = ListOf(readOnly);
    ASSERT_EQ(before.size(), 2u);

    const Refused kWhileReadOnly[] = {
        {"/api/gates", R"({"address":"01$N7:5"})", 403, "read_only"},
        {"/api/gates/edit", R"({"index":0,"was":"01$N7:0","address":"01$N7:5"})", 403, "read_only"},
        {"/api/gates/remove", R"({"index":0,"was":"01$N7:0"})", 403, "read_only"},
        {"/api/gates/move", R"({"index":0,"was":"01$N7:0","to":1})", 403, "read_only"},
        {"/api/gates/load", R"({"text":"01$N7:5\n"})", 403, "read_only"},
        {"/api/write", R"({"address":"01$N7:5","value":1})", 403, "read_only"},
    };
    for (const Refused& r : kWhileReadOnly) {
      HttpAnswer answer = readOnly.http().PostJson(r.path, r.body);
      EXPECT_EQ(answer.status, r.status) << r.path << " " << r.body << ": " << answer.body;
      EXPECT_EQ(ErrorCode(answer), r.code) << r.path << " " << r.body;
    }
    EXPECT_EQ(ListOf(readOnly), before);
    EXPECT_EQ(readOnly.http().Get("/api/gates/file").status, 200)
        << "saving changes nothing: read-only allows it";
  }
  Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
  ASSERT_TRUE(console.up()) << console.process().err();

  const Refused kRefusals[] = {
      // The same data as a gate of the scan, however it is written.
      {"/api/gates", R"({"address":"01$N7:0","label":"again"})", 409, "duplicate_gate"},
      {"/api/gates", R"({"address":"01N007000"})", 409, "duplicate_gate"},
      {"/api/gates/edit", R"({"index":1,"was":"01$F8:0","address":"01$N7:0"})", 409, "duplicate_gate"},
      {"/api/gates/load", R"({"text":"01$N7:9\n01$N7:9 word twice\n"})", 409, "duplicate_gate"},
      // The place no longer holds the gate the client saw, or there is no such place.
      {"/api/gates/edit", R"({"index":0,"was":"01$F8:0","address":"01$N7:5"})", 409, "gate_changed"},
      {"/api/gates/remove", R"({"index":1,"was":"01$N7:0"})", 409, "gate_changed"},
      {"/api/gates/remove", R"({"index":7,"was":"01$N7:0"})", 404, "no_such_gate"},
      {"/api/gates/move", R"({"index":0,"was":"01$N7:0","to":2})", 404, "no_such_gate"},
      // Bodies the console does not take.
      {"/api/gates", R"({"address":5})", 400, "bad_request"},
      {"/api/gates/edit", R"({"index":-1,"was":"01$N7:0","address":"01$N7:5"})", 400, "bad_request"},
      {"/api/gates/edit", R"({"index":0,"address":"01$N7:5"})", 400, "bad_request"},
      {"/api/gates/remove", R"({"index":0,"was":"01$N7:0","also":1})", 400, "bad_request"},
      {"/api/gates/move", R"({"index":0,"was":"01$N7:0"})", 400, "bad_request"},
      {"/api/gates/move", R"({"index":0,"index":1,"was":"01$N7:0","to":1})", 400, "bad_json"},
      {"/api/gates/load", R"({"text":"01$N7:5\n","mode":"merge"})", 400, "bad_request"},
      {"/api/gates/load", R"({"text":"01$N7:5 number\n"})", 400, "bad_gate_file"},
      {"/api/gates/load", R"({"text":"# nothing but a comment\n"})", 400, "bad_gate_file"},
      {"/api/gates/load", "not json", 400, "bad_json"},
      // The driver's parser refuses the address: nothing of the file is taken.
      {"/api/gates/load", R"({"text":"01$N7:5\n1$N7:6\n"})", 400, "rejected"},
      {"/api/stations/browse", R"({"node":"8"})", 400, "bad_request"},
      {"/api/stations/browse", R"({"node":"01","last_file":256})", 400, "bad_request"},
  };
  for (const Refused& r : kRefusals) {
    HttpAnswer answer = console.http().PostJson(r.path, r.body);
    EXPECT_EQ(answer.status, r.status) << r.path << " " << r.body << ": " << answer.body;
    EXPECT_EQ(ErrorCode(answer), r.code) << r.path << " " << r.body << ": " << answer.body;
  }
  EXPECT_EQ(ListOf(console), before) << "a refused change leaves the list as it was";
  EXPECT_EQ(console.http().Get("/api/gates/edit").status, 405);
  EXPECT_EQ(console.http().Get("/api/stations/browse?node=02").status, 404) << "not browsed yet";

  // A node only the API asked for is not kept as a station; one a gate of the scan reads is,
  // until its last gate goes.
  HttpAnswer absent = console.http().Get("/api/read?address=05%24N7:0");
  EXPECT_EQ(absent.status, 502) << absent.body;
  EXPECT_EQ(StationNodes(console), (std::vector<std::string>{"01", "02"}));
  HttpAnswer added = console.http().PostJson("/api/gates", R"({"address":"05$N7:0"})");
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(StationNodes(console), (std::vector<std::string>{"01", "02", "05"}));
  HttpAnswer removed = console.http().PostJson("/api/gates/remove", R"({"index":2,"was":"05$N7:0"})");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(StationNodes(console), (std::vector<std::string>{"01", "02"})) << "02 stays: it is configured";
}

TEST(ServeGates, ChangesRoundTripThroughTheGateFileAndEachIsAnEvent) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  std::unique_ptr<Console> running =
      std::make_unique<Console>(bench, std::vector<std::string>{"--gates", "gates.txt", "--interval", "100"});
  Console& console = *running;
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));

  std::string stream;
  std::thread listener([&] { stream = console.http().ReadStream("/api/events", 4000); });
  workbench::SleepMs(300);
  struct Step {
    const char* path;
    const char* body;
    int status;
  };
  const Step kSteps[] = {
      {"/api/gates", R"({"address":"02$N7:0","label":"  slc   level  "})", 201},
      {"/api/gates", R"({"address":"02$T4:1.ACC","type":"word","label":"timer"})", 201},
      {"/api/gates/edit",
       R"({"index":1,"was":"01$F8:0","address":"01$F8:1","type":"float","label":"flow 2"})", 200},
      {"/api/gates/move", R"({"index":3,"was":"02$T4:1.ACC","to":0})", 200},
      {"/api/gates/remove", R"({"index":1,"was":"01$N7:0"})", 200},
      {"/api/write", R"({"address":"02$N7:0","value":45})", 200},
      {"/api/write", R"({"address":"02$N7:99","value":1})", 502},
  };
  for (const Step& s : kSteps) {
    HttpAnswer answer = console.http().PostJson(s.path, s.body);
    EXPECT_EQ(answer.status, s.status) << s.path << " " << s.body << ": " << answer.body;
  }
  const std::vector<std::string> expected = {"02$T4:1.ACC word timer", "01$F8:1 float flow 2",
                                             "02$N7:0 word slc level"};
  EXPECT_EQ(ListOf(console), expected);
  listener.join();

  // Each change, and each write done or refused, was an event with its source address.
  std::vector<std::string> events;
  const std::string marker = "event: change\ndata: ";
  for (size_t at = stream.find(marker); at != std::string::npos; at = stream.find(marker, at + 1)) {
    Json event = Json::parse(
        stream.substr(at + marker.size(), stream.find('\n', at + marker.size()) - at - marker.size()),
        nullptr, false);
    ASSERT_TRUE(event.is_object()) << stream.substr(at, 300);
    EXPECT_EQ(event["source"], "127.0.0.1");
    EXPECT_TRUE(event["time"].is_string());
    events.push_back(event["event"].get<std::string>() + " " + event["details"].value("address", ""));
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"gate added 02$N7:0", "gate added 02$T4:1.ACC", "gate edited 01$F8:1",
                                      "gate moved 02$T4:1.ACC", "gate removed 01$N7:0", "write done 02$N7:0",
                                      "write refused 02$N7:99"}))
      << stream.substr(0, 3000);

  // An alarm set from the page is saved with its gate.
  HttpAnswer alarm = console.http().PostJson("/api/alarms", R"({"gate":2,"bad":true,"high":100,"deadband":5})");
  ASSERT_EQ(alarm.status, 200) << alarm.body;
  const auto highOf = [&console](const char* address) -> Json {
    const Json alarms = console.GetJson("/api/alarms");
    for (const Json& a : alarms["alarms"])
      if (a["address"] == address) return a["high"];
    return "(no alarm)";
  };

  // Saved as a gate file, the list is what another console started on that file scans...
  HttpAnswer saved = console.http().Get("/api/gates/file");
  ASSERT_EQ(saved.status, 200);
  EXPECT_TRUE(Contains(saved.headers["content-type"], "text/plain")) << saved.headers["content-type"];
  EXPECT_TRUE(Contains(saved.headers["content-disposition"], "attachment"))
      << saved.headers["content-disposition"];
  EXPECT_TRUE(Contains(saved.body,
                       "\n02$T4:1.ACC word timer\n01$F8:1 float flow 2\n"
                       "02$N7:0 word slc level alarm-bad alarm-high=100 alarm-deadband=5\n"))
      << saved.body;
  bench.Write("saved.txt", saved.body);
  EXPECT_EQ(bench.Rukhost({"check", "--no-driver", "saved.txt"}).exitCode, 0)
      << "rukhost check takes the saved file";

  // Loading it (replacing, then appending) gives the same list back, with its alarms: a file's
  // limits replace those the gate had.
  HttpAnswer other = console.http().PostJson("/api/gates/load",
                                             R"({"text":"01$N7:3 word other\n02$N7:0 word slc alarm-high=300\n"})");
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(ListOf(console), (std::vector<std::string>{"01$N7:3 word other", "02$N7:0 word slc"}));
  EXPECT_EQ(highOf("02$N7:0"), 300);
  HttpAnswer loaded =
      console.http().PostJson("/api/gates/load", Json{{"text", saved.body}, {"mode", "replace"}}.dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(Json::parse(loaded.body)["loaded"], 3);
  EXPECT_EQ(ListOf(console), expected);
  EXPECT_EQ(highOf("02$N7:0"), 100);
  HttpAnswer appended =
      console.http().PostJson("/api/gates/load", R"({"text":"01$N7:3 word other\n","mode":"append"})");
  ASSERT_EQ(appended.status, 200) << appended.body;
  EXPECT_EQ(ListOf(console).back(), "01$N7:3 word other");

  // ...and the scan reads the new list: the moved timer word and the written value come back good.
  uint64_t cycles = console.GetJson("/api/card")["cycles"];
  ASSERT_TRUE(console.WaitForCycles(cycles + 2));
  Json gates = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(gates[0]["quality"], "good") << gates[0].dump();
  EXPECT_EQ(gates[2]["value"], 45) << gates[2].dump();

  // A console started on the saved file scans the same list.
  running.reset();
  Console again(bench, {"--gates", "saved.txt", "--interval", "200"});
  ASSERT_TRUE(again.up()) << again.process().err();
  EXPECT_EQ(ListOf(again), expected);
  Json kept = again.GetJson("/api/alarms")["alarms"];
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_EQ(kept[0]["address"], "02$N7:0");
  EXPECT_EQ(kept[0]["high"], 100);
  EXPECT_EQ(kept[0]["bad"], true);
}

TEST(ServeGates, NodesAndDefinitionsAreInTheEngineersWords) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
  ASSERT_TRUE(console.up()) << console.process().err();

  struct Words {
    const char* query;
    const char* node;
    int nodeNumber;
    const char* file;
    int element;
    Json subElement;
    Json name;
    Json bit;
    int width;
  };
  const Words kWords[] = {
      {"address=17%24N7:3", "17", 15, "N7", 3, 0, nullptr, nullptr, 16},
      {"address=02%24T4:1.DN&type=bit", "02", 2, "T4", 1, 0, "DN", 13, 16},
      {"address=02%24T4:1.ACC", "02", 2, "T4", 1, 2, "ACC", nullptr, 16},
      {"address=02%24C5:0.PRE", "02", 2, "C5", 0, 1, "PRE", nullptr, 16},
      {"address=01%24R6:2.POS", "01", 1, "R6", 2, 2, "POS", nullptr, 16},
      {"address=01%24PD10:0.KP", "01", 1, "PD10", 0, 4, "KP", nullptr, 32},
      {"address=01%24ST9:1", "01", 1, "ST9", 1, 0, nullptr, nullptr, 16},
      {"address=01%24N7:2/12&type=bit", "01", 1, "N7", 2, 0, nullptr, 12, 16},
  };
  for (const Words& w : kWords) {
    Json parsed = console.GetJson(std::string("/api/parse?") + w.query);
    const Json& d = parsed["definition"];
    EXPECT_EQ(d["node"], w.node) << w.query << " " << d.dump();
    EXPECT_EQ(d["node_number"], w.nodeNumber) << w.query;
    EXPECT_EQ(d["file"], w.file) << w.query;
    EXPECT_EQ(d["element"], w.element) << w.query;
    EXPECT_EQ(d["sub_element"], w.subElement) << w.query;
    EXPECT_EQ(d["sub_element_name"], w.name) << w.query;
    EXPECT_EQ(d["bit"], w.bit) << w.query;
    EXPECT_EQ(d["data_width"], w.width) << w.query;
  }
  // One notation everywhere: the gates and the stations give the node as the address does.
  Json gate = console.GetJson("/api/gates")["gates"][0];
  EXPECT_EQ(gate["node"], "01");
  EXPECT_EQ(gate["node_number"], 1);
  Json station = console.GetJson("/api/stations")["stations"][1];
  EXPECT_EQ(station["node"], "02");
  EXPECT_EQ(station["node_number"], 2);
}

// Waits for the browse of node to end; its last state.
Json BrowseToTheEnd(const Console& console, const std::string& node) {
  uint64_t start = workbench::NowMs();
  Json browse;
  while (workbench::NowMs() - start < 60000) {
    browse = console.GetJson("/api/stations/browse?node=" + node);
    if (browse.value("state", "") != "running") return browse;
    workbench::SleepMs(100);
  }
  return browse;
}

std::vector<std::string> FilesOf(const Json& browse) {
  std::vector<std::string> files;
  for (const Json& f : browse["files"])
    files.push_back(f["file"].get<std::string>() + "x" + std::to_string(f["elements"].get<int>()));
  return files;
}

TEST(ServeStations, AnSlc500sFilesAreFoundAndTypedThroughTheDriverWhileTheScanGoesOn) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "500"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));

  // An SLC 500 tells each file's type by refusing typed reads of another.
  const uint64_t cyclesBefore = console.GetJson("/api/card")["cycles"];
  HttpAnswer started = console.http().PostJson("/api/stations/browse", R"({"node":"02","last_file":9})");
  ASSERT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(Json::parse(started.body)["state"], "running");
  HttpAnswer second = console.http().PostJson("/api/stations/browse", R"({"node":"01"})");
  EXPECT_EQ(second.status, 409) << "one browse at a time: " << second.body;
  Json slc = BrowseToTheEnd(console, "02");
  EXPECT_EQ(slc["state"], "done") << slc.dump();
  EXPECT_EQ(slc["family"], "SLC500");
  EXPECT_EQ(FilesOf(slc),
            (std::vector<std::string>{"B3x4", "T4x3", "C5x2", "R6x2", "N7x10", "F8x6", "ST9x2"}))
      << slc.dump();
  for (const Json& f : slc["files"]) EXPECT_EQ(f["type_from"], "probe");
  EXPECT_TRUE(slc["mode"].is_null()) << "ktxsim's reads do not tell the mode";
  const uint64_t cyclesAfter = console.GetJson("/api/card")["cycles"];
  EXPECT_GE(cyclesAfter, cyclesBefore + 2) << "the scan went on while the browse read";
  // A refused read holds the driver for its retries (about 0.4 s), less than the stale limit of
  // three 500 ms intervals: the scan's values stayed current.
  Json gates = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(gates[0]["quality"], "good") << gates[0].dump();
}

TEST(ServeStations, APlc5sFilesAreFoundAndSizedAndTypedByTheirNumbers) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "500"});
  ASSERT_TRUE(console.up()) << console.process().err();
  EXPECT_EQ(console.http().Get("/api/stations/browse?node=01").status, 404) << "not browsed yet";
  // A PLC-5 answers word reads of any file: its files are found and sized, typed by number.
  ASSERT_EQ(console.http().PostJson("/api/stations/browse", R"({"node":"01","last_file":9})").status, 202);
  Json plc = BrowseToTheEnd(console, "01");
  EXPECT_EQ(plc["state"], "done") << plc.dump();
  EXPECT_EQ(FilesOf(plc), (std::vector<std::string>{"T4x3", "N7x40", "F8x4", "#9x2"})) << plc.dump();
  EXPECT_EQ(plc["files"][0]["type_from"], "numbering");
  EXPECT_TRUE(plc["files"][3]["type"].is_null());
}

}  // namespace
