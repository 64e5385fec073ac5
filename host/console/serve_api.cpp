// The console's routes (see serve_api.h and docs/console.md): the table, then one handler a route.
#include "serve_api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "metrics.h"
#include "request_parameters.h"
#include "serve_bodies.h"
#include "serve_json.h"
#include "serve_query.h"
#include "serve_range.h"
#include "web_pages.h"

namespace rukhost {
namespace {

// Answers the console's HTTP requests. Handle passes a request through admission and the
// cross-site checks, and Dispatch then picks a page file or a row of the route table. Handlers
// either reply at once from the engine's snapshots and the history, or build a Job and give it to
// SubmitJob, whose done callback replies later on. The exchange is therefore a shared pointer that
// callbacks copy. The count of waiting work by client address is shared between request handling
// and those callbacks, under jobsMutex_. Changes and writes also go through Report to the log, the
// open event streams and the history hook.
constexpr size_t kLogAnswerMaximum = 1000;
constexpr int kGatePageMaximum = 1000;  // gates in one answer of GET /api/gates

// A job whose last step failed, named by the gate of that step.
HttpResponse LastOutcomeError(const TransferResult& result) {
  // The result must hold at least one outcome, since back() on an empty vector is undefined. Only
  // the list of gates is checked for being empty.
  return OutcomeError(result.gates.empty() ? "" : result.gates.back().address, result.outcomes.back());
}

// A number in a query, or the refusal that names its bounds.
bool ParseCount(const std::string& text, int minimum, int maximum, int* count, HttpResponse* refusal,
                const char* what) {
  // The caller's *count goes in as the starting value, so callers set their default first:
  // ListGates sets 0 and 1000, ReadRange sets 1. On a refusal *count is left as it was and only
  // *refusal is filled.
  long number = *count;
  std::string reason;
  if (!ParseNumberParameter(text, minimum, maximum, what, &number, &reason)) {
    *refusal = ErrorResponse(400, "bad_request", reason);
    return false;
  }
  *count = static_cast<int>(number);
  return true;
}

// A file of the page; a known one asked with another method than GET is told so.
bool ServeAsset(const HttpRequest& request, HttpExchange& exchange) {
  HttpResponse response;
  // The root path is looked up as /index.html. False means nothing was sent and the caller must go
  // on to the routes; true means the exchange has its reply, be it the file or the 405, and must
  // not be answered again.
  if (!PageFile(request.path == "/" ? "/index.html" : request.path, &response)) return false;
  if (request.method != "GET") {
    HttpResponse refusal = ErrorResponse(405, "method_not_allowed", request.path + " takes GET");
    refusal.headers["Allow"] = "GET";
    exchange.Reply(refusal);
    return true;
  }
  exchange.Reply(response);
  return true;
}

}  // namespace

// The history's routes answer from what it keeps; a console without one has none of them.
template <HttpResponse (HistoryRoutes::*Answer)(const HttpRequest&) const>
void ConsoleApi::FromHistory(const HttpRequest& request, const Exchange& exchange) {
  // Answer is a template argument and not a parameter, so every instantiation has the plain
  // signature of Route::handle and fits into the table like any other handler. The null check has
  // to come first, because the next call goes through the pointer.
  if (settings_.history == nullptr)
    return exchange->Reply(ErrorResponse(404, "not_found", "this console keeps no history"));
  exchange->Reply((settings_.history->*Answer)(request));
}

// The routes. Adding one is a row here and its handler below.
const ConsoleApi::Route ConsoleApi::kRoutes[] = {
    {"GET", "/api/card", "", false, &ConsoleApi::ShowCard},
    {"GET", "/api/parse", "?address=&type=&count=", true, &ConsoleApi::ParseGate},
    {"GET", "/api/gates", "", false, &ConsoleApi::ListGates},
    {"POST", "/api/gates", "", true, &ConsoleApi::AddGate},
    {"POST", "/api/gates/edit", "", true, &ConsoleApi::EditGate},
    {"POST", "/api/gates/remove", "", false, &ConsoleApi::RemoveGate},
    {"POST", "/api/gates/move", "", false, &ConsoleApi::MoveGate},
    {"POST", "/api/gates/load", "", true, &ConsoleApi::LoadGates},
    {"GET", "/api/gates/file", "", false, &ConsoleApi::SaveGates},
    {"GET", "/api/read", "?address=&type=&count=", true, &ConsoleApi::ReadGate},
    {"POST", "/api/write", "", true, &ConsoleApi::WriteGate},
    {"GET", "/api/range", "?from=&count=&type=", true, &ConsoleApi::ReadRange},
    {"GET", "/api/stations", "", false, &ConsoleApi::ListStations},
    {"POST", "/api/stations/browse", "", true, &ConsoleApi::StartBrowse},
    {"GET", "/api/stations/browse", "?node=", false, &ConsoleApi::ShowBrowse},
    {"GET", "/api/counters", "", false, &ConsoleApi::ShowCounters},
    {"GET", "/api/log", "?since=", false, &ConsoleApi::ShowLog},
    {"GET", "/api/events", "", false, &ConsoleApi::OpenEvents},
    {"GET", "/api/events/history", "?since=&limit=", false, &ConsoleApi::FromHistory<&HistoryRoutes::Events>},
    {"GET", "/api/history", "?gates=&minutes=", false, &ConsoleApi::FromHistory<&HistoryRoutes::Trend>},
    {"GET", "/api/history.csv", "?gates=&minutes=", false, &ConsoleApi::FromHistory<&HistoryRoutes::TrendCsv>},
    {"GET", "/api/gates.csv", "", false, &ConsoleApi::FromHistory<&HistoryRoutes::GatesCsv>},
    {"GET", "/api/alarms", "", false, &ConsoleApi::FromHistory<&HistoryRoutes::Alarms>},
    {"POST", "/api/alarms", "", false, &ConsoleApi::FromHistory<&HistoryRoutes::SetAlarms>},
    {"GET", "/metrics", "", false, &ConsoleApi::ShowMetrics},
    {"GET", "/api", "", false, &ConsoleApi::ListRoutes},
    {"GET", "/api/", "", false, &ConsoleApi::ListRoutes},
    {"POST", "/logout", "", false, &ConsoleApi::Logout},
};

const ConsoleApi::Route* ConsoleApi::FindRoute(const std::string& method, const std::string& path) {
  // The match is exact on both strings, with no prefixes and no trimming of a trailing slash,
  // which is why /api and /api/ have a row each. The pointer returned is into the static table and
  // stays valid; null means that no row has this method and path together.
  for (const Route& route : kRoutes)
    if (route.path == path && route.method == method) return &route;
  return nullptr;
}

HttpResponse OutcomeError(const std::string& address, const Outcome& outcome) {
  Json error = {{"code", FailureName(outcome.failure)}, {"reason", address + ": " + outcome.reason}};
  error["outcome"] = OutcomeToJson(outcome);
  return JsonResponse(StatusForOutcome(outcome), Json{{"error", error}});
}

int StatusForOutcome(const Outcome& outcome) {
  // The first test that holds decides, so the order matters for an outcome that would pass more
  // than one. What none of them claims ends as 502.
  if (outcome.good()) return 200;
  if (RefusedUnsent(outcome)) return 400;
  if (CardUnavailable(outcome)) return 409;
  return 502;
}

// Members are initialised in the order the class declares them, so settings_ must stay declared
// before admission_, gateAdmin_ and browser_: they read settings_, as the parameter has been moved
// from by then. The callbacks capture this and reach streams_, which is built last, so neither
// helper may call them from its own constructor. Through these callbacks the helpers' jobs fall
// under the same limit by address as the handlers' own.
ConsoleApi::ConsoleApi(ScanEngine& engine, ApiSettings settings)
    : engine_(engine),
      settings_(std::move(settings)),
      admission_(AdmissionSettings{settings_.token, settings_.port, settings_.tls}),
      gateAdmin_(
          engine,
          GateAdminSettings{settings_.readOnly, static_cast<bool>(settings_.mqttCard), settings_.alarmsOf,
                            settings_.setAlarms},
          [this](Job job, const Answer& answer, const std::string& peer) { SubmitJob(std::move(job), answer, peer); },
          [this](const std::string& what, const std::string& source, Json details) {
            Report(what, source, std::move(details));
          }),
      browser_(
          engine, settings_.dh485,
          [this](Job job, const Answer& answer, const std::string& peer) { SubmitJob(std::move(job), answer, peer); },
          [this](const std::string& json) { Publish("browse", json); }) {}

void ConsoleApi::Report(const std::string& what, const std::string& source, Json details) {
  Json event = {{"event", what}, {"time", IsoTime(WallClockMs())}, {"source", source}, {"details", details}};
  const std::string line = "console: " + what + " (from " + source + "): " + Dump(details);
  // The log gets one text line and the streams get the JSON event with time and source. The
  // history hook comes last and is tested first, because calling an empty std::function throws.
  ScanEngine::OnLogLine(&engine_, kOperatorLevel, line.c_str());
  Publish("change", Dump(event));
  if (settings_.reported) settings_.reported(what, source, details);
}

// The job's done callback answers the exchange; a console already stopping takes no job.
// A client address has at most kJobsPerAddressMaximum pieces of work waiting for the driver, so
// that one flooding client neither fills the queue nor holds the connections that others need
// (everything else it asks is answered from snapshots at once).
void ConsoleApi::SubmitJob(Job job, const Exchange& exchange, const std::string& peer) {
  SubmitJob(std::move(job), [exchange](const HttpResponse& response) { exchange->Reply(response); }, peer);
}

void ConsoleApi::SubmitJob(Job job, const std::function<void(const HttpResponse&)>& answer, const std::string& peer) {
  // Used for both kinds of refusal, the address's own limit and the engine's full queue. Both are
  // passing states, so the client is told to try again after one second.
  auto busy = [&](const std::string& reason) {
    HttpResponse refusal = ErrorResponse(503, "busy", reason);
    refusal.headers["Retry-After"] = "1";
    answer(refusal);
  };
  bool full;
  {
    // The lock covers only the count and is released before answer or Submit is called, since the
    // done callback takes the same mutex through JobLeft and it is not recursive. With eight
    // waiting, a ninth request leaves the count at 8 and gets the 503. An entry newly made by the
    // lookup starts at 0 and is raised to 1 at once, so no zero entry stays behind.
    std::lock_guard<std::mutex> hold(jobsMutex_);
    size_t& waiting = jobsByAddress_[peer];
    full = waiting >= kJobsPerAddressMaximum;
    if (!full) ++waiting;
  }
  if (full)
    return busy("this address has " + std::to_string(kJobsPerAddressMaximum) +
                " requests waiting for the driver already");
  // The caller's callback is wrapped so that the place is given back however the job ends. JobLeft
  // runs before done because done may submit again, as ReadRangeFrom does: a client with eight
  // ranges under way would otherwise have its next piece refused by its own finished one.
  auto done = std::move(job.done);
  job.done = [this, peer, done = std::move(done)](const TransferResult& result) {
    JobLeft(peer);
    if (done) done(result);
  };
  // The place was counted before this call, as the job may finish on the driver's thread before
  // Submit returns. Counted afterwards, JobLeft would find nothing to take off and the count would
  // stay one too high. When the job is not queued, the place is given back here.
  switch (engine_.Submit(std::move(job))) {
    case ScanEngine::Submitted::kQueued:
      return;
    case ScanEngine::Submitted::kStopping:
      JobLeft(peer);
      return answer(ErrorResponse(409, "stopping", "the console is stopping"));
    case ScanEngine::Submitted::kBusy:
      JobLeft(peer);
      return busy("the console has as much work queued as it takes");
  }
}

void ConsoleApi::JobLeft(const std::string& peer) {
  std::lock_guard<std::mutex> hold(jobsMutex_);
  auto found = jobsByAddress_.find(peer);
  // An address is dropped when its count reaches 0, so the map holds only addresses with work
  // waiting and does not grow with every client ever seen.
  if (found != jobsByAddress_.end() && --found->second == 0) jobsByAddress_.erase(found);
}

void ConsoleApi::Handle(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
  // The login's own requests must come before Admit, since a client that is still logging in has
  // nothing yet to be admitted by. When Entrance or Admit ends the request it has been dealt with,
  // and nothing more may be replied here.
  if (admission_.loginOffered() && admission_.Entrance(request, *exchange)) return;
  if (!admission_.Admit(request, *exchange)) return;
  // The query is looked up by name with one value for each, so a parameter given twice would leave
  // it open which one counts. It is refused before any handler reads it.
  if (!request.repeatedParameter.empty())
    return exchange->Reply(ErrorResponse(400, "bad_request",
                                         "the parameter \"" + request.repeatedParameter + "\" is given twice"));
  // These checks apply to every POST, even one whose path has no route. A plain HTML form on
  // another site can send neither this content type nor a custom header, and a script there must
  // first ask by a CORS preflight.
  if (request.method == "POST") {
    if (!CarriesConsoleMarks(request))
      return exchange->Reply(ErrorResponse(
          403, "forbidden", "a POST needs Content-Type: application/json and the header X-Rukktx-Request: 1"));
    // A second line behind the header: what the browser says of where the request comes from.
    if (FromAnotherSite(request))
      return exchange->Reply(ErrorResponse(403, "forbidden", "a request from another site's page may not act here"));
  } else if (const Route* route = FindRoute(request.method, request.path); route && route->reachesDriver) {
    // Only GET routes marked reachesDriver in the table are asked this. A new GET row that causes
    // work on the driver or card needs that mark, or another site's page could set it off.
    if (FromAnotherSite(request))
      return exchange->Reply(ErrorResponse(
          403, "forbidden", "a request from another site's page may not read through this console"));
  }
  try {
    Dispatch(request, exchange);
  } catch (const std::exception& e) {
    // Our own fault, not the client's: said as such, and the console goes on.
    exchange->Reply(
        ErrorResponse(500, "internal", std::string("the console failed on this request: ") + e.what()));
  }
}

// The page's files first, then the table: a known path asked with another method is told which
// methods it takes.
void ConsoleApi::Dispatch(const HttpRequest& request, const Exchange& exchange) {
  // Page files win over the table: a route whose path is also the name of a page file would not be
  // reached.
  if (ServeAsset(request, *exchange)) return;
  if (const Route* route = FindRoute(request.method, request.path)) return (this->*route->handle)(request, exchange);
  // Reached only when no row fits both path and method. PUT /api/gates collects "GET, POST" from
  // its two rows and gets a 405 with that in Allow; a path in no row leaves the string empty and
  // gets the 404.
  std::string allowed;
  for (const Route& route : kRoutes)
    if (request.path == route.path) allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
  if (!allowed.empty()) {
    HttpResponse refusal = ErrorResponse(405, "method_not_allowed", request.path + " takes " + allowed);
    refusal.headers["Allow"] = allowed;
    return exchange->Reply(refusal);
  }
  exchange->Reply(ErrorResponse(404, "not_found", "no such route: " + request.path + " (GET /api lists them)"));
}

void ConsoleApi::ListRoutes(const HttpRequest&, const Exchange& exchange) {
  Json routes = Json::array();
  for (const Route& route : kRoutes)
    if (std::string(route.path) != "/api" && std::string(route.path) != "/api/")
      routes.push_back(std::string(route.method) + " " + route.path + route.query);
  // This path has no row in the table, so the loop does not find it and it is added by hand.
  routes.push_back("GET /api/openapi.json");
  exchange->Reply(JsonResponse(200, Json{{"routes", routes}, {"read_only", settings_.readOnly}}));
}

void ConsoleApi::ShowMetrics(const HttpRequest&, const Exchange& exchange) {
  HttpResponse response;
  response.contentType = "text/plain; version=0.0.4; charset=utf-8";
  response.body = Metrics();
  exchange->Reply(response);
}

Json ConsoleApi::CardJson() const {
  // Shared by /api/card and the hello event of OpenEvents, so a field added here appears in both.
  // The mqtt field is left out altogether when there is no hook, which is not the same as null.
  Json card = CardToJson(engine_.Card(), engine_.settings(), engine_.Counters());
  card["identification"] = settings_.identification;
  card["read_only"] = settings_.readOnly;
  card["login"] = admission_.loginOffered();
  if (settings_.mqttCard) card["mqtt"] = settings_.mqttCard();
  return card;
}

void ConsoleApi::Logout(const HttpRequest& request, const Exchange& exchange) {
  if (!admission_.loginOffered())
    return exchange->Reply(ErrorResponse(404, "not_found", "this console has no token, so no login to end"));
  admission_.Logout(request, *exchange);
}

void ConsoleApi::ShowCard(const HttpRequest&, const Exchange& exchange) {
  exchange->Reply(JsonResponse(200, CardJson()));
}

// A page of the scan: from the gate numbered from, at most count (kGatePageMaximum).
void ConsoleApi::ListGates(const HttpRequest& request, const Exchange& exchange) {
  HttpResponse refusal;
  int from = 0, count = kGatePageMaximum;
  if (!OnlyParameters(request, {"from", "count"}, &refusal) ||
      !ParseCount(QueryText(request, "from"), 0, 1000000, &from, &refusal, "from") ||
      !ParseCount(QueryText(request, "count"), 1, kGatePageMaximum, &count, &refusal, "count"))
    return exchange->Reply(refusal);
  Json list = Json::array();
  const int64_t now = WallClockMs();
  std::vector<ScanGate> gates = engine_.Gates(static_cast<size_t>(from), static_cast<size_t>(count));
  // A gate's number is its place in the whole scan, not in the page, hence from + i: the third
  // gate of a page starting at 1000 is number 1002.
  for (size_t i = 0; i < gates.size(); ++i)
    list.push_back(GateToJson(gates[i], static_cast<size_t>(from) + i, engine_.settings(), now));
  const size_t total = engine_.GateCount();
  // With 2500 gates, a page from 1000 holds 1000 and gives next 2000; the page from 2000 holds
  // 500, so next would be 2500, which is not below the total, and null tells the client to stop.
  // Counting what was returned, and not what was asked for, keeps this right for a short page.
  const size_t next = static_cast<size_t>(from) + gates.size();
  exchange->Reply(JsonResponse(
      200, Json{{"gates", list}, {"total", total}, {"next", next < total ? Json(next) : Json(nullptr)}}));
}

// The scan's list changed, loaded and saved (serve_gate_admin.h).
void ConsoleApi::AddGate(const HttpRequest& request, const Exchange& exchange) {
  // The callback takes its own copy of the shared exchange, because the answer may come from a
  // driver job after this handler has returned. The other handlers that change the list do the
  // same.
  gateAdmin_.Add(request.body, request.peer, [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::EditGate(const HttpRequest& request, const Exchange& exchange) {
  gateAdmin_.Edit(request.body, request.peer, [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::RemoveGate(const HttpRequest& request, const Exchange& exchange) {
  gateAdmin_.Remove(request.body, request.peer,
                    [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::MoveGate(const HttpRequest& request, const Exchange& exchange) {
  gateAdmin_.Move(request.body, request.peer, [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::LoadGates(const HttpRequest& request, const Exchange& exchange) {
  gateAdmin_.Load(request.body, request.peer, [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::SaveGates(const HttpRequest& request, const Exchange& exchange) {
  HttpResponse refusal;
  if (!OnlyParameters(request, {}, &refusal)) return exchange->Reply(refusal);
  exchange->Reply(gateAdmin_.Save());
}

void ConsoleApi::ReadGate(const HttpRequest& request, const Exchange& exchange) {
  ReadOrParse(request, exchange, false);
}

void ConsoleApi::ParseGate(const HttpRequest& request, const Exchange& exchange) {
  ReadOrParse(request, exchange, true);
}

void ConsoleApi::ReadOrParse(const HttpRequest& request, const Exchange& exchange, bool parseOnly) {
  HttpResponse refusal;
  Gate gate;
  if (!OnlyParameters(request, {"address", "type", "count"}, &refusal)) return exchange->Reply(refusal);
  gate.address = QueryText(request, "address");
  // Without a count the gate keeps 0, which the bounds below allow; a client may also send 0
  // itself.
  int count = 0;
  if (!CheckAddress(gate.address, &refusal) || !ParseTypeText(QueryText(request, "type"), &gate.kind, &refusal) ||
      !ParseCount(QueryText(request, "count"), 0, kWordBlockMaximum, &count, &refusal, "count"))
    return exchange->Reply(refusal);
  gate.count = count;
  Job job;
  job.kind = parseOnly ? Job::Kind::kParse : Job::Kind::kRead;
  job.gates.push_back(gate);
  // Taken now and captured by value, like parseOnly, as the callback runs later when this
  // function's locals are gone.
  const bool dh485 = engine_.settings().dh485;
  job.done = [exchange, parseOnly, dh485](const TransferResult& result) {
    const Outcome& o = result.outcomes.back();
    if (!o.good())
      return exchange->Reply(LastOutcomeError(result));
    const Gate& g = result.gates[0];
    if (parseOnly)
      return exchange->Reply(JsonResponse(
          200,
          Json{{"address", g.address}, {"type", KindName(g.kind)}, {"definition", DefinitionToJson(g, dh485)}}));
    // The order of the merges matters, since update overwrites a key already present: a field from
    // the outcome replaces one of the same name set before it. A parse answers earlier, without
    // values or outcome, as nothing was read.
    Json answer = {{"address", g.address}, {"type", KindName(g.kind)}, {"count", g.count}};
    answer.update(ValueFields(g, &result.values[0]));
    answer["definition"] = DefinitionToJson(g, dh485);
    answer.update(OutcomeToJson(o));
    exchange->Reply(JsonResponse(200, answer));
  };
  SubmitJob(std::move(job), exchange, request.peer);
}

void ConsoleApi::WriteGate(const HttpRequest& request, const Exchange& exchange) {
  Write(request.body, [exchange](const HttpResponse& response) { exchange->Reply(response); }, request.peer);
}

void ConsoleApi::ReadRange(const HttpRequest& request, const Exchange& exchange) {
  HttpResponse refusal;
  if (!OnlyParameters(request, {"from", "count"}, &refusal)) return exchange->Reply(refusal);
  const std::string from = QueryText(request, "from");
  RangeStart start;
  if (!ParseRangeStart(from, &start))
    return exchange->Reply(
        ErrorResponse(400, "bad_address",
                      "from is the range's first element of an N, B, F, I, O, S, A, T, C, R, PD or ST file, "
                      "such as 01$N7:0, not \"" +
                          from + "\""));
  int count = 1;
  if (!ParseCount(QueryText(request, "count"), 1, kRangeElementMaximum, &count, &refusal, "count"))
    return exchange->Reply(refusal);
  // On the heap and shared, because the plan and the values gathered so far must outlive this
  // handler and pass from one piece's callback to the next.
  auto read = std::make_shared<RangeRead>();
  std::string code, reason;
  if (!PlanRange(from, start, count, &read->plan, &code, &reason))
    return exchange->Reply(ErrorResponse(400, code, reason));
  ReadRangeFrom(read, exchange, request.peer);
}

// The range's next piece of reads as a job of its own; the answer once the last is in, or the
// first failure (no table of a part of a range).
void ConsoleApi::ReadRangeFrom(std::shared_ptr<RangeRead> read, const Exchange& exchange, const std::string& peer) {
  const std::vector<Gate>& reads = read->plan.reads;
  // The last piece is cut at the end of the plan: 10 reads at 4 a piece go as 0 to 3, 4 to 7, and
  // 8 to 9.
  const size_t end = std::min(reads.size(), read->next + read->plan.readsPerPiece());
  Job job;
  job.kind = Job::Kind::kRead;
  job.gates.assign(reads.begin() + static_cast<std::ptrdiff_t>(read->next),
                   reads.begin() + static_cast<std::ptrdiff_t>(end));
  // Moved on before the job is submitted, because the callback compares next with the plan's size
  // to tell whether more is left, and may run at once on another thread.
  read->next = end;
  job.done = [this, read, exchange, peer](const TransferResult& result) {
    // The whole piece is checked before any of it is gathered. The range's start stands in for the
    // address if an outcome has no gate beside it.
    for (size_t i = 0; i < result.outcomes.size(); ++i)
      if (!result.outcomes[i].good())
        return exchange->Reply(OutcomeError(i < result.gates.size() ? result.gates[i].address : read->plan.from,
                                            result.outcomes[i]));
    // No lock is needed: the next piece is submitted only from here, after this one is gathered,
    // so one piece of a range is under way at a time. Appending in that order keeps the values in
    // the plan's order for RangeAnswer.
    TransferResult& gathered = read->gathered;
    gathered.gates.insert(gathered.gates.end(), result.gates.begin(), result.gates.end());
    gathered.values.insert(gathered.values.end(), result.values.begin(), result.values.end());
    gathered.outcomes.insert(gathered.outcomes.end(), result.outcomes.begin(), result.outcomes.end());
    if (read->next < read->plan.reads.size()) return ReadRangeFrom(read, exchange, peer);
    exchange->Reply(JsonResponse(200, RangeAnswer(read->plan, gathered)));
  };
  SubmitJob(std::move(job), exchange, peer);
}

void ConsoleApi::ListStations(const HttpRequest&, const Exchange& exchange) {
  Json list = Json::array();
  // Taken once before the loop, so that all stations in the answer are shown against the same
  // counters.
  LinkCounters counters = engine_.Counters();
  for (const StationState& s : engine_.Stations()) list.push_back(StationToJson(s, counters));
  exchange->Reply(JsonResponse(200, Json{{"stations", list}}));
}

// Station browse (serve_station_browse.h).
void ConsoleApi::StartBrowse(const HttpRequest& request, const Exchange& exchange) {
  browser_.Start(request.body, request.peer, [exchange](const HttpResponse& response) { exchange->Reply(response); });
}

void ConsoleApi::ShowBrowse(const HttpRequest& request, const Exchange& exchange) {
  HttpResponse refusal;
  if (!OnlyParameters(request, {"node"}, &refusal)) return exchange->Reply(refusal);
  exchange->Reply(browser_.Result(QueryText(request, "node")));
}

void ConsoleApi::ShowCounters(const HttpRequest&, const Exchange& exchange) {
  Json answer = CountersToJson(engine_.Counters());
  CardState card = engine_.Card();
  answer["card"]["opens"] = card.opens;
  answer["card"]["cycles"] = card.cycles;
  answer["card"]["overruns"] = card.overruns;
  exchange->Reply(JsonResponse(200, answer));
}

void ConsoleApi::ShowLog(const HttpRequest& request, const Exchange& exchange) {
  uint64_t since = 0;
  auto found = request.query.find("since");
  if (found != request.query.end()) {
    char* end = nullptr;
    since = std::strtoull(found->second.c_str(), &end, 10);
    // strtoull alone would skip leading blanks and take a sign, turning "-1" into a huge number,
    // so the first character must be a digit. The test of *end refuses "12x", and an empty value
    // is refused before its first character is looked at. Without the parameter since stays 0.
    if (found->second.empty() || !std::isdigit(static_cast<unsigned char>(found->second[0])) || *end != '\0')
      return exchange->Reply(ErrorResponse(400, "bad_request", "since is a sequence number"));
  }
  Json lines = Json::array();
  for (const LogEntry& e : engine_.LogSince(since, kLogAnswerMaximum)) lines.push_back(LogToJson(e));
  exchange->Reply(JsonResponse(200, Json{{"last", engine_.LastLogSequence()}, {"lines", lines}}));
}

void ConsoleApi::OpenEvents(const HttpRequest& request, const Exchange& exchange) {
  // Asked before the exchange is turned into a stream, so that a client over the limit gets an
  // ordinary 503 with its Retry-After.
  if (!streams_.Room(request.peer)) {
    HttpResponse busy = ErrorResponse(503, "busy", "too many event streams are open");
    busy.headers["Retry-After"] = "10";
    return exchange->Reply(busy);
  }
  std::shared_ptr<EventStream> stream = exchange->Stream();
  if (!stream) return;
  // Everything the page needs to draw at once, then the changes as they come.
  Json gates = Json::array();
  std::vector<ScanGate> scan = engine_.Gates();
  const int64_t now = WallClockMs();
  for (size_t i = 0; i < scan.size(); ++i) gates.push_back(GateToJson(scan[i], i, engine_.settings(), now));
  Json stations = Json::array();
  LinkCounters counters = engine_.Counters();
  for (const StationState& s : engine_.Stations()) stations.push_back(StationToJson(s, counters));
  Json card = CardJson();
  Json log = Json::array();
  for (const LogEntry& e : engine_.LogSince(0, 200)) log.push_back(LogToJson(e));
  // In the event stream format a blank line ends an event, so the JSON must stay on one line. The
  // stream is added to streams_ only after this send, so no published change can arrive ahead of
  // the hello that the page builds on.
  stream->Send("event: hello\ndata: " +
               Dump(Json{{"card", card}, {"gates", gates}, {"stations", stations}, {"log", log}}) + "\n\n");
  streams_.Add(stream, request.peer);
}

void ConsoleApi::Write(const std::string& body, std::function<void(const HttpResponse&)> answer,
                       const std::string& origin) {
  WriteBody write;
  HttpResponse refusal;
  // The body is read before the read-only check, although that check answers first, so that the
  // event of a refused write can still name the address and value asked for. The lambda below
  // copies write and must therefore be made after this line.
  const bool readable = ReadWriteBody(body, &write, &refusal);
  // Every write, done or refused, is an event: what was asked, and what came of it.
  auto reported = [this, answer, origin, write](const HttpResponse& response) {
    Json details = {{"address", write.gate.address.empty() ? Json(nullptr) : Json(write.gate.address)},
                    {"value", write.valueText.empty() ? Json(nullptr) : Json(write.valueText)},
                    {"status", response.status}};
    // Parsed with exceptions off: a body that is not JSON gives a discarded value, which is no
    // object, and the event just goes without a reason. In read-only mode, for example, the event
    // is "write refused" with status 403 and the reason from the error.
    Json reply = Json::parse(response.body, nullptr, false);
    if (response.status != 200 && reply.is_object() && reply.contains("error"))
      details["reason"] = reply["error"].value("reason", "");
    Report(response.status == 200 ? "write done" : "write refused", origin, details);
    answer(response);
  };
  if (settings_.readOnly)
    return reported(ErrorResponse(403, "read_only", "this console was started with --read-only: no writes"));
  if (!readable) return reported(refusal);
  Job job;
  job.kind = Job::Kind::kWrite;
  job.gates.push_back(write.gate);
  job.valueTexts.push_back(write.valueText);
  const bool dh485 = engine_.settings().dh485;
  job.done = [reported, dh485](const TransferResult& result) {
    const Outcome& o = result.outcomes.back();
    if (!o.good()) return reported(LastOutcomeError(result));
    const Gate& g = result.gates[0];
    Json written = {{"address", g.address},
                    {"type", KindName(g.kind)},
                    {"written", ValueToJson(g, result.values[0])},
                    {"definition", DefinitionToJson(g, dh485)}};
    written.update(OutcomeToJson(o));
    reported(JsonResponse(200, written));
  };
  // reported is passed in place of answer, so the refusals SubmitJob makes itself, busy or
  // stopping, become events too. Writes that come without a client address share the origin "mqtt"
  // and so one limit of eight.
  SubmitJob(std::move(job), reported, origin);
}

// Also called outside the driver's callbacks: a write refused for read-only or a bad body reports
// on the thread that called Write.
void ConsoleApi::Publish(const std::string& name, const std::string& json) { streams_.Publish(name, json); }

void ConsoleApi::CloseStreams() { streams_.CloseAll(); }

std::string ConsoleApi::Metrics() const {
  // The pieces are joined with nothing between them, so each must end its last line with a
  // newline, or the first line of the next would run into it.
  std::string out = ConsoleMetrics(engine_);
  if (settings_.mqttMetrics) out += settings_.mqttMetrics();
  if (settings_.historyMetrics) out += settings_.historyMetrics();
  return out;
}

}  // namespace rukhost
