// The console's API: the routes, who may use them, the checks every request passes before any
// of it reaches the driver, the JSON answers and errors, the event streams and /metrics. Work
// for the driver is handed to the scan engine; everything else is read from its snapshots.
#pragma once

#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serve_access.h"
#include "serve_engine.h"
#include "serve_history.h"
#include "serve_http.h"

namespace rukhost {

struct ApiSettings {
  std::string token;  // empty: no token (the loopback default only)
  bool readOnly = false;
  bool dh485 = false;      // node numbers decimal instead of octal
  std::string listenHost;  // for the Host header check
  uint16_t port = 0;
  std::string identification;  // the driver's banner line
  bool tls = false;            // served over TLS: the session cookie is Secure
  // HOOKS for the MQTT publisher: its state in /api/card (and the page's card), and its
  // families in /metrics. Empty: no MQTT.
  std::function<nlohmann::json()> mqttCard;
  std::function<std::string()> mqttMetrics;
  // HOOKS for the history: every write done or refused, as the one write path answered it (its
  // origin, the request's body, the answer); the history's routes; its families in /metrics.
  std::function<void(const std::string& origin, const std::string& body, const HttpResponse& answer)> writeAnswered;
  HistoryRoutes* history = nullptr;
  std::function<std::string()> historyMetrics;
};

constexpr size_t kJobsPerAddressMaximum = 8;         // waiting for the driver, from one address
constexpr size_t kEventStreamsMaximum = 16;           // open at once
constexpr size_t kEventStreamsPerAddressMaximum = 4;  // from one client address

class ConsoleApi {
 public:
  ConsoleApi(ScanEngine& engine, ApiSettings settings);

  void Handle(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange);
  // From the engine's thread: to every open event stream.
  void Publish(const std::string& name, const std::string& json);
  void CloseStreams();
  std::string Metrics() const;
  // The one write path, HOOK for the MQTT publisher's DCMD: POST /api/write's body (address, type,
  // value) with every check that route makes (--read-only, the body, then the driver's parse and
  // the value's type and range on the driver thread); answer is called once with the response
  // the route would send, on whichever thread decides it. origin: the client address the
  // request came from (or the broker), whose waiting work is bounded as every address's is.
  void Write(const std::string& body, std::function<void(const HttpResponse&)> answer,
             const std::string& origin = "mqtt");

 private:
  bool Admit(const HttpRequest& request, HttpExchange& exchange);
  void Login(const HttpRequest& request, HttpExchange& exchange);
  // Refused (and answered) when the client must wait after wrong tokens.
  bool Throttled(const HttpRequest& request, HttpExchange& exchange);
  void Route(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange);
  void SubmitJob(Job job, const std::shared_ptr<HttpExchange>& exchange, const std::string& peer);
  void SubmitJob(Job job, const std::function<void(const HttpResponse&)>& answer, const std::string& peer);
  void JobLeft(const std::string& peer);

  ScanEngine& engine_;
  const ApiSettings settings_;
  std::mutex jobsMutex_;
  std::map<std::string, size_t> jobsByAddress_;  // work waiting for the driver, by client address
  SessionStore sessions_;
  AttemptThrottle throttle_;
  std::mutex streamsMutex_;
  struct OpenStream {
    std::shared_ptr<EventStream> stream;
    std::string address;
  };
  std::vector<OpenStream> streams_;
};

// The HTTP status an outcome is answered with: 400 what the client asked cannot be, 409 the card
// is not open, 502 the station did not answer or refused.
int StatusForOutcome(const Outcome& outcome);

}  // namespace rukhost
