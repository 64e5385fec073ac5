// The console's kept event list: what happened to the card, the stations, the gates' quality and
// alarms, and every write done or refused (with its value, where it came from and when). The
// newest events are kept in memory for the API and the page; with a directory, each is also
// appended to that day's files there (JSON lines, and CSV that a spreadsheet opens), made for
// their owner only, so that what happened overnight can be read after a restart: the kept list
// is reloaded from the newest files when the console starts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace rukhost {

struct JournalEvent {
  uint64_t sequence = 0;  // given by the journal
  int64_t wallMs = 0;
  std::string kind;     // card_closed, card_reopened, station_demoted, station_promoted, quality_bad,
                        // quality_good, alarm_raised, alarm_cleared, alarm_set, write_done,
                        // write_refused
  std::string gate;     // the gate's address, when the event is a gate's
  std::string label;    // the gate's label
  std::string station;  // the station's node, in the address form
  std::string value;    // the value written, or the gate's value
  std::string source;   // who wrote: the client's address, or mqtt
  std::string detail;   // the reason, the alarm, the error
};

nlohmann::json JournalEventToJson(const JournalEvent& event);
bool JournalEventFromJson(const nlohmann::json& json, JournalEvent* event);
// The CSV files' header line, and one event as a line of them.
std::string JournalCsvHeader();
std::string JournalCsvLine(const JournalEvent& event);

// The day's files in a directory: events-YYYY-MM-DD.jsonl and .csv, by the local date of each
// event's time, so that the files turn over at local midnight. Not thread-safe: the journal's
// writer thread alone appends.
class JournalFiles {
 public:
  explicit JournalFiles(std::string directory) : directory_(std::move(directory)) {}
  ~JournalFiles() { Close(); }
  JournalFiles(const JournalFiles&) = delete;
  JournalFiles& operator=(const JournalFiles&) = delete;

  // false with the reason when the day's files cannot be opened or written.
  bool Append(const JournalEvent& event, std::string* error);
  void Close();

  // The directory made for its owner only (0700) if it is not there; false with the reason.
  static bool Prepare(const std::string& directory, std::string* error);
  // The newest events of the directory's JSON-lines files, at most maximum, oldest first. Only
  // each file's last bytes are read, so that a huge file cannot hold the start-up.
  static std::vector<JournalEvent> Reload(const std::string& directory, size_t maximum);

 private:
  std::string directory_;
  std::string day_;  // of the open files
  std::FILE* json_ = nullptr;
  std::FILE* csv_ = nullptr;
};

class EventJournal {
 public:
  static constexpr size_t kKeptDefault = 10000;

  explicit EventJournal(size_t kept = kKeptDefault) : kept_(kept) {}
  ~EventJournal() { Close(); }
  EventJournal(const EventJournal&) = delete;
  EventJournal& operator=(const EventJournal&) = delete;

  // Files in a directory from now on, after the kept list is reloaded from them. false with the
  // reason when the directory cannot be made or its files not opened.
  bool Open(const std::string& directory, std::string* error);
  // Flushes the files and ends the writer.
  void Close();

  // From any thread: numbered, kept, handed to the listener and queued for the files.
  void Record(JournalEvent event);
  // Whoever wants each event as it is recorded (the console's event streams).
  void SetListener(std::function<void(const JournalEvent&)> listener);

  // Events after the sequence number, oldest first: the first maximum of them (paging on from a
  // sequence number), or with newest the last maximum.
  std::vector<JournalEvent> Since(uint64_t sequence, size_t maximum, bool newest = false) const;
  uint64_t LastSequence() const;
  // The last trouble with the files since the journal was opened, empty when there was none.
  std::string FileError() const;

 private:
  void WriteFiles();

  const size_t kept_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<JournalEvent> events_;
  uint64_t sequence_ = 0;
  std::function<void(const JournalEvent&)> listener_;
  std::string directory_;
  std::deque<JournalEvent> unwritten_;
  bool closing_ = false;
  std::string fileError_;
  std::thread writer_;
};

}  // namespace rukhost
