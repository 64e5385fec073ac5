// The console's API: the route table and its handlers, behind admission (serve_admission.h) and
// the checks every request passes before any of it reaches the driver; the JSON answers and
// errors. Work for the driver is handed to the scan engine; everything else is read from its
// snapshots. The event streams are event_streams.h's, /metrics is metrics.h's.
#pragma once

#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_streams.h"
#include "serve_admission.h"
#include "serve_engine.h"
#include "serve_history.h"
#include "serve_gate_admin.h"
#include "serve_http.h"
#include "serve_station_browse.h"

namespace rukhost {

struct RangeRead;  // serve_range.h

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
  // HOOKS for the history: every change the console reports (Report: a write done or refused, a
  // gate changed) for its kept event list; its routes; its families in /metrics.
  std::function<void(const std::string& what, const std::string& source, const nlohmann::json& details)> reported;
  HistoryRoutes* history = nullptr;
  std::function<std::string()> historyMetrics;
  // The alarms kept with the history, for the gate file saved and loaded (GateAdminSettings).
  std::function<AlarmLimits(const Gate& gate)> alarmsOf;
  std::function<void(const PollGate& loaded)> setAlarms;
};

constexpr size_t kJobsPerAddressMaximum = 8;  // waiting for the driver, from one address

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
  // The one place the console's own events go (a gate changed, a write done or refused): what,
  // the client address it came from, and its details, as a "change" event on every stream and a
  // line of the console's log.
  void Report(const std::string& what, const std::string& source, nlohmann::json details);

 private:
  using Exchange = std::shared_ptr<HttpExchange>;
  // One row of the route table: a method and path, the query it takes (for GET /api's list), and
  // whether it reaches the driver or the card (then another site's page may not ask it even by
  // GET).
  struct Route {
    const char* method;
    const char* path;
    const char* query;
    bool reachesDriver;
    void (ConsoleApi::*handle)(const HttpRequest&, const Exchange&);
  };
  static const Route kRoutes[];
  static const Route* FindRoute(const std::string& method, const std::string& path);

  void Dispatch(const HttpRequest& request, const Exchange& exchange);

  // The handlers, one a route.
  void ListRoutes(const HttpRequest& request, const Exchange& exchange);
  void ShowMetrics(const HttpRequest& request, const Exchange& exchange);
  void ShowCard(const HttpRequest& request, const Exchange& exchange);
  void Logout(const HttpRequest& request, const Exchange& exchange);
  void ListGates(const HttpRequest& request, const Exchange& exchange);
  void AddGate(const HttpRequest& request, const Exchange& exchange);
  void EditGate(const HttpRequest& request, const Exchange& exchange);
  void RemoveGate(const HttpRequest& request, const Exchange& exchange);
  void MoveGate(const HttpRequest& request, const Exchange& exchange);
  void LoadGates(const HttpRequest& request, const Exchange& exchange);
  void SaveGates(const HttpRequest& request, const Exchange& exchange);
  void ReadGate(const HttpRequest& request, const Exchange& exchange);
  void ParseGate(const HttpRequest& request, const Exchange& exchange);
  void WriteGate(const HttpRequest& request, const Exchange& exchange);
  void ReadRange(const HttpRequest& request, const Exchange& exchange);
  void ReadRangeFrom(std::shared_ptr<RangeRead> read, const Exchange& exchange, const std::string& peer);
  void ListStations(const HttpRequest& request, const Exchange& exchange);
  void StartBrowse(const HttpRequest& request, const Exchange& exchange);
  void ShowBrowse(const HttpRequest& request, const Exchange& exchange);
  void ShowCounters(const HttpRequest& request, const Exchange& exchange);
  void ShowLog(const HttpRequest& request, const Exchange& exchange);
  void OpenEvents(const HttpRequest& request, const Exchange& exchange);
  template <HttpResponse (HistoryRoutes::*Answer)(const HttpRequest&) const>
  void FromHistory(const HttpRequest& request, const Exchange& exchange);

  void ReadOrParse(const HttpRequest& request, const Exchange& exchange, bool parseOnly);
  nlohmann::json CardJson() const;
  void SubmitJob(Job job, const Exchange& exchange, const std::string& peer);
  void SubmitJob(Job job, const std::function<void(const HttpResponse&)>& answer, const std::string& peer);
  void JobLeft(const std::string& peer);

  ScanEngine& engine_;
  const ApiSettings settings_;
  Admission admission_;
  std::mutex jobsMutex_;
  std::map<std::string, size_t> jobsByAddress_;  // work waiting for the driver, by client address
  GateAdmin gateAdmin_;
  StationBrowser browser_;
  EventStreams streams_;
};

// The HTTP status an outcome is answered with: 400 what the client asked cannot be, 409 the card
// is not open, 502 the station did not answer or refused.
int StatusForOutcome(const Outcome& outcome);
// A request the driver failed: the outcome's reason after the address, and the whole outcome.
HttpResponse OutcomeError(const std::string& address, const Outcome& outcome);

}  // namespace rukhost
