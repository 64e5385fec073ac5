// CSV as spreadsheets and Python's csv module read it (RFC 4180: fields holding a comma, a quote
// or a line break are quoted, quotes doubled, lines ended CRLF), with text cells kept from being
// taken as formulas, and the times of day in the plant's local time beside ISO UTC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rukhost {

// Starts a file so that Excel reads it as UTF-8 rather than the machine's code page.
constexpr const char* kCsvByteOrderMark = "\xEF\xBB\xBF";

// One field, quoted when it must be. For numbers and times the console itself wrote.
std::string CsvField(const std::string& text);
// A field of text that came from someone (labels, reasons, values as typed): a leading = + - @
// tab or CR would make a spreadsheet run it as a formula, so it is prefixed with ' first.
std::string CsvTextField(const std::string& text);
// Fields already made by CsvField/CsvTextField, as one line with its CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

// The wall-clock time in this machine's time zone, as a spreadsheet reads a date and time:
// "2026-12-19 07:15:02.123".
std::string LocalTimeText(int64_t wallMs);
// The local calendar day of a wall-clock time, "2026-12-19" (what the daily files are named by).
std::string LocalDateText(int64_t wallMs);

}  // namespace rukhost
