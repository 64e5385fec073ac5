// The kept event list and its daily files (see event_journal.h).
#include "event_journal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "csv_table.h"
#include "outcome.h"
#include "serve_json.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rukhost {
namespace {

constexpr const char* kFilePrefix = "events-";
constexpr long kReloadBytesPerFile = 8L * 1024 * 1024;

// Empty text is written as null, and TextOf reads null, a missing name or a non-string back as
// empty, so the text fields survive the trip to the file and back.
nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

std::string TextOf(const nlohmann::json& json, const char* name) {
  auto found = json.find(name);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Appending, created for the owner alone.
std::FILE* OpenForAppend(const std::string& path, bool* created) {
  // Asked before the open below, which creates the file: Append puts the CSV header only into a
  // file that was not there.
  std::error_code ignored;
  *created = !std::filesystem::exists(path, ignored);
#if defined(_WIN32)
  return std::fopen(path.c_str(), "ab");
#else
  // fopen cannot set the mode, so the file is opened by descriptor first; 0600 counts only when
  // this call creates it, an existing file keeps its mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  // A failed fdopen leaves the descriptor open, and nobody else holds it.
  if (file == nullptr) ::close(fd);
  return file;
#endif
}

}  // namespace

nlohmann::json JournalEventToJson(const JournalEvent& e) {
  return {{"sequence", e.sequence}, {"time", IsoTime(e.wallMs)}, {"time_ms", e.wallMs},
          {"kind", e.kind},         {"gate", TextOrNull(e.gate)}, {"label", TextOrNull(e.label)},
          {"station", TextOrNull(e.station)}, {"value", TextOrNull(e.value)}, {"source", TextOrNull(e.source)},
          {"detail", TextOrNull(e.detail)}};
}

bool JournalEventFromJson(const nlohmann::json& json, JournalEvent* e) {
  // Sequence, time and kind are required, the other texts may be missing. A line that did not
  // parse is no object and fails here too, before anything is written to e.
  if (!json.is_object() || !json.contains("sequence") || !json["sequence"].is_number_unsigned() ||
      !json.contains("time_ms") || !json["time_ms"].is_number_integer() || TextOf(json, "kind").empty())
    return false;
  e->sequence = json["sequence"].get<uint64_t>();
  e->wallMs = json["time_ms"].get<int64_t>();
  e->kind = TextOf(json, "kind");
  e->gate = TextOf(json, "gate");
  e->label = TextOf(json, "label");
  e->station = TextOf(json, "station");
  e->value = TextOf(json, "value");
  e->source = TextOf(json, "source");
  e->detail = TextOf(json, "detail");
  return true;
}

std::string JournalCsvHeader() {
  return CsvLine({"local_time", "utc_time", "sequence", "kind", "gate", "label", "station", "value", "source",
                  "detail"});
}

std::string JournalCsvLine(const JournalEvent& e) {
  return CsvLine({CsvField(LocalTimeText(e.wallMs)), CsvField(IsoTime(e.wallMs)), std::to_string(e.sequence),
                  CsvField(e.kind), CsvTextField(e.gate), CsvTextField(e.label), CsvTextField(e.station),
                  CsvTextField(e.value), CsvTextField(e.source), CsvTextField(e.detail)});
}

bool JournalFiles::Prepare(const std::string& directory, std::string* error) {
  std::error_code failed;
  if (std::filesystem::is_directory(directory, failed)) return true;
  if (!std::filesystem::create_directories(directory, failed)) {
    *error = "cannot make the history directory " + directory + ": " + failed.message();
    return false;
  }
#if !defined(_WIN32)
  ::chmod(directory.c_str(), 0700);
#endif
  return true;
}

bool JournalFiles::Append(const JournalEvent& event, std::string* error) {
  std::string day = LocalDateText(event.wallMs);
  // The event's own time picks the file: after one at 23:59:59 local time, the next at 00:00:01
  // closes both files and opens the new day's pair. After a failed open the pointers are null, so
  // the next event tries again.
  if (day != day_ || json_ == nullptr || csv_ == nullptr) {
    Close();
    const std::string base = (std::filesystem::path(directory_) / (kFilePrefix + day)).string();
    bool jsonCreated = false, csvCreated = false;
    json_ = OpenForAppend(base + ".jsonl", &jsonCreated);
    csv_ = OpenForAppend(base + ".csv", &csvCreated);
    if (json_ == nullptr || csv_ == nullptr) {
      *error = "cannot append to " + base + ".jsonl and .csv";
      Close();
      return false;
    }
    day_ = day;
    if (csvCreated) std::fputs((std::string(kCsvByteOrderMark) + JournalCsvHeader()).c_str(), csv_);
  }
  std::string line = Dump(JournalEventToJson(event)) + "\n";
  std::string row = JournalCsvLine(event);
  // Both files are flushed for each event, so its lines have left the process before the next is
  // taken and a crash of the console does not lose them. The first failure stops the chain.
  bool written = std::fputs(line.c_str(), json_) >= 0 && std::fputs(row.c_str(), csv_) >= 0 &&
                 std::fflush(json_) == 0 && std::fflush(csv_) == 0;
  if (!written) *error = "cannot write to the history files of " + day;
  return written;
}

void JournalFiles::Close() {
  if (json_ != nullptr) std::fclose(json_);
  if (csv_ != nullptr) std::fclose(csv_);
  json_ = csv_ = nullptr;
  day_.clear();
}

std::vector<JournalEvent> JournalFiles::Reload(const std::string& directory, size_t maximum) {
  std::vector<std::string> files;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(directory, failed)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kFilePrefix, 0) == 0 && entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
  }
  // The date in the names runs year, month, day, so sorting the text sorts by day.
  std::sort(files.rbegin(), files.rend());  // newest day first
  std::vector<JournalEvent> newest;         // newest first
  for (const std::string& path : files) {
    if (newest.size() >= maximum) break;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) continue;
    std::string text;
    bool cut = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      long size = std::ftell(file);
      cut = size > kReloadBytesPerFile;
      std::fseek(file, cut ? size - kReloadBytesPerFile : 0, SEEK_SET);
    }
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    if (cut) text.erase(0, text.find('\n') + 1);  // the first line read is only a line's end
    std::vector<JournalEvent> day;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      JournalEvent event;
      // Parsing with exceptions off turns a half-written line into a discarded value, which is
      // skipped rather than ending the reload.
      if (JournalEventFromJson(nlohmann::json::parse(text.substr(at, end - at), nullptr, false), &event))
        day.push_back(event);
      at = end + 1;
    }
    // With maximum 5, events 7 to 9 in the newest file and 1 to 6 in the one before, this takes 9,
    // 8, 7, then 6, 5; the reversal below returns 5 to 9.
    for (auto it = day.rbegin(); it != day.rend() && newest.size() < maximum; ++it) newest.push_back(*it);
  }
  std::reverse(newest.begin(), newest.end());
  return newest;
}

bool EventJournal::Open(const std::string& directory, std::string* error) {
  if (!JournalFiles::Prepare(directory, error)) return false;
  std::vector<JournalEvent> reloaded = JournalFiles::Reload(directory, kept_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const JournalEvent& event : reloaded) {
      events_.push_back(event);
      // Numbering goes on from the highest reloaded number: after 120 the next event is 121, so
      // numbers do not start over after a restart.
      sequence_ = std::max(sequence_, event.sequence);
    }
    while (events_.size() > kept_) events_.pop_front();
    directory_ = directory;
    closing_ = false;
  }
  // Started last: the writer reads directory_ without the lock when it begins.
  writer_ = std::thread([this] { WriteFiles(); });
  return true;
}

void EventJournal::Close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the lock, or the writer could check it, miss the wake and sleep on while join
    // waits for it.
    closing_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void EventJournal::WriteFiles() {
  JournalFiles files(directory_);
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    wake_.wait(hold, [this] { return closing_ || !unwritten_.empty(); });
    // Closing alone does not end the loop; what is still queued is written first. Leaving destroys
    // files, which closes them.
    if (unwritten_.empty() && closing_) return;
    JournalEvent event = std::move(unwritten_.front());
    unwritten_.pop_front();
    // The disk is written with the lock released, so Record does not wait for it.
    hold.unlock();
    std::string error;
    bool written = files.Append(event, &error);
    hold.lock();
    if (!written) fileError_ = error;
  }
}

void EventJournal::Record(JournalEvent event) {
  std::function<void(const JournalEvent&)> listener;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Numbered and appended under one lock, so that concurrent callers cannot land in the list out
    // of order.
    event.sequence = ++sequence_;
    events_.push_back(event);
    while (events_.size() > kept_) events_.pop_front();
    if (!directory_.empty() && !closing_) {
      // The files never hold the scan up: a disk that falls this far behind loses the oldest.
      if (unwritten_.size() >= kept_) {
        unwritten_.pop_front();
        fileError_ = "the history files fell behind; events were left out of them";
      }
      unwritten_.push_back(event);
    }
    // Copied here and called after the lock is released, so a listener may call back into the
    // journal; one just replaced may still get this event.
    listener = listener_;
  }
  wake_.notify_all();
  if (listener) listener(event);
}

void EventJournal::SetListener(std::function<void(const JournalEvent&)> listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

std::vector<JournalEvent> EventJournal::Since(uint64_t sequence, size_t maximum, bool newest) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<JournalEvent> out;
  for (const JournalEvent& e : events_)
    if (e.sequence > sequence) out.push_back(e);
  // With events 1 to 10, Since(4, 3) finds 5 to 10 and returns 5, 6, 7; with newest it returns 8,
  // 9, 10.
  if (out.size() > maximum) {
    if (newest)
      out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(maximum));
    else
      out.resize(maximum);
  }
  return out;
}

uint64_t EventJournal::LastSequence() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sequence_;
}

std::string EventJournal::FileError() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fileError_;
}

}  // namespace rukhost
