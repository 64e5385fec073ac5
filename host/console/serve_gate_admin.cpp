// The console's gate administration (see serve_gate_admin.h).
#include "serve_gate_admin.h"

#include <memory>

#include "gate_list.h"
#include "serve_api.h"
#include "serve_bodies.h"
#include "serve_gate_list.h"
#include "serve_json.h"

namespace rukhost {
namespace {

// Turns API requests to change the gate list into jobs for the driver thread, and writes the scan
// out as a gate file. Each handler reads its body and checks whether the change is allowed on the
// calling thread, then captures by value what its change needs, because that closure runs later
// against the list as it stands by then. The changes all go through Submit, where one details
// object is shared: the change fills it, and the event and the answer then carry it. A handler
// that refuses returns without submitting, so the client gets a single answer.
int StatusForRefusal(const Refusal& refused) { return refused.code == "no_such_gate" ? 404 : 409; }

nlohmann::json GateWords(const ScanGate& gate, size_t index) {
  const Gate& g = gate.entry.gate;
  return {{"index", index}, {"address", g.address}, {"type", KindName(g.kind)}, {"label", gate.entry.label}};
}

}  // namespace

GateAdmin::GateAdmin(ScanEngine& engine, GateAdminSettings settings, JobSubmitter submit,
                     EventReporter report)
    : engine_(engine), settings_(settings), submit_(std::move(submit)), report_(std::move(report)) {}

// True means the answer has already been sent, so the caller must return at once. Adding and
// appending pass false for movesPlaces because the gates already listed keep their places;
// --read-only is tested first and refuses those too.
bool GateAdmin::Refused(bool movesPlaces, const Answer& answer) const {
  if (settings_.readOnly) {
    answer(ErrorResponse(403, "read_only",
                         "this console was started with --read-only: its gates are not changed"));
    return true;
  }
  if (movesPlaces && settings_.placesFixed) {
    answer(
        ErrorResponse(409, "places_fixed",
                      "the MQTT publisher names each metric by its gate's place in the scan: while it runs, "
                      "gates are only added; restart the console with the new gate file instead"));
    return true;
  }
  return false;
}

void GateAdmin::Submit(std::vector<Gate> gates, Change change, const std::string& what,
                       const std::string& peer, int status, const Answer& answer, std::function<void()> applied) {
  // Shared because both closures outlive this call: the change writes it and done reads it
  // afterwards.
  auto details = std::make_shared<nlohmann::json>(nlohmann::json::object());
  Job job;
  job.kind = Job::Kind::kChangeGates;
  job.gates = std::move(gates);
  job.change = [change, details](std::vector<ScanGate>& scan, const std::vector<Gate>& parsed,
                                 Refusal* refused) {
    // The total goes in after the change, since the changes assign details as a whole and would
    // wipe out a key set earlier. When the change refuses, whatever it left in details goes
    // unused.
    if (!change(scan, parsed, *details, refused)) return false;
    (*details)["total"] = scan.size();
    return true;
  };
  EventReporter report = report_;
  job.done = [details, what, peer, status, answer, report, applied](const TransferResult& result) {
    if (!result.refused.code.empty())
      return answer(
          ErrorResponse(StatusForRefusal(result.refused), result.refused.code, result.refused.reason));
    if (!result.prepared)
      return answer(
          OutcomeError(result.gates.empty() ? "" : result.gates.back().address, result.outcomes.back()));
    // Runs before the event and the answer, so a client that has its answer to a load finds the
    // alarms already handed over.
    if (applied) applied();
    report(what, peer, *details);
    answer(JsonResponse(status, *details));
  };
  // The submitter gets the answer as well because it answers its own refusals; done is not called
  // for a job that was never queued.
  submit_(std::move(job), answer, peer);
}

void GateAdmin::Add(const std::string& body, const std::string& peer, const Answer& answer) {
  if (Refused(false, answer)) return;
  AddGateBody added;
  HttpResponse refusal;
  if (!ReadAddGateBody(body, &added, &refusal)) return answer(refusal);
  const size_t maximum = engine_.settings().maximumGates;
  const std::string label = added.label;
  Submit(
      {added.gate},
      [maximum, label](std::vector<ScanGate>& scan, const std::vector<Gate>& parsed, nlohmann::json& details,
                       Refusal* refused) {
        // A gate is added at the end, so back() is the new one: with 5 gates in the scan it gets
        // index 5 and the total becomes 6.
        if (!AddGates(scan, {NewGate{parsed[0], label}}, maximum, refused)) return false;
        details = GateWords(scan.back(), scan.size() - 1);
        return true;
      },
      "gate added", peer, 201, answer);
}

void GateAdmin::Edit(const std::string& body, const std::string& peer, const Answer& answer) {
  if (Refused(true, answer)) return;
  EditGateBody edit;
  HttpResponse refusal;
  if (!ReadEditGateBody(body, &edit, &refusal)) return answer(refusal);
  const GateReference reference = edit.reference;
  const std::string label = edit.replacement.label;
  Submit(
      {edit.replacement.gate},
      [reference, label](std::vector<ScanGate>& scan, const std::vector<Gate>& parsed,
                         nlohmann::json& details, Refusal* refused) {
        if (!EditGate(scan, reference.index, reference.was, NewGate{parsed[0], label}, refused)) return false;
        details = GateWords(scan[reference.index], reference.index);
        // Set after the assignment above, which replaces the whole object.
        details["was"] = reference.was;
        return true;
      },
      "gate edited", peer, 200, answer);
}

void GateAdmin::Remove(const std::string& body, const std::string& peer, const Answer& answer) {
  if (Refused(true, answer)) return;
  GateReference reference;
  HttpResponse refusal;
  if (!ReadRemoveGateBody(body, &reference, &refusal)) return answer(refusal);
  Submit(
      {},
      [reference](std::vector<ScanGate>& scan, const std::vector<Gate>&, nlohmann::json& details,
                  Refusal* refused) {
        // The words are taken before the removal, because afterwards this index names the
        // following gate or none. The range is tested here since RemoveGate makes its own check
        // only later.
        if (reference.index < scan.size()) details = GateWords(scan[reference.index], reference.index);
        return RemoveGate(scan, reference.index, reference.was, refused);
      },
      "gate removed", peer, 200, answer);
}

void GateAdmin::Move(const std::string& body, const std::string& peer, const Answer& answer) {
  if (Refused(true, answer)) return;
  MoveGateBody move;
  HttpResponse refusal;
  if (!ReadMoveGateBody(body, &move, &refusal)) return answer(refusal);
  Submit(
      {},
      [move](std::vector<ScanGate>& scan, const std::vector<Gate>&, nlohmann::json& details,
             Refusal* refused) {
        if (!MoveGate(scan, move.reference.index, move.reference.was, move.to, refused)) return false;
        // A successful move has already checked that the target place exists, and the gate now
        // stands there.
        details = GateWords(scan[move.to], move.to);
        details["from"] = move.reference.index;
        return true;
      },
      "gate moved", peer, 200, answer);
}

void GateAdmin::Load(const std::string& body, const std::string& peer, const Answer& answer) {
  LoadGatesBody load;
  HttpResponse refusal;
  if (!ReadLoadGatesBody(body, &load, &refusal)) return answer(refusal);
  // Comes after the body is read, unlike in the other handlers, because only the body tells
  // whether the load replaces the list and so moves places.
  if (Refused(load.replace, answer)) return;
  std::vector<PollGate> listed;
  std::string error;
  if (!ParseGateList(load.text, "the gate file", &listed, &error))
    return answer(ErrorResponse(400, "bad_gate_file", error));
  std::vector<Gate> gates;
  std::vector<std::string> labels;
  for (const PollGate& entry : listed) {
    // One bad address refuses the whole file before anything is queued.
    if (!CheckAddress(entry.gate.address, &refusal)) return answer(refusal);
    gates.push_back(entry.gate);
    labels.push_back(entry.label);
  }
  const size_t maximum = engine_.settings().maximumGates;
  const bool replace = load.replace;
  // The file's gates as the driver parsed them, with their alarms, once they are in the scan.
  auto loaded = std::make_shared<std::vector<PollGate>>(std::move(listed));
  // Stays empty when the console keeps no alarms, and Submit then skips it.
  std::function<void()> setAlarms;
  if (settings_.setAlarms)
    setAlarms = [set = settings_.setAlarms, loaded] {
      for (const PollGate& entry : *loaded) set(entry);
    };
  Submit(
      gates,
      [maximum, replace, labels, loaded](std::vector<ScanGate>& scan, const std::vector<Gate>& parsed,
                                         nlohmann::json& details, Refusal* refused) {
        std::vector<NewGate> added;
        for (size_t i = 0; i < parsed.size(); ++i) added.push_back(NewGate{parsed[i], labels[i]});
        // Clearing first means the cap and the duplicate check see only the file's gates. With a
        // cap of 1000, 900 gates held and 200 loaded, appending is refused at 1100 while replacing
        // leaves 200. A refusal after the clear loses nothing, as this is a copy.
        if (replace) scan.clear();
        if (!AddGates(scan, added, maximum, refused)) return false;
        // Puts the driver's parsed gate in place of the listed one, keeping the entry's label and
        // limits, so that setAlarms gets the gate as it stands in the scan.
        for (size_t i = 0; i < parsed.size() && i < loaded->size(); ++i) (*loaded)[i].gate = parsed[i];
        details = {{"loaded", parsed.size()}, {"mode", replace ? "replace" : "append"}};
        return true;
      },
      "gates loaded", peer, 200, answer, setAlarms);
}

HttpResponse GateAdmin::Save() const {
  HttpResponse response;
  response.contentType = "text/plain; charset=utf-8";
  response.body = GateFileText(engine_.Gates(), "rukhost gate list: the console's scan as of " + IsoTime(WallClockMs()),
                               settings_.alarmsOf);
  response.headers["Content-Disposition"] = "attachment; filename=\"gates.txt\"";
  return response;
}

}  // namespace rukhost
