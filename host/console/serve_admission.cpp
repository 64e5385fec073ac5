/*
 * Decides whether a request gets as far as the console's routes, and runs the login and logout.
 * Entrance returns true when it has answered the request, whereas Admit returns false when it has,
 * so a caller stops on opposite results. With a token set, Login trades it for a session kept in a
 * cookie, and Admit takes either that cookie or the token itself. Both share one throttle per
 * client address, so failures at the form and in headers add up.
 */
#include "serve_admission.h"

#include <algorithm>
#include <cctype>

#include "serve_bodies.h"
#include "outcome.h"
#include "web_pages.h"

namespace rukhost {
namespace {

constexpr const char* kRequestHeader = "x-rukktx-request";  // what a state-changing request must carry
constexpr const char* kSessionCookie = "rukktx_session";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// From "a=1; rukktx_session=ab" the second turn drops the leading blank and returns ab. The "=" is
// part of the comparison, so a longer name that starts the same does not match.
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

}  // namespace

bool CarriesConsoleMarks(const HttpRequest& request) {
  std::string type = Lower(request.header("content-type"));
  // Cuts off parameters, so "application/json; charset=utf-8" passes too.
  type = type.substr(0, type.find(';'));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type == "application/json" && request.header(kRequestHeader) == "1";
}

bool FromAnotherSite(const HttpRequest& request) {
  std::string site = Lower(request.header("sec-fetch-site"));
  if (!site.empty() && site != "same-origin" && site != "none") return true;
  if (request.headers.count("origin") == 0) return false;
  std::string origin = Lower(request.header("origin"));
  std::string host = Lower(request.header("host"));
  // The Host text includes any port, so another port on the same machine counts as another site.
  // Without a Host there is nothing to compare with, and the request is treated as foreign.
  return host.empty() || (origin != "http://" + host && origin != "https://" + host);
}

bool Admission::Throttled(const HttpRequest& request, HttpExchange& exchange) {
  int64_t wait = throttle_.WaitMs(request.peer, WallClockMs());
  if (wait == 0) return false;
  // Rounded up to whole seconds, so a client that waits as told is not early: 1500 ms gives 2.
  HttpResponse refusal = ErrorResponse(
      429, "too_many_attempts", "too many wrong tokens from this address: try again in " +
                                    std::to_string((wait + 999) / 1000) + " s");
  refusal.headers["Retry-After"] = std::to_string((wait + 999) / 1000);
  exchange.Reply(refusal);
  return true;
}

// A page whose name was rebound to 127.0.0.1 sends its own name as Host: refused without a token.
bool Admission::Admit(const HttpRequest& request, HttpExchange& exchange) {
  if (!settings_.token.empty()) {
    std::string authorization = request.header("authorization");
    std::string bearer;
    if (Lower(authorization.substr(0, 7)) == "bearer ") bearer = authorization.substr(7);
    std::string session = CookieValue(request.header("cookie"), kSessionCookie);
    // A request with no credentials gets the 401 without counting as a failure. When both are sent
    // the bearer token alone decides, and a good cookie does not make up for a wrong token.
    if (!bearer.empty() || !session.empty()) {
      if (Throttled(request, exchange)) return false;
      bool admitted = bearer.empty() ? sessions_.Valid(session, WallClockMs()) : SameSecret(bearer, settings_.token);
      if (admitted) {
        // Only the token itself clears the failure count; a valid session leaves it as it is.
        if (!bearer.empty()) throttle_.Succeeded(request.peer);
        return true;
      }
      throttle_.Failed(request.peer, WallClockMs());
    }
    HttpResponse refusal = ErrorResponse(401, "unauthorized", "this console needs its token on every request");
    if (request.method == "GET" && (request.path == "/" || request.path == "/index.html"))
      PageFile("/login.html", &refusal);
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

bool Admission::Entrance(const HttpRequest& request, HttpExchange& exchange) {
  const std::string& path = request.path;
  if (request.method == "POST" && path == "/login") {
    Login(request, exchange);
    return true;
  }
  if (request.method != "GET" || (path != "/login" && path != "/login.js" && path != "/login.css")) return false;
  if (path == "/login" && !request.query.empty()) {
    exchange.Reply(ErrorResponse(
        400, "bad_request",
        "the token is never given in an address (addresses are kept in histories, logs and Referer headers): "
        "log in with the form at /login, or send it as Authorization: Bearer TOKEN"));
    return true;
  }
  HttpResponse page;
  // The path has been matched against fixed names above, so no other file can be asked for here.
  PageFile(path == "/login" ? "/login.html" : path, &page);
  exchange.Reply(page);
  return true;
}

std::string Admission::SessionCookie(const std::string& value, int64_t maxAgeSeconds) const {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAgeSeconds) +
         "; HttpOnly; SameSite=Strict" + (settings_.tls ? "; Secure" : "");
}

void Admission::Login(const HttpRequest& request, HttpExchange& exchange) {
  // These two checks come before the throttle and the token, so a request made by another site's
  // page cannot add failures to the user's address.
  if (!CarriesConsoleMarks(request))
    return exchange.Reply(ErrorResponse(
        403, "forbidden", "a POST needs Content-Type: application/json and the header X-Rukktx-Request: 1"));
  if (FromAnotherSite(request))
    return exchange.Reply(ErrorResponse(403, "forbidden", "a request from another site's page may not act here"));
  if (Throttled(request, exchange)) return;
  std::string token;
  HttpResponse refusal;
  // A body that cannot be read is refused without counting as a wrong token.
  if (!ReadLoginBody(request.body, &token, &refusal)) return exchange.Reply(refusal);
  if (!SameSecret(token, settings_.token)) {
    throttle_.Failed(request.peer, WallClockMs());
    return exchange.Reply(ErrorResponse(401, "unauthorized", "wrong token"));
  }
  throttle_.Succeeded(request.peer);
  HttpResponse response;
  response.status = 204;
  response.contentType = "text/plain";
  response.headers["Set-Cookie"] = SessionCookie(sessions_.Open(WallClockMs()), SessionStore::kLifetimeMs / 1000);
  exchange.Reply(response);
}

void Admission::Logout(const HttpRequest& request, HttpExchange& exchange) {
  sessions_.Close(CookieValue(request.header("cookie"), kSessionCookie));
  HttpResponse response;
  response.status = 204;
  response.contentType = "text/plain";
  // A Max-Age of 0 makes the browser drop the cookie; name and path must be those set at login for
  // it to be the same cookie.
  response.headers["Set-Cookie"] = SessionCookie("", 0);
  exchange.Reply(response);
}

}  // namespace rukhost
