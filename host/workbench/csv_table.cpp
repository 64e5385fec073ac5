// CSV fields and local times (see csv_table.h).
#include "csv_table.h"

#include <cstdio>
#include <ctime>

namespace rukhost {
namespace {

bool LocalCalendar(int64_t wallMs, std::tm* out) {
  // Rounds down, also before 1970: -1 ms gives second -1, where plain division would give second
  // 0.
  std::time_t seconds = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
#if defined(_WIN32)
  return localtime_s(out, &seconds) == 0;
#else
  return localtime_r(&seconds, out) != nullptr;
#endif
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    // The character follows its extra quote, so a"b leaves as "a""b".
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvTextField(const std::string& text) {
  // The apostrophe goes on before quoting and so lands inside the quotes: =1,2 becomes "'=1,2".
  if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) return CsvField("'" + text);
  return CsvField(text);
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ",") + fields[i];
  return line + "\r\n";
}

std::string LocalTimeText(int64_t wallMs) {
  std::tm calendar{};
  if (!LocalCalendar(wallMs, &calendar)) return "";
  int64_t ms = wallMs % 1000;
  // Pairs with the rounding down in LocalCalendar: -1 ms is second -1 plus 999 ms.
  if (ms < 0) ms += 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec,
                static_cast<int>(ms));
  return text;
}

// A time that can't be converted gives empty text here too, since substr from 0 is valid on an
// empty string.
std::string LocalDateText(int64_t wallMs) { return LocalTimeText(wallMs).substr(0, 10); }

}  // namespace rukhost
