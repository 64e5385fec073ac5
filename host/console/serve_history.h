// The console's routes for what it keeps beyond the page: gates' trends (JSON and CSV), the gate
// table as CSV, the kept event list, and the gates' alarms (read, and set from the page).
#pragma once

#include <string>
#include <vector>

#include "event_journal.h"
#include "gate_list.h"
#include "history_recorder.h"
#include "history_store.h"
#include "serve_engine.h"
#include "serve_http.h"

namespace rukhost {

constexpr size_t kTrendGatesMaximum = 50;    // gates in one trend request
constexpr size_t kEventAnswerMaximum = 10000;

struct HistoryParts {
  HistoryStore* store = nullptr;
  EventJournal* journal = nullptr;
  HistoryRecorder* recorder = nullptr;
  std::string directory;  // of the event files; empty: in memory only
};

class HistoryRoutes {
 public:
  HistoryRoutes(ScanEngine& engine, HistoryParts parts, bool readOnly)
      : engine_(engine), parts_(std::move(parts)), readOnly_(readOnly) {}

  // GET /api/history?gates=0,2&minutes=60: each gate's samples over the last minutes.
  HttpResponse Trend(const HttpRequest& request) const;
  // GET /api/history.csv: the same as CSV, a row a sample.
  HttpResponse TrendCsv(const HttpRequest& request) const;
  // GET /api/gates.csv: the gate table as it stands.
  HttpResponse GatesCsv(const HttpRequest& request) const;
  // GET /api/events/history?since=N&limit=M: the first M kept events after sequence N, or
  // without since the newest M.
  HttpResponse Events(const HttpRequest& request) const;
  // GET and POST /api/alarms.
  HttpResponse Alarms(const HttpRequest& request) const;
  HttpResponse SetAlarms(const HttpRequest& request) const;

 private:
  struct TrendAsk {
    std::vector<ScanGate> gates;
    std::vector<size_t> indexes;
    int64_t fromMs = 0, nowMs = 0;
  };
  bool ReadTrendAsk(const HttpRequest& request, TrendAsk* ask, HttpResponse* refusal) const;

  ScanEngine& engine_;
  const HistoryParts parts_;
  const bool readOnly_;
};

// The history as rukhost serve runs it: the store sized from the scan interval and the window,
// the journal with its files, the recorder that the scan feeds, and the routes over them.
class ConsoleHistory {
 public:
  ConsoleHistory(ScanEngine& engine, const std::string& directory, double hours, bool dh485, bool readOnly);
  ~ConsoleHistory() { journal_.Close(); }

  // Before the card is touched: the directory made or found, the kept list reloaded from it.
  bool Open(std::string* error);
  // The gate file's alarms, once the engine has the gates (in the same order).
  void SetAlarms(const std::vector<PollGate>& listed);

  HistoryRecorder& recorder() { return recorder_; }
  EventJournal& journal() { return journal_; }
  HistoryRoutes& routes() { return routes_; }
  const HistoryStore& store() const { return store_; }
  // One event of the console's own: started, stopping.
  void Note(const char* kind, const std::string& detail);
  // For /metrics: the alarms, and the samples kept with the memory they take and may take.
  std::string Metrics() const;
  // The start-up line that states what is kept and the most memory it may take.
  std::string Summary() const;

 private:
  ScanEngine& engine_;
  const std::string directory_;
  HistoryStore store_;
  EventJournal journal_;
  HistoryRecorder recorder_;
  HistoryRoutes routes_;
};

}  // namespace rukhost
