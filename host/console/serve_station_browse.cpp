// Station browse (see serve_station_browse.h).
#include "serve_station_browse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "counters.h"
#include "serve_bodies.h"
#include "serve_gate_words.h"
#include "serve_json.h"

namespace rukhost {
namespace {

constexpr int kSlcElements = 256;    // elements 0 to 255 in an SLC 500 file
constexpr int kPlc5Elements = 1000;  // elements 0 to 999 in a PLC-5 file
constexpr int kDhPlusNodes = 64;
constexpr int kDh485Nodes = 32;
const char* const kDefaultFiles[] = {"O", "I", "S", "B", "T", "C", "R", "N", "F"};  // files 0 to 8
constexpr int kDefaultFileCount = 9;
const char* const kSlcTypes[] = {"N", "B", "T", "C", "R", "F", "ST", "A"};  // beyond the fixed files
// A station's files are numbered from 0 with few gaps: after this many numbers in a row beyond
// the default files that hold nothing, the browse ends (each refused read costs the driver's
// retries, and an SLC 500's number is tried in every type).
constexpr int kEmptyNumbersToStop = 4;
const char* const kModeNote =
    "not told: a station's reads do not carry its mode; one in program mode refuses writes (STS 0x70)";

struct FoundFile {
  std::string type;  // "" when the reads do not tell it
  int number = 0;
  int elements = 0;
  const char* typeFrom = nullptr;  // "probe" or "numbering"
};

// The types a file number is tried in, most likely first.
std::vector<std::string> Candidates(int file, bool slc) {
  if (!slc) return {"N"};  // a PLC-5's word reads answer for a file of any type
  if (file <= 2) return {kDefaultFiles[file]};
  std::vector<std::string> types;
  if (file < kDefaultFileCount) types.push_back(kDefaultFiles[file]);
  for (const char* type : kSlcTypes)
    if (types.empty() || types[0] != type) types.push_back(type);
  return types;
}

// Element element of the file as the driver's parser takes it: a word of the element for the
// three-word structures, a float, a string or a word otherwise.
std::string ProbeAddress(int node, bool dh485, const std::string& type, int file, int element) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, dh485 ? "%02d$" : "%02o$", node);
  std::string address = prefix + type + std::to_string(file) + ":" + std::to_string(element);
  if (type == "T" || type == "C") address += ".PRE";
  if (type == "R") address += ".LEN";
  return address;
}

}  // namespace

struct StationBrowser::Run {
  int node = 0;
  bool slc = false;
  std::string family;  // as configured; "" when the configuration does not name the node
  int lastFile = kBrowseLastFileDefault;
  std::string state = "running";
  std::string reason;
  int64_t startedMs = 0, finishedMs = 0;
  int reads = 0;
  // Where the probe stands: the file number, the type being tried, and while sizing a found
  // file the last element known there (low) and the first known not (high). Sizing doubles
  // from element 1 until a read is refused, then halves the gap: every refused read costs the
  // driver's retries, and most files are short.
  int file = 0;
  int emptyNumbers = 0;  // file numbers in a row that held nothing
  size_t candidate = 0;
  bool sizing = false, growing = false;
  int low = 0, high = 0;

  int Elements() const { return slc ? kSlcElements : kPlc5Elements; }
  int SizingElement() const {
    return growing ? std::min(low == 0 ? 1 : low * 2, Elements() - 1) : (low + high) / 2;
  }
  std::vector<FoundFile> files;

  std::string Type() const { return Candidates(file, slc)[candidate]; }

  void Finish(const std::string& how, const std::string& why) {
    state = how;
    reason = why;
    finishedMs = WallClockMs();
  }

  void NextFile(bool foundOne) {
    emptyNumbers = foundOne ? 0 : emptyNumbers + 1;
    ++file;
    candidate = 0;
    sizing = false;
    if (file > lastFile) return Finish("done", "");
    if (!foundOne && file > kDefaultFileCount && emptyNumbers >= kEmptyNumbersToStop)
      Finish("done", "files " + std::to_string(file - emptyNumbers) + " to " + std::to_string(file - 1) +
                         " hold nothing: the browse ends after " + std::to_string(kEmptyNumbersToStop) +
                         " empty numbers in a row");
  }

  // One read's outcome moves the probe on.
  void Take(const Outcome& outcome) {
    ++reads;
    if (StationSilent(outcome) || CardUnavailable(outcome))
      return Finish("failed",
                    "the browse stopped at " + Type() + std::to_string(file) + ": " + outcome.reason);
    const bool there = outcome.good();
    if (!sizing && there) {
      sizing = growing = true;
      low = 0;
      high = Elements();
    } else if (!sizing) {
      if (++candidate >= Candidates(file, slc).size()) NextFile(false);
    } else {
      const int read = SizingElement();
      if (there) low = read;
      if (!there) high = read;
      if (!there || low == Elements() - 1) growing = false;
    }
    if (sizing && !growing && high - low <= 1) {
      FoundFile found;
      found.number = file;
      found.elements = low + 1;
      if (slc) {
        found.type = Type();
        found.typeFrom = "probe";
      } else if (file < kDefaultFileCount) {
        found.type = kDefaultFiles[file];
        found.typeFrom = "numbering";
      }
      files.push_back(found);
      NextFile(true);
    }
    if (state != "running") return;
    if (reads >= kBrowseReadsMaximum)
      Finish("stopped", "the browse made " + std::to_string(reads) + " reads, the most one may make");
    else if (WallClockMs() - startedMs > kBrowseTimeMaximumMs)
      Finish("stopped", "the browse took longer than " + std::to_string(kBrowseTimeMaximumMs / 1000) + " s");
  }

  // The gate the next read is of.
  Gate Probe(bool dh485) const {
    Gate gate;
    gate.kind = GateKind::kAuto;
    gate.address = ProbeAddress(node, dh485, Type(), file, sizing ? SizingElement() : 0);
    return gate;
  }

  nlohmann::json ToJson(bool dh485) const {
    nlohmann::json out = nlohmann::json::object();
    PutNode(out, node, dh485);
    out["family"] = family.empty() ? nlohmann::json(nullptr) : nlohmann::json(family);
    out["commands"] = slc ? "SLC500" : "PLC5";
    out["mode"] = nullptr;
    out["mode_note"] = kModeNote;
    out["state"] = state;
    out["reason"] = reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
    out["reads"] = reads;
    out["last_file"] = lastFile;
    out["started"] = IsoTime(startedMs);
    out["finished"] = finishedMs != 0 ? nlohmann::json(IsoTime(finishedMs)) : nlohmann::json(nullptr);
    nlohmann::json list = nlohmann::json::array();
    for (const FoundFile& f : files)
      list.push_back(
          {{"file", f.type.empty() ? "#" + std::to_string(f.number) : f.type + std::to_string(f.number)},
           {"type", f.type.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.type)},
           {"number", f.number},
           {"elements", f.elements},
           {"type_from", f.typeFrom != nullptr ? nlohmann::json(f.typeFrom) : nlohmann::json(nullptr)}});
    out["files"] = list;
    return out;
  }
};

StationBrowser::StationBrowser(ScanEngine& engine, bool dh485, JobSubmitter submit,
                               std::function<void(const std::string&)> publish)
    : engine_(engine), dh485_(dh485), submit_(std::move(submit)), publish_(std::move(publish)) {}

bool StationBrowser::ParseNode(const std::string& text, int* node, HttpResponse* refusal) const {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, dh485_ ? 10 : 8);
  const int limit = dh485_ ? kDh485Nodes : kDhPlusNodes;
  if (text.empty() || text.size() > 3 || *end != '\0' || text[0] == '-' || text[0] == '+' || number < 0 ||
      number >= limit) {
    *refusal = ErrorResponse(400, "bad_request",
                             std::string("node is a station's node as the link numbers it: ") +
                                 (dh485_ ? "decimal 0 to 31" : "octal 00 to 77") + ", such as \"" +
                                 (dh485_ ? "5" : "17") + "\"");
    return false;
  }
  *node = static_cast<int>(number);
  return true;
}

void StationBrowser::Start(const std::string& body, const std::string& peer, const Answer& answer) {
  (void)peer;
  BrowseBody browse;
  HttpResponse refusal;
  int node = 0;
  if (!ReadBrowseBody(body, &browse, &refusal) || !ParseNode(browse.node, &node, &refusal))
    return answer(refusal);
  const int lastFile = browse.lastFile < 0 ? kBrowseLastFileDefault : browse.lastFile;
  auto run = std::make_shared<Run>();
  run->node = node;
  run->lastFile = lastFile;
  run->startedMs = WallClockMs();
  for (const StationState& s : engine_.Stations())
    if (s.node == node) run->family = s.family;
  // The driver speaks SLC 500 commands on DH-485 and to the DH+ nodes configured SLC500.
  run->slc = dh485_ || run->family == "SLC500";
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& other : runs_)
      if (other.second->state == "running")
        return answer(ErrorResponse(
            409, "busy", "a browse of node " + NodeText(other.first, dh485_) + " is running: one at a time"));
    runs_[node] = run;
  }
  answer(JsonResponse(202, run->ToJson(dh485_)));
  Next(run);
}

void StationBrowser::Next(const std::shared_ptr<Run>& run) {
  Job job;
  job.kind = Job::Kind::kRead;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    job.gates.push_back(run->Probe(dh485_));
  }
  job.done = [this, run](const TransferResult& result) {
    bool running, found;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const size_t before = run->files.size();
      run->Take(result.outcomes.back());
      running = run->state == "running";
      found = run->files.size() != before;
    }
    if (found || !running) Publish(*run);
    if (running) Next(run);
  };
  submit_(
      std::move(job),
      [this, run](const HttpResponse& refused) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          nlohmann::json answer = nlohmann::json::parse(refused.body, nullptr, false);
          run->Finish("failed", answer.is_object() && answer.contains("error")
                                    ? answer["error"].value("reason", "the console refused a read")
                                    : "the console refused a read");
        }
        Publish(*run);
      },
      "browse");
}

void StationBrowser::Publish(const Run& run) {
  std::string json;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    json = Dump(run.ToJson(dh485_));
  }
  publish_(json);
}

HttpResponse StationBrowser::Result(const std::string& text) const {
  int node = 0;
  HttpResponse refusal;
  if (!ParseNode(text, &node, &refusal)) return refusal;
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = runs_.find(node);
  if (found == runs_.end())
    return ErrorResponse(404, "not_browsed", "node " + NodeText(node, dh485_) + " has not been browsed");
  return JsonResponse(200, found->second->ToJson(dh485_));
}

}  // namespace rukhost
