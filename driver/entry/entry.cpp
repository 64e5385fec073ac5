// The driver's one exported function, its handler table, and the small handlers that need no
// module of their own: identification, set timeout, and the fixed-result slots.
#include <cstddef>

#include "common/abi.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "entry/handlers.h"

namespace {

// Slots without a handler stay null; RukMain never calls through them.
constexpr Handler kHandlers[kHandlerSlots] = {
    /* 0 */ nullptr,
    /* 1 */ StartInstance,
    /* 2 */ NoOperation,
    /* 3 */ ParseGate,
    /* 4 */ CheckBlock,
    /* 5 */ ReadGate,
    /* 6 */ ReadBlock,
    /* 7 */ WriteGate,
    /* 8 */ nullptr,
    /* 9 */ nullptr,
    /* 10 */ WriteBlock,
    /* 11 */ Disconnect,
    /* 12 */ NotSupported,
    /* 13 */ NotSupported,
    /* 14 */ Identify,
    /* 15 */ SetTimeout,
    /* 16 */ nullptr,
    /* 17 */ nullptr,
};

// The identification banner, code page 437: a newline, then six 63-character lines framed by
// a double-line box, each ending with a newline.
constexpr char kBoxTopLeft = '\xC9', kBoxTopRight = '\xBB', kBoxBottomLeft = '\xC8',
               kBoxBottomRight = '\xBC', kBoxHorizontal = '\xCD', kBoxVertical = '\xBA';
constexpr char kShadeFull = '\xDB', kShadeDark = '\xB2', kShadeMedium = '\xB1', kShadeLight = '\xB0';
constexpr int kBannerInner = 60;
constexpr int kBannerLines = 6;
// The leading newline, six lines of 63 characters plus a newline each, and the terminator: 1 + 384
// + 1 = 386.
constexpr int kBannerSize = 1 + kBannerLines * 64 + 1;

struct Banner {
  char text[kBannerSize] = {};
};

// Appends at pos, which moves on with each character. The banner is built during compilation,
// where a write past the end of text is an error, so a line that grows too long stops the build
// instead of overrunning.
struct BannerWriter {
  Banner banner;
  int pos = 0;
  constexpr void Put(char c, int times = 1) {
    for (int i = 0; i < times; ++i) banner.text[pos++] = c;
  }
  constexpr void Put(const char* s) {
    while (*s != '\0') banner.text[pos++] = *s++;
  }
};

constexpr int Length(const char* s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

constexpr const char* kTitle = " R U K K T X  ";
constexpr const char* kFamilies = "Allen Bradley PLC-5,SLC500 family, KT/KTX card.";
constexpr const char* kProtocols = "DH+, DH485 protocol, Driver Installed.";
constexpr const char* kVersionLead = "   RukKTX communication driver";
constexpr const char* kVersion = "Version 7.54";
// The title row has no computed padding: 2 blanks, 23 shades on the left, 14 title characters and
// 21 shades on the right make 60. A title of another length would push the right border out of
// line, and the next two checks guard their rows in the same way.
static_assert(Length(kTitle) == 14);
static_assert(6 + Length(kFamilies) + 7 == kBannerInner);
static_assert(10 + Length(kProtocols) + 12 == kBannerInner);

constexpr Banner BuildBanner() {
  BannerWriter w;
  w.Put('\n');
  w.Put(' '), w.Put(kBoxTopLeft), w.Put(kBoxHorizontal, kBannerInner), w.Put(kBoxTopRight), w.Put('\n');
  // The shading is deliberately lopsided: six dark shades on the left, four on the right.
  w.Put(' '), w.Put(kBoxVertical), w.Put(' ');
  w.Put(kShadeFull, 5), w.Put(kShadeDark, 6), w.Put(kShadeMedium, 6), w.Put(kShadeLight, 6);
  w.Put(kTitle);
  w.Put(kShadeLight, 6), w.Put(kShadeMedium, 6), w.Put(kShadeDark, 4), w.Put(kShadeFull, 5);
  w.Put(' '), w.Put(kBoxVertical), w.Put('\n');
  w.Put(' '), w.Put(kBoxVertical), w.Put(' ', 6), w.Put(kFamilies), w.Put(' ', 7), w.Put(kBoxVertical), w.Put('\n');
  w.Put(' '), w.Put(kBoxVertical), w.Put(' ', 10), w.Put(kProtocols), w.Put(' ', 12), w.Put(kBoxVertical), w.Put('\n');
  w.Put(' '), w.Put(kBoxVertical), w.Put(kVersionLead);
  // The gap takes up what the two texts leave, here 60 - 30 - 12 - 8 = 10 blanks, so a longer
  // version text keeps the border in place.
  w.Put(' ', kBannerInner - Length(kVersionLead) - Length(kVersion) - 8);
  w.Put(kVersion), w.Put(' ', 8), w.Put(kBoxVertical), w.Put('\n');
  w.Put(' '), w.Put(kBoxBottomLeft), w.Put(kBoxHorizontal, kBannerInner), w.Put(kBoxBottomRight), w.Put('\n');
  w.Put('\0');
  return w.banner;
}

// Static storage: Identify hands out pointers to this text and to kVendor, which stay valid while
// the driver is loaded and are not the host's to free.
constexpr Banner kBanner = BuildBanner();
constexpr char kVendor[] = "Allen Bradley";

constexpr uint32_t kMinimumTimeoutMs = 3000;

}  // namespace

extern "C" RUK_EXPORT int32_t RUK_STDCALL RukMain(RequestRecord* request) {
  int32_t code = request->functionCode;
  // The order matters: both bounds are tested before the table is indexed. The request pointer
  // itself is not tested, so the host must pass a record.
  if (code < 0 || code >= kHandlerSlots || kHandlers[code] == nullptr) return kNoHandlerResult;
  return kHandlers[code](request);
}

int32_t NoOperation(RequestRecord*) { return 0; }

// The same value as kNoHandlerResult, so the host cannot tell these slots from empty ones by the
// result.
int32_t NotSupported(RequestRecord*) { return 2; }

int32_t Identify(RequestRecord* request) {
  // The type of parameters follows from the function code alone; nothing in the record confirms
  // it.
  auto* record = static_cast<IdentificationRecord*>(request->parameters);
  record->fixed80 = 80;
  record->vendor = kVendor;
  record->banner = kBanner.text;
  record->contextSize = kContextSize;
  record->fixed1 = 1;
  record->fixed3 = 3;
  return 0;
}

void ApplyTimeout(InstanceContext& ctx, uint32_t timeout10ms) {
  // 500 gives 5000 ms; 200 gives 2000 ms and is raised to 3000. A value of 429496730 wraps to 4 ms
  // and is raised as well.
  uint32_t ms = timeout10ms * 10u;  // wraps as the host's 32-bit arithmetic does
  ctx.timeoutMs = ms < kMinimumTimeoutMs ? kMinimumTimeoutMs : ms;
  err(kLogDetail, "rukKTX: Timeout %5.3f Seconds", ctx.timeoutMs / 1000.0);
}

int32_t SetTimeout(RequestRecord* request) {
  const auto* record = static_cast<const TimeoutRecord*>(request->parameters);
  // Zero leaves the current timeout alone. StartInstance calls ApplyTimeout without this test, so
  // there a zero becomes 3000 ms.
  if (record->timeout10ms == 0) return 0;
  ApplyTimeout(*request->context, record->timeout10ms);
  return 0;
}
