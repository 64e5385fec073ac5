// A host program that does not link the host library itself: it loads the driver and the host's
// libqorpro.so in the order named on its command line, then has the driver log a line. The line
// must reach the host library's sink. Had err bound to the C library's err instead, the process
// would print the line and exit with the log level as its status before the check could pass.
//
//   host_binding_check driver-only|driver-then-host|host-then-driver DRIVER HOST_LIBRARY
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "qorpro.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  return 1;
}

std::vector<std::string> lines;

void KeepLine(void*, int, const char* line) { lines.emplace_back(line); }

void* Open(const char* path, int mode) {
  void* handle = dlopen(path, mode);
  if (handle == nullptr) std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: host_binding_check ORDER DRIVER HOST_LIBRARY");
  const std::string order = argv[1];
  const char* driverPath = argv[2];
  const char* hostPath = argv[3];

  // Lazy binding where the host library comes second: that is when a reference bound by search
  // order alone would find the C library's err first.
  void* driver = nullptr;
  void* host = nullptr;
  if (order == "driver-only") {
    driver = Open(driverPath, RTLD_NOW | RTLD_LOCAL);
    host = Open(hostPath, RTLD_NOW | RTLD_NOLOAD);  // already there: the driver brought it
  } else if (order == "driver-then-host") {
    driver = Open(driverPath, RTLD_LAZY | RTLD_LOCAL);
    host = Open(hostPath, RTLD_LAZY | RTLD_GLOBAL);
  } else if (order == "host-then-driver") {
    host = Open(hostPath, RTLD_NOW | RTLD_LOCAL);
    driver = Open(driverPath, RTLD_LAZY | RTLD_LOCAL);
  } else {
    return Fail("unknown order " + order);
  }
  if (driver == nullptr || host == nullptr) return Fail("a library did not load");

  auto setSink = reinterpret_cast<void (*)(QorproSink, void*)>(dlsym(host, "QorproSetSink"));
  auto rukMain = reinterpret_cast<int32_t(RUK_STDCALL*)(RequestRecord*)>(dlsym(driver, "RukMain"));
  if (setSink == nullptr || rukMain == nullptr) return Fail("QorproSetSink or RukMain not found");
  setSink(KeepLine, nullptr);

  // A timeout request logs the timeout it sets.
  alignas(InstanceContext) static unsigned char context[kContextSize];
  TimeoutRecord timeout{};
  timeout.timeout10ms = 500;
  RequestRecord request{};
  request.context = reinterpret_cast<InstanceContext*>(context);
  request.functionCode = kFnSetTimeout;
  request.parameters = &timeout;
  if (rukMain(&request) != 0) return Fail("the timeout request failed");

  if (lines.size() != 1 || lines[0] != "rukKTX: Timeout 5.000 Seconds") {
    return Fail("the host library's sink got " + std::to_string(lines.size()) + " lines, not the timeout line");
  }
  std::printf("%s: the driver's log line reached the host library\n", order.c_str());
  return 0;
}
