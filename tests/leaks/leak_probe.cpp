// A program built only to show that leak checking works and that its suppressions are narrow:
// it runs an instance through RukMain (start-up, an X gate's parse, disconnect), leaving behind
// what the driver keeps for an instance's lifetime, and on request leaks one block more:
//   leak_probe kept            nothing but the kept blocks: no report, exit 0
//   leak_probe plain           a block the probe itself drops: reported
//   leak_probe during-start-up a block the host drops inside the start-up request: reported
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/abi.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

bool g_leakInStartUp = false;
void* volatile g_sink = nullptr;

// Allocations whose names the leak report must show.
[[gnu::noinline]] void ProbeDropsABlock() {
  g_sink = std::malloc(24);
  g_sink = nullptr;
}
[[gnu::noinline]] void HostDropsABlock() {
  g_sink = std::malloc(36);
  g_sink = nullptr;
}

}  // namespace

// The host services, as a host provides them.
extern "C" int err(int, const char*, ...) { return 0; }
extern "C" int16_t RUK_STDCALL QorMkClient(const char*, int32_t, int32_t, uint8_t* handle) {
  if (g_leakInStartUp) HostDropsABlock();
  *handle = 1;
  return 0;
}
extern "C" int16_t RUK_STDCALL QorPutGateStr(uint8_t, int32_t, int32_t, const char*, int32_t, int32_t) {
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "kept" && mode != "plain" && mode != "during-start-up") {
    std::fprintf(stderr, "usage: leak_probe kept|plain|during-start-up\n");
    return 2;
  }
  g_leakInStartUp = mode == "during-start-up";
  std::FILE* config = std::fopen("rukKT01.int", "w");
  if (config == nullptr || std::fputs("X,D000,0300,10,2,3\n01=PLC5\n", config) < 0 ||
      std::fclose(config) != 0) {
    std::perror("rukKT01.int");
    return 2;
  }

  static InstanceContext ctx;  // the host's, for the life of the program
  StartupRecord startup{};
  RequestRecord start{&ctx, kFnStartInstance, 1, 0, &startup};
  ParseRecord parse{"01$X11:0,6", 1, kGateString, 0, {}};
  RequestRecord parseRequest{&ctx, kFnParse, 1, 0, &parse};
  RequestRecord disconnect{&ctx, kFnDisconnect, 1, 0, nullptr};
  if (RukMain(&start) != 0 || RukMain(&parseRequest) != 0 || RukMain(&disconnect) != 0) {
    std::fprintf(stderr, "leak_probe: the instance did not run\n");
    return 2;
  }
  // The context forgets the kept blocks, as a host that frees its context does.
  std::memset(&ctx, 0, sizeof ctx);
  if (mode == "plain") ProbeDropsABlock();
  std::printf("leak_probe %s: done\n", mode.c_str());
  return 0;
}
