// rukhost serve end to end: ktxsim in one process, rukhost serve in another, and this test's own
// HTTP client: every route against the simulated plant, the errors and their statuses (and that
// a refused request sends nothing to the card), the event stream delivering a live counter,
// demotion of a station that stops answering and its promotion when it answers again, and the
// console's safety: the token, writes only with JSON and the console's header, --read-only, and
// the card lock refusing a second rukhost while the first keeps serving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "console_launcher.h"
#include "http_test_client.h"
#include "test_certificates.h"
#include "rukktx_version.h"
#include "workbench.h"

namespace {

using Json = nlohmann::json;
using workbench::Bench;
using workbench::Contains;
using workbench::ErrorCode;
using workbench::HttpAnswer;
using workbench::HttpTestClient;
using workbench::Process;

const char* const kConfiguration = "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n";
const char* const kPlant =
    "network DH+\n"
    "station 01 PLC-5\n"
    "  file N7 40 = 5 6 7\n"
    "  file F8 4 = 1.5\n"
    "  file ST9 2 = \"PLANT TEXT\"\n"
    "  live counter N7:0 100\n"
    "station 02 SLC-500\n"
    "  file N7 10 = 44\n"
    "station 03 PLC-5\n"
    "  file N7 10\n"
    "  offline\n";
const char* const kGates = "01$N7:0 word counter\n01$F8:0 float flow\n02$N7:0 word\n";

// Every answer the console gave this process's tests, checked against its OpenAPI document once
// they are done (tests/api/check_answers.mjs, with ajv from tests/api/node_modules): every route,
// status, content type and body as documented.
class AnswersMatchTheApiDocument : public testing::Environment {
 public:
  void TearDown() override {
    std::vector<workbench::RecordedExchange> answers;
    {
      std::lock_guard<std::mutex> hold(workbench::RecordedExchangesMutex());
      answers = workbench::RecordedExchanges();
    }
    if (answers.empty()) return;
    const std::string api = std::string(RUKKTX_SOURCE_DIR) + "/tests/api";
    const std::string node = workbench::FindProgram("node");
    ASSERT_FALSE(node.empty()) << "node is needed to check the console's answers (./dev setup installs it)";
    ASSERT_TRUE(workbench::Exists(api + "/node_modules/ajv"))
        << "ajv is not installed in tests/api/node_modules (./dev setup installs it)";
    Bench scratch;
    std::string lines;
    for (const workbench::RecordedExchange& a : answers)
      lines += Json{{"method", a.method}, {"target", a.target}, {"status", a.status},
                    {"content_type", a.contentType}, {"body", a.body}}
                   .dump(-1, ' ', false, Json::error_handler_t::replace) +
               "\n";
    scratch.Write("answers.jsonl", lines);
    workbench::Outcome checked =
        workbench::Run({node, api + "/check_answers.mjs", std::string(RUKKTX_SOURCE_DIR) + "/host/console/api/openapi.json",
                        scratch.dir() + "/answers.jsonl"},
                       scratch.dir(), {}, 60000);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  }
};
testing::Environment* const kAnswersChecked = testing::AddGlobalTestEnvironment(new AnswersMatchTheApiDocument);

using Console = workbench::ServeConsole;

void PreparePlant(Bench& bench, const char* plant = kPlant) {
  workbench::PrepareConsoleBench(bench, kConfiguration, plant, kGates);
}

// A token file as the console asks for it: its owner's alone.
void WriteToken(Bench& bench, const std::string& token) {
  bench.Write("token", token + "\n");
  chmod((bench.dir() + "/token").c_str(), 0600);
}

// What ktxsim -v printed for the commands the card put on the link.
size_t CommandsOnTheLink(Bench& bench) {
  std::string seen = bench.simulator().out();
  size_t count = 0;
  for (size_t at = seen.find("network: command to node"); at != std::string::npos;
       at = seen.find("network: command to node", at + 1))
    ++count;
  return count;
}

// Clients asking the card back to back, each on its own thread, until told to stop or until
// each has made its number of requests: what the console must serve without starving the scan.
class ReadLoad {
 public:
  ReadLoad(const HttpTestClient& http, int clients, int requestsEach) {
    for (int c = 0; c < clients; ++c)
      threads_.emplace_back([this, &http, requestsEach] {
        for (int i = 0; i < requestsEach && !stop_; ++i) {
          HttpAnswer answer = http.Request("GET", "/api/read?address=01%24N7:1", "", {}, 10000);
          if (answer.status == 200) ++good_;
          else if (answer.status == 0) ++unanswered_;
          else ++refused_;
          if (answer.status == 0) workbench::SleepMs(20);  // the console is gone: no busy loop
        }
      });
  }
  ~ReadLoad() { Join(); }
  void Join() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  void Finish() {  // waits for every client to make its requests
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int good() const { return good_; }
  int refused() const { return refused_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> good_{0}, refused_{0}, unanswered_{0};
};

uint64_t Cycles(const Console& console) { return console.GetJson("/api/card")["cycles"].get<uint64_t>(); }

// --- every route ---------------------------------------------------------------------------------

TEST(Serve, EveryRouteAnswersFromTheSimulatedPlant) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
  ASSERT_TRUE(console.up()) << console.process().out() << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2));

  Json card = console.GetJson("/api/card");
  EXPECT_EQ(card["state"], "open");
  EXPECT_EQ(card["variant"], "KTX (DH+)");
  EXPECT_EQ(card["configuration"], "X,D000,0300,10,2,3");
  EXPECT_EQ(card["restarts"], 0);
  EXPECT_EQ(card["read_only"], false);
  EXPECT_GT(card["uptime_seconds"].get<double>(), 0);

  // The API's own document: the tree's, with this version in it.
  Json document = console.GetJson("/api/openapi.json");
  Json tree = Json::parse(workbench::ReadAll(std::string(RUKKTX_SOURCE_DIR) + "/host/console/api/openapi.json"));
  tree["info"]["version"] = rukktx::kVersion;
  EXPECT_TRUE(document == tree) << "the console serves another document than host/console/api/openapi.json";
  EXPECT_EQ(console.http().Get("/api/openapi.json").headers["content-type"], "application/json");

  Json gates = console.GetJson("/api/gates")["gates"];
  ASSERT_EQ(gates.size(), 3u);
  EXPECT_EQ(gates[0]["label"], "counter");
  EXPECT_EQ(gates[1]["address"], "01$F8:0");
  EXPECT_EQ(gates[1]["value"], 1.5);
  EXPECT_EQ(gates[1]["quality"], "good");
  EXPECT_TRUE(gates[1]["error"].is_null());
  EXPECT_TRUE(gates[1]["time"].is_string());
  EXPECT_GT(gates[1]["ms"].get<double>(), 0);
  EXPECT_GE(gates[1]["reads"].get<int>(), 2);
  EXPECT_EQ(gates[2]["value"], 44);

  // Reads of any address, with a type and a count.
  EXPECT_EQ(console.GetJson("/api/read?address=01%24N7:1")["value"], 6);
  EXPECT_EQ(console.GetJson("/api/read?address=01%24ST9:0")["value"], "PLANT TEXT");
  Json block = console.GetJson("/api/read?address=01N007001&type=word&count=2");
  EXPECT_EQ(block["value"], Json::array({6, 7}));

  // Writes, confirmed by reading the station back.
  struct WriteCase {
    const char* body;
    const char* readBack;
    Json expected;
  };
  const WriteCase writes[] = {
      {R"({"address":"01$N7:20","value":1234})", "/api/read?address=01%24N7:20", 1234},
      {R"({"address":"01$N7:21","type":"word","value":-7})", "/api/read?address=01%24N7:21", -7},
      {R"({"address":"01$F8:2","value":6.75})", "/api/read?address=01%24F8:2", 6.75},
      {R"({"address":"01$ST9:1","value":"FROM THE API"})", "/api/read?address=01%24ST9:1", "FROM THE API"},
      {R"({"address":"01$N7:22/4","type":"bit","value":1})", "/api/read?address=01%24N7:22", 16},
      {R"({"address":"01N007030","value":[1,2,3]})", "/api/read?address=01N007030&count=3",
       Json::array({1, 2, 3})},
      {R"({"address":"02$N7:3","value":31000})", "/api/read?address=02%24N7:3", 31000},
  };
  for (const WriteCase& w : writes) {
    HttpAnswer written = console.http().PostJson("/api/write", w.body);
    EXPECT_EQ(written.status, 200) << w.body << ": " << written.body;
    EXPECT_EQ(console.GetJson(w.readBack)["value"], w.expected) << w.body;
  }

  // A file range as blocks, for the grid: the written word is in it.
  Json range = console.GetJson("/api/range?from=01%24N7:0&count=40");
  ASSERT_EQ(range["values"].size(), 40u);
  EXPECT_EQ(range["values"][1], 6);
  EXPECT_EQ(range["values"][20], 1234);
  EXPECT_EQ(range["type"], "word");
  Json floats = console.GetJson("/api/range?from=01%24F8:0&count=3");
  EXPECT_EQ(floats["values"], Json::array({1.5, 0, 6.75}));

  Json stations = console.GetJson("/api/stations")["stations"];
  ASSERT_GE(stations.size(), 2u);
  EXPECT_EQ(stations[0]["node"], "01");
  EXPECT_EQ(stations[0]["family"], "PLC5");
  EXPECT_EQ(stations[0]["state"], "ok");
  EXPECT_GT(stations[0]["counters"]["good"].get<int>(), 0);

  Json counters = console.GetJson("/api/counters");
  EXPECT_GT(counters["card"]["requests"].get<int>(), 0);
  EXPECT_EQ(counters["card"]["requests"], counters["card"]["good"]);
  EXPECT_GE(counters["card"]["cycles"].get<int>(), 2);

  Json log = console.GetJson("/api/log?since=0");
  bool opened = false;
  for (const Json& line : log["lines"])
    opened = opened || Contains(line["text"], "Interface Card Open Successful");
  EXPECT_TRUE(opened) << log.dump();
  Json none = console.GetJson("/api/log?since=" + std::to_string(log["last"].get<uint64_t>()));
  EXPECT_TRUE(none["lines"].empty());

  HttpAnswer metrics = console.http().Get("/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_TRUE(Contains(metrics.headers["content-type"], "text/plain; version=0.0.4"))
      << metrics.headers["content-type"];
  EXPECT_TRUE(Contains(metrics.body, "# TYPE rukktx_requests_total counter\n")) << metrics.body;
  EXPECT_TRUE(std::regex_search(
      metrics.body, std::regex("rukktx_requests_total\\{station=\"01\",result=\"good\"\\} [1-9]")))
      << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_card_open 1\n")) << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_round_trip_seconds_count{station=\"02\"}")) << metrics.body;

  struct PageFile {
    const char* path;
    const char* type;
    const char* contains;
  };
  for (const PageFile& f : {PageFile{"/", "text/html", "rukhost console"},
                            PageFile{"/console.js", "text/javascript", "EventSource"},
                            PageFile{"/console.css", "text/css", ".quality.good"}}) {
    HttpAnswer page = console.http().Get(f.path);
    EXPECT_EQ(page.status, 200) << f.path;
    EXPECT_TRUE(Contains(page.headers["content-type"], f.type)) << f.path;
    EXPECT_TRUE(Contains(page.body, f.contains)) << f.path;
    EXPECT_TRUE(Contains(page.headers["content-security-policy"], "default-src 'self'")) << f.path;
  }

  // A gate added to the scan is read from the next cycle on.
  HttpAnswer added = console.http().PostJson("/api/gates", R"({"address":"02$N7:3","label":"added"})");
  EXPECT_EQ(added.status, 201) << added.body;
  uint64_t cycles = console.GetJson("/api/card")["cycles"];
  ASSERT_TRUE(console.WaitForCycles(cycles + 2));
  gates = console.GetJson("/api/gates")["gates"];
  ASSERT_EQ(gates.size(), 4u);
  EXPECT_EQ(gates[3]["label"], "added");
  EXPECT_EQ(gates[3]["value"], 31000);
}

// --- errors --------------------------------------------------------------------------------------

struct ErrorCase {
  const char* what;
  const char* method;
  const char* target;
  const char* body;  // null: none; sent as JSON with the console's header
  int status;
  const char* code;
};

// Refused before anything reaches the card: nothing goes on the link.
const ErrorCase kRefusedUnsent[] = {
    {"a body that is not JSON", "POST", "/api/write", "{not json", 400, "bad_json"},
    {"a body that is not an object", "POST", "/api/write", "[1,2]", 400, "bad_request"},
    {"an unknown field", "POST", "/api/write", R"({"address":"01$N7:5","value":1,"force":true})", 400,
     "bad_request"},
    {"no value", "POST", "/api/write", R"({"address":"01$N7:5"})", 400, "bad_request"},
    {"an address that is not text", "POST", "/api/write", R"({"address":15,"value":1})", 400, "bad_request"},
    {"a list with text in it", "POST", "/api/write", R"({"address":"01N007000","value":[1,"a"]})", 400,
     "bad_value"},
    {"text for a word gate", "POST", "/api/write", R"({"address":"01$N7:5","type":"word","value":"x"})", 400,
     "bad_value"},
    {"a word out of range", "POST", "/api/write", R"({"address":"01$N7:5","value":70000})", 400,
     "invalid_value"},
    // Values the gate cannot hold: refused with the limit, as the command line refuses them.
    {"2^64-1 to a word (no wrap to -1)", "POST", "/api/write",
     R"({"address":"01$N7:5","value":18446744073709551615})", 400, "invalid_value"},
    {"2^63 to a word", "POST", "/api/write", R"({"address":"01$N7:5","value":9223372036854775808})", 400,
     "invalid_value"},
    {"2^64-1 inside a block", "POST", "/api/write",
     R"({"address":"01N007000","value":[1,18446744073709551615]})", 400, "invalid_value"},
    {"32768 to a word", "POST", "/api/write", R"({"address":"01$N7:5","value":32768})", 400,
     "invalid_value"},
    {"65535 to a word", "POST", "/api/write", R"({"address":"01$N7:5","value":65535})", 400,
     "invalid_value"},
    {"1e40 to a float", "POST", "/api/write", R"({"address":"01$F8:1","value":1e40})", 400, "invalid_value"},
    {"3.5e38 to a float", "POST", "/api/write", R"({"address":"01$F8:1","value":3.5e38})", 400,
     "invalid_value"},
    {"the text nan to a float", "POST", "/api/write", R"({"address":"01$F8:1","value":"nan"})", 400,
     "invalid_value"},
    {"the text inf to a float", "POST", "/api/write", R"({"address":"01$F8:1","value":"inf"})", 400,
     "invalid_value"},
    {"the text -inf to a float", "POST", "/api/write", R"({"address":"01$F8:1","value":"-inf"})", 400,
     "invalid_value"},
    {"1e-50 to a float (written as 0)", "POST", "/api/write", R"({"address":"01$F8:1","value":1e-50})", 400,
     "invalid_value"},
    {"a field given twice", "POST", "/api/write", R"({"address":"01$N7:5","value":1,"value":2})", 400,
     "bad_json"},
    {"a label with ESC in it", "POST", "/api/gates", R"({"address":"01$N7:5","label":"a\u001b[2Jb"})", 400,
     "bad_request"},
    {"a label with CR LF in it", "POST", "/api/gates", R"({"address":"01$N7:5","label":"a\r\nb"})", 400,
     "bad_request"},
    {"a bit that is not 0 or 1", "POST", "/api/write", R"({"address":"01$N7:5/2","type":"bit","value":2})",
     400, "invalid_value"},
    {"non-ASCII text", "POST", "/api/write", "{\"address\":\"01$ST9:0\",\"value\":\"caf\xc3\xa9\"}", 400,
     "bad_value"},
    {"an unknown type", "POST", "/api/write", R"({"address":"01$N7:5","type":"dword","value":1})", 400,
     "bad_type"},
    {"an address the parser refuses", "POST", "/api/write", R"({"address":"01$Q7:0","value":1})", 400,
     "rejected"},
    {"a read without an address", "GET", "/api/read", nullptr, 400, "bad_address"},
    {"a count past a block", "GET", "/api/read?address=01N007000&count=500", nullptr, 400, "bad_request"},
    {"an unknown parameter", "GET", "/api/read?address=01%24N7:0&force=1", nullptr, 400, "bad_request"},
    {"a range without a file", "GET", "/api/range?from=N7:0", nullptr, 400, "bad_address"},
    {"a range past element 999", "GET", "/api/range?from=01%24N7:990&count=20", nullptr, 400, "bad_address"},
    {"a file number past any int", "GET", "/api/range?from=01%24N99999999999:0", nullptr, 400, "bad_address"},
    {"a file number that wrapped to N7", "GET", "/api/range?from=01%24N4294967303:0", nullptr, 400,
     "bad_address"},
    {"an element number past any int", "GET", "/api/range?from=01%24N7:4294967296", nullptr, 400,
     "bad_address"},
    {"a count past any int", "GET", "/api/range?from=01%24N7:0&count=99999999999999999999", nullptr, 400,
     "bad_request"},
    {"a parameter given twice", "GET", "/api/read?address=01%24N7:0&address=01%24N7:1", nullptr, 400,
     "bad_request"},
    {"a negative log sequence", "GET", "/api/log?since=-1", nullptr, 400, "bad_request"},
    {"a log sequence that is not a number", "GET", "/api/log?since=x", nullptr, 400, "bad_request"},
    {"an unknown route", "GET", "/api/nothing", nullptr, 404, "not_found"},
    {"a GET of a write", "GET", "/api/write", nullptr, 405, "method_not_allowed"},
    {"a DELETE", "DELETE", "/api/gates", nullptr, 405, "method_not_allowed"},
};

TEST(Serve, ErrorsAreOneJsonObjectWithAnHonestStatusAndRefusalsSendNothing) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {});  // no gates: only this test's requests reach the card
  ASSERT_TRUE(console.up()) << console.process().err();

  // A read that goes through shows on the simulator's side, so silence there means something.
  ASSERT_EQ(console.http().Get("/api/read?address=01%24N7:1").status, 200);
  uint64_t start = workbench::NowMs();
  while (CommandsOnTheLink(bench) == 0 && workbench::NowMs() - start < 3000) workbench::SleepMs(20);
  const size_t before = CommandsOnTheLink(bench);
  ASSERT_GT(before, 0u) << bench.simulator().out();

  for (const ErrorCase& c : kRefusedUnsent) {
    std::vector<std::string> headers;
    if (c.body != nullptr) headers = {"Content-Type: application/json", "X-Rukktx-Request: 1"};
    HttpAnswer answer = console.http().Request(c.method, c.target, c.body != nullptr ? c.body : "", headers);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.code != nullptr) {
      EXPECT_EQ(ErrorCode(answer), c.code) << c.what << ": " << answer.body;
    }
    Json body = Json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body["error"]["reason"].is_string()) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.headers["content-type"], "application/json") << c.what;
  }
  // A value refused names the limit, in the words the command line uses.
  HttpAnswer word = console.http().PostJson("/api/write", R"({"address":"01$N7:5","value":40000})");
  EXPECT_TRUE(Contains(word.body, "40000 is out of range: a word holds -32768 to 32767")) << word.body;
  HttpAnswer tiny = console.http().PostJson("/api/write", R"({"address":"01$F8:1","value":1e-50})");
  EXPECT_TRUE(Contains(tiny.body, "too small for a 32-bit float")) << tiny.body;
  // A body past the console's limit is refused from its announced length, before it is read.
  HttpAnswer large = console.http().Request(
      "POST", "/api/write", "",
      {"Content-Type: application/json", "X-Rukktx-Request: 1", "Content-Length: 70000"});
  EXPECT_EQ(large.status, 413) << large.body;
  EXPECT_EQ(ErrorCode(large), "too_large");
  workbench::SleepMs(300);
  EXPECT_EQ(CommandsOnTheLink(bench), before) << "a refused request reached the link";
  EXPECT_EQ(console.GetJson("/api/counters")["card"]["requests"], 1);

  // The station's own refusal: it answered, and said no.
  HttpAnswer missing = console.http().Get("/api/read?address=01%24N99:0");
  EXPECT_EQ(missing.status, 502) << missing.body;
  EXPECT_EQ(ErrorCode(missing), "ext_sts") << missing.body;
  Json error = Json::parse(missing.body)["error"];
  EXPECT_TRUE(Contains(error["reason"], "01$N99:0: ")) << error.dump();
  EXPECT_EQ(error["outcome"]["quality"], "bad");
  HttpAnswer beyond = console.http().Get("/api/range?from=01%24N7:0&count=100");
  EXPECT_EQ(beyond.status, 502) << beyond.body;
}

// Timers, counters, controls, PID and strings in the grid: no block of them is admitted, so the
// console reads each element a whole sub-element at a time, through the real driver, and names
// what it read by the parser's sub-elements. A bit written by its name shows in the next read.
const char* const kStructuredPlant =
    "network DH+\n"
    "station 01 PLC-5\n"
    "  file N7 10\n"
    "  file T4 40\n"
    "  file C5 2\n"
    "  file R6 2\n"
    "  file ST9 2 = \"MIXER 1\" \"IDLE\"\n"
    "  file PD10 4\n"
    "  set T4:0.PRE = 600\n"
    "  set T4:0.ACC = 600\n"
    "  set T4:0.CTL = 0xA000\n"
    "  set C5:1.PRE = 500\n"
    "  set R6:0.LEN = 20\n"
    "  set R6:0.POS = 3\n"
    "  set PD10:0.SP = 55.0\n"
    "  set PD10:0.KP = 1.2\n"
    "  set PD10:1.PV = -3.5\n"
    "station 02 SLC-500\n"
    "  file N7 10\n"
    "  file T4 2\n"
    "  set T4:1.PRE = 50\n";

TEST(Serve, TheGridReadsTimersCountersControlsPidAndStringsByTheirSubElements) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench, kStructuredPlant);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {});
  ASSERT_TRUE(console.up()) << console.process().err();

  Json timers = console.GetJson("/api/range?from=01%24T4:0&count=3");
  EXPECT_EQ(timers["type"], "timer");
  ASSERT_EQ(timers["elements"].size(), 3u) << timers.dump();
  EXPECT_EQ(timers["elements"][0]["address"], "01$T4:0");
  EXPECT_EQ(timers["elements"][0]["values"],
            (Json{{"EN", 1}, {"TT", 0}, {"DN", 1}, {"CTL", -24576}, {"PRE", 600}, {"ACC", 600}}));
  EXPECT_EQ(timers["elements"][2]["values"]["PRE"], 0);
  EXPECT_EQ(timers["blocks"].size(), 9u);

  // The grid writes a bit by its name; the driver reads it back in the control word.
  HttpAnswer enabled = console.http().PostJson("/api/write", R"({"address":"01$T4:1.EN","type":"bit","value":1})");
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  Json after = console.GetJson("/api/range?from=01%24T4:1");
  EXPECT_EQ(after["elements"][0]["values"]["EN"], 1) << after.dump();
  EXPECT_EQ(after["elements"][0]["values"]["CTL"], -32768) << after.dump();

  Json counters = console.GetJson("/api/range?from=01%24C5:0&count=2");
  EXPECT_EQ(counters["type"], "counter");
  EXPECT_EQ(counters["elements"][1]["values"]["PRE"], 500);
  EXPECT_TRUE(counters["elements"][1]["values"].contains("UN")) << counters.dump();
  Json controls = console.GetJson("/api/range?from=01%24R6:0");
  EXPECT_EQ(controls["elements"][0]["values"]["LEN"], 20);
  EXPECT_EQ(controls["elements"][0]["values"]["POS"], 3);

  Json pid = console.GetJson("/api/range?from=01%24PD10:0&count=2");
  EXPECT_EQ(pid["type"], "pid");
  ASSERT_EQ(pid["elements"].size(), 2u) << pid.dump();
  EXPECT_EQ(pid["elements"][0]["values"]["SP"], 55);
  EXPECT_EQ(pid["elements"][0]["texts"]["KP"], "1.2");
  EXPECT_EQ(pid["elements"][1]["values"]["PV"], -3.5);
  EXPECT_EQ(pid["columns"].size(), 44u);

  Json strings = console.GetJson("/api/range?from=01%24ST9:0&count=2");
  EXPECT_EQ(strings["elements"][0]["values"]["text"], "MIXER 1");
  EXPECT_EQ(strings["elements"][1]["values"]["text"], "IDLE");

  // An SLC 500's timer file is read the same way.
  Json slc = console.GetJson("/api/range?from=02%24T4:1");
  EXPECT_EQ(slc["elements"][0]["values"]["PRE"], 50) << slc.dump();

  // A range past what one request may hold is refused before anything reaches the card, with
  // the most its file type takes; a PID file on an SLC 500 is refused by the driver's parser.
  const size_t before = CommandsOnTheLink(bench);
  HttpAnswer tooMany = console.http().Get("/api/range?from=01%24PD10:0&count=5");
  EXPECT_EQ(tooMany.status, 400) << tooMany.body;
  EXPECT_EQ(ErrorCode(tooMany), "bad_request");
  EXPECT_TRUE(Contains(tooMany.body, "4 PD elements, not 5")) << tooMany.body;
  HttpAnswer slcPid = console.http().Get("/api/range?from=02%24PD10:0");
  EXPECT_EQ(slcPid.status, 400) << slcPid.body;
  EXPECT_EQ(ErrorCode(slcPid), "rejected") << slcPid.body;
  workbench::SleepMs(300);
  EXPECT_EQ(CommandsOnTheLink(bench), before) << "a refused range sent nothing";

  // A file the station does not have fails the range as a whole: no table of a part of it.
  HttpAnswer missing = console.http().Get("/api/range?from=01%24T4:38&count=3");
  EXPECT_EQ(missing.status, 502) << missing.body;
  EXPECT_TRUE(Contains(missing.body, "01$T4:40.CTL")) << missing.body;
}

// A structured range of 120 reads goes to the driver an element at a time, so the scan keeps its
// share while it runs: as one job it would hold every cycle back for its two and a half seconds.
TEST(Serve, TheScanGoesOnWhileALongStructuredRangeIsRead) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench, kStructuredPlant);
  bench.Write("gates.txt", "01$N7:0 word\n");  // the scan: one request a cycle
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2));

  const uint64_t before = Cycles(console);
  Json timers = console.GetJson("/api/range?from=01%24T4:0&count=40");
  const uint64_t after = Cycles(console);
  ASSERT_EQ(timers["blocks"].size(), 120u) << timers.dump();
  // About one cycle an element; as one job the range would let one or two cycles through.
  EXPECT_GE(after, before + 10) << "the scan stood still while the range was read";
}

// A card that never gives send permission is restarted the configured number of times and then
// closed: the console answers 409 card_closed with the driver's reason, and stays up.
TEST(Serve, ACardThatNeverGivesSendPermissionIsAnswered409CardClosed) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator({"--permission-withheld=1"}));
  Console console(bench, {});  // no gates: the one request below is all the card sees
  ASSERT_TRUE(console.up()) << console.process().err();

  // Three tries of a 3 s wait for permission, with a card restart after each of the first two.
  HttpAnswer answer = console.http().Request("GET", "/api/read?address=01%24N7:0", "", {}, 90000);
  EXPECT_EQ(answer.status, 409) << answer.body;
  EXPECT_EQ(ErrorCode(answer), "card_closed") << answer.body;
  Json error = Json::parse(answer.body, nullptr, false)["error"];
  EXPECT_TRUE(Contains(error["reason"], "01$N7:0: the card gave no send permission, even after restarts"))
      << error.dump();
  EXPECT_EQ(error["outcome"]["quality"], "bad");
  Json counters = console.GetJson("/api/counters")["card"];
  EXPECT_EQ(counters["failed"], 1) << counters.dump();
  EXPECT_EQ(counters["errors"]["card_closed"], 1) << counters.dump();
  EXPECT_EQ(CommandsOnTheLink(bench), 0u) << "no permission, so nothing went onto the link";
}

// --- events --------------------------------------------------------------------------------------

TEST(Serve, EventsDeliverALiveCountersChanges) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "150"});
  ASSERT_TRUE(console.up()) << console.process().err();

  std::string stream = console.http().ReadStream("/api/events", 2500);
  ASSERT_TRUE(Contains(stream, "HTTP/1.1 200")) << stream.substr(0, 300);
  EXPECT_TRUE(Contains(stream, "Content-Type: text/event-stream")) << stream.substr(0, 300);
  size_t hello = stream.find("event: hello\n");
  ASSERT_NE(hello, std::string::npos);
  std::vector<int> counter;
  bool cycle = false;
  const std::regex event("event: (\\w+)\ndata: ([^\n]*)\n\n");
  for (auto it = std::sregex_iterator(stream.begin() + static_cast<long>(hello), stream.end(), event);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    Json data = Json::parse((*it)[2].str(), nullptr, false);
    ASSERT_FALSE(data.is_discarded()) << (*it)[2];
    if (name == "cycle") cycle = cycle || data["card"]["cycles"].get<int>() > 0;
    if (name == "gate" && data["address"] == "01$N7:0" && data["quality"] == "good")
      counter.push_back(data["value"].get<int>());
  }
  EXPECT_TRUE(cycle);
  ASSERT_GE(counter.size(), 5u) << stream.substr(0, 2000);
  for (size_t i = 1; i < counter.size(); ++i)
    EXPECT_GT(counter[i], counter[i - 1]) << "the counter counts up";
}

// --- demotion ------------------------------------------------------------------------------------

TEST(Serve, ADeadStationIsDemotedAndNoLongerStallsTheScan) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  bench.Write("gates.txt", "01$N7:0 word counter\n03$N7:0 word dead\n");
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100", "--demote-after", "1",
                          "--demotion-period", "600"});
  ASSERT_TRUE(console.up()) << console.process().err();

  // The card's link layer answers for the station that is not there (local STS 0x02) after
  // its own retries; from then on the station is demoted.
  ASSERT_TRUE(console.WaitForCycles(2, 40000));
  Json stations = console.GetJson("/api/stations")["stations"];
  Json dead;
  for (const Json& s : stations)
    if (s["node"] == "03") dead = s;
  ASSERT_TRUE(dead.is_object()) << stations.dump();
  EXPECT_EQ(dead["state"], "demoted");
  EXPECT_EQ(dead["demotions"], 1);
  EXPECT_TRUE(Contains(dead["reason"], "local STS 0x02")) << dead.dump();
  Json gates = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(gates[1]["demoted"], true);
  EXPECT_EQ(gates[1]["quality"], "bad");
  EXPECT_TRUE(Contains(gates[1]["error"], "station demoted")) << gates[1].dump();
  EXPECT_EQ(gates[1]["reads"], 1);

  // Cycles go on without it: the live station is read in each, the demoted one in none.
  uint64_t cycles = console.GetJson("/api/card")["cycles"];
  ASSERT_TRUE(console.WaitForCycles(cycles + 5, 5000));
  gates = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(gates[1]["reads"], 1);
  EXPECT_GE(gates[0]["reads"].get<int>(), 6);
  EXPECT_EQ(gates[0]["quality"], "good");
  HttpAnswer metrics = console.http().Get("/metrics");
  EXPECT_TRUE(Contains(metrics.body, "rukktx_station_demoted{station=\"03\"} 1\n")) << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_scan_overruns_total 1\n")) << metrics.body;
}

TEST(Serve, ADemotedStationIsPromotedOnItsFirstGoodReply) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  bench.Write("gates.txt", "01$N7:1 word steady\n");
  // The first request's three tries lose their replies; the station answers after that.
  ASSERT_TRUE(bench.StartSimulator({"--fault", "reply-dropped=3"}));
  Console console(
      bench, {"--gates", "gates.txt", "--interval", "100", "--demote-after", "1", "--demotion-period", "1"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2, 40000));
  // Demoted by the first failure, read again a demotion period later, and promoted.
  Json station;
  uint64_t start = workbench::NowMs();
  do {
    workbench::SleepMs(100);
    station = console.GetJson("/api/stations")["stations"][0];
  } while (station["state"] != "ok" && workbench::NowMs() - start < 10000);
  EXPECT_EQ(station["node"], "01");
  EXPECT_EQ(station["demotions"], 1) << station.dump();
  EXPECT_EQ(station["state"], "ok") << station.dump();
  Json gate = console.GetJson("/api/gates")["gates"][0];
  EXPECT_EQ(gate["quality"], "good");
  EXPECT_EQ(gate["demoted"], false);
  EXPECT_EQ(gate["value"], 6);
}

TEST(Serve, ACardRestartedUnderTheConsoleIsCountedAndTheScanGoesOn) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "250"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2));

  // The card vanishes without a word and a new one is served: the driver restarts the card.
  bench.simulator().Kill();
  workbench::SleepMs(500);
  ASSERT_TRUE(bench.StartSimulator());
  Json card;
  uint64_t start = workbench::NowMs();
  do {
    workbench::SleepMs(200);
    card = console.GetJson("/api/card");
  } while ((card["restarts"] < 1 || card["state"] != "open") && workbench::NowMs() - start < 40000);
  EXPECT_EQ(card["restarts"], 1) << card.dump();
  EXPECT_EQ(card["state"], "open");
  uint64_t cycles = card["cycles"];
  ASSERT_TRUE(console.WaitForCycles(cycles + 2));
  Json gates = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(gates[1]["quality"], "good") << gates[1].dump();
  EXPECT_EQ(gates[1]["value"], 1.5);
  HttpAnswer metrics = console.http().Get("/metrics");
  EXPECT_TRUE(Contains(metrics.body, "rukktx_card_restarts_total 1\n")) << metrics.body;
  Json log = console.GetJson("/api/log?since=0");
  bool restartLogged = false;
  for (const Json& line : log["lines"])
    restartLogged = restartLogged || Contains(line["text"].get<std::string>(), "Card Restarted");
  EXPECT_TRUE(restartLogged) << log.dump(1);
}

// --- the scan's own time ------------------------------------------------------------------------

// Four clients reading back to back once stopped the scan for as long as they went on. The scan
// has half the driver's time under any load, so cycles go on in proportion to the reads served:
// with three gates a cycle and an interval the scan alone nearly fills, a cycle for every few
// reads; the old engine completed none until the load ended.
TEST(ServeLoad, ClientsReadingBackToBackDoNotStarveTheScan) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "60"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2));

  const uint64_t before = Cycles(console);
  const uint64_t readsBefore = console.GetJson("/api/gates")["gates"][0]["reads"];
  {
    ReadLoad load(console.http(), 4, 40);
    load.Finish();
    EXPECT_EQ(load.good(), 160);
  }
  const uint64_t during = Cycles(console) - before;
  const uint64_t scanReads = console.GetJson("/api/gates")["gates"][0]["reads"].get<uint64_t>() - readsBefore;
  // At most one API read per scan read within a cycle, and what the interval leaves between
  // cycles (one or two reads here): 160 reads take well under 160 / 20 cycles only if the
  // scan is held back.
  EXPECT_GE(during, 160u / 20) << "cycles while 160 reads were served";
  EXPECT_GE(scanReads, 160u / 20);
  Json gate = console.GetJson("/api/gates")["gates"][0];
  EXPECT_TRUE(gate["age_ms"].is_number()) << gate.dump();
}

// A scan that falls behind shows it: a slow station makes every cycle overrun, and the values of
// the other gates, older than the stale limit between their reads, are shown stale in the API,
// the events and the metrics, with their age.
TEST(ServeLoad, AValueOlderThanTheStaleLimitIsShownStaleEverywhere) {
  REQUIRE_PROGRAMS();
  Bench bench;
  std::string plant = kPlant;
  plant += "station 04 PLC-5\n  file N7 4 = 9\n  turnaround 700\n";
  PreparePlant(bench, plant.c_str());
  bench.Write("rukKT01.int", std::string(kConfiguration) + "04=PLC5\n");
  bench.Write("gates.txt", "01$N7:1 word fast\n04$N7:0 word slow\n");
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100", "--stale-after", "2"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));
  EXPECT_EQ(console.GetJson("/api/card")["stale_after_ms"], 200);

  std::string stream = console.http().ReadStream("/api/events", 3000);
  EXPECT_TRUE(std::regex_search(stream, std::regex("event: gate\ndata: [^\n]*\"address\":\"01\\$N7:1\"[^\n]*"
                                                   "\"quality\":\"stale\"")))
      << stream.substr(0, 3000);
  Json stale;
  for (int i = 0; i < 100 && stale.is_null(); ++i) {
    Json fast = console.GetJson("/api/gates")["gates"][0];
    if (fast["quality"] == "stale") stale = fast;
    else workbench::SleepMs(30);
  }
  ASSERT_TRUE(stale.is_object()) << "the fast gate was never shown stale";
  EXPECT_GT(stale["age_ms"].get<int64_t>(), 200) << stale.dump();
  EXPECT_EQ(stale["value"], 6) << "the value is kept, marked";
  EXPECT_EQ(stale["error_code"], "stale");
  EXPECT_TRUE(Contains(stale["error"], "more than 2 scan intervals")) << stale.dump();
  EXPECT_GT(console.GetJson("/api/card")["overruns"].get<int>(), 0);
  HttpAnswer metrics = console.http().Get("/metrics");
  EXPECT_TRUE(Contains(metrics.body, "# TYPE rukktx_gates_stale gauge\n")) << metrics.body;
}

// SIGTERM used to wait for the load to end. It is acted on between any two requests: what is
// queued is refused, the streams closed, the card disconnected, while the clients go on asking.
TEST(ServeLoad, SigtermUnderLoadStopsBetweenTwoRequestsAndDisconnectsTheCard) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));
  // More reads than the wait below leaves time for, were they all served first.
  ReadLoad load(console.http(), 4, 2000);
  while (load.good() < 20) workbench::SleepMs(10);
  const int servedAtSignal = load.good();
  console.process().Signal(SIGTERM);
  EXPECT_EQ(console.process().Wait(10000), 0) << "still serving the load";
  const int servedAfter = load.good() - servedAtSignal;
  load.Join();
  EXPECT_LT(servedAfter, 40) << "reads served after the signal";
  EXPECT_TRUE(Contains(console.process().out(), "stopped, the card disconnected")) << console.process().out();
}

// --- bounded state -------------------------------------------------------------------------------

TEST(ServeLimits, GatesAreCappedAndListedInPages) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  // A gate list longer than the cap is refused before the scan starts.
  workbench::Outcome refused = bench.Rukhost({"serve", "--listen", "127.0.0.1:0", "--gates", "gates.txt",
                                              "--max-gates", "2"}, 30000);
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "the gate list has 3 gates; this console scans at most 2")) << refused.err;

  Console console(bench, {"--gates", "gates.txt", "--max-gates", "5"});
  ASSERT_TRUE(console.up()) << console.process().err();
  for (const char* address : {"01$N7:5", "01$N7:6"})
    EXPECT_EQ(console.http().PostJson("/api/gates", std::string(R"({"address":")") + address + "\"}").status,
              201);
  HttpAnswer full = console.http().PostJson("/api/gates", R"({"address":"01$N7:7"})");
  EXPECT_EQ(full.status, 409) << full.body;
  EXPECT_EQ(ErrorCode(full), "too_many_gates");
  EXPECT_TRUE(Contains(full.body, "the scan holds 5 gates")) << full.body;

  Json page = console.GetJson("/api/gates?from=1&count=3");
  ASSERT_EQ(page["gates"].size(), 3u) << page.dump();
  EXPECT_EQ(page["gates"][0]["index"], 1);
  EXPECT_EQ(page["gates"][0]["address"], "01$F8:0");
  EXPECT_EQ(page["total"], 5);
  EXPECT_EQ(page["next"], 4);
  Json last = console.GetJson("/api/gates?from=4");
  EXPECT_EQ(last["gates"].size(), 1u);
  EXPECT_TRUE(last["next"].is_null());
  EXPECT_EQ(console.http().Get("/api/gates?count=1001").status, 400);
  EXPECT_EQ(console.http().Get("/api/gates?count=0").status, 400);
}

// --- safety --------------------------------------------------------------------------------------

TEST(ServeSecurity, AnotherAddressWithoutATokenFileIsRefusedBeforeTheCardIsTouched) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  workbench::Outcome refused = bench.Rukhost({"serve", "--listen", "127.0.0.2:0"}, 20000);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(Contains(refused.err, "needs --token-file")) << refused.err;
  EXPECT_FALSE(Contains(refused.err, "Interface Card Open")) << refused.err;
  // A token file others may read is refused too.
  bench.Write("token", "0123456789abcdef0123\n");
  chmod((bench.dir() + "/token").c_str(), 0644);
  refused = bench.Rukhost({"serve", "--listen", "127.0.0.2:0", "--token-file", "token"}, 20000);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(Contains(refused.err, "chmod 600")) << refused.err;
}

TEST(ServeSecurity, WithATokenEveryRequestMustCarryIt) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  const std::string token = "s3cret-token-0123456789";
  WriteToken(bench, token);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--token-file", "token"}, "127.0.0.2");
  ASSERT_TRUE(console.up()) << console.process().err();

  // Without it nothing is offered: not the page, not the metrics, not a read.
  for (const char* target : {"/", "/console.js", "/api/card", "/api/gates", "/api/events", "/metrics",
                             "/api/read?address=01%24N7:1"}) {
    EXPECT_EQ(console.http().Get(target).status, 401) << target;
    EXPECT_EQ(
        console.http().Request("GET", target, "", {"Authorization: Bearer wrong-token-0123456789"}).status,
        401)
        << target;
  }
  HttpAnswer write = console.http().Request("POST", "/api/write", R"({"address":"01$N7:1","value":99})",
                                            {"Content-Type: application/json", "X-Rukktx-Request: 1"});
  EXPECT_EQ(write.status, 401);

  const std::string bearer = "Authorization: Bearer " + token;
  HttpAnswer card = console.http().Request("GET", "/api/card", "", {bearer});
  EXPECT_EQ(card.status, 200) << card.body;
  HttpAnswer read = console.http().Request("GET", "/api/read?address=01%24N7:1", "", {bearer});
  EXPECT_EQ(Json::parse(read.body)["value"], 6) << read.body;

  // The page's login sets a cookie that only this site sends back: a session of its own, random
  // and expiring, never the token itself (not Secure: this console has no TLS).
  const std::vector<std::string> marks = {"Content-Type: application/json", "X-Rukktx-Request: 1"};
  auto logIn = [&](const std::string& given) {
    return console.http().Request("POST", "/login", Json{{"token", given}}.dump(), marks);
  };
  HttpAnswer login = logIn(token);
  EXPECT_EQ(login.status, 204) << login.body;
  const std::string cookie = login.headers["set-cookie"];
  EXPECT_TRUE(Contains(cookie, "SameSite=Strict")) << cookie;
  EXPECT_TRUE(Contains(cookie, "HttpOnly"));
  EXPECT_TRUE(Contains(cookie, "Max-Age=43200")) << cookie;
  EXPECT_FALSE(Contains(cookie, "Secure")) << cookie;
  EXPECT_FALSE(Contains(cookie, token)) << cookie;
  std::smatch session;
  ASSERT_TRUE(std::regex_search(cookie, session, std::regex("^rukktx_session=([0-9a-f]{64});"))) << cookie;
  EXPECT_NE(logIn(token).headers["set-cookie"], cookie) << "sessions are random";
  HttpAnswer page = console.http().Request("GET", "/", "", {"Cookie: rukktx_session=" + session[1].str()});
  EXPECT_EQ(page.status, 200);
  for (const std::string& forged : {"rukktx_token=" + token, "rukktx_session=" + token,
                                    "rukktx_session=" + std::string(64, '0')})
    EXPECT_EQ(console.http().Request("GET", "/", "", {"Cookie: " + forged}).status, 401) << forged;
}

// The page's way in with a token: a form, the token posted in a JSON body, never in an address;
// a logout that ends the session on the console's side; no address of the console sent on as a
// Referer; the token in no line the console writes.
TEST(ServeSecurity, TheLoginIsAFormAndTheTokenNeverInAnAddress) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  const std::string token = "s3cret-token-0123456789";
  WriteToken(bench, token);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--token-file", "token"}, "127.0.0.2");
  ASSERT_TRUE(console.up()) << console.process().err();
  const std::vector<std::string> marks = {"Content-Type: application/json", "X-Rukktx-Request: 1"};

  // The form and its files are open to anyone; the console's page asked unadmitted is the form.
  for (const char* target : {"/login", "/login.js", "/login.css"}) {
    HttpAnswer part = console.http().Get(target);
    EXPECT_EQ(part.status, 200) << target;
    EXPECT_EQ(part.headers["referrer-policy"], "no-referrer") << target;
  }
  EXPECT_TRUE(Contains(console.http().Get("/login").body, "type=\"password\""));
  HttpAnswer page = console.http().Get("/");
  EXPECT_EQ(page.status, 401);
  EXPECT_TRUE(Contains(page.headers["content-type"], "text/html")) << page.headers["content-type"];
  EXPECT_TRUE(Contains(page.body, "/login.js"));

  // The old address with the token in it is refused unread: no session, and a pointer to the form.
  HttpAnswer inAddress = console.http().Get("/login?token=" + token);
  EXPECT_EQ(inAddress.status, 400);
  EXPECT_EQ(inAddress.headers.count("set-cookie"), 0u);
  EXPECT_TRUE(Contains(inAddress.body, "log in with the form at /login")) << inAddress.body;

  // The post needs the console's marks, a body of its own shape, and the right token; no refusal
  // repeats what was sent.
  const std::string nearly = token.substr(0, token.size() - 1) + "X";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> refused = {
      {"without the header", Json{{"token", token}}.dump(), {"Content-Type: application/json"}, 403},
      {"as a form", "token=" + token, {"Content-Type: application/x-www-form-urlencoded", "X-Rukktx-Request: 1"}, 403},
      {"from another site", Json{{"token", token}}.dump(),
       {"Content-Type: application/json", "X-Rukktx-Request: 1", "Origin: http://attacker.example"}, 403},
      {"not JSON", "{token", marks, 400},
      {"another field", Json{{"token", token}, {"user", "x"}}.dump(), marks, 400},
      {"a number", R"({"token":5})", marks, 400},
      {"a wrong token", Json{{"token", nearly}}.dump(), marks, 401},
  };
  for (const Case& c : refused) {
    HttpAnswer answer = console.http().Request("POST", "/login", c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.headers.count("set-cookie"), 0u) << c.what;
    EXPECT_FALSE(Contains(answer.body, nearly) || Contains(answer.body, token)) << c.what << ": " << answer.body;
  }

  HttpAnswer login = console.http().Request("POST", "/login", Json{{"token", token}}.dump(), marks);
  ASSERT_EQ(login.status, 204) << login.body;
  std::smatch session;
  const std::string setCookie = login.headers["set-cookie"];
  ASSERT_TRUE(std::regex_search(setCookie, session, std::regex("^rukktx_session=([0-9a-f]{64});"))) << setCookie;
  const std::string cookie = "Cookie: rukktx_session=" + session[1].str();
  HttpAnswer card = console.http().Request("GET", "/api/card", "", {cookie});
  EXPECT_EQ(card.status, 200);
  EXPECT_EQ(Json::parse(card.body)["login"], true) << "the page offers a logout";
  EXPECT_EQ(card.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(console.http().Request("GET", "/", "", {cookie}).headers["referrer-policy"], "no-referrer");

  // A logout needs the marks as every POST does, then ends the session at once and clears the cookie.
  EXPECT_EQ(console.http().Request("POST", "/logout", "{}", {cookie}).status, 403);
  HttpAnswer logout = console.http().Request("POST", "/logout", "{}", {cookie, marks[0], marks[1]});
  EXPECT_EQ(logout.status, 204) << logout.body;
  EXPECT_TRUE(Contains(logout.headers["set-cookie"], "rukktx_session=; Path=/; Max-Age=0")) << logout.headers["set-cookie"];
  EXPECT_EQ(console.http().Request("GET", "/api/card", "", {cookie}).status, 401) << "the session outlived its logout";
  HttpAnswer again = console.http().Request("POST", "/logout", "{}", {cookie, marks[0], marks[1]});
  EXPECT_EQ(again.status, 401);

  console.process().Signal(SIGTERM);
  EXPECT_EQ(console.process().Wait(15000), 0);
  const std::string said = console.process().out() + console.process().err();
  EXPECT_FALSE(Contains(said, token)) << "the token was written out";
}

// Guessing the token gets nowhere: after ten wrong ones from an address, every further attempt
// from it is refused unchecked (429, with the wait) until the wait is over.
TEST(ServeSecurity, WrongTokensAreSlowedPerClient) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  const std::string token = "s3cret-token-0123456789";
  WriteToken(bench, token);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--token-file", "token"}, "127.0.0.2");
  ASSERT_TRUE(console.up()) << console.process().err();

  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(console.http().Request("GET", "/api/card", "", {"Authorization: Bearer wrong-" + std::to_string(i)}).status,
              401);
  HttpAnswer slowed = console.http().Request("GET", "/api/card", "", {"Authorization: Bearer wrong-10"});
  EXPECT_EQ(slowed.status, 429) << slowed.body;
  EXPECT_EQ(ErrorCode(slowed), "too_many_attempts");
  EXPECT_EQ(slowed.headers["retry-after"], "1");
  EXPECT_EQ(console.http()
                .Request("POST", "/login", Json{{"token", token}}.dump(),
                         {"Content-Type: application/json", "X-Rukktx-Request: 1"})
                .status,
            429)
      << "the login is the same door";
}

// A token anyone could guess is refused before the card is touched.
TEST(ServeSecurity, AWeakTokenIsRefused) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  for (const std::string& weak : {std::string(16, 'a'), std::string(40, 'a'), std::string("0123456789abcdef"),
                                  std::string("abababababababababababab")}) {
    WriteToken(bench, weak);
    workbench::Outcome refused = bench.Rukhost({"serve", "--listen", "127.0.0.2:0", "--token-file", "token"}, 20000);
    EXPECT_EQ(refused.exitCode, 2) << weak;
    EXPECT_TRUE(Contains(refused.err, "is too weak: a token is at least 20 printable characters")) << refused.err;
    EXPECT_FALSE(Contains(refused.err, "Interface Card Open")) << refused.err;
  }
}

TEST(ServeSecurity, AFormOrAPageFromAnotherSiteCannotWrite) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {});
  ASSERT_TRUE(console.up()) << console.process().err();

  struct Attempt {
    const char* what;
    std::vector<std::string> headers;
    const char* body;
  };
  const Attempt attempts[] = {
      {"a cross-origin form post",
       {"Content-Type: application/x-www-form-urlencoded", "Origin: http://plant-intranet.example"},
       "address=01%24N7%3A1&value=99"},
      {"JSON sent as text/plain (what a form can send)",
       {"Content-Type: text/plain", "Origin: http://evil.example"},
       R"({"address":"01$N7:1","value":99})"},
      {"JSON without the console's header",
       {"Content-Type: application/json"},
       R"({"address":"01$N7:1","value":99})"},
      {"the header, but from another site's page",
       {"Content-Type: application/json", "X-Rukktx-Request: 1", "Origin: http://evil.example"},
       R"({"address":"01$N7:1","value":99})"},
      {"a page whose name was rebound to 127.0.0.1",
       {"Host: evil.example", "Content-Type: application/json", "X-Rukktx-Request: 1"},
       R"({"address":"01$N7:1","value":99})"},
      {"the header from a sandboxed frame (Origin: null)",
       {"Content-Type: application/json", "X-Rukktx-Request: 1", "Origin: null"},
       R"({"address":"01$N7:1","value":99})"},
      {"the header, the browser saying cross-site",
       {"Content-Type: application/json", "X-Rukktx-Request: 1", "Sec-Fetch-Site: cross-site"},
       R"({"address":"01$N7:1","value":99})"},
      {"the header from another port of this host (same-site, not same-origin)",
       {"Content-Type: application/json", "X-Rukktx-Request: 1", "Sec-Fetch-Site: same-site"},
       R"({"address":"01$N7:1","value":99})"},
  };
  for (const Attempt& a : attempts) {
    HttpAnswer answer = console.http().Request("POST", "/api/write", a.body, a.headers);
    EXPECT_EQ(answer.status, 403) << a.what << ": " << answer.body;
    EXPECT_EQ(ErrorCode(answer), "forbidden") << a.what;
  }
  // The GETs that reach the card are not another site's page's to make either.
  const std::vector<std::string> crossSite[] = {{"Sec-Fetch-Site: cross-site"},
                                                {"Sec-Fetch-Site: same-site"},
                                                {"Origin: http://evil.example"},
                                                {"Origin: null"}};
  for (const char* target : {"/api/read?address=01%24N7:1", "/api/range?from=01%24N7:0&count=2",
                             "/api/parse?address=01%24N7:1"})
    for (const std::vector<std::string>& headers : crossSite) {
      HttpAnswer answer = console.http().Request("GET", target, "", headers);
      EXPECT_EQ(answer.status, 403) << target << " with " << headers[0] << ": " << answer.body;
      EXPECT_EQ(ErrorCode(answer), "forbidden") << target;
    }
  // The page's own requests (same-origin) and those of no browser are served.
  EXPECT_EQ(console.http().Request("GET", "/api/read?address=01%24N7:1", "", {"Sec-Fetch-Site: same-origin"}).status,
            200);
  EXPECT_EQ(console.GetJson("/api/read?address=01%24N7:1")["value"], 6);
  EXPECT_EQ(console.GetJson("/api/counters")["card"]["requests"], 2)
      << "only the two reads above reached the driver";
}

// --- strict HTTP ---------------------------------------------------------------------------------

// What two readers of a request could take differently is refused with 400 and the connection
// closed, so that nothing after it is read as a request of its own; a malformed request is told so.
TEST(ServeHttp, AmbiguousOrMalformedRequestsAreAnswered400AndClosed) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {});
  ASSERT_TRUE(console.up()) << console.process().err();
  const std::string host = "Host: " + console.url().substr(7) + "\r\n";
  const std::string write = R"({"address":"01$N7:1","value":99})";
  const std::string smuggled = "GET /api/read?address=01%24N7:2 HTTP/1.1\r\n" + host + "\r\n";
  auto post = [&](const std::string& encoding) {
    return "POST /api/write HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nX-Rukktx-Request: 1\r\n" + encoding + "\r\n" + smuggled;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"Transfer-Encoding: xchunked", post("Transfer-Encoding: xchunked\r\n")},
      {"Transfer-Encoding: chunked, identity", post("Transfer-Encoding: chunked, identity\r\n")},
      {"two Transfer-Encoding headers", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n")},
      {"Transfer-Encoding and Content-Length",
       post("Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n")},
      {"two Host headers", "GET /api/card HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n" + smuggled},
      {"no Host in HTTP/1.1", "GET /api/card HTTP/1.1\r\n\r\n"},
      {"a request line that is not one", "GARBAGE\r\n\r\n"},
      {"a header without a colon", "GET /api/card HTTP/1.1\r\n" + host + "Broken header\r\n\r\n"},
      {"a bad version", "GET /api/card HTTP/9\r\n" + host + "\r\n"},
  };
  for (const Case& c : cases) {
    std::string raw;
    HttpAnswer answer = console.http().Raw(c.bytes, &raw);
    EXPECT_EQ(answer.status, 400) << c.what << ": " << raw;
    EXPECT_EQ(ErrorCode(answer), "bad_request") << c.what << ": " << raw;
    size_t answers = 0;
    for (size_t at = raw.find("\r\nServer: rukhost\r\n"); at != std::string::npos;
         at = raw.find("\r\nServer: rukhost\r\n", at + 1))
      ++answers;
    EXPECT_EQ(answers, 1u) << c.what << ": what followed was read as a request: " << raw;
  }
  EXPECT_EQ(console.GetJson("/api/counters")["card"]["requests"], 0) << "nothing reached the card";

  // A body sent chunked, as HTTP/1.1 has it, is read whole.
  std::string raw;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", write.size());
  HttpAnswer chunked = console.http().Raw("POST /api/write HTTP/1.1\r\n" + host +
                                              "Content-Type: application/json\r\nX-Rukktx-Request: 1\r\n"
                                              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                              size + "\r\n" + write + "\r\n0\r\n\r\n",
                                          &raw);
  EXPECT_EQ(chunked.status, 200) << raw;
  EXPECT_EQ(console.GetJson("/api/read?address=01%24N7:1")["value"], 99);
}

// --- nobody locks others out ---------------------------------------------------------------------

// 64 connections sending their headers slowly once filled every slot, and everyone else got 503.
// The connection that has waited longest for its request makes room for a newcomer, and a
// header must come whole within seconds, far inside the request limit.
TEST(ServeHttp, SlowClientsCannotLockOthersOut) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {});
  ASSERT_TRUE(console.up()) << console.process().err();
  const std::string partial = "GET /api/card HTTP/1.1\r\nHost: " + console.url().substr(7) + "\r\nX-Slow: ";
  std::vector<int> slow;
  for (int i = 0; i < 80; ++i) {
    int fd = console.http().Hold(partial);
    if (fd >= 0) slow.push_back(fd);
  }
  EXPECT_EQ(slow.size(), 80u);
  // Once they have held their slots for a while (half a second; one just opened is not closed
  // for another), others are answered, again and again, while they are still held.
  workbench::SleepMs(700);
  for (int i = 0; i < 5; ++i) {
    HttpAnswer card = console.http().Get("/api/card");
    EXPECT_EQ(card.status, 200) << card.body;
  }
  // The slow ones are closed at the header deadline (5 s), long before the 30 s request limit.
  std::string raw;
  EXPECT_TRUE(HttpTestClient::ClosedWithin(slow.back(), 15000, &raw)) << "a slow header kept its connection";
  for (int fd : slow) close(fd);

  // Event streams are capped per client address, and the API still answers beside them.
  std::vector<int> streams;
  std::string answer;
  for (int i = 0; i < 4; ++i)
    streams.push_back(console.http().Hold("GET /api/events HTTP/1.1\r\nHost: " + console.url().substr(7) + "\r\n\r\n"));
  workbench::SleepMs(300);
  HttpAnswer fifth = console.http().Request("GET", "/api/events", "", {}, 3000);
  EXPECT_EQ(fifth.status, 503) << fifth.body;
  EXPECT_EQ(console.http().Get("/api/card").status, 200);
  for (int fd : streams) close(fd);

  // A client flooding the driver with reads has eight waiting at most, the rest answered 503 at
  // once, so its connections come free and the console's other answers go on beside it.
  ReadLoad flood(console.http(), 16, 15);
  int answered = 0;
  for (int i = 0; i < 10; ++i) answered += console.http().Get("/api/card").status == 200 ? 1 : 0;
  flood.Finish();
  EXPECT_EQ(answered, 10);
  EXPECT_GT(flood.refused(), 0) << "more than eight waiting reads from one address";
  EXPECT_GT(flood.good(), 0);
}


TEST(ServeSecurity, ReadOnlyRefusesEveryWrite) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--read-only"});
  ASSERT_TRUE(console.up()) << console.process().err();
  EXPECT_EQ(console.GetJson("/api/card")["read_only"], true);
  for (const char* body :
       {R"({"address":"01$N7:1","value":99})", R"({"address":"01$N7:2/0","type":"bit","value":1})",
        R"({"address":"01$ST9:0","value":"X"})"}) {
    HttpAnswer answer = console.http().PostJson("/api/write", body);
    EXPECT_EQ(answer.status, 403) << body;
    EXPECT_EQ(ErrorCode(answer), "read_only") << body;
  }
  EXPECT_EQ(console.GetJson("/api/read?address=01%24N7:1")["value"], 6);
  EXPECT_EQ(console.GetJson("/api/read?address=01%24N7:2")["value"], 7);
  // Nor does the scan grow: adding gates is refused too.
  HttpAnswer added = console.http().PostJson("/api/gates", R"({"address":"01$N7:5"})");
  EXPECT_EQ(added.status, 403) << added.body;
  EXPECT_EQ(ErrorCode(added), "read_only");
  EXPECT_EQ(console.GetJson("/api/gates")["total"], 0);
}

TEST(ServeSecurity, TheCardLockRefusesASecondRukhostWhileTheFirstKeepsServing) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));

  for (std::vector<std::string> second :
       {std::vector<std::string>{"read", "01$N7:1"}, std::vector<std::string>{"start"},
        std::vector<std::string>{"serve", "--listen", "127.0.0.1:0"}}) {
    workbench::Outcome refused = bench.Rukhost(second, 20000);
    EXPECT_EQ(refused.exitCode, 3) << second[0] << ": " << refused.err;
    EXPECT_TRUE(Contains(refused.err, "is in use by process ")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "(rukhost serve)")) << refused.err;
    EXPECT_FALSE(Contains(refused.err, "Interface Card Open"))
        << "the second one started the card: " << refused.err;
  }
  // The first never noticed: still open, never restarted, still scanning.
  uint64_t cycles = console.GetJson("/api/card")["cycles"];
  ASSERT_TRUE(console.WaitForCycles(cycles + 2));
  Json card = console.GetJson("/api/card");
  EXPECT_EQ(card["state"], "open");
  EXPECT_EQ(card["restarts"], 0);
  EXPECT_EQ(console.GetJson("/api/gates")["gates"][1]["quality"], "good");
}

// By default the console's output has the driver's operator lines (level 32) only; its log
// (GET /api/log) and a --log file keep every line.
TEST(Serve, OutputShowsOperatorLinesAndTheLogKeepsEveryLine) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  {
    Console console(bench, {"--gates", "gates.txt", "--interval", "200"}, "127.0.0.1", {"--log", "serve.log"});
    ASSERT_TRUE(console.up()) << console.process().out() << console.process().err();
    ASSERT_TRUE(console.WaitForCycles(2));
    Json log = console.GetJson("/api/log?since=0");
    std::set<int> levels;
    for (const Json& line : log["lines"]) levels.insert(line["level"].get<int>());
    EXPECT_TRUE(levels.count(8) == 1 && levels.count(32) == 1) << log.dump();
    const std::string shown = console.process().err();
    EXPECT_TRUE(Contains(shown, "[32] RukKTX: Interface Card Open Successful !")) << shown;
    EXPECT_FALSE(Contains(shown, "[ 8]")) << shown;
  }
  const std::string file = workbench::ReadAll(bench.dir() + "/serve.log");
  EXPECT_TRUE(Contains(file, "[ 8] ")) << file;
  EXPECT_TRUE(Contains(file, "[32] RukKTX: Interface Card Open Successful !")) << file;
}

TEST(Serve, StopsOnSigtermAndDisconnectsTheCard) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  {
    Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
    ASSERT_TRUE(console.up()) << console.process().err();
    ASSERT_TRUE(console.WaitForCycles(1));
    console.process().Signal(SIGTERM);
    EXPECT_EQ(console.process().Wait(15000), 0);
    EXPECT_TRUE(Contains(console.process().out(), "stopped, the card disconnected"))
        << console.process().out();
  }
  // The lock went with it: the card can be had again.
  workbench::Outcome read = bench.Rukhost({"read", "01$N7:1"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "01$N7:1 = 6")) << read.out;
}

// --- over TLS ------------------------------------------------------------------------------------

#if defined(RUKKTX_TLS_BUILT)
constexpr bool kTlsBuilt = true;
#else
constexpr bool kTlsBuilt = false;
#endif
// In a test body: skip where rukhost has no TLS, or there is no openssl to make certificates with.
#define REQUIRE_TLS()                                                                                       \
  do {                                                                                                      \
    if (!kTlsBuilt) GTEST_SKIP() << "this build has no TLS (libssl-dev: ./dev setup)";                      \
    if (workbench::FindProgram("openssl").empty()) GTEST_SKIP() << "no openssl command to make certificates"; \
  } while (0)

const std::vector<std::string> kTlsFiles = {"--tls-cert", "server.pem", "--tls-key", "server.key"};

#if defined(RUKKTX_TLS_BUILT)
// Over TLS every part of the console answers as over plain HTTP, to a client that trusts only the
// test's CA and checks the certificate names the address: the API, a write, the page, the event
// stream, and the login, whose session cookie is now Secure.
TEST(Serve, OverTlsTheApiThePageTheEventsAndTheLoginAnswerAsOverHttp) {
  REQUIRE_PROGRAMS();
  REQUIRE_TLS();
  Bench bench;
  PreparePlant(bench);
  std::string why;
  ASSERT_TRUE(workbench::MakeTestCertificates(bench.dir(), &why)) << why;
  const std::string token = "s3cret-token-0123456789";
  WriteToken(bench, token);
  workbench::TlsTrust trust(bench.dir() + "/ca.pem");
  ASSERT_TRUE(trust.loaded());
  ASSERT_TRUE(bench.StartSimulator());
  std::vector<std::string> args = {"--gates", "gates.txt", "--token-file", "token"};
  args.insert(args.end(), kTlsFiles.begin(), kTlsFiles.end());
  Console console(bench, args, "127.0.0.2", {"--level", "32"}, "", &trust);
  ASSERT_TRUE(console.up()) << console.process().out() << console.process().err();
  EXPECT_EQ(console.url().rfind("https://127.0.0.2:", 0), 0u) << console.url();

  const std::string bearer = "Authorization: Bearer " + token;
  HttpAnswer card = console.http().Request("GET", "/api/card", "", {bearer});
  ASSERT_EQ(card.status, 200) << card.body << console.http().lastError();
  EXPECT_EQ(Json::parse(card.body)["state"], "open") << card.body;
  HttpAnswer write = console.http().Request("POST", "/api/write", R"({"address":"01$N7:1","value":4321})",
                                            {bearer, "Content-Type: application/json", "X-Rukktx-Request: 1"});
  EXPECT_EQ(write.status, 200) << write.body;
  HttpAnswer read = console.http().Request("GET", "/api/read?address=01%24N7:1", "", {bearer});
  EXPECT_EQ(Json::parse(read.body, nullptr, false).value("value", 0), 4321) << read.body;
  HttpAnswer page = console.http().Request("GET", "/", "", {bearer});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Contains(page.headers["content-type"], "text/html")) << page.headers["content-type"];
  const std::string events = console.http().ReadStream("/api/events", 1500, {bearer});
  EXPECT_TRUE(Contains(events, "text/event-stream")) << events;
  EXPECT_TRUE(Contains(events, "event: hello")) << events;

  HttpAnswer login = console.http().Request("POST", "/login", Json{{"token", token}}.dump(),
                                            {"Content-Type: application/json", "X-Rukktx-Request: 1"});
  EXPECT_EQ(login.status, 204) << login.body;
  const std::string cookie = login.headers["set-cookie"];
  EXPECT_TRUE(Contains(cookie, "; Secure")) << cookie;
  EXPECT_TRUE(Contains(cookie, "HttpOnly") && Contains(cookie, "SameSite=Strict")) << cookie;
  std::smatch session;
  ASSERT_TRUE(std::regex_search(cookie, session, std::regex("^rukktx_session=([0-9a-f]{64});"))) << cookie;
  EXPECT_EQ(console.http().Request("GET", "/api/card", "", {"Cookie: rukktx_session=" + session[1].str()}).status,
            200);

  // The console shows the certificate it was given: a client trusting another CA refuses the
  // handshake, and gets nothing.
  workbench::TlsTrust stranger(bench.dir() + "/other.pem");
  HttpTestClient doubting("127.0.0.2", console.http().port(), &stranger);
  EXPECT_EQ(doubting.Request("GET", "/api/card", "", {bearer}).status, 0);
  EXPECT_TRUE(Contains(doubting.lastError(), "certificate")) << doubting.lastError();
}

// Plain HTTP to the TLS port fails the handshake and is closed without an HTTP answer; a client
// that opens a connection and never starts its handshake is held to the header's deadline and may
// be closed for a newcomer, so fifty of them (more than one address's share) lock nobody out.
TEST(ServeSecurity, OverTlsPlainHttpIsNotAnsweredAndStalledHandshakesLockNobodyOut) {
  REQUIRE_PROGRAMS();
  REQUIRE_TLS();
  Bench bench;
  PreparePlant(bench);
  std::string why;
  ASSERT_TRUE(workbench::MakeTestCertificates(bench.dir(), &why)) << why;
  workbench::TlsTrust trust(bench.dir() + "/ca.pem");
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, kTlsFiles, "127.0.0.1", {"--level", "32"}, "", &trust);
  ASSERT_TRUE(console.up()) << console.process().out() << console.process().err();
  HttpTestClient plain("127.0.0.1", console.http().port());

  std::string raw;
  int asked = plain.Hold("GET /api/card HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(console.http().port()) +
                         "\r\n\r\n");
  ASSERT_GE(asked, 0);
  EXPECT_TRUE(HttpTestClient::ClosedWithin(asked, 3000, &raw)) << "plain HTTP kept its connection";
  close(asked);
  EXPECT_FALSE(Contains(raw, "HTTP/1.")) << raw;
  EXPECT_FALSE(Contains(raw, "\"card\"")) << raw;

  std::vector<int> stalled;
  for (int i = 0; i < 50; ++i) {
    int fd = plain.Hold("");
    if (fd >= 0) stalled.push_back(fd);
  }
  ASSERT_EQ(stalled.size(), 50u);
  workbench::SleepMs(700);  // long enough to be closed for a newcomer
  for (int i = 0; i < 3; ++i) {
    HttpAnswer card = console.http().Get("/api/card");
    EXPECT_EQ(card.status, 200) << card.body << console.http().lastError();
  }
  // Those for whom there was no room were closed unanswered: a plain-text 503 is no TLS.
  for (int fd : stalled) {
    raw.clear();
    HttpTestClient::ClosedWithin(fd, 20, &raw);  // what is there to read, closed or not
    EXPECT_EQ(raw, "") << "plain bytes to a TLS client";
    close(fd);
  }
  // One that stalls alone keeps its slot for the header's time (5 s), not the request's 30 s.
  int alone = plain.Hold("");
  ASSERT_GE(alone, 0);
  raw.clear();
  EXPECT_TRUE(HttpTestClient::ClosedWithin(alone, 15000, &raw)) << "a stalled handshake kept its slot";
  EXPECT_EQ(raw, "");
  close(alone);
  EXPECT_EQ(console.GetJson("/api/counters")["card"]["requests"], 0) << "nothing reached the card";
}
#endif

// Everything about the certificate and key is checked before the card is touched: both are given
// or neither, the key is its owner's alone, and the key is the certificate's.
TEST(ServeSecurity, TlsFilesAreCheckedBeforeTheCardIsTouched) {
  REQUIRE_PROGRAMS();
  REQUIRE_TLS();
  Bench bench;
  PreparePlant(bench);
  std::string why;
  ASSERT_TRUE(workbench::MakeTestCertificates(bench.dir(), &why)) << why;
  bench.Write("open.key", workbench::ReadAll(bench.dir() + "/server.key"));
  chmod((bench.dir() + "/open.key").c_str(), 0644);
  bench.Write("garbage.pem", "not a certificate\n");
  ASSERT_TRUE(bench.StartSimulator());
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* says;
  };
  const Case cases[] = {
      {"a certificate without its key", {"--tls-cert", "server.pem"}, "--tls-cert and --tls-key go together"},
      {"a key without its certificate", {"--tls-key", "server.key"}, "--tls-cert and --tls-key go together"},
      {"a key others may read", {"--tls-cert", "server.pem", "--tls-key", "open.key"},
       "the TLS key file open.key may be read or written by others: chmod 600 open.key"},
      {"a key that is not there", {"--tls-cert", "server.pem", "--tls-key", "missing.key"},
       "the TLS key file missing.key cannot be read"},
      {"another certificate's key", {"--tls-cert", "server.pem", "--tls-key", "other.key"},
       "the TLS key file other.key is not the key of the certificate in server.pem"},
      {"a certificate file that holds none", {"--tls-cert", "garbage.pem", "--tls-key", "server.key"},
       "the TLS certificate file garbage.pem cannot be used"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    workbench::Outcome refused = bench.Rukhost(args, 20000);
    EXPECT_EQ(refused.exitCode, 2) << c.what << ": " << refused.out << refused.err;
    EXPECT_TRUE(Contains(refused.err, c.says)) << c.what << ": " << refused.err;
    EXPECT_FALSE(Contains(refused.err, "Interface Card Open")) << c.what << ": " << refused.err;
  }
}

}  // namespace

namespace {

// --- clients through a running console -----------------------------------------------------------

TEST(ServeClients, ReadWriteAndPollThroughTheServerBringNoCardUp) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "200"});
  ASSERT_TRUE(console.up()) << console.process().err();
  const std::string url = console.url();

  workbench::Outcome write =
      bench.Rukhost({"write", "--server", url, "01$N7:9", "77", "--type", "float", "01$F8:3", "2.5", "--type",
                     "string", "01$ST9:1", "THROUGH SERVE"});
  EXPECT_EQ(write.exitCode, 0) << write.err;
  EXPECT_TRUE(Contains(write.out, "01$N7:9 <- 77\n")) << write.out;
  workbench::Outcome read =
      bench.Rukhost({"read", "--server", url, "01$N7:9", "01$F8:3", "01$ST9:1", "--block", "3", "01N007000"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "01$N7:9 = 77\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "01$F8:3 = 2.5\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "01$ST9:1 = \"THROUGH SERVE\"\n")) << read.out;
  EXPECT_TRUE(std::regex_search(read.out, std::regex("01N007000 = [0-9]+ 6 7\n"))) << read.out;

  // A failure through the console says why, as a local read does.
  workbench::Outcome missing = bench.Rukhost({"read", "--server", url, "01$N99:0"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Contains(missing.out, "01$N99:0: read failed: file does not exist")) << missing.out;

  bench.Write("poll.txt", "01$N7:0 word counter\n01$N7:9 word written\n");
  workbench::Outcome poll = bench.Rukhost(
      {"poll", "--server", url, "--cycles", "3", "--interval", "100", "--format", "json", "poll.txt"});
  EXPECT_EQ(poll.exitCode, 0) << poll.err;
  std::istringstream lines(poll.out);
  std::string line;
  int cycles = 0;
  while (std::getline(lines, line)) {
    Json cycle = Json::parse(line, nullptr, false);
    ASSERT_TRUE(cycle.is_object()) << line;
    ++cycles;
    EXPECT_EQ(cycle["gates"][1]["value"], 77);
    EXPECT_EQ(cycle["gates"][0]["quality"], "good");
  }
  EXPECT_EQ(cycles, 3);

  // None of them brought the card up again: the simulator saw one start, the console's.
  std::string seen = bench.simulator().out();
  size_t starts = 0;
  for (size_t at = seen.find("card started as node"); at != std::string::npos;
       at = seen.find("card started as node", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << seen;
  EXPECT_EQ(console.GetJson("/api/card")["restarts"], 0);

  workbench::Outcome nobody = bench.Rukhost({"read", "--server", "http://127.0.0.1:1", "01$N7:1"});
  EXPECT_EQ(nobody.exitCode, 3);
  EXPECT_TRUE(Contains(nobody.err, "cannot reach rukhost serve")) << nobody.err;
}


// --- honest state -------------------------------------------------------------------------------

// A float that is not exact in binary reads the same through every output: the command line's
// text, JSON and CSV, the API's answers, its events and the scan. 2.6 is "2.6" everywhere.
TEST(ServeState, AFloatReadsAsTheSameShortestTextEverywhere) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench, "network DH+\nstation 01 PLC-5\n  file F8 4 = 2.6 0.1 1e-7 3.4e38\n");
  bench.Write("gates.txt", "01$F8:0 float level\n");
  ASSERT_TRUE(bench.StartSimulator());

  Console console(bench, {"--gates", "gates.txt", "--interval", "100"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(1));
  // The command line's outputs, through the running console (the same encoder as a local read).
  const std::string url = console.url();
  workbench::Outcome text = bench.Rukhost({"read", "--server", url, "01$F8:0", "01$F8:1", "01$F8:2", "01$F8:3"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "01$F8:0 = 2.6\n01$F8:1 = 0.1\n01$F8:2 = 1e-07\n01$F8:3 = 3.4e+38\n");
  workbench::Outcome json = bench.Rukhost({"read", "--server", url, "--format", "json", "01$F8:0"});
  EXPECT_TRUE(Contains(json.out, R"("text":"2.6")")) << json.out;
  EXPECT_TRUE(std::regex_search(json.out, std::regex(R"("value":2\.6[,}])"))) << json.out;
  workbench::Outcome csv =
      bench.Rukhost({"poll", "--server", url, "--format", "csv", "--cycles", "1", "gates.txt"});
  std::vector<std::vector<std::string>> rows = workbench::ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 2u) << csv.out;
  EXPECT_EQ(rows[1][6], "2.6") << csv.out;

  // The console's own answers and events.
  const std::string stream = console.http().ReadStream("/api/events", 600);
  const std::string read = console.http().Get("/api/read?address=01%24F8:0").body;
  const std::string gates = console.http().Get("/api/gates").body;
  const std::string range = console.http().Get("/api/range?from=01%24F8:0&count=4").body;
  for (const auto& [what, body] : {std::pair<const char*, std::string>{"/api/read", read},
                                   {"/api/gates", gates}, {"/api/events", stream}}) {
    EXPECT_TRUE(Contains(body, R"("text":"2.6")")) << what << ": " << body.substr(0, 2000);
    EXPECT_TRUE(std::regex_search(body, std::regex(R"("value":2\.6[,}])"))) << what << ": " << body.substr(0, 2000);
    EXPECT_FALSE(Contains(body, "2.599999")) << what;
  }
  EXPECT_TRUE(Contains(range, R"("values":[2.6,0.1,1e-07,3.4e+38])")) << range;
  EXPECT_TRUE(Contains(range, R"("texts":["2.6","0.1","1e-07","3.4e+38"])")) << range;
}

// The card goes away under the console: the scan asks the driver once per probe interval (each
// request it makes starts a reopen), not once per gate; meanwhile every value is null beside its
// last good one, every station unknown, and the card names the cause; when the card is back the
// next probe reopens it and the scan resumes.
TEST(ServeState, ACardOutageIsProbedOncePerIntervalAndEveryValueShownNotCurrent) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  std::string gates;
  for (int i = 0; i < 20; ++i) gates += "01$N7:" + std::to_string(i + 1) + " word\n";
  bench.Write("gates.txt", gates);
  ASSERT_TRUE(bench.StartSimulator());
  // Twenty gates take longer than the interval on a loaded machine: the stale limit is set far
  // enough out that only the outage makes a value not current here.
  Console console(bench, {"--gates", "gates.txt", "--interval", "100", "--stale-after", "100",
                          "--card-probe-interval", "1"});
  ASSERT_TRUE(console.up()) << console.process().err();
  ASSERT_TRUE(console.WaitForCycles(2));
  EXPECT_EQ(console.GetJson("/api/card")["card_probe_interval_ms"], 1000);

  // The simulator stops and takes its card file with it: the driver restarts the card, fails,
  // and from then on finds it closed.
  bench.simulator().Signal(SIGTERM);
  ASSERT_EQ(bench.simulator().Wait(5000), 0);
  Json card;
  uint64_t start = workbench::NowMs();
  do {
    workbench::SleepMs(100);
    card = console.GetJson("/api/card");
  } while (card["reason"].is_null() && workbench::NowMs() - start < 60000);
  ASSERT_TRUE(card["reason"].is_string()) << card.dump();
  EXPECT_EQ(card["state"], "closed") << card.dump();
  EXPECT_TRUE(card["closed_since"].is_string()) << card.dump();

  // Over four probe intervals: about four requests (each one reopen attempt), where a request
  // per gate and cycle would have made hundreds.
  const uint64_t attemptsBefore = card["reopen_attempts"];
  const uint64_t probesBefore = card["probes"];
  workbench::SleepMs(4000);
  card = console.GetJson("/api/card");
  const uint64_t attempts = card["reopen_attempts"].get<uint64_t>() - attemptsBefore;
  const uint64_t probes = card["probes"].get<uint64_t>() - probesBefore;
  EXPECT_GE(probes, 2u) << card.dump();
  EXPECT_LE(probes, 5u) << card.dump();
  EXPECT_LE(attempts, probes + 1) << card.dump();
  EXPECT_GT(card["cycles"].get<uint64_t>(), 10u) << "the scan goes on without the card";

  Json shown = console.GetJson("/api/gates")["gates"];
  ASSERT_EQ(shown.size(), 20u);
  for (const Json& g : shown) {
    EXPECT_EQ(g["quality"], "bad") << g.dump();
    EXPECT_TRUE(g["value"].is_null()) << g.dump();
    EXPECT_TRUE(g["text"].is_null()) << g.dump();
    ASSERT_TRUE(g["last_good"].is_object()) << g.dump();
    EXPECT_TRUE(g["last_good"]["value"].is_number()) << g.dump();
    EXPECT_TRUE(g["last_good"]["time"].is_string()) << g.dump();
    EXPECT_TRUE(Contains(g["error"], "card")) << g.dump();
  }
  EXPECT_EQ(shown[5]["last_good"]["value"], 0) << "N7:6 held 0 when last read";
  const Json stations = console.GetJson("/api/stations")["stations"];
  ASSERT_FALSE(stations.empty());
  for (const Json& s : stations) EXPECT_EQ(s["state"], "unknown") << s.dump();

  // The card is back: the next probe reopens it, and the values are current again.
  ASSERT_TRUE(bench.StartSimulator());
  start = workbench::NowMs();
  do {
    workbench::SleepMs(200);
    card = console.GetJson("/api/card");
  } while ((card["state"] != "open" || !card["reason"].is_null()) && workbench::NowMs() - start < 40000);
  EXPECT_EQ(card["state"], "open") << card.dump();
  EXPECT_TRUE(card["reason"].is_null()) << card.dump();
  ASSERT_TRUE(console.WaitForCycles(card["cycles"].get<uint64_t>() + 2));
  shown = console.GetJson("/api/gates")["gates"];
  EXPECT_EQ(shown[0]["quality"], "good") << shown[0].dump();
  EXPECT_EQ(shown[1]["value"], 7) << shown[1].dump();
  EXPECT_EQ(console.GetJson("/api/stations")["stations"][0]["state"], "ok");
}

// poll runs the console's scan: a station that does not answer is demoted there too, so it no
// longer costs its time-out in every cycle.
TEST(ServeState, PollDemotesASilentStationAsTheConsoleDoes) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  bench.Write("gates.txt", "01$N7:1 word steady\n03$N7:0 word dead\n");
  ASSERT_TRUE(bench.StartSimulator());
  workbench::Outcome poll = bench.Rukhost({"--quiet", "poll", "--format", "json", "--cycles", "6", "--interval",
                                           "100", "--demote-after", "1", "--demotion-period", "600", "gates.txt"});
  ASSERT_EQ(poll.exitCode, 0) << poll.err;
  std::istringstream lines(poll.out);
  std::string line;
  std::vector<Json> cycles;
  while (std::getline(lines, line)) cycles.push_back(Json::parse(line, nullptr, false));
  ASSERT_EQ(cycles.size(), 6u) << poll.out;
  EXPECT_EQ(cycles[0]["overrun"], true);
  for (size_t i = 1; i < cycles.size(); ++i) {
    EXPECT_EQ(cycles[i]["overrun"], false) << "cycle " << i + 1 << ": " << cycles[i].dump();
    const Json& dead = cycles[i]["gates"][1];
    EXPECT_EQ(dead["quality"], "bad") << dead.dump();
    EXPECT_TRUE(Contains(dead["error"], "station demoted")) << dead.dump();
    EXPECT_EQ(cycles[i]["gates"][0]["value"], 6);
  }
}
}  // namespace

// --- history, events and alarms ------------------------------------------------------------------

// Polls a JSON route until the test on it holds or the time is up; the last answer either way.
Json WaitForJson(const Console& console, const std::string& target, const std::function<bool(const Json&)>& holds,
                 unsigned timeoutMs = 10000) {
  Json answer;
  uint64_t start = workbench::NowMs();
  do {
    answer = console.GetJson(target);
    if (holds(answer)) break;
    workbench::SleepMs(50);
  } while (workbench::NowMs() - start < timeoutMs);
  return answer;
}

// The kinds of the kept events, in order, each once with what the test looks for.
std::vector<Json> EventsOfKind(const Json& history, const std::string& kind) {
  std::vector<Json> found;
  for (const Json& event : history["events"])
    if (event["kind"] == kind) found.push_back(event);
  return found;
}

TEST(ServeHistory, ATrendShowsTheMovingValuesAndBothCsvDownloadsReadInPython) {
  REQUIRE_PROGRAMS();
  const std::string python = workbench::FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is needed to read the CSV back";
  Bench bench;
  PreparePlant(bench);
  bench.Write("gates.txt", "01$N7:0 word counter\n01$N7:1 word =1+1 steady, \"quoted\"\n01$ST9:0 string text\n");
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100"});
  ASSERT_TRUE(console.up()) << console.process().err();
  EXPECT_TRUE(Contains(console.process().out(), "trends keep 24.0 h of each gate, at most 20.7 MB for 3 gate(s)"))
      << console.process().out();

  // The live counter moves: a sample for each change, rising; the steady gate holds one.
  Json trend = WaitForJson(console, "/api/history?gates=0,1&minutes=5",
                           [](const Json& t) { return t["series"][0]["points"].size() >= 8; });
  ASSERT_EQ(trend["series"].size(), 2u);
  const Json& counter = trend["series"][0];
  EXPECT_EQ(counter["label"], "counter");
  ASSERT_GE(counter["points"].size(), 8u) << counter.dump();
  for (size_t i = 1; i < counter["points"].size(); ++i) {
    EXPECT_GT(counter["points"][i][0].get<int64_t>(), counter["points"][i - 1][0].get<int64_t>());
    EXPECT_GT(counter["points"][i][1].get<int>(), counter["points"][i - 1][1].get<int>());
  }
  EXPECT_EQ(trend["series"][1]["points"].size(), 1u);
  EXPECT_EQ(trend["series"][1]["points"][0][1], 6);
  EXPECT_EQ(trend["samples_per_gate"], 864002);
  // Strings are not trended; the gates asked for must be the scan's.
  EXPECT_TRUE(console.GetJson("/api/history?gates=2")["series"][0]["points"].empty());
  for (const char* wrong : {"/api/history", "/api/history?gates=3", "/api/history?gates=0,x",
                            "/api/history?gates=0&minutes=0", "/api/history?gates=0&minutes=1441"})
    EXPECT_EQ(console.http().Get(wrong).status, 400) << wrong;

  // Both downloads as Python's csv module reads them: the trend's rows are its samples, and a
  // label that a spreadsheet would run as a formula comes back prefixed, quotes and comma intact.
  HttpAnswer csv = console.http().Get("/api/history.csv?gates=0,1&minutes=5");
  EXPECT_EQ(csv.status, 200);
  EXPECT_TRUE(Contains(csv.headers["content-type"], "text/csv")) << csv.headers["content-type"];
  EXPECT_TRUE(Contains(csv.headers["content-disposition"], "attachment")) << csv.headers["content-disposition"];
  bench.Write("trend.csv", csv.body);
  bench.Write("gates.csv", console.http().Get("/api/gates.csv").body);
  const char* const reader =
      "import csv, sys\n"
      "trend = list(csv.DictReader(open('trend.csv', encoding='utf-8-sig', newline='')))\n"
      "gates = list(csv.DictReader(open('gates.csv', encoding='utf-8-sig', newline='')))\n"
      "counter = [r for r in trend if r['gate'] == '0']\n"
      "assert all(r['quality'] == 'good' and r['utc_time'].endswith('Z') for r in trend), trend\n"
      "assert [int(r['value']) for r in counter] == sorted(int(r['value']) for r in counter), counter\n"
      "print(len(counter), [r['label'] for r in trend if r['gate'] == '1'][0])\n"
      "print(len(gates), gates[1]['label'], gates[1]['value'], gates[2]['value'], gates[0]['quality'])\n";
  workbench::Outcome read = workbench::Run({python, "-c", reader}, bench.dir(), {}, 20000);
  ASSERT_EQ(read.exitCode, 0) << read.err;
  std::istringstream lines(read.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_GE(std::stoi(first), static_cast<int>(counter["points"].size())) << read.out;
  EXPECT_TRUE(Contains(first, " '=1+1 steady, \"quoted\"")) << read.out;
  EXPECT_EQ(second, "3 '=1+1 steady, \"quoted\" 6 PLANT TEXT good") << read.out;
}

TEST(ServeHistory, AnAlarmFromTheGateFileRaisesAndClearsWithItsDeadbandAndEveryWriteIsKept) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  bench.Write("gates.txt", "01$N7:1 word level alarm-high=50 alarm-deadband=5\n03$N7:0 word dead alarm-bad\n");
  ASSERT_TRUE(bench.StartSimulator());
  Console console(bench, {"--gates", "gates.txt", "--interval", "100", "--demote-after", "1"});
  ASSERT_TRUE(console.up()) << console.process().err();
  auto raised = [&](const std::string& kinds) {
    return [kinds](const Json& list) { return list["alarms"][0]["raised"].dump() == kinds; };
  };

  // The station's value driven through the console's own write path.
  auto write = [&](const std::string& value) {
    HttpAnswer written = console.http().PostJson("/api/write", R"({"address":"01$N7:1","value":)" + value + "}");
    return written.status;
  };
  EXPECT_EQ(write("60"), 200);
  // The dead station's first read takes its tries' time-outs; the write waits behind it at most.
  Json alarms = WaitForJson(console, "/api/alarms", raised(R"(["high"])"), 40000);
  ASSERT_EQ(alarms["alarms"].size(), 2u) << alarms.dump();
  EXPECT_EQ(alarms["alarms"][0]["raised"], Json::array({"high"})) << alarms.dump();
  EXPECT_EQ(alarms["alarms"][0]["high"], 50);
  EXPECT_EQ(alarms["alarms"][1]["raised"], Json::array({"bad"})) << alarms.dump();
  HttpAnswer metrics = console.http().Get("/metrics");
  EXPECT_TRUE(Contains(metrics.body, "rukktx_alarms_active{kind=\"high\"} 1\n")) << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_alarms_active{kind=\"bad\"} 1\n")) << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_alarm_gates 2\n")) << metrics.body;

  // Inside the limit but not by the deadband: still raised. Then back inside: cleared.
  EXPECT_EQ(write("47"), 200);
  uint64_t cycles = Cycles(console);
  ASSERT_TRUE(console.WaitForCycles(cycles + 3));
  EXPECT_EQ(console.GetJson("/api/alarms")["alarms"][0]["raised"], Json::array({"high"}));
  EXPECT_EQ(write("\"high\""), 400);
  EXPECT_EQ(write("40"), 200);
  alarms = WaitForJson(console, "/api/alarms", raised("[]"));
  EXPECT_EQ(alarms["alarms"][0]["raised"], Json::array()) << alarms.dump();
  metrics = console.http().Get("/metrics");
  EXPECT_TRUE(Contains(metrics.body, "rukktx_alarms_active{kind=\"high\"} 0\n")) << metrics.body;
  EXPECT_TRUE(Contains(metrics.body, "rukktx_alarms_raised_total{kind=\"high\"} 1\n")) << metrics.body;

  // A low limit set from the page (its API) raises at once.
  EXPECT_EQ(console.http().PostJson("/api/alarms", R"({"gate":0,"low":45,"high":50})").status, 200);
  alarms = WaitForJson(console, "/api/alarms", raised(R"(["low"])"));
  EXPECT_EQ(alarms["alarms"][0]["low"], 45) << alarms.dump();
  for (const char* refused : {R"({"gate":0,"low":50,"high":45})", R"({"gate":0,"deadband":-1})",
                              R"({"gate":0,"bad":"yes"})", R"({"low":1})", R"({"gate":0,"extra":1})"})
    EXPECT_EQ(console.http().PostJson("/api/alarms", refused).status, 400) << refused;
  EXPECT_EQ(console.http().PostJson("/api/alarms", R"({"gate":9,"bad":true})").status, 404);

  // The kept list tells it in order: each write with its value and source, the alarms with why.
  Json history = console.GetJson("/api/events/history");
  std::vector<Json> writes = EventsOfKind(history, "write_done");
  ASSERT_EQ(writes.size(), 3u) << history.dump();
  EXPECT_EQ(writes[0]["value"], "60");
  EXPECT_EQ(writes[0]["gate"], "01$N7:1");
  EXPECT_EQ(writes[0]["source"], "127.0.0.1");
  std::vector<Json> refusedWrites = EventsOfKind(history, "write_refused");
  ASSERT_EQ(refusedWrites.size(), 1u);
  EXPECT_EQ(refusedWrites[0]["value"], "high");
  EXPECT_TRUE(Contains(refusedWrites[0]["detail"], "400")) << refusedWrites[0].dump();
  std::vector<Json> raisedEvents = EventsOfKind(history, "alarm_raised");
  ASSERT_EQ(raisedEvents.size(), 3u) << history.dump();  // bad on the dead station, high, then low
  EXPECT_EQ(EventsOfKind(history, "alarm_cleared").size(), 1u);
  EXPECT_EQ(EventsOfKind(history, "station_demoted").size(), 1u);
  EXPECT_EQ(EventsOfKind(history, "alarm_set")[0]["detail"], "alarm-low=45 alarm-high=50");
  for (size_t i = 1; i < history["events"].size(); ++i)
    EXPECT_GT(history["events"][i]["sequence"], history["events"][i - 1]["sequence"]);
  Json after = console.GetJson("/api/events/history?since=" + history["events"][1]["sequence"].dump() + "&limit=2");
  EXPECT_EQ(after["events"].size(), 2u);
  EXPECT_EQ(after["events"][0]["sequence"], history["events"][2]["sequence"]);
}

TEST(ServeHistory, TheEventListSurvivesARestartInFilesForTheirOwnerAlone) {
  REQUIRE_PROGRAMS();
  Bench bench;
  PreparePlant(bench);
  ASSERT_TRUE(bench.StartSimulator());
  uint64_t lastBefore = 0;
  {
    Console console(bench, {"--gates", "gates.txt", "--interval", "100", "--history", "kept"});
    ASSERT_TRUE(console.up()) << console.process().err();
    EXPECT_TRUE(Contains(console.process().out(), "events kept in kept")) << console.process().out();
    EXPECT_EQ(console.http().PostJson("/api/write", R"({"address":"01$N7:2","value":1234})").status, 200);
    lastBefore = console.GetJson("/api/events/history")["last"];
  }  // stopped by SIGTERM
  const std::string dir = bench.dir() + "/kept";
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  int files = 0;
  for (const char* extension : {".jsonl", ".csv"}) {
    std::string found = workbench::Run({"/bin/sh", "-c", std::string("ls kept/events-*") + extension}, bench.dir()).out;
    found = found.substr(0, found.find('\n'));
    ASSERT_EQ(stat((bench.dir() + "/" + found).c_str(), &info), 0) << found;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << found;
    ++files;
  }
  EXPECT_EQ(files, 2);

  Console again(bench, {"--gates", "gates.txt", "--interval", "100", "--history", "kept"});
  ASSERT_TRUE(again.up()) << again.process().err();
  Json history = again.GetJson("/api/events/history");
  std::vector<Json> writes = EventsOfKind(history, "write_done");
  ASSERT_EQ(writes.size(), 1u) << history.dump();
  EXPECT_EQ(writes[0]["value"], "1234");
  EXPECT_LE(writes[0]["sequence"].get<uint64_t>(), lastBefore);
  EXPECT_EQ(EventsOfKind(history, "console_stopped").size(), 1u) << history.dump();
  ASSERT_EQ(EventsOfKind(history, "console_started").size(), 2u) << history.dump();
  EXPECT_GT(EventsOfKind(history, "console_started")[1]["sequence"].get<uint64_t>(), lastBefore);
  EXPECT_EQ(history["directory"], "kept");
}
