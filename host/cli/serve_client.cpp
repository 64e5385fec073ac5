// The client side of rukhost serve over Boost.Beast: one kept-alive connection, opened again
// once when the console has closed it; answers taken back into the same gates, values and
// outcomes the local commands use.
#include "serve_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

namespace rukhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

// Bytes are taken as unsigned, so those above 127 are valid for isalnum and c >> 4 stays within
// the 16 digits. '$' (0x24) becomes "%24", while ':' is kept, so "10$N7:0" becomes "10%24N7:0".
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Searches by FailureName instead of a second table. This relies on the enumerators being
// consecutive from kNone to kUnknown: one added after kUnknown would not be found. An unfamiliar
// name gives kUnknown.
Failure FailureNamed(const std::string& name) {
  for (int f = static_cast<int>(Failure::kNone); f <= static_cast<int>(Failure::kUnknown); ++f)
    if (name == FailureName(static_cast<Failure>(f))) return static_cast<Failure>(f);
  return Failure::kUnknown;
}

// Gives -1 when the field is absent or not a string, which keeps it apart from a status of 0. Base
// 16 takes "0x10" and "10" alike, both as 16.
int HexField(const Json& j, const char* name) {
  if (!j.contains(name) || !j[name].is_string()) return -1;
  return static_cast<int>(std::strtol(j[name].get<std::string>().c_str(), nullptr, 16));
}

// An outcome as the console wrote it (OutcomeToJson), taken back.
Outcome OutcomeFromJson(const Json& j) {
  Outcome o;
  std::string quality = j.value("quality", "bad");
  // Anything but "good" or "stale", including a missing quality, counts as bad.
  o.quality = quality == "good" ? Quality::kGood : quality == "stale" ? Quality::kStale : Quality::kBad;
  if (j.contains("error") && j["error"].is_string()) o.reason = j["error"].get<std::string>();
  if (j.contains("error_code") && j["error_code"].is_string()) o.failure = FailureNamed(j["error_code"]);
  o.retries = j.value("retries", 0);
  o.ms = j.value("ms", 0.0);
  o.sts = HexField(j, "sts");
  o.extSts = HexField(j, "ext_sts");
  if (j.contains("hint") && j["hint"].is_string()) o.hint = j["hint"];
  if (j.contains("notes") && j["notes"].is_string()) o.notes = j["notes"];
  // Set after quality, which good() depends on. Only success or failure is carried over, not a
  // driver result code.
  o.result = o.good() ? 0 : -1;
  // The time at which this side took the answer, by its own clock and not the console's.
  o.wallMs = WallClockMs();
  return o;
}

// The outcome of a console's answer that is not 200.
Outcome RefusalFromAnswer(int status, const Json& answer) {
  const Json error = answer.is_object() && answer.contains("error") ? answer["error"] : Json::object();
  // A full outcome from the console is preferred, since it keeps the status codes and retries that
  // the HTTP status alone cannot express.
  if (error.contains("outcome") && error["outcome"].is_object()) return OutcomeFromJson(error["outcome"]);
  std::string reason = error.value("reason", "the console answered HTTP " + std::to_string(status));
  Failure failure = status == 409   ? Failure::kCardClosed
                    : status == 400 ? Failure::kInvalidValue
                                    : Failure::kUnknown;
  Outcome o = RefusedOutcome(failure, "rukhost serve: " + reason);
  o.wallMs = WallClockMs();
  return o;
}

std::string GateQuery(const Gate& gate) {
  std::string query = "?address=" + PercentEncode(gate.address) + "&type=" + KindName(gate.kind);
  // A count of 0 means a single value and is left out of the query.
  if (gate.count > 0) query += "&count=" + std::to_string(gate.count);
  return query;
}

}  // namespace

// All calls on the connection block, so io is never run. It must stay declared before stream,
// which refers to it and has to be destroyed first.
struct ServerLink::Impl {
  net::io_context io;
  std::optional<beast::tcp_stream> stream;
  std::string host, port, token;

  bool Open(std::string* error) {
    beast::error_code ec;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, port, ec);
    if (!ec) {
      stream.emplace(io);
      stream->connect(endpoints, ec);
    }
    if (ec) {
      // An empty stream is the sign for "not connected" that Exchange tests, so a half-opened one
      // must not be left behind.
      stream.reset();
      *error = "cannot reach rukhost serve at http://" + host + ":" + port + "/: " + ec.message();
      return false;
    }
    return true;
  }

  // One request; the connection is opened again once when the console had closed it.
  bool Exchange(http::verb method, const std::string& target, const std::string& body, int* status,
                Json* answer, std::string* error) {
    // A kept connection that the console has closed shows up only as an error on the next write or
    // read. That attempt drops the stream, and the second opens a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!stream && !Open(error)) return false;
      http::request<http::string_body> request{method, target, 11};
      request.set(http::field::host, host + ":" + port);
      request.set(http::field::user_agent, "rukhost");
      if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
      if (method == http::verb::post) {
        request.set(http::field::content_type, "application/json");
        request.set("X-Rukktx-Request", "1");
        request.body() = body;
      }
      request.keep_alive(true);
      // Sets Content-Length from the body, so it has to follow the assignment of the body.
      request.prepare_payload();
      beast::error_code ec;
      http::write(*stream, request, ec);
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      if (!ec) http::read(*stream, buffer, response, ec);
      if (ec) {
        stream.reset();
        *error = "rukhost serve at http://" + host + ":" + port + "/ did not answer: " + ec.message();
        continue;
      }
      *status = static_cast<int>(response.result_int());
      *answer = Json::parse(response.body(), nullptr, false);
      // When the console will not keep the connection, dropping it now saves the next exchange a
      // failed first attempt.
      if (!response.keep_alive()) stream.reset();
      return true;
    }
    // Both attempts failed, and error holds the message of the second.
    return false;
  }
};

// Constructor and destructor are defined here because unique_ptr needs the complete Impl to delete
// it, and the header only declares that type.
ServerLink::ServerLink() : impl_(new Impl) {}
ServerLink::~ServerLink() = default;

bool ServerLink::Connect(const std::string& url, std::string* error) {
  std::string rest = url;
  if (rest.rfind("http://", 0) != 0) {
    *error = "--server takes http://ADDRESS:PORT, not " + url;
    return false;
  }
  rest = rest.substr(7);
  // Removes one trailing slash. Any slash left after that means a path, which is refused below.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8470"
  // splits into "[::1]" and "8470".
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || rest.find('/') != std::string::npos) {
    *error = "--server takes http://ADDRESS:PORT, not " + url;
    return false;
  }
  impl_->host = rest.substr(0, colon);
  // The resolver takes an IPv6 address without its brackets, so "[::1]" becomes "::1".
  if (impl_->host.size() > 2 && impl_->host.front() == '[')
    impl_->host = impl_->host.substr(1, impl_->host.size() - 2);
  impl_->port = rest.substr(colon + 1);
  const char* token = std::getenv("RUKHOST_TOKEN");
  impl_->token = token != nullptr ? token : "";
  int status = 0;
  Json card;
  // This first request tests address and token together, and its connection is kept for the
  // requests that follow.
  if (!impl_->Exchange(http::verb::get, "/api/card", "", &status, &card, error)) return false;
  if (status != 200 || !card.is_object()) {
    *error = "rukhost serve at " + url + " refused: " +
             (card.is_object() && card.contains("error") ? card["error"].value("reason", "")
                                                         : "HTTP " + std::to_string(status));
    return false;
  }
  dh485_ = card.value("variant", "").find("485") != std::string::npos;
  return true;
}

// Lets the console parse the address and copies its definition into the gate. Write depends on the
// dataWidth set here, so a gate is prepared before it is written.
Outcome ServerLink::Prepare(Gate& gate) {
  int status = 0;
  Json answer;
  std::string error;
  if (!impl_->Exchange(http::verb::get, "/api/parse" + GateQuery(gate), "", &status, &answer, &error))
    return RefusedOutcome(Failure::kCardClosed, error);
  if (status != 200) return RefusalFromAnswer(status, answer);
  ParseKind(answer.value("type", "word"), &gate.kind);
  const Json& d = answer["definition"];
  gate.definition.node = d.value("node_number", 0);
  std::string letter = d.value("file_letter", "N");
  gate.definition.fileLetter = letter.empty() ? 'N' : letter[0];
  // Read as unsigned and then stored as the same 32 bits, so an address with the top bit set
  // becomes a negative number.
  gate.definition.packedAddress = static_cast<int32_t>(d.value("packed_address", 0u));
  // A null or missing bit means the gate addresses no single bit.
  gate.definition.bit = d.contains("bit") && d["bit"].is_number_integer() ? d["bit"].get<int32_t>() : kNoBit;
  gate.definition.dataWidth = d.value("data_width", 16);
  gate.count = d.value("count", gate.count);
  gate.parsed = true;
  Outcome good;
  good.wallMs = WallClockMs();
  return good;
}

Outcome ServerLink::Read(const Gate& gate, Value* value) {
  *value = Value{};
  int status = 0;
  Json answer;
  std::string error;
  if (!impl_->Exchange(http::verb::get, "/api/read" + GateQuery(gate), "", &status, &answer, &error))
    return RefusedOutcome(Failure::kCardClosed, error);
  if (status != 200) return RefusalFromAnswer(status, answer);
  const Json& v = answer["value"];
  // The JSON type decides the form of the value: a string is text, while an array or a number
  // fills numbers. Null leaves the value empty.
  if (v.is_string()) {
    value->isText = true;
    value->text = v.get<std::string>();
  } else if (v.is_array()) {
    // An element that is not a number becomes 0.0 instead of being skipped, so later elements keep
    // their positions.
    for (const Json& n : v) value->numbers.push_back(n.is_number() ? n.get<double>() : 0.0);
  } else if (v.is_number()) {
    value->numbers.push_back(v.get<double>());
  }
  // HTTP 200 says only that the request was served. The value's quality can still be stale or bad,
  // and it is taken from the body.
  return OutcomeFromJson(answer);
}

Outcome ServerLink::Write(const Gate& gate, const Value& value) {
  Json body = {{"address", gate.address}, {"type", KindName(gate.kind)}};
  // Gates that are not 32 bits wide are sent as JSON integers, with the fraction cut off towards
  // zero: 12.9 goes out as 12.
  auto number = [&](double v) {
    return gate.definition.dataWidth == 32 ? Json(v) : Json(static_cast<int64_t>(v));
  };
  if (value.isText) {
    // The form follows the gate: a gate with a count sends an array even for one element, and a
    // gate without one sends a bare number.
    body["value"] = value.text;
  } else if (gate.count > 0) {
    body["value"] = Json::array();
    for (double v : value.numbers) body["value"].push_back(number(v));
  } else {
    body["value"] = value.numbers.empty() ? Json(0) : number(value.numbers[0]);
  }
  int status = 0;
  Json answer;
  std::string error;
  if (!impl_->Exchange(http::verb::post, "/api/write", body.dump(), &status, &answer, &error))
    return RefusedOutcome(Failure::kCardClosed, error);
  if (status != 200) return RefusalFromAnswer(status, answer);
  return OutcomeFromJson(answer);
}

}  // namespace rukhost
