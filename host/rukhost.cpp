// rukhost: a stand-in host that loads the driver and calls nothing of it but RukMain.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver_loader.h"
#include "qorpro.h"

namespace {

std::string DefaultDriverPath(const char* argv0) {
#if defined(_WIN32)
  (void)argv0;
  return "rukktx.dll";
#else
  std::string self(argv0);
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/librukktx.so";
#endif
}

int Identify(const DriverLibrary& driver) {
  IdentificationRecord record{};
  RequestRecord request{};
  request.functionCode = kFnIdentify;
  request.parameters = &record;
  int32_t result = driver.Call(&request);
  if (result != 0) {
    std::fprintf(stderr, "rukhost: identification failed with %d\n", result);
    return 1;
  }
  std::fputs(record.banner, stdout);
  std::printf("vendor: %s\ncontext size: %d bytes\n", record.vendor, record.contextSize);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "help";
  if (command != "identify") {
    std::fprintf(stderr, "usage: rukhost identify\n");
    return command == "help" || command == "--help" ? 0 : 2;
  }
  DriverLibrary driver;
  std::string error;
  if (!driver.Load(DefaultDriverPath(argv[0]), &error)) {
    std::fprintf(stderr, "rukhost: %s\n", error.c_str());
    return 1;
  }
  return Identify(driver);
}
