// Station browse: what a station holds, found through the driver's own reads. For each file
// number from 0 up, element 0 is read in each type the station's family could hold there (an SLC
// 500's typed reads are refused for a file of another type; a PLC-5's word reads answer whatever
// the file's type, so its type is told only by the default numbering of files 0 to 8); a file
// found is then sized by reading its elements in halves. Each read is one job of its own for the
// engine, so the scan keeps its share of the driver between any two; the number of reads and the
// time a browse takes are bounded, and a station that stops answering ends it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serve_engine.h"
#include "serve_gate_admin.h"

namespace rukhost {

constexpr int kBrowseLastFileDefault = 20;
constexpr int kBrowseReadsMaximum = 2000;         // reads of one browse at most
constexpr int64_t kBrowseTimeMaximumMs = 120000;  // the time one browse may take at most

class StationBrowser {
 public:
  // publish: the browse's state as it changes, as a "browse" event.
  StationBrowser(ScanEngine& engine, bool dh485, JobSubmitter submit,
                 std::function<void(const std::string& json)> publish);

  // POST /api/stations/browse {"node": "17", "last_file": 20}: starts a browse of the node
  // (answered 202 at once); one browse at a time.
  void Start(const std::string& body, const std::string& peer, const Answer& answer);
  // GET /api/stations/browse?node=17: the last browse of that node, running or done.
  HttpResponse Result(const std::string& node) const;

  struct Run;

 private:
  void Next(const std::shared_ptr<Run>& run);
  void Publish(const Run& run);
  bool ParseNode(const std::string& text, int* node, HttpResponse* refusal) const;

  ScanEngine& engine_;
  const bool dh485_;
  JobSubmitter submit_;
  std::function<void(const std::string&)> publish_;
  mutable std::mutex mutex_;  // guards runs_ and every run's state
  std::map<int, std::shared_ptr<Run>> runs_;
};

}  // namespace rukhost
