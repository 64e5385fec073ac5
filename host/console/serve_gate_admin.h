// The console's gate administration: the scan's list added to, edited, removed from, reordered
// and loaded from a gate file's text over the API, and saved back as a gate file the client
// downloads. The console never reads or writes a file of its own for this: the file's text
// travels in the request or the answer, so no client names a path on the console's machine.
// Every change is parsed by the driver and applied between two scan requests on the driver
// thread (serve_gate_list.h checks it there), is refused under --read-only, and is reported as
// an event.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "alarm_limits.h"
#include "gate_list.h"
#include "serve_engine.h"
#include "serve_http.h"

namespace rukhost {

using Answer = std::function<void(const HttpResponse&)>;
// Hands a job to the engine under the API's per-address bound; answers with a refusal itself.
using JobSubmitter = std::function<void(Job job, const Answer& answer, const std::string& peer)>;
// The one place a console event goes (what, the client address it came from, its details).
using EventReporter =
    std::function<void(const std::string& what, const std::string& source, nlohmann::json details)>;

struct GateAdminSettings {
  bool readOnly = false;
  // Set while the MQTT publisher names its metrics by the gates' places: then gates are only
  // added at the end, never moved, edited or removed under it.
  bool placesFixed = false;
  // HOOKS for the alarms, when the console keeps them: a gate's limits, written into the saved
  // gate file as its alarm words; and a loaded gate's limits from its file (none removes them),
  // set once the gate is in the scan. So a saved file loads back with its alarms.
  std::function<AlarmLimits(const Gate& gate)> alarmsOf;
  std::function<void(const PollGate& loaded)> setAlarms;  // the gate as parsed, its label and limits
};

class GateAdmin {
 public:
  GateAdmin(ScanEngine& engine, GateAdminSettings settings, JobSubmitter submit, EventReporter report);

  // POST /api/gates, /api/gates/edit, /api/gates/remove, /api/gates/move, /api/gates/load:
  // the request's body and the client's address; answer is called once.
  void Add(const std::string& body, const std::string& peer, const Answer& answer);
  void Edit(const std::string& body, const std::string& peer, const Answer& answer);
  void Remove(const std::string& body, const std::string& peer, const Answer& answer);
  void Move(const std::string& body, const std::string& peer, const Answer& answer);
  void Load(const std::string& body, const std::string& peer, const Answer& answer);
  // GET /api/gates/file: the scan as a gate file, as a download.
  HttpResponse Save() const;

 private:
  // Refused (and answered) under --read-only, or when the publisher fixes the gates' places.
  bool Refused(bool movesPlaces, const Answer& answer) const;
  // A change of the list: on the driver thread, with the parsed gates; it tells what it did in
  // details, which both the answer and the event carry.
  using Change = std::function<bool(std::vector<ScanGate>& scan, const std::vector<Gate>& parsed,
                                    nlohmann::json& details, Refusal* refused)>;
  // applied: called on the driver thread once the change is in the scan, before the answer.
  void Submit(std::vector<Gate> gates, Change change, const std::string& what, const std::string& peer,
              int status, const Answer& answer, std::function<void()> applied = {});

  ScanEngine& engine_;
  const GateAdminSettings settings_;
  JobSubmitter submit_;
  EventReporter report_;
};

}  // namespace rukhost
