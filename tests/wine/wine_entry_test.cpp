// Runs under Wine: loads the real rukktx.dll beside the stand-in QORPRO.dll as the host does,
// and checks the export, identification, set timeout and its log line through the host's err.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/records.h"
#include "qorpro.h"

namespace {

// Check only counts a failed check, so the checks after it still run; main turns any count above
// zero into exit code 1.
int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

struct Logged {
  int level;
  std::string text;
};
std::vector<Logged> logged;

// Copies the text into a std::string, so the entry does not depend on the line buffer after the
// callback returns.
void Sink(void*, int level, const char* line) { logged.push_back({level, line}); }

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

}  // namespace

int main() {
  using RukMainFunction = int32_t(__stdcall*)(RequestRecord*);
  HMODULE driver = LoadLibraryA("rukktx.dll");
  Check(driver != nullptr, "rukktx.dll loads with QORPRO.dll");
  // Everything below calls through pointers into the DLL, so a failed load ends the run here, as a
  // missing RukMain does further down.
  if (driver == nullptr) return 1;
  auto byName = reinterpret_cast<RukMainFunction>(reinterpret_cast<void*>(GetProcAddress(driver, "RukMain")));
  // MAKEINTRESOURCEA(1) puts the number 1 where the name pointer goes, which makes GetProcAddress
  // look up by ordinal.
  auto byOrdinal =
      reinterpret_cast<RukMainFunction>(reinterpret_cast<void*>(GetProcAddress(driver, MAKEINTRESOURCEA(1))));
  Check(byName != nullptr, "RukMain is exported by name");
  Check(byName == byOrdinal, "RukMain is ordinal 1");
  if (byName == nullptr) return 1;

  IdentificationRecord id{};
  // Non-zero marks: the record starts zeroed, so a driver that stored zeros in these two words
  // would otherwise go unnoticed.
  id.notWritten[0] = 0x11111111u;
  id.notWritten[1] = 0x22222222u;
  RequestRecord identify{nullptr, kFnIdentify, 0, 0, &id};
  Check(byName(&identify) == 0, "identification returns 0");
  Check(id.fixed80 == 80 && id.contextSize == 3516 && id.fixed1 == 1 && id.fixed3 == 3,
        "identification record values 80, 3516, 1, 3");
  Check(id.notWritten[0] == 0x11111111u && id.notWritten[1] == 0x22222222u, "offsets 20-27 untouched");
  Check(id.vendor != nullptr && std::strcmp(id.vendor, "Allen Bradley") == 0, "vendor text");
  std::string banner = id.banner != nullptr ? id.banner : "";
  std::string top = "\n \xC9" + Repeat('\xCD', 60) + "\xBB\n";
  std::string shading = " \xBA " + Repeat('\xDB', 5) + Repeat('\xB2', 6) + Repeat('\xB1', 6) + Repeat('\xB0', 6) +
                        " R U K K T X  " + Repeat('\xB0', 6) + Repeat('\xB1', 6) + Repeat('\xB2', 4) +
                        Repeat('\xDB', 5) + " \xBA\n";
  // 385 is the leading newline plus six lines of 63 characters and a newline each: 1 + 6 x 64.
  Check(banner.size() == 385, "banner is a newline and six lines of 63 characters");
  Check(banner.compare(0, top.size(), top) == 0, "banner top line");
  Check(banner.compare(top.size(), shading.size(), shading) == 0, "banner shading line, 6 dark left, 4 right");
  // Skips the leading newline and four lines, then 42 columns. Version text and blanks take 12 + 8
  // columns, so the \xBA is the 63rd and last character of the fifth line.
  Check(banner.find("Version 7.54" + Repeat(' ', 8) + "\xBA\n") == 1 + 4 * 64 + 42, "banner version line");

  QorproReset();
  // The sink goes in only after the identification, so the single line expected below must come
  // from the set timeout request.
  QorproSetSink(Sink, nullptr);
  std::vector<unsigned char> context(kContextSize, 0);
  auto* ctx = reinterpret_cast<InstanceContext*>(context.data());
  TimeoutRecord timeout{};
  timeout.timeout10ms = 450;
  RequestRecord setTimeout{ctx, kFnSetTimeout, 1, 0, &timeout};
  Check(byName(&setTimeout) == 0, "set timeout returns 0");
  Check(ctx->timeoutMs == 4500, "timeout 450 x 10 ms");
  Check(logged.size() == 1 && logged[0].level == 8 && logged[0].text == "rukKTX: Timeout 4.500 Seconds",
        "set timeout logs through QORPRO's err at level 8");

  RequestRecord unknown{ctx, 9, 1, 0, nullptr};
  Check(byName(&unknown) == 2, "a code without a handler returns 2");

  FreeLibrary(driver);
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
