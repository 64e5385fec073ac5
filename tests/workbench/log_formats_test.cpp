// The host learns why a request failed from the driver's log lines only, through its table of
// the driver's texts (host/outcome.cpp). Here every text the driver's sources can log is taken
// from the sources themselves, and the table is held against them: each of its formats is a
// text the driver logs, and each text the driver logs is either in the table or listed below as
// left unclassified on purpose. A text changed on one side only fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outcome.h"

namespace {

// Lines the driver logs that say nothing about why a request or a start-up failed: progress,
// success, settings read back, and failures whose last word is another line of the table (the
// card open's own result line follows each bring-up step's detail).
const char* const kUnclassified[] = {
    // Start-up: the settings read back, the version, the client, the disconnect.
    "RukKTX: DH+ Address %d is PLC5",
    "RukKTX: DH+ Address %d is SLC500",
    "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Baud=%s Retries=%ld",
    "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Retries=%ld",
    "RukKtx: KTX DH-485 Dual Memory=0x%04X Node Address %d Max Node: %d Retries: %ld Baud Rate: %s",
    "rukKTX:  Version 7.54 %s %s",
    "RukKTX: Unable to allocate memory for client name",
    "RukKTX: Make Client failed, return code %d",
    "RukKTX: Disconnect KT card",
    "rukKTX: Timeout %5.3f Seconds",
    "rukKTX: %s=\"%.16s\" is not a whole number of 1 to 10 ms, mailboxes are polled every %u ms",
    "rukKTX: Mailboxes polled every %u ms (%s)",
    // The card device and its memory test: detail before the open's result line.
    "rukKTX:  Open of Card Memory and I/O Port when not initialized !",
    "rukKTX:  Open of Card Memory and I/O Port driver failed !",
    "rukKTX:  IOCtl Failure with Card Memory I/O Port Driver",
    "rukKTX: Invalid Memory Pointer (Card not Open)",
    "rukKTX: PC <=> Card Zeros Memory Test Failed",
    "rukKTX: PC <=> Card Ones Memory Test Failed",
    "rukKTX: PC <=> Card Memory Test Passed",
    // Firmware loading and self tests: detail before the open's result line.
    "rukKTX: Error Loading file %s",
    "rukKTX: Card %s self test failed to complete !",
    "rukKTX: Card %s self test failed status=%d(0x%02X) !",
    "rukKTX: Card %s self test passed !",
    "rukKTX: Card self tests passed !",
    "rukKtx:  KT-Card File Loader, File %s Open Error !",
    "rukKtx:  KT-Card File Loader, Max File Size Exceeded !",
    "rukKtx:  KT-Card File Loader, File Read Error !",
    "rukKtx:  KT-Card Protocol Loader, File Open Error !",
    "rukKtx:  KT-Card Protocol Loader, File Read Error !",
    "rukKtx:  KT-Card Protocol Loader, Card resident Loader Failed to complete !",
    "rukKtx:  KTX-Card File Loader, File %s Open Error !",
    "rukKtx:  KTX-Card File Loader, Max File Size Exceeded !",
    "rukKtx:  KTX-Card File Loader, File Read Error !",
    "rukKtx:  KTX-Card Protocol Loader, File Open Error !",
    "rukKtx:  KTX-Card Protocol Loader, File Read Error !",
    "rukKtx:  KTX-Card Protocol Loader, Card resident Loader Failed to complete !",
    // Starting the card's protocol: detail before "Interface Card Failed to start".
    "rukKTX: Start Failure Init Status: 0x%02X",
    "rukKtx:  DH-485 Start Status: 0x%02X",
    "rukKtx: DH-485 Start up Duplicate Node Detected",
    "rukKTX: Ktx485StartCard Timeout waiting for Command Mailbox Access",
    "rukKTX: KTXDH485 Start Card, Timeout Get Link Parameters Command",
    "rukKTX: KTXDH485 Start Card Get Link Parameter Failed 0x%02X",
    "rukKTX: KTXDH485 Start Card, Timeout Set Link Parameters Command",
    "rukKTX: KTXDH485 Start Card Set Link Parameter Failed 0x%02X 0x%02X",
    // Out of memory and the host's own refusal: the request's result says it.
    "rukKTX Kt-parse(ParseStringInNFIle) unable to allocate string definition structure",
    "rukKTX: Error %d on call to Qor5PutGateStr",
};

// A C++ source's string literals, adjacent ones joined as the compiler joins them, with the
// escapes the driver's texts use decoded. Comments and character literals are skipped.
std::vector<std::string> StringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  bool joinNext = false;
  for (size_t i = 0; i < source.size();) {
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    const char c = source[i];
    if (c == '\'') {
      for (++i; i < source.size() && source[i] != '\''; ++i)
        if (source[i] == '\\') ++i;
      ++i;
      joinNext = false;
      continue;
    }
    if (c == '"') {
      std::string text;
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\' || i + 1 >= source.size()) {
          text += source[i];
          continue;
        }
        const char escaped = source[++i];
        text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
      }
      ++i;
      if (joinNext && !literals.empty()) {
        literals.back() += text;
      } else {
        literals.push_back(text);
      }
      joinNext = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
    ++i;
  }
  return literals;
}

// Every text of driver/ that is a log line: the product's name, then a colon or a blank.
std::set<std::string> DriverLogFormats() {
  std::set<std::string> formats;
  const std::filesystem::path driver = std::filesystem::path(RUKKTX_SOURCE_DIR) / "driver";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(driver)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string& literal : StringLiterals(source)) {
      std::string head = literal.substr(0, 7);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      if (head == "rukktx:" || head == "rukktx ") formats.insert(literal);
    }
  }
  return formats;
}

// A format of the table stands for a driver text when it is that text, or when its %s stand
// for parts of it (the status descriptions and hints are logged through one format each).
bool Ties(const std::string& tableFormat, const std::string& driverFormat) {
  return tableFormat == driverFormat || rukhost::MatchesLineFormat(tableFormat, driverFormat);
}

std::string Listed(const std::vector<std::string>& texts) {
  std::ostringstream out;
  for (const std::string& text : texts) out << "\n  " << text;
  return out.str();
}

TEST(DriverLogFormats, AreReadFromTheDriversSources) {
  // The extraction itself: literals joined across lines, escapes decoded, comments skipped.
  const std::vector<std::string> literals = StringLiterals(
      "err(kLogError, \"RukKTX: Card Type=%c \"\n    \"Baud=%s\", c);  // \"rukKTX: not this\"\n"
      "char q = '\"'; /* \"rukKTX: nor this\" */ const char* d = \"rukKtx: \\\"%s\\\"\";");
  EXPECT_EQ(literals, (std::vector<std::string>{"RukKTX: Card Type=%c Baud=%s", "rukKtx: \"%s\""}));
  // The sources hold the driver's texts of every part, the scanner's to the card's.
  const std::set<std::string> formats = DriverLogFormats();
  for (const char* known :
       {"RukKTX: File %s not found !", "rukKTX: AsciiGas Invalid Length %d",
        "RukKtx: %s, Gate Address: %s, Communications Time-out", "rukKtx: \"station is off-line\""})
    EXPECT_EQ(formats.count(known), 1u) << known;
}

TEST(DriverLogFormats, EveryFormatOfTheTableIsOneTheDriverLogs) {
  const std::set<std::string> formats = DriverLogFormats();
  std::vector<std::string> strays;
  for (const std::string& tableFormat : rukhost::ClassifiedLineFormats()) {
    const bool logged = std::any_of(formats.begin(), formats.end(),
                                    [&](const std::string& f) { return Ties(tableFormat, f); });
    if (!logged) strays.push_back(tableFormat);
  }
  EXPECT_TRUE(strays.empty()) << "formats of host/outcome.cpp the driver does not log:" << Listed(strays);
}

TEST(DriverLogFormats, EveryFormatTheDriverLogsIsClassifiedOrLeftOutOnPurpose) {
  const std::set<std::string> formats = DriverLogFormats();
  const std::vector<std::string> table = rukhost::ClassifiedLineFormats();
  const std::set<std::string> leftOut(std::begin(kUnclassified), std::end(kUnclassified));
  std::vector<std::string> unknown, classifiedAndLeftOut, notLogged;
  for (const std::string& format : formats) {
    const bool classified =
        std::any_of(table.begin(), table.end(), [&](const std::string& t) { return Ties(t, format); });
    if (!classified && leftOut.count(format) == 0) unknown.push_back(format);
    if (classified && leftOut.count(format) != 0) classifiedAndLeftOut.push_back(format);
  }
  for (const std::string& format : leftOut)
    if (formats.count(format) == 0) notLogged.push_back(format);
  EXPECT_TRUE(unknown.empty()) << "driver texts neither in host/outcome.cpp's table nor left out here:"
                               << Listed(unknown);
  EXPECT_TRUE(classifiedAndLeftOut.empty())
      << "left out here, yet classified:" << Listed(classifiedAndLeftOut);
  EXPECT_TRUE(notLogged.empty()) << "left out here, but the driver no longer logs them:" << Listed(notLogged);
}

}  // namespace
