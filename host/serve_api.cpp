// The console's routes (see serve_api.h and the README's "rukhost serve" section).
#include "serve_api.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>

#include "serve_bodies.h"
#include "serve_json.h"
#include "serve_query.h"
#include "web_assets.h"

namespace rukhost {
namespace {

// Answers the console's HTTP requests. Handle deals with login, admission and the checks on where
// a request comes from, then Route picks the answer by path. Routes that show state answer at once
// from what the engine holds; those that need the driver build a Job and pass it to SubmitJob, and
// the job's done callback sends the reply later, so it shares ownership of the exchange. Two
// mutexes guard the shared state: jobsMutex_ the count of waiting jobs per address, streamsMutex_
// the list of open event streams that Publish writes to.
constexpr const char* kRequestHeader = "x-rukktx-request";  // what a state-changing request must carry
constexpr const char* kSessionCookie = "rukktx_session";
constexpr size_t kLogAnswerMaximum = 1000;
// Element 0 with this count ends exactly at element 999, the highest one a range may reach.
constexpr int kRangeMaximum = 1000;  // elements in one range request
// The highest element number, not a count.
constexpr int kFixedColumnElementMaximum = 999;
constexpr int kGatePageMaximum = 1000;  // gates in one answer of GET /api/gates

// A request the driver failed: the outcome's reason, and the whole outcome beside it.
HttpResponse OutcomeError(const std::string& address, const Outcome& outcome) {
  // Several failures share one HTTP status, so code carries the failure's own name for clients
  // that must tell them apart.
  Json error = {{"code", FailureName(outcome.failure)}, {"reason", address + ": " + outcome.reason}};
  error["outcome"] = OutcomeToJson(outcome);
  return JsonResponse(StatusForOutcome(outcome), Json{{"error", error}});
}

// A job whose last step failed, named by the gate of that step.
HttpResponse LastOutcomeError(const TransferResult& result) {
  // outcomes must hold at least one entry, since back() on an empty vector is undefined; an empty
  // gates list is allowed for and gives an empty address.
  return OutcomeError(result.gates.empty() ? "" : result.gates.back().address, result.outcomes.back());
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Walks the header pair by pair: in "a=1; rukktx_session=xyz" the second pair loses its leading
// blank, matches name plus "=", and gives "xyz". Comparing the "=" as well keeps a longer name
// with the same beginning from matching. The first match wins, and a missing cookie looks the same
// as an empty one.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    size_t first = pair.find_first_not_of(' ');
    if (first != std::string::npos) pair = pair.substr(first);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// Whether a browser says the request comes from another site's page: Sec-Fetch-Site other than
// same-origin or none (a user's own navigation), or an Origin that is not this console's (the
// opaque "null" of a sandboxed frame or a file included). Requests without either (curl, rukhost
// --server) are not a browser's and pass.
bool FromAnotherSite(const HttpRequest& request) {
  std::string site = Lower(request.header("sec-fetch-site"));
  if (!site.empty() && site != "same-origin" && site != "none") return true;
  // Asks for the presence of the header, not its text: a request with no Origin passes, while one
  // that is there but empty goes on to the comparison and fails it.
  if (request.headers.count("origin") == 0) return false;
  std::string origin = Lower(request.header("origin"));
  std::string host = Lower(request.header("host"));
  // Host carries no scheme, so both are accepted. Without a Host there is nothing to compare with,
  // and the request counts as foreign.
  return host.empty() || (origin != "http://" + host && origin != "https://" + host);
}

// Parameters after the semicolon do not matter: "Application/JSON; charset=utf-8" is cut, lowered
// and accepted.
bool IsJsonContentType(const std::string& header) {
  std::string type = Lower(header.substr(0, header.find(';')));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type == "application/json";
}

// A number in a query, or the refusal that names its bounds.
bool ParseCount(const std::string& text, int minimum, int maximum, int* count, HttpResponse* refusal,
                const char* what) {
  // Starts from the caller's value, which is how the routes hand in their defaults. On refusal
  // count stays as it was and refusal holds the finished 400 answer.
  long number = *count;
  std::string reason;
  if (!ParseNumberParameter(text, minimum, maximum, what, &number, &reason)) {
    *refusal = ErrorResponse(400, "bad_request", reason);
    return false;
  }
  *count = static_cast<int>(number);
  return true;
}

}  // namespace

// The tests run in order and the first that fits decides: 400 for a request refused before it was
// sent, 409 when the card is not available, and 502 for what remains, a failure behind this
// console.
int StatusForOutcome(const Outcome& outcome) {
  if (outcome.good()) return 200;
  if (RefusedUnsent(outcome)) return 400;
  if (CardUnavailable(outcome)) return 409;
  return 502;
}

ConsoleApi::ConsoleApi(ScanEngine& engine, ApiSettings settings)
    : engine_(engine), settings_(std::move(settings)) {}

// The job's done callback answers the exchange; a console already stopping takes no job.
// A client address has at most kJobsPerAddressMaximum pieces of work waiting for the driver, so
// that one flooding client neither fills the queue nor holds the connections that others need
// (everything else it asks is answered from snapshots at once).
void ConsoleApi::SubmitJob(Job job, const std::shared_ptr<HttpExchange>& exchange, const std::string& peer) {
  // The callback holds the exchange by shared_ptr, so it stays alive until the job is done, long
  // after Handle has returned.
  SubmitJob(std::move(job), [exchange](const HttpResponse& response) { exchange->Reply(response); }, peer);
}

// Each job taken is counted against peer until it leaves, by exactly one of two ways: the wrapped
// done callback, or the refusal branches below. Every path calls answer once or leaves that to
// done.
void ConsoleApi::SubmitJob(Job job, const std::function<void(const HttpResponse&)>& answer, const std::string& peer) {
  auto busy = [&](const std::string& reason) {
    HttpResponse refusal = ErrorResponse(503, "busy", reason);
    refusal.headers["Retry-After"] = "1";
    answer(refusal);
  };
  bool full;
  {
    // The lock covers only the count. It must be released before Submit and before the refusals,
    // because JobLeft takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> hold(jobsMutex_);
    // operator[] starts an unknown address at 0. The reference is used only inside this block, as
    // another thread may erase the entry once the lock is gone.
    size_t& waiting = jobsByAddress_[peer];
    full = waiting >= kJobsPerAddressMaximum;
    if (!full) ++waiting;
  }
  if (full)
    return busy("this address has " + std::to_string(kJobsPerAddressMaximum) +
                " requests waiting for the driver already");
  // The original callback is moved out before job.done is replaced, since the wrapper has to own
  // it.
  auto done = std::move(job.done);
  job.done = [this, peer, done = std::move(done)](const TransferResult& result) {
    // The place is given back before the answer goes out, so a client that sends its next request
    // on receiving the reply is not counted twice.
    JobLeft(peer);
    if (done) done(result);
  };
  switch (engine_.Submit(std::move(job))) {
    case ScanEngine::Submitted::kQueued:
      return;
    case ScanEngine::Submitted::kStopping:
      // Here and in the busy case the job was not queued, and this relies on its done callback not
      // running: the count is taken back by hand, and a second JobLeft would release a place that
      // belongs to another job.
      JobLeft(peer);
      return answer(ErrorResponse(409, "stopping", "the console is stopping"));
    case ScanEngine::Submitted::kBusy:
      JobLeft(peer);
      return busy("the console has as much work queued as it takes");
  }
}

// Erasing at zero keeps the map to addresses that have work waiting, instead of growing with every
// address ever seen. An address not in the map is ignored.
void ConsoleApi::JobLeft(const std::string& peer) {
  std::lock_guard<std::mutex> hold(jobsMutex_);
  auto found = jobsByAddress_.find(peer);
  if (found != jobsByAddress_.end() && --found->second == 0) jobsByAddress_.erase(found);
}

// Returns true when it has already replied, so the caller must simply return. Both callers ask
// before they look at the token, so during the wait even the right one is turned away and nothing
// is learned about it.
bool ConsoleApi::Throttled(const HttpRequest& request, HttpExchange& exchange) {
  int64_t wait = throttle_.WaitMs(request.peer, WallClockMs());
  if (wait == 0) return false;
  HttpResponse refusal = ErrorResponse(
      429, "too_many_attempts", "too many wrong tokens from this address: try again in " +
                                    std::to_string((wait + 999) / 1000) + " s");
  // Rounded up to whole seconds: 1 ms gives 1 and 1001 ms gives 2, so a client that waits as told
  // does not come back too early.
  refusal.headers["Retry-After"] = std::to_string((wait + 999) / 1000);
  exchange.Reply(refusal);
  return true;
}

// Who may ask: with a token configured, every request carries it as a bearer token, or the
// session cookie the page's login sets; without one, the console listens on loopback only and
// insists on a Host header naming it, so that a page whose name was rebound to 127.0.0.1 is
// refused.
bool ConsoleApi::Admit(const HttpRequest& request, HttpExchange& exchange) {
  // Returns false only after replying. With a token set, the credentials alone decide and the Host
  // header is not looked at; that test belongs to the loopback case below.
  if (!settings_.token.empty()) {
    std::string authorization = request.header("authorization");
    std::string bearer;
    // The scheme name is matched in any case, as HTTP asks; the token after it is taken exactly as
    // sent.
    if (Lower(authorization.substr(0, 7)) == "bearer ") bearer = authorization.substr(7);
    std::string session = CookieValue(request.header("cookie"), kSessionCookie);
    // A request with no credentials at all goes straight to the 401 and is not counted as a failed
    // try, so merely opening the page does not use up attempts.
    if (!bearer.empty() || !session.empty()) {
      if (Throttled(request, exchange)) return false;
      // A bearer token takes precedence: when it is wrong, a valid session cookie beside it does
      // not help.
      bool admitted = bearer.empty() ? sessions_.Valid(session, WallClockMs()) : SameSecret(bearer, settings_.token);
      if (admitted) {
        // Only the token itself clears the record of failed tries; a valid session admits the
        // request but leaves that record alone.
        if (!bearer.empty()) throttle_.Succeeded(request.peer);
        return true;
      }
      throttle_.Failed(request.peer, WallClockMs());
    }
    HttpResponse refusal = ErrorResponse(401, "unauthorized", "this console needs its token on every request");
    refusal.headers["WWW-Authenticate"] = "Bearer realm=\"rukhost\"";
    exchange.Reply(refusal);
    return false;
  }
  std::string host = Lower(request.header("host"));
  std::string port = ":" + std::to_string(settings_.port);
  if (host != "127.0.0.1" + port && host != "localhost" + port && host != "[::1]" + port) {
    exchange.Reply(
        ErrorResponse(403, "forbidden", "this console answers only requests addressed to 127.0.0.1" + port));
    return false;
  }
  return true;
}

// The page's login: the token once in the address, then a session of its own in a cookie that
// only this site sends back. The token itself is never a cookie.
void ConsoleApi::Login(const HttpRequest& request, HttpExchange& exchange) {
  // Login runs before Admit, so it has to ask the throttle itself. Failures here and in Admit go
  // into the same record, and switching between the two gains no extra tries.
  if (Throttled(request, exchange)) return;
  auto given = request.query.find("token");
  if (given == request.query.end() || !SameSecret(given->second, settings_.token)) {
    throttle_.Failed(request.peer, WallClockMs());
    exchange.Reply(ErrorResponse(401, "unauthorized", "wrong or missing token"));
    return;
  }
  throttle_.Succeeded(request.peer);
  HttpResponse response;
  // 303 makes the browser fetch "/" with GET, which also takes the address with the token in it
  // off the page shown.
  response.status = 303;
  response.contentType = "text/plain";
  response.headers["Location"] = "/";
  // HttpOnly keeps the session from the page's scripts, and SameSite=Strict from requests that
  // other sites start. Max-Age follows the store's own lifetime, converted from milliseconds.
  // Secure is added only under TLS, since a browser does not send such a cookie over plain HTTP.
  response.headers["Set-Cookie"] = std::string(kSessionCookie) + "=" + sessions_.Open(WallClockMs()) +
                                   "; Path=/; Max-Age=" + std::to_string(SessionStore::kLifetimeMs / 1000) +
                                   "; HttpOnly; SameSite=Strict" + (settings_.tls ? "; Secure" : "");
  exchange.Reply(response);
}

// The order matters: login comes first because its visitor has no credentials yet, and everything
// else passes Admit before any parameter, header or body is judged. Without a configured token
// /login is not special and goes the way of any other path.
void ConsoleApi::Handle(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
  if (request.method == "GET" && request.path == "/login" && !settings_.token.empty())
    return Login(request, *exchange);
  if (!Admit(request, *exchange)) return;
  if (!request.repeatedParameter.empty())
    return exchange->Reply(ErrorResponse(400, "bad_request",
                                         "the parameter \"" + request.repeatedParameter + "\" is given twice"));
  if (request.method == "POST") {
    // State-changing requests: a JSON body and the console's own header, neither of which a form
    // on another site can send without the browser asking this server first (it is never told yes).
    if (!IsJsonContentType(request.header("content-type")) || request.header(kRequestHeader) != "1") {
      exchange->Reply(
          ErrorResponse(403, "forbidden",
                        "a POST needs Content-Type: application/json and the header X-Rukktx-Request: 1"));
      return;
    }
    // A second line behind the header: what the browser says of where the request comes from.
    if (FromAnotherSite(request)) {
      exchange->Reply(ErrorResponse(403, "forbidden", "a request from another site's page may not act here"));
      return;
    }
  } else if (request.path == "/api/read" || request.path == "/api/range" || request.path == "/api/parse") {
    // GETs that reach the driver or the card: another site's page may not make them either.
    if (FromAnotherSite(request)) {
      exchange->Reply(ErrorResponse(
          403, "forbidden", "a request from another site's page may not read through this console"));
      return;
    }
  }
  try {
    // A job still waiting when Route returns is answered by its callback; the handlers below cover
    // only what is thrown before that.
    Route(request, exchange);
  } catch (const std::exception& e) {
    // Our own fault, not the client's: said as such, and the console goes on.
    exchange->Reply(
        ErrorResponse(500, "internal", std::string("the console failed on this request: ") + e.what()));
  }
}

// Compares the path with one route after another, and each match replies or submits a job and
// returns. A new route must do the same, or the request falls through to the 404 at the end.
void ConsoleApi::Route(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  auto wrongMethod = [&](const char* allowed) {
    HttpResponse refusal = ErrorResponse(405, "method_not_allowed", path + " takes " + allowed);
    // HTTP requires a 405 to name the allowed methods in this header.
    refusal.headers["Allow"] = allowed;
    exchange->Reply(refusal);
  };

  // The page.
  std::string asset = path == "/" ? "/index.html" : path;
  // The table ends at an entry with a null path. Assets are tried before the API routes, so an
  // asset with the same path as a route would hide it.
  for (const WebAsset* file = kWebAssets; file->path != nullptr; ++file) {
    if (asset != file->path) continue;
    if (!get) return wrongMethod("GET");
    HttpResponse response;
    response.contentType = file->contentType;
    response.body.assign(file->bytes, file->size);
    // Scripts, styles and connections may come only from the console itself, which also rules out
    // inline scripts; images may be data: addresses too. No page may frame this one, and forms may
    // not submit anywhere.
    response.headers["Content-Security-Policy"] =
        "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
        "frame-ancestors 'none'; form-action 'none'";
    // Says the same as frame-ancestors, for browsers that do not know that directive.
    response.headers["X-Frame-Options"] = "DENY";
    exchange->Reply(response);
    return;
  }

  if (path == "/metrics") {
    if (!get) return wrongMethod("GET");
    HttpResponse response;
    // The content type of the Prometheus text format, which Metrics writes.
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = Metrics();
    exchange->Reply(response);
    return;
  }

  if (path == "/api" || path == "/api/") {
    if (!get) return wrongMethod("GET");
    exchange->Reply(JsonResponse(
        200, Json{{"routes",
                   {"GET /api/card", "GET /api/parse?address=&type=&count=", "GET /api/gates",
                    "POST /api/gates", "GET /api/read?address=&type=&count=", "POST /api/write",
                    "GET /api/range?from=&count=&type=", "GET /api/stations", "GET /api/counters",
                    "GET /api/log?since=", "GET /api/events", "GET /metrics", "GET /api/openapi.json"}},
                  {"read_only", settings_.readOnly}}));
    return;
  }

  if (path == "/api/card") {
    if (!get) return wrongMethod("GET");
    Json card = CardToJson(engine_.Card(), engine_.settings(), engine_.Counters());
    card["identification"] = settings_.identification;
    card["read_only"] = settings_.readOnly;
    // The MQTT part is optional: the callback may be unset, and calling an empty std::function
    // would throw.
    if (settings_.mqttCard) card["mqtt"] = settings_.mqttCard();
    exchange->Reply(JsonResponse(200, card));
    return;
  }

  if (path == "/api/gates") {
    if (get) {
      // A page of the scan: from the gate numbered from, at most count (kGatePageMaximum).
      for (const auto& item : request.query)
        if (item.first != "from" && item.first != "count")
          return exchange->Reply(ErrorResponse(400, "bad_request", "unknown parameter \"" + item.first + "\""));
      HttpResponse refusal;
      int from = 0, count = kGatePageMaximum;
      auto q = [&](const char* name) {
        auto found = request.query.find(name);
        return found == request.query.end() ? std::string() : found->second;
      };
      // The bounds are tested before the casts to size_t below, so a negative number cannot turn
      // into a huge index.
      if (!ParseCount(q("from"), 0, 1000000, &from, &refusal, "from") ||
          !ParseCount(q("count"), 1, kGatePageMaximum, &count, &refusal, "count"))
        return exchange->Reply(refusal);
      Json list = Json::array();
      const int64_t now = WallClockMs();
      std::vector<ScanGate> gates = engine_.Gates(static_cast<size_t>(from), static_cast<size_t>(count));
      for (size_t i = 0; i < gates.size(); ++i)
        list.push_back(GateToJson(gates[i], static_cast<size_t>(from) + i, engine_.settings(), now));
      const size_t total = engine_.GateCount();
      // Where the following page starts. With 2500 gates and pages of 1000, next is 1000, then
      // 2000, then null as 2500 is not below the total. A from beyond the end gives null as well.
      const size_t next = static_cast<size_t>(from) + gates.size();
      exchange->Reply(JsonResponse(
          200, Json{{"gates", list}, {"total", total}, {"next", next < total ? Json(next) : Json(nullptr)}}));
      return;
    }
    if (!post) return wrongMethod("GET, POST");
    // Tested before the body is read, so a read-only console gives the same answer whatever was
    // sent.
    if (settings_.readOnly)
      return exchange->Reply(
          ErrorResponse(403, "read_only", "this console was started with --read-only: no gates are added"));
    AddGateBody added;
    HttpResponse refusal;
    if (!ReadAddGateBody(request.body, &added, &refusal)) return exchange->Reply(refusal);
    const size_t maximum = engine_.settings().maximumGates;
    const std::string fullReason =
        "the scan holds " + std::to_string(maximum) + " gates, the most this console takes (--max-gates)";
    // A quick refusal that spares the driver a job. It cannot be the only test: jobs already
    // queued may fill the scan before this one runs, which result.full reports in the callback
    // below.
    if (engine_.GateCount() >= maximum) return exchange->Reply(ErrorResponse(409, "too_many_gates", fullReason));
    Job job;
    job.kind = Job::Kind::kAddGate;
    job.label = added.label;
    job.gates.push_back(added.gate);
    // fullReason is copied into the callback because the local is gone by the time the job is
    // done.
    job.done = [exchange, fullReason](const TransferResult& result) {
      if (result.full) return exchange->Reply(ErrorResponse(409, "too_many_gates", fullReason));
      if (!result.prepared) {
        return exchange->Reply(LastOutcomeError(result));
      }
      // Answers with the address and type from the result rather than from the request, so the
      // client sees the gate as the job left it.
      exchange->Reply(JsonResponse(
          201, Json{{"address", result.gates[0].address}, {"type", KindName(result.gates[0].kind)}}));
    };
    return SubmitJob(std::move(job), exchange, request.peer);
  }

  // Both paths share the parameters and their checks; only the job kind and the answer differ.
  // Parsing leaves out the value and the outcome fields.
  if (path == "/api/read" || path == "/api/parse") {
    if (!get) return wrongMethod("GET");
    const bool parseOnly = path == "/api/parse";
    HttpResponse refusal;
    Gate gate;
    auto q = [&](const char* name) {
      auto found = request.query.find(name);
      return found == request.query.end() ? std::string() : found->second;
    };
    // An unknown name is refused rather than ignored, so a misspelled parameter cannot quietly
    // yield the reading of a different gate.
    for (const auto& item : request.query)
      if (item.first != "address" && item.first != "type" && item.first != "count")
        return exchange->Reply(ErrorResponse(400, "bad_request", "unknown parameter \"" + item.first + "\""));
    gate.address = q("address");
    int count = 0;
    // The checks stop at the first failure, which has then filled refusal; the order decides which
    // complaint a client with several mistakes sees.
    if (!CheckAddress(gate.address, &refusal) || !ParseTypeText(q("type"), &gate.kind, &refusal) ||
        !ParseCount(q("count"), 0, kWordBlockMaximum, &count, &refusal, "count"))
      return exchange->Reply(refusal);
    // 0, the default, asks for a single value and not for an empty block.
    gate.count = count;
    Job job;
    job.kind = parseOnly ? Job::Kind::kParse : Job::Kind::kRead;
    job.gates.push_back(gate);
    job.done = [exchange, parseOnly](const TransferResult& result) {
      const Outcome& o = result.outcomes.back();
      if (!o.good())
        return exchange->Reply(LastOutcomeError(result));
      const Gate& g = result.gates[0];
      if (parseOnly)
        return exchange->Reply(JsonResponse(
            200,
            Json{{"address", g.address}, {"type", KindName(g.kind)}, {"definition", DefinitionToJson(g)}}));
      Json answer = {{"address", g.address}, {"type", KindName(g.kind)}, {"count", g.count}};
      answer.update(ValueFields(g, &result.values[0]));
      answer["definition"] = DefinitionToJson(g);
      answer.update(OutcomeToJson(o));
      exchange->Reply(JsonResponse(200, answer));
    };
    return SubmitJob(std::move(job), exchange, request.peer);
  }

  if (path == "/api/write") {
    if (!post) return wrongMethod("POST");
    // Write takes a plain callback instead of the exchange, so it is not tied to an HTTP reply.
    return Write(request.body, [exchange](const HttpResponse& response) { exchange->Reply(response); }, request.peer);
  }

  if (path == "/api/range") {
    if (!get) return wrongMethod("GET");
    HttpResponse refusal;
    auto q = [&](const char* name) {
      auto found = request.query.find(name);
      return found == request.query.end() ? std::string() : found->second;
    };
    for (const auto& item : request.query)
      if (item.first != "from" && item.first != "count")
        return exchange->Reply(ErrorResponse(400, "bad_request", "unknown parameter \"" + item.first + "\""));
    RangeStart start;
    if (!ParseRangeStart(q("from"), &start))
      return exchange->Reply(
          ErrorResponse(400, "bad_address",
                        "from is the range's first element of an N, B, F, I, O, S or A file, "
                        "such as 01$N7:0, not \"" +
                            q("from") + "\""));
    int count = 1;
    if (!ParseCount(q("count"), 1, kRangeMaximum, &count, &refusal, "count")) return exchange->Reply(refusal);
    // The last element is start + count - 1: from 990 a count of 10 ends at 999 and passes, 11
    // would end at 1000 and is refused.
    if (start.element + count - 1 > kFixedColumnElementMaximum)
      return exchange->Reply(ErrorResponse(400, "bad_address", "a range ends at element 999 at most"));
    // Only F files are read as floats; the other letters are read as words. The two kinds have
    // different block limits.
    bool floats = start.letter == 'F';
    int perBlock = floats ? kFloatBlockMaximum : kWordBlockMaximum;
    Job job;
    job.kind = Job::Kind::kRead;
    // Splits the range into blocks the driver takes in one request, the last one shorter. If a
    // block held 100 elements, a count of 250 would become blocks of 100, 100 and 50, starting at
    // offsets 0, 100 and 200.
    for (int at = 0; at < count; at += perBlock) {
      Gate block;
      block.address = FixedColumnAddress(start, start.element + at);
      block.kind = floats ? GateKind::kFloat : GateKind::kWord;
      block.count = std::min(perBlock, count - at);
      job.gates.push_back(block);
    }
    std::string from = q("from");
    // Joins the blocks again in the order they were queued, so values and texts run through the
    // range without a break. outcomes, gates and values are read with the same index.
    job.done = [exchange, from, count, floats](const TransferResult& result) {
      Json values = Json::array();
      Json texts = Json::array();
      Json blocks = Json::array();
      for (size_t i = 0; i < result.outcomes.size(); ++i) {
        const Outcome& o = result.outcomes[i];
        // One failed block fails the whole range, and the values gathered so far are dropped: a
        // client gets either all elements or an error naming the first block that failed.
        if (!o.good())
          return exchange->Reply(OutcomeError(i < result.gates.size() ? result.gates[i].address : from, o));
        for (double v : result.values[i].numbers) {
          values.push_back(NumberToJson(result.gates[i], v));
          texts.push_back(NumberText(result.gates[i], v));
        }
        Json block = {{"address", result.gates[i].address}, {"count", result.gates[i].count}};
        block.update(OutcomeToJson(o));
        blocks.push_back(block);
      }
      exchange->Reply(JsonResponse(200, Json{{"from", from},
                                             {"count", count},
                                             {"type", floats ? "float" : "word"},
                                             {"values", values},
                                             {"texts", texts},
                                             {"blocks", blocks}}));
    };
    return SubmitJob(std::move(job), exchange, request.peer);
  }

  if (path == "/api/stations") {
    if (!get) return wrongMethod("GET");
    Json list = Json::array();
    // Taken once before the loop, so every station in the answer is described from the same
    // counters.
    LinkCounters counters = engine_.Counters();
    for (const StationState& s : engine_.Stations()) list.push_back(StationToJson(s, counters));
    exchange->Reply(JsonResponse(200, Json{{"stations", list}}));
    return;
  }

  if (path == "/api/counters") {
    if (!get) return wrongMethod("GET");
    Json answer = CountersToJson(engine_.Counters());
    CardState card = engine_.Card();
    answer["card"]["opens"] = card.opens;
    answer["card"]["cycles"] = card.cycles;
    answer["card"]["overruns"] = card.overruns;
    exchange->Reply(JsonResponse(200, answer));
    return;
  }

  if (path == "/api/log") {
    if (!get) return wrongMethod("GET");
    uint64_t since = 0;
    auto found = request.query.find("since");
    if (found != request.query.end()) {
      char* end = nullptr;
      since = std::strtoull(found->second.c_str(), &end, 10);
      // strtoull accepts leading blanks and a sign, and would turn "-1" into a huge number;
      // requiring a digit first shuts those out. The test of *end catches trailing text as in
      // "12x".
      if (found->second.empty() || !std::isdigit(static_cast<unsigned char>(found->second[0])) || *end != '\0')
        return exchange->Reply(ErrorResponse(400, "bad_request", "since is a sequence number"));
    }
    Json lines = Json::array();
    for (const LogEntry& e : engine_.LogSince(since, kLogAnswerMaximum)) lines.push_back(LogToJson(e));
    exchange->Reply(JsonResponse(200, Json{{"last", engine_.LastLogSequence()}, {"lines", lines}}));
    return;
  }

  if (path == "/api/events") {
    if (!get) return wrongMethod("GET");
    {
      std::lock_guard<std::mutex> hold(streamsMutex_);
      // Closed streams go first, so a page that was reloaded is not held back by its own dead
      // connections. What remains is measured against the total limit and the limit per address.
      streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                    [](const OpenStream& s) { return s.stream->closed(); }),
                     streams_.end());
      size_t fromAddress = std::count_if(streams_.begin(), streams_.end(),
                                         [&](const OpenStream& s) { return s.address == request.peer; });
      if (streams_.size() >= kEventStreamsMaximum || fromAddress >= kEventStreamsPerAddressMaximum) {
        HttpResponse busy = ErrorResponse(503, "busy", "too many event streams are open");
        busy.headers["Retry-After"] = "10";
        return exchange->Reply(busy);
      }
    }
    // Called with the lock released. A null stream means there is nothing to send to, so the
    // request ends here.
    std::shared_ptr<EventStream> stream = exchange->Stream();
    if (!stream) return;
    // Everything the page needs to draw at once, then the changes as they come.
    Json gates = Json::array();
    // The whole scan, without the page limit of GET /api/gates, numbered from 0 like the rows
    // there.
    std::vector<ScanGate> scan = engine_.Gates();
    const int64_t now = WallClockMs();
    for (size_t i = 0; i < scan.size(); ++i) gates.push_back(GateToJson(scan[i], i, engine_.settings(), now));
    Json stations = Json::array();
    LinkCounters counters = engine_.Counters();
    for (const StationState& s : engine_.Stations()) stations.push_back(StationToJson(s, counters));
    Json card = CardToJson(engine_.Card(), engine_.settings(), engine_.Counters());
    card["identification"] = settings_.identification;
    card["read_only"] = settings_.readOnly;
    if (settings_.mqttCard) card["mqtt"] = settings_.mqttCard();
    Json log = Json::array();
    for (const LogEntry& e : engine_.LogSince(0, 200)) log.push_back(LogToJson(e));
    // The stream is not in streams_ yet, so hello is the first event it gets and the page has its
    // full state before any change. The blank line at the end closes the event.
    stream->Send("event: hello\ndata: " +
                 Dump(Json{{"card", card}, {"gates", gates}, {"stations", stations}, {"log", log}}) + "\n\n");
    std::lock_guard<std::mutex> hold(streamsMutex_);
    // From here on Publish finds the stream. The address is kept with it for the per-address count
    // above.
    streams_.push_back(OpenStream{stream, request.peer});
    return;
  }

  exchange->Reply(ErrorResponse(404, "not_found", "no such route: " + path + " (GET /api lists them)"));
}

void ConsoleApi::Write(const std::string& body, std::function<void(const HttpResponse&)> answer,
                       const std::string& origin) {
  // Comes first and covers every caller of Write, not only the HTTP route.
  if (settings_.readOnly)
    return answer(ErrorResponse(403, "read_only", "this console was started with --read-only: no writes"));
  WriteBody write;
  HttpResponse refusal;
  if (!ReadWriteBody(body, &write, &refusal)) return answer(refusal);
  Job job;
  job.kind = Job::Kind::kWrite;
  job.gates.push_back(write.gate);
  // valueTexts runs parallel to gates, one text per gate, so the two must be filled together.
  job.valueTexts.push_back(write.valueText);
  // answer is copied into the callback, which may run after Write has returned. It reports the
  // values from the job's result, not the text the client sent.
  job.done = [answer](const TransferResult& result) {
    const Outcome& o = result.outcomes.back();
    if (!o.good()) return answer(LastOutcomeError(result));
    const Gate& g = result.gates[0];
    Json written = {{"address", g.address},
                    {"type", KindName(g.kind)},
                    {"written", ValueToJson(g, result.values[0])},
                    {"definition", DefinitionToJson(g)}};
    written.update(OutcomeToJson(o));
    answer(JsonResponse(200, written));
  };
  // origin is what the limit of waiting jobs is counted by, so callers that pass the same one
  // share its places.
  SubmitJob(std::move(job), answer, origin);
}

// json must be a single line: in an event stream a line break ends the data field, and what
// follows would be lost or misread.
void ConsoleApi::Publish(const std::string& name, const std::string& json) {
  std::string event = "event: " + name + "\ndata: " + json + "\n\n";
  std::lock_guard<std::mutex> hold(streamsMutex_);
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                [](const OpenStream& s) { return s.stream->closed(); }),
                 streams_.end());
  // The lock is held over all sends so the list cannot change under the loop. Send must therefore
  // not call back into a method that takes streamsMutex_.
  for (const OpenStream& s : streams_) s.stream->Send(event);
}

// Lets go of the console's references and nothing more; after this Publish reaches no stream until
// a new one is added.
void ConsoleApi::CloseStreams() {
  std::lock_guard<std::mutex> hold(streamsMutex_);
  streams_.clear();
}

// Writes one metric family after another: its HELP and TYPE lines, then all its samples. The
// format wants the samples of a family together, which is why the stations are walked again for
// each family instead of once for all.
std::string ConsoleApi::Metrics() const {
  std::string out;
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&](const std::string& name, const std::string& labels, double value) {
    char number[48];
    // Nine significant digits, with large or small values in exponent form, which the format
    // accepts.
    std::snprintf(number, sizeof number, "%.9g", value);
    out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
  };
  // One copy of each is used throughout, so the station figures in one answer come from the same
  // moment and agree with each other.
  LinkCounters counters = engine_.Counters();
  std::vector<StationState> stations = engine_.Stations();
  CardState card = engine_.Card();
  // The node is written the way the network in use numbers its stations, which is why the
  // counters' dh485 flag goes along.
  auto station = [&](int node) { return "station=\"" + NodeText(node, counters.dh485()) + "\""; };
  auto each = [&](const std::function<void(int, const RequestCounters&)>& write) {
    for (const auto& s : counters.stations()) write(s.first, s.second);
  };

  family("rukktx_requests_total", "counter", "Requests through RukMain, by station and result.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_requests_total", station(node) + ",result=\"good\"", static_cast<double>(c.good));
    // Each kind of failure gets its own result label beside "good", so summing over the label
    // gives the total requests of a station.
    for (const auto& e : c.failuresByError)
      sample("rukktx_requests_total", station(node) + ",result=\"" + e.first + "\"",
             static_cast<double>(e.second));
  });
  family("rukktx_timeouts_total", "counter", "Tries that ended without a reply, by station.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_timeouts_total", station(node), static_cast<double>(c.timeouts));
  });
  family("rukktx_retries_total", "counter", "Tries beyond each request's first, by station.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_retries_total", station(node), static_cast<double>(c.retries));
  });
  family("rukktx_sts_errors_total", "counter", "Failed requests by station and STS code (EXT STS for 0xF0).");
  each([&](int node, const RequestCounters& c) {
    char code[16];
    for (const auto& e : c.stsByCode) {
      // The mask keeps the code to two hex digits even for a negative key: -16 comes out as 0xF0.
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(e.first) & 0xFFu);
      sample("rukktx_sts_errors_total", station(node) + ",sts=\"" + code + "\"",
             static_cast<double>(e.second));
    }
    for (const auto& e : c.extStsByCode) {
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(e.first) & 0xFFu);
      sample("rukktx_sts_errors_total", station(node) + ",sts=\"0xF0\",ext_sts=\"" + code + "\"",
             static_cast<double>(e.second));
    }
  });
  family("rukktx_round_trip_seconds", "summary", "Time of one request through RukMain, by station.");
  each([&](int node, const RequestCounters& c) {
    // Prometheus expects base units, so milliseconds are divided by 1000. Sum divided by count
    // gives the mean: 450 ms over 3 requests is 0.45 / 3 = 0.15 s.
    sample("rukktx_round_trip_seconds_sum", station(node), c.roundTrip.totalMs / 1000.0);
    sample("rukktx_round_trip_seconds_count", station(node), static_cast<double>(c.roundTrip.samples));
  });
  family("rukktx_round_trip_max_seconds", "gauge", "Longest request through RukMain so far, by station.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_round_trip_max_seconds", station(node), c.roundTrip.maxMs / 1000.0);
  });
  family("rukktx_station_demoted", "gauge", "1 while a station is demoted for not answering.");
  // Goes by the station list rather than the counters, as demotion is kept there. Each station
  // gets a sample, 0 included, so a recovery shows as a change and not as a vanished series.
  for (const StationState& s : stations) sample("rukktx_station_demoted", station(s.node), s.demoted ? 1 : 0);
  family("rukktx_station_demotions_total", "counter", "Times a station was demoted.");
  for (const StationState& s : stations)
    sample("rukktx_station_demotions_total", station(s.node), static_cast<double>(s.demotions));
  family("rukktx_card_open", "gauge", "1 while the card is open.");
  sample("rukktx_card_open", "", card.state == "open" ? 1 : 0);
  family("rukktx_card_restarts_total", "counter",
         "Times the driver restarted or reopened the card after start-up.");
  // The first opening is start-up and not a restart: 3 openings count as 2. The test keeps a card
  // that never opened at 0 instead of going below it.
  sample("rukktx_card_restarts_total", "", static_cast<double>(card.opens > 0 ? card.opens - 1 : 0));
  family("rukktx_card_reopen_attempts_total", "counter",
         "Requests that found the card closed or without send permission.");
  sample("rukktx_card_reopen_attempts_total", "", static_cast<double>(card.reopenAttempts));
  family("rukktx_scan_cycles_total", "counter", "Scan cycles completed.");
  sample("rukktx_scan_cycles_total", "", static_cast<double>(card.cycles));
  family("rukktx_scan_overruns_total", "counter", "Scan cycles that took longer than the interval.");
  sample("rukktx_scan_overruns_total", "", static_cast<double>(card.overruns));
  family("rukktx_scan_cycle_seconds", "gauge", "Duration of the last scan cycle.");
  sample("rukktx_scan_cycle_seconds", "", card.lastCycleSeconds);
  family("rukktx_scan_interval_seconds", "gauge", "The scan interval asked for.");
  sample("rukktx_scan_interval_seconds", "", engine_.settings().intervalMs / 1000.0);
  family("rukktx_gates", "gauge", "Gates in the scan.");
  // One copy serves both the count and the stale count, so the stale gates can never outnumber the
  // gates.
  std::vector<ScanGate> gates = engine_.Gates();
  sample("rukktx_gates", "", static_cast<double>(gates.size()));
  family("rukktx_gates_stale", "gauge", "Gates whose value is older than the stale limit.");
  // Read once, so every gate's age is measured against the same moment.
  const int64_t now = WallClockMs();
  sample("rukktx_gates_stale", "",
         static_cast<double>(std::count_if(gates.begin(), gates.end(), [&](const ScanGate& g) {
           return GateIsStale(g, engine_.settings(), now);
         })));
  family("rukktx_log_lines_total", "counter", "Lines the driver logged.");
  // The sequence number of the last line doubles as the count of lines.
  sample("rukktx_log_lines_total", "", static_cast<double>(engine_.LastLogSequence()));
  // Appended as it stands, so the callback has to return complete families in the same text
  // format, with names not used above.
  if (settings_.mqttMetrics) out += settings_.mqttMetrics();
  return out;
}

}  // namespace rukhost
