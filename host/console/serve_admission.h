// Who may ask the console, checked before any route: with a token configured, every request
// carries it as a bearer token or the session cookie the page's login sets (wrong tokens slowed
// per client); without one, the console listens on loopback only and insists on a Host header
// naming it. And the checks on where a request comes from: state-changing requests carry a JSON
// body and the console's own header, and no other site's page may act here or read through it.
#pragma once

#include <cstdint>
#include <string>

#include "serve_access.h"
#include "serve_http.h"

namespace rukhost {

struct AdmissionSettings {
  std::string token;  // empty: no token (the loopback default only)
  uint16_t port = 0;  // for the Host header check
  bool tls = false;   // served over TLS: the session cookie is Secure
};

class Admission {
 public:
  explicit Admission(AdmissionSettings settings) : settings_(std::move(settings)) {}

  // Whether the request may go on; otherwise it has been answered (401, 403 or 429). A browser
  // asking for the page unadmitted is given the login form with the 401.
  bool Admit(const HttpRequest& request, HttpExchange& exchange);
  // The login's own requests, answered before admission on a console with a token: GET /login
  // (the form page; a token in its address is refused unread, since addresses end up in
  // histories, logs and Referer headers), the form's script and style, and POST /login. True
  // when the request was one of them.
  bool Entrance(const HttpRequest& request, HttpExchange& exchange);
  // POST /logout, from an admitted request: its session ends, and the cookie with it.
  void Logout(const HttpRequest& request, HttpExchange& exchange);
  bool loginOffered() const { return !settings_.token.empty(); }

 private:
  // POST /login with {"token": T}: a session of its own in a cookie that only this site sends
  // back. The token itself is never a cookie, never in an address.
  void Login(const HttpRequest& request, HttpExchange& exchange);
  std::string SessionCookie(const std::string& value, int64_t maxAgeSeconds) const;
  // Refused (and answered) when the client must wait after wrong tokens.
  bool Throttled(const HttpRequest& request, HttpExchange& exchange);

  const AdmissionSettings settings_;
  SessionStore sessions_;
  AttemptThrottle throttle_;
};

// A POST's own marks: Content-Type application/json and the header X-Rukktx-Request: 1, neither
// of which a form on another site can send without the browser asking this server first.
bool CarriesConsoleMarks(const HttpRequest& request);

// Whether a browser says the request comes from another site's page: Sec-Fetch-Site other than
// same-origin or none (a user's own navigation), or an Origin that is not this console's (the
// opaque "null" of a sandboxed frame or a file included). Requests without either (curl, rukhost
// --server) are not a browser's and pass.
bool FromAnotherSite(const HttpRequest& request);

}  // namespace rukhost
