// Firmware loading into the start of card memory, and the card's three self tests.
#include <cstdio>

#include "card/card.h"
#include "card/memory.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/host.h"
#include "common/result.h"

namespace card {
namespace {

// Each self test gets this limit for itself, so three slow tests may wait about 15 seconds
// together.
constexpr uint32_t kSelfTestLimitMs = 5000;
constexpr const char* kSelfTestNames[3] = {"RAM", "CTC", "SIO"};

}  // namespace

bool FirmwarePath(const InstanceContext& ctx, const char* fileName, char (&path)[kPathSize]) {
  // snprintf returns the length the whole path needs without its terminator, so 255 characters fit
  // the 256-byte buffer and 256 count as too long.
  int length = std::snprintf(path, kPathSize, "%s\\%s", ctx.firmwareDirectory, fileName);
  return length >= 0 && static_cast<size_t>(length) < kPathSize;
}

int32_t LoadCardFile(const CardVariant& variant, const char* fileName, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  char path[kPathSize];
  std::FILE* file = FirmwarePath(ctx, fileName, path) ? platform::OpenFile(path, "rb") : nullptr;
  if (file == nullptr) {
    err(kLogError, variant.messages.loaderOpenError, path);
    return kFirmwareOpenFailed;
  }
  int32_t result = kOk;
  long size = platform::FileSize(file);
  if (size < 0) {
    err(kLogError, "%s", variant.messages.loaderReadError);
    result = kFirmwareLoadFailed;
  } else if (size >= kFileStagingSize) {
    // The whole file passes through the staging buffer in one read, and a file of exactly
    // kFileStagingSize bytes is refused as well.
    err(kLogError, "%s", variant.messages.loaderSizeError);
    result = kFirmwareLoadFailed;
  } else {
    auto count = static_cast<size_t>(size);
    // Card memory is written only after the complete file has been read, so a short read leaves it
    // as it was.
    if (platform::ReadBytes(file, ctx.fileStaging, count) < count) {
      err(kLogError, "%s", variant.messages.loaderReadError);
      result = kFirmwareLoadFailed;
    } else {
      CardMemory(ctx.cardMemory).CopyIn(kRamArea, ctx.fileStaging, count);
    }
  }
  platform::CloseFile(file);
  return result;
}

int32_t RunSelfTests(const CardVariant& variant, InstanceContext& ctx) {
  if (ctx.cardMemory == nullptr) return kMapFailed;
  CardMemory memory(ctx.cardMemory);
  for (int test = 0; test < 3; ++test) {
    const char* name = kSelfTestNames[test];
    // Holding the card stops the previous test's program before its memory is rewritten.
    memory.Write8(kHoldByte, 1);
    // The done and status bytes, 0x7FF and 0x7FE, lie inside this 2048-byte area. Without the
    // clear, the 1 left by the previous test would end the next poll at once.
    memory.Fill(kRamArea, 0x00, kRamAreaSize);
    int32_t loaded = LoadCardFile(variant, variant.selfTestFiles[test], ctx);
    // The first failure ends the sequence; OpenCard then closes the card, which also stops a test
    // program still running.
    if (loaded != kOk) {
      err(kLogError, "rukKTX: Error Loading file %s", variant.selfTestFiles[test]);
      return loaded;
    }
    memory.Write8(kRunByte, 1);
    if (!BoundedPoll(kSelfTestLimitMs, kPollStepMs, [&] { return memory.Read8(kSelfTestDone) == 1; })) {
      err(kLogError, "rukKTX: Card %s self test failed to complete !", name);
      return kSelfTestFailed;
    }
    // Zero means passed, but it is also what the clear left here, so the status counts only once
    // the done byte has been seen.
    uint8_t status = memory.Read8(kSelfTestStatus);
    if (status != 0) {
      err(kLogError, "rukKTX: Card %s self test failed status=%d(0x%02X) !", name, status, status);
      return kSelfTestFailed;
    }
    err(kLogError, "rukKTX: Card %s self test passed !", name);
  }
  err(kLogError, "rukKTX: Card self tests passed !");
  return kOk;
}

}  // namespace card
