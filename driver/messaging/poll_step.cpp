// The step between two looks at a mailbox. The standard step is 10 ms; an instance started
// with RUKKTX_POLL_STEP_MS set to a whole number of 1 to 10 polls in that step instead, so
// that a reply is seen sooner after it lands. Timeouts keep their length in milliseconds: only
// the time between looks changes.
#include <cstdint>

#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "messaging/messaging.h"

namespace {

constexpr char kPollStepSetting[] = "RUKKTX_POLL_STEP_MS";
constexpr uint32_t kStandardPollStepMs = 10;
constexpr uint32_t kShortestPollStepMs = 1;

// A whole number of 1 to 10 written in decimal digits only; 0 for anything else.
uint32_t ParsePollStep(const char* text) {
  uint32_t value = 0;
  int digits = 0;
  for (; text[digits] != '\0'; ++digits) {
    if (digits == 2 || text[digits] < '0' || text[digits] > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
  }
  return value >= kShortestPollStepMs && value <= kStandardPollStepMs ? value : 0;
}

}  // namespace

uint32_t PollStepMs(const InstanceContext& ctx) {
  return ctx.pollStepMs != 0 ? ctx.pollStepMs : kStandardPollStepMs;
}

void ReadPollStepSetting(InstanceContext& ctx) {
  const char* text = platform::Setting(kPollStepSetting);
  if (text == nullptr) return;
  const uint32_t step = ParsePollStep(text);
  if (step == 0) {
    err(kLogError,
        "rukKTX: %s=\"%.16s\" is not a whole number of 1 to 10 ms, mailboxes are polled every %u ms",
        kPollStepSetting, text, kStandardPollStepMs);
    return;
  }
  ctx.pollStepMs = static_cast<uint8_t>(step);
  err(kLogDetail, "rukKTX: Mailboxes polled every %u ms (%s)", step, kPollStepSetting);
  // Windows sleeps in whole ticks of its timer, 15.6 ms unless someone asks for finer ones:
  // longer than every step this setting allows, so an instance that sets one asks for it.
  if (platform::RaiseTimerResolution(step)) {
    ctx.timerResolutionRaised = kTimerResolutionHeld;
  }
}

void ReleasePollStep(InstanceContext& ctx) {
  // Also called on a context start-up is about to clear, which may hold a raise from an earlier
  // start-up without a disconnect, or be memory the host has never given the driver before: only
  // the mark and a step this instance could have set count as a raise held.
  if (ctx.timerResolutionRaised != kTimerResolutionHeld || ctx.pollStepMs < kShortestPollStepMs ||
      ctx.pollStepMs > kStandardPollStepMs) {
    return;
  }
  platform::RestoreTimerResolution(ctx.pollStepMs);
  ctx.timerResolutionRaised = 0;
}
