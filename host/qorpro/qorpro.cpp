// The host services for the stand-in host. err formats into a bounded line and hands it to the
// sink; QorMkClient hands out client handles; QorPutGateStr records the string for the gate.
#include "qorpro.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/host.h"

namespace {

// Everything the services and controls remember sits in this one struct, so QorproReset can
// restore the starting state by assigning a fresh one.
struct HostState {
  QorproSink sink = nullptr;
  void* sinkUser = nullptr;
  int minimumLevel = 0;
  int16_t makeClientResult = 0;
  int clientsMade = 0;
  std::string lastClientName;
  int16_t putResult = 0;
  QorproPutObserver putObserver = nullptr;
  void* putUser = nullptr;
  std::map<int32_t, std::string> gateStrings;
};

// The state is built on the first call, so it is ready even when that call comes from another
// static object's constructor.
HostState& State() {
  static HostState state;
  return state;
}

}  // namespace

extern "C" {

QORPRO_API int err(int level, const char* format, ...) {
  HostState& s = State();
  if (level < s.minimumLevel) return 0;
  char line[kQorproLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);  // cuts, never runs past the line
  va_end(args);
  if (s.sink != nullptr) {
    s.sink(s.sinkUser, level, line);
  } else {
    std::fprintf(stderr, "[%2d] %s\n", level, line);
  }
  return 0;
}

QORPRO_API int16_t RUK_STDCALL QorMkClient(const char* name, int32_t, int32_t, uint8_t* clientHandle) {
  HostState& s = State();
  // A set failure code returns before anything is recorded: the count, the last name and the
  // caller's handle stay as they were.
  if (s.makeClientResult != 0) return s.makeClientResult;
  ++s.clientsMade;
  s.lastClientName = name != nullptr ? name : "";
  // The handle is the running count cut to eight bits: 1 for the first client, 2 for the second.
  if (clientHandle != nullptr) *clientHandle = static_cast<uint8_t>(s.clientsMade);
  return 0;
}

QORPRO_API int16_t RUK_STDCALL QorPutGateStr(uint8_t clientHandle, int32_t gateId, int32_t, const char* text,
                                  int32_t, int32_t) {
  HostState& s = State();
  std::string value = text != nullptr ? text : "";
  // Strings are keyed by gate alone, so a second put replaces the first whichever client sent it.
  // Recording and the observer call happen even when putResult is a failure code.
  s.gateStrings[gateId] = value;
  if (s.putObserver != nullptr) s.putObserver(s.putUser, clientHandle, gateId, value.c_str());
  return s.putResult;
}

void QorproSetSink(QorproSink sink, void* user) {
  State().sink = sink;
  State().sinkUser = user;
}
void QorproSetMinimumLevel(int level) { State().minimumLevel = level; }
void QorproSetMakeClientResult(int16_t result) { State().makeClientResult = result; }
int QorproClientsMade() { return State().clientsMade; }
// The pointer leads into the stored string, so copy the name before the next QorMkClient or
// QorproReset.
const char* QorproLastClientName() { return State().lastClientName.c_str(); }
void QorproSetPutResult(int16_t result) { State().putResult = result; }
void QorproSetPutObserver(QorproPutObserver observer, void* user) {
  State().putObserver = observer;
  State().putUser = user;
}
// A long string is cut to fit: size 10 keeps 9 characters and the terminator. On false the buffer
// is not touched.
bool QorproGateString(int32_t gateId, char* buffer, int size) {
  auto found = State().gateStrings.find(gateId);
  if (found == State().gateStrings.end() || size <= 0) return false;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", found->second.c_str());
  return true;
}
void QorproReset() { State() = HostState{}; }
}
