// The console's API: the routes, who may use them, the checks every request passes before any
// of it reaches the driver, the JSON answers and errors, the event streams and /metrics. Work
// for the driver is handed to the scan engine; everything else is read from its snapshots.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serve_engine.h"
#include "serve_http.h"

namespace rukhost {

struct ApiSettings {
  std::string token;  // empty: no token (the loopback default only)
  bool readOnly = false;
  bool dh485 = false;      // node numbers decimal instead of octal
  std::string listenHost;  // for the Host header check
  uint16_t port = 0;
  std::string identification;  // the driver's banner line
  // HOOKS for the MQTT publisher: its state in /api/card (and the page's card), and its
  // families in /metrics. Empty: no MQTT.
  std::function<nlohmann::json()> mqttCard;
  std::function<std::string()> mqttMetrics;
};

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
  // the route would send, on whichever thread decides it.
  void Write(const std::string& body, std::function<void(const HttpResponse&)> answer);

 private:
  bool Admit(const HttpRequest& request, HttpExchange& exchange) const;
  void Route(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange);
  void SubmitJob(Job job, const std::shared_ptr<HttpExchange>& exchange);

  ScanEngine& engine_;
  const ApiSettings settings_;
  std::mutex streamsMutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
};

// The HTTP status an outcome is answered with: 400 what the client asked cannot be, 409 the card
// is not open, 502 the station did not answer or refused.
int StatusForOutcome(const Outcome& outcome);

}  // namespace rukhost
