// Captures the driver's log lines (level and text) through the stand-in host's sink.
#pragma once

#include <string>
#include <vector>

#include "qorpro.h"

// Collects log lines as level and text pairs for as long as a LogCapture lives. Its constructor
// resets the host and installs a static sink with the object itself as user pointer; the sink
// appends to one vector, which the accessors expose whole, as bare texts or by exact match.
struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

class LogCapture {
 public:
  LogCapture() {
    QorproReset();
    QorproSetSink(&LogCapture::Sink, this);
  }
  ~LogCapture() { QorproSetSink(nullptr, nullptr); }
  // The sink is registered with this object's address, so a copy would receive no lines, yet its
  // destructor would unhook the original.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines_) out.push_back(line.text);
    return out;
  }
  bool Contains(const std::string& text) const {
    for (const LogLine& line : lines_)
      if (line.text == text) return true;
    return false;
  }
  void Clear() { lines_.clear(); }

 private:
  static void Sink(void* user, int level, const char* line) {
    static_cast<LogCapture*>(user)->lines_.push_back({level, line});
  }
  std::vector<LogLine> lines_;
};

#include <ostream>
inline std::ostream& operator<<(std::ostream& os, const LogLine& line) {
  return os << "[" << line.level << "] " << line.text;
}
