// Instance start-up and disconnect: the first and the last request of every driver instance.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"
#include "entry/config.h"
#include "entry/handlers.h"
#include "messaging/messaging.h"

namespace {

constexpr int32_t kUnusable = 2;

// The client name block belongs to the instance for good: the host may hold on to the name, so
// nothing releases it. Allocated here alone, so that a leak checker can be told of exactly this
// block by this function's name.
char* AllocateClientName() { return static_cast<char*>(std::malloc(kClientNameSize)); }

}  // namespace

// The lines are the formats themselves. A known failure leaves the instance usable (the first
// request reopens the card); a result nobody expects does not.
int32_t ReportCardOpen(int32_t open) {
  switch (open) {
    case kOk:
      err(kLogError, "RukKTX: Interface Card Open Successful !");
      return 0;
    case kCardTypeNotSupported:
      err(kLogError, "RukKTX: Interface Card Open Failed, Card Type Not Supported");
      return 0;
    case kDeviceOpenFailed:
    case kMapFailed:
      err(kLogError, "RukKTX: Card Driver Open Failed, Improper Installation?");
      return 0;
    case kMemoryTestFailed:
      err(kLogError, "RukKTX: Interface Card dual port memory test failed");
      return 0;
    case kFirmwareOpenFailed:
    case kFirmwareLoadFailed:
      err(kLogError, "RukKTX: Interface Card load failed, Card Binary Files in proper location?");
      return 0;
    case kSelfTestFailed:
      err(kLogError, "RukKTX: Interface Card self test failed");
      return 0;
    case kSegmentInvalid:
      err(kLogError, "RukKTX: Card Driver Open Failed, Invalid Dual Memory Location");
      return 0;
    case kStartFailed:
      err(kLogError, "RukKTX: Interface Card Failed to start");
      return 0;
    case kNodeAddressInvalid:
      err(kLogError, "RukKTX: Invalid Data Highway Plus Address for Interface Card");
      return 0;
    case kCardTypeInvalid:
      err(kLogError, "RukKTX: Invalid Interface Card Type");
      return 0;
    default:
      err(kLogError, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x%02X", open);
      return kUnusable;
  }
}

int32_t StartInstance(RequestRecord* request) {
  err(kLogError, "rukKTX:  Version 7.54 %s %s", __DATE__, __TIME__);

  InstanceContext& ctx = *request->context;
  // A host may start an instance again without a disconnect: a timer resolution the earlier
  // start-up raised is given back before the context forgets it.
  ReleasePollStep(ctx);
  std::memset(&ctx, 0, sizeof ctx);
  ctx.cardDriverHandle = kNoCardHandle;
  for (int32_t& plc : ctx.plcType) plc = kPlc5;

  ctx.clientName = AllocateClientName();
  if (ctx.clientName == nullptr) {
    err(kLogError, "RukKTX: Unable to allocate memory for client name");
    return kUnusable;
  }
  // Ten bytes carry instance numbers up to 999; a larger number is cut short, not overrun.
  std::snprintf(ctx.clientName, kClientNameSize, "RukKtx%.2u", request->instanceNumber);

  int16_t made = QorMkClient(ctx.clientName, 1, 0, &ctx.clientHandle);
  if (made != 0) {
    err(kLogError, "RukKTX: Make Client failed, return code %d", made);
    return kUnusable;
  }

  int configured = ReadIntFile(request->instanceNumber, ctx);
  if (configured == 0) {
    err(kLogError, "RukKTX ReadIntFile Failed rc=%d !", configured);
    return kUnusable;
  }

  ReadPollStepSetting(ctx);

  const auto* startup = static_cast<const StartupRecord*>(request->parameters);
  if (startup->connect == 0) return 0;
  ApplyTimeout(ctx, startup->timeout10ms);

  return ReportCardOpen(OpenCardByType(ctx));
}

int32_t Disconnect(RequestRecord* request) {
  err(kLogError, "RukKTX: Disconnect KT card");
  CloseCardByType(*request->context);
  ReleasePollStep(*request->context);
  return 0;
}
