// The console's routes (see serve_api.h and the README's "rukhost serve" section).
#include "serve_api.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>

#include "serve_bodies.h"
#include "serve_json.h"
#include "web_assets.h"

namespace rukhost {
namespace {

constexpr const char* kRequestHeader = "x-rukktx-request";  // what a state-changing request must carry
constexpr const char* kTokenCookie = "rukktx_token";
constexpr size_t kLogAnswerMaximum = 1000;
constexpr int kRangeMaximum = 1000;  // elements in one range request
constexpr int kFixedColumnElementMaximum = 999;

// A request the driver failed: the outcome's reason, and the whole outcome beside it.
HttpResponse OutcomeError(const std::string& address, const Outcome& outcome) {
  Json error = {{"code", FailureName(outcome.failure)}, {"reason", address + ": " + outcome.reason}};
  error["outcome"] = OutcomeToJson(outcome);
  return JsonResponse(StatusForOutcome(outcome), Json{{"error", error}});
}

// A job whose last step failed, named by the gate of that step.
HttpResponse LastOutcomeError(const TransferResult& result) {
  return OutcomeError(result.gates.empty() ? "" : result.gates.back().address, result.outcomes.back());
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& presented, const std::string& secret) {
  if (secret.empty()) return false;
  unsigned difference = presented.size() == secret.size() ? 0 : 1;
  size_t length = std::max(presented.size(), secret.size());
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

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

bool IsJsonContentType(const std::string& header) {
  std::string type = Lower(header.substr(0, header.find(';')));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type == "application/json";
}

// A number in a query.
bool ParseCount(const std::string& text, int minimum, int maximum, int* count, HttpResponse* refusal,
                const char* what) {
  if (text.empty()) return true;
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || n < minimum || n > maximum) {
    *refusal = ErrorResponse(400, "bad_request",
                             std::string(what) + " is a number from " + std::to_string(minimum) + " to " +
                                 std::to_string(maximum) + ", not \"" + text + "\"");
    return false;
  }
  *count = static_cast<int>(n);
  return true;
}

// A file range "01$N7:0" split into what the fixed-column block addresses need.
struct RangeStart {
  std::string node;
  char letter = 0;
  int file = 0;
  int element = 0;
};

bool ParseRangeStart(const std::string& text, RangeStart* start) {
  size_t dollar = text.find('$');
  if (dollar == std::string::npos || dollar == 0 || dollar > 3) return false;
  start->node = text.substr(0, dollar);
  if (!std::all_of(start->node.begin(), start->node.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  if (start->node.size() == 1) start->node = "0" + start->node;
  size_t at = dollar + 1;
  if (at >= text.size() || !std::isalpha(static_cast<unsigned char>(text[at]))) return false;
  start->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
  if (std::string("NBFIOSA").find(start->letter) == std::string::npos) return false;
  int n = 0, digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    n = n * 10 + (text[at++] - '0'), ++digits;
  if (at < text.size() && text[at] == ':') {
    start->file = digits > 0 ? n : -1;
    ++at;
  } else {
    return false;
  }
  if (digits == 0) {
    // I, O and S files have their number implied (I1, O0, S2).
    start->file = start->letter == 'O' ? 0 : start->letter == 'I' ? 1 : start->letter == 'S' ? 2 : -1;
    if (start->file < 0) return false;
  }
  n = 0, digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    n = n * 10 + (text[at++] - '0'), ++digits;
  if (digits == 0 || at != text.size() || start->file > 999) return false;
  start->element = n;
  return true;
}

std::string FixedColumnAddress(const RangeStart& start, int element) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%c%03d%03d", start.node.c_str(), start.letter, start.file, element);
  return text;
}

}  // namespace

int StatusForOutcome(const Outcome& outcome) {
  if (outcome.good()) return 200;
  if (RefusedUnsent(outcome)) return 400;
  if (CardUnavailable(outcome)) return 409;
  return 502;
}

ConsoleApi::ConsoleApi(ScanEngine& engine, ApiSettings settings)
    : engine_(engine), settings_(std::move(settings)) {}

// The job's done callback answers the exchange; a console already stopping takes no job.
void ConsoleApi::SubmitJob(Job job, const std::shared_ptr<HttpExchange>& exchange) {
  if (!engine_.Submit(std::move(job))) exchange->Reply(ErrorResponse(409, "stopping", "the console is stopping"));
}

// Who may ask: with a token configured, every request carries it (as a bearer token, or as the
// cookie the page's login sets); without one, the console listens on loopback only and insists
// on a Host header naming it, so that a page whose name was rebound to 127.0.0.1 is refused.
bool ConsoleApi::Admit(const HttpRequest& request, HttpExchange& exchange) const {
  if (!settings_.token.empty()) {
    std::string presented;
    std::string authorization = request.header("authorization");
    if (Lower(authorization.substr(0, 7)) == "bearer ") presented = authorization.substr(7);
    if (presented.empty()) presented = CookieValue(request.header("cookie"), kTokenCookie);
    if (!SameSecret(presented, settings_.token)) {
      HttpResponse refusal =
          ErrorResponse(401, "unauthorized", "this console needs its token on every request");
      refusal.headers["WWW-Authenticate"] = "Bearer realm=\"rukhost\"";
      exchange.Reply(refusal);
      return false;
    }
    return true;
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

void ConsoleApi::Handle(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
  // The page's login: the token once in the address, then a cookie that only this site sends.
  if (request.method == "GET" && request.path == "/login" && !settings_.token.empty()) {
    auto given = request.query.find("token");
    if (given == request.query.end() || !SameSecret(given->second, settings_.token)) {
      exchange->Reply(ErrorResponse(401, "unauthorized", "wrong or missing token"));
      return;
    }
    HttpResponse response;
    response.status = 303;
    response.contentType = "text/plain";
    response.headers["Location"] = "/";
    response.headers["Set-Cookie"] =
        std::string(kTokenCookie) + "=" + settings_.token + "; Path=/; HttpOnly; SameSite=Strict";
    exchange->Reply(response);
    return;
  }
  if (!Admit(request, *exchange)) return;
  if (request.method == "POST") {
    // State-changing requests: a JSON body and the console's own header, neither of which a form
    // on another site can send without the browser asking this server first (it is never told yes).
    if (!IsJsonContentType(request.header("content-type")) || request.header(kRequestHeader) != "1") {
      exchange->Reply(
          ErrorResponse(403, "forbidden",
                        "a POST needs Content-Type: application/json and the header X-Rukktx-Request: 1"));
      return;
    }
    std::string origin = request.header("origin");
    if (!origin.empty() && origin != "null") {
      std::string host = Lower(request.header("host"));
      if (Lower(origin) != "http://" + host && Lower(origin) != "https://" + host) {
        exchange->Reply(
            ErrorResponse(403, "forbidden", "a request from another site's page may not act here"));
        return;
      }
    }
  }
  try {
    Route(request, exchange);
  } catch (const std::exception& e) {
    // Our own fault, not the client's: said as such, and the console goes on.
    exchange->Reply(
        ErrorResponse(500, "internal", std::string("the console failed on this request: ") + e.what()));
  }
}

void ConsoleApi::Route(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  auto wrongMethod = [&](const char* allowed) {
    HttpResponse refusal = ErrorResponse(405, "method_not_allowed", path + " takes " + allowed);
    refusal.headers["Allow"] = allowed;
    exchange->Reply(refusal);
  };

  // The page.
  std::string asset = path == "/" ? "/index.html" : path;
  for (const WebAsset* file = kWebAssets; file->path != nullptr; ++file) {
    if (asset != file->path) continue;
    if (!get) return wrongMethod("GET");
    HttpResponse response;
    response.contentType = file->contentType;
    response.body.assign(file->bytes, file->size);
    response.headers["Content-Security-Policy"] =
        "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
        "frame-ancestors 'none'; form-action 'none'";
    response.headers["X-Frame-Options"] = "DENY";
    exchange->Reply(response);
    return;
  }

  if (path == "/metrics") {
    if (!get) return wrongMethod("GET");
    HttpResponse response;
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
                    "GET /api/log?since=", "GET /api/events", "GET /metrics"}},
                  {"read_only", settings_.readOnly}}));
    return;
  }

  if (path == "/api/card") {
    if (!get) return wrongMethod("GET");
    Json card = CardToJson(engine_.Card(), engine_.settings(), engine_.Counters());
    card["identification"] = settings_.identification;
    card["read_only"] = settings_.readOnly;
    if (settings_.mqttCard) card["mqtt"] = settings_.mqttCard();
    exchange->Reply(JsonResponse(200, card));
    return;
  }

  if (path == "/api/gates") {
    if (get) {
      Json list = Json::array();
      std::vector<ScanGate> gates = engine_.Gates();
      for (size_t i = 0; i < gates.size(); ++i) list.push_back(GateToJson(gates[i], i));
      exchange->Reply(JsonResponse(200, Json{{"gates", list}}));
      return;
    }
    if (!post) return wrongMethod("GET, POST");
    AddGateBody added;
    HttpResponse refusal;
    if (!ReadAddGateBody(request.body, &added, &refusal)) return exchange->Reply(refusal);
    Job job;
    job.kind = Job::Kind::kAddGate;
    job.label = added.label;
    job.gates.push_back(added.gate);
    job.done = [exchange](const TransferResult& result) {
      if (!result.prepared) {
        return exchange->Reply(LastOutcomeError(result));
      }
      exchange->Reply(JsonResponse(
          201, Json{{"address", result.gates[0].address}, {"type", KindName(result.gates[0].kind)}}));
    };
    return SubmitJob(std::move(job), exchange);
  }

  if (path == "/api/read" || path == "/api/parse") {
    if (!get) return wrongMethod("GET");
    const bool parseOnly = path == "/api/parse";
    HttpResponse refusal;
    Gate gate;
    auto q = [&](const char* name) {
      auto found = request.query.find(name);
      return found == request.query.end() ? std::string() : found->second;
    };
    for (const auto& item : request.query)
      if (item.first != "address" && item.first != "type" && item.first != "count")
        return exchange->Reply(ErrorResponse(400, "bad_request", "unknown parameter \"" + item.first + "\""));
    gate.address = q("address");
    int count = 0;
    if (!CheckAddress(gate.address, &refusal) || !ParseTypeText(q("type"), &gate.kind, &refusal) ||
        !ParseCount(q("count"), 0, kWordBlockMaximum, &count, &refusal, "count"))
      return exchange->Reply(refusal);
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
      Json answer = {{"address", g.address},
                     {"type", KindName(g.kind)},
                     {"count", g.count},
                     {"value", ValueToJson(g, result.values[0])},
                     {"definition", DefinitionToJson(g)}};
      answer.update(OutcomeToJson(o));
      exchange->Reply(JsonResponse(200, answer));
    };
    return SubmitJob(std::move(job), exchange);
  }

  if (path == "/api/write") {
    if (!post) return wrongMethod("POST");
    return Write(request.body, [exchange](const HttpResponse& response) { exchange->Reply(response); });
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
    if (start.element + count - 1 > kFixedColumnElementMaximum)
      return exchange->Reply(ErrorResponse(400, "bad_address", "a range ends at element 999 at most"));
    bool floats = start.letter == 'F';
    int perBlock = floats ? kFloatBlockMaximum : kWordBlockMaximum;
    Job job;
    job.kind = Job::Kind::kRead;
    for (int at = 0; at < count; at += perBlock) {
      Gate block;
      block.address = FixedColumnAddress(start, start.element + at);
      block.kind = floats ? GateKind::kFloat : GateKind::kWord;
      block.count = std::min(perBlock, count - at);
      job.gates.push_back(block);
    }
    std::string from = q("from");
    job.done = [exchange, from, count, floats](const TransferResult& result) {
      Json values = Json::array();
      Json blocks = Json::array();
      for (size_t i = 0; i < result.outcomes.size(); ++i) {
        const Outcome& o = result.outcomes[i];
        if (!o.good())
          return exchange->Reply(OutcomeError(i < result.gates.size() ? result.gates[i].address : from, o));
        for (double v : result.values[i].numbers)
          values.push_back(floats ? Json(static_cast<double>(static_cast<float>(v)))
                                  : Json(static_cast<int64_t>(v)));
        Json block = {{"address", result.gates[i].address}, {"count", result.gates[i].count}};
        block.update(OutcomeToJson(o));
        blocks.push_back(block);
      }
      exchange->Reply(JsonResponse(200, Json{{"from", from},
                                             {"count", count},
                                             {"type", floats ? "float" : "word"},
                                             {"values", values},
                                             {"blocks", blocks}}));
    };
    return SubmitJob(std::move(job), exchange);
  }

  if (path == "/api/stations") {
    if (!get) return wrongMethod("GET");
    Json list = Json::array();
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
      if (found->second.empty() || *end != '\0')
        return exchange->Reply(ErrorResponse(400, "bad_request", "since is a sequence number"));
    }
    Json lines = Json::array();
    for (const LogEntry& e : engine_.LogSince(since, kLogAnswerMaximum)) lines.push_back(LogToJson(e));
    exchange->Reply(JsonResponse(200, Json{{"last", engine_.LastLogSequence()}, {"lines", lines}}));
    return;
  }

  if (path == "/api/events") {
    if (!get) return wrongMethod("GET");
    std::shared_ptr<EventStream> stream = exchange->Stream();
    if (!stream) return;
    // Everything the page needs to draw at once, then the changes as they come.
    Json gates = Json::array();
    std::vector<ScanGate> scan = engine_.Gates();
    for (size_t i = 0; i < scan.size(); ++i) gates.push_back(GateToJson(scan[i], i));
    Json stations = Json::array();
    LinkCounters counters = engine_.Counters();
    for (const StationState& s : engine_.Stations()) stations.push_back(StationToJson(s, counters));
    Json card = CardToJson(engine_.Card(), engine_.settings(), engine_.Counters());
    card["identification"] = settings_.identification;
    card["read_only"] = settings_.readOnly;
    if (settings_.mqttCard) card["mqtt"] = settings_.mqttCard();
    Json log = Json::array();
    for (const LogEntry& e : engine_.LogSince(0, 200)) log.push_back(LogToJson(e));
    stream->Send("event: hello\ndata: " +
                 Dump(Json{{"card", card}, {"gates", gates}, {"stations", stations}, {"log", log}}) + "\n\n");
    std::lock_guard<std::mutex> hold(streamsMutex_);
    streams_.push_back(stream);
    return;
  }

  exchange->Reply(ErrorResponse(404, "not_found", "no such route: " + path + " (GET /api lists them)"));
}

void ConsoleApi::Write(const std::string& body, std::function<void(const HttpResponse&)> answer) {
  if (settings_.readOnly)
    return answer(ErrorResponse(403, "read_only", "this console was started with --read-only: no writes"));
  WriteBody write;
  HttpResponse refusal;
  if (!ReadWriteBody(body, &write, &refusal)) return answer(refusal);
  Job job;
  job.kind = Job::Kind::kWrite;
  job.gates.push_back(write.gate);
  job.valueTexts.push_back(write.valueText);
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
  if (!engine_.Submit(std::move(job))) answer(ErrorResponse(409, "stopping", "the console is stopping"));
}

void ConsoleApi::Publish(const std::string& name, const std::string& json) {
  std::string event = "event: " + name + "\ndata: " + json + "\n\n";
  std::lock_guard<std::mutex> hold(streamsMutex_);
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](const auto& s) { return s->closed(); }),
                 streams_.end());
  for (const auto& stream : streams_) stream->Send(event);
}

void ConsoleApi::CloseStreams() {
  std::lock_guard<std::mutex> hold(streamsMutex_);
  streams_.clear();
}

std::string ConsoleApi::Metrics() const {
  std::string out;
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&](const std::string& name, const std::string& labels, double value) {
    char number[48];
    std::snprintf(number, sizeof number, "%.9g", value);
    out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
  };
  LinkCounters counters = engine_.Counters();
  std::vector<StationState> stations = engine_.Stations();
  CardState card = engine_.Card();
  auto station = [&](int node) { return "station=\"" + NodeText(node, counters.dh485()) + "\""; };
  auto each = [&](const std::function<void(int, const RequestCounters&)>& write) {
    for (const auto& s : counters.stations()) write(s.first, s.second);
  };

  family("rukktx_requests_total", "counter", "Requests through RukMain, by station and result.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_requests_total", station(node) + ",result=\"good\"", static_cast<double>(c.good));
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
    sample("rukktx_round_trip_seconds_sum", station(node), c.roundTrip.totalMs / 1000.0);
    sample("rukktx_round_trip_seconds_count", station(node), static_cast<double>(c.roundTrip.samples));
  });
  family("rukktx_round_trip_max_seconds", "gauge", "Longest request through RukMain so far, by station.");
  each([&](int node, const RequestCounters& c) {
    sample("rukktx_round_trip_max_seconds", station(node), c.roundTrip.maxMs / 1000.0);
  });
  family("rukktx_station_demoted", "gauge", "1 while a station is demoted for not answering.");
  for (const StationState& s : stations) sample("rukktx_station_demoted", station(s.node), s.demoted ? 1 : 0);
  family("rukktx_station_demotions_total", "counter", "Times a station was demoted.");
  for (const StationState& s : stations)
    sample("rukktx_station_demotions_total", station(s.node), static_cast<double>(s.demotions));
  family("rukktx_card_open", "gauge", "1 while the card is open.");
  sample("rukktx_card_open", "", card.state == "open" ? 1 : 0);
  family("rukktx_card_restarts_total", "counter",
         "Times the driver restarted or reopened the card after start-up.");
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
  sample("rukktx_gates", "", static_cast<double>(engine_.Gates().size()));
  family("rukktx_log_lines_total", "counter", "Lines the driver logged.");
  sample("rukktx_log_lines_total", "", static_cast<double>(engine_.LastLogSequence()));
  if (settings_.mqttMetrics) out += settings_.mqttMetrics();
  return out;
}

}  // namespace rukhost
