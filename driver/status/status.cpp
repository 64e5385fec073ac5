// Status reporting: a handler's driver result code and the PLC's reply status become the
// handler result and the operator's log lines; a card found closed is reopened here.
#include "status/status.h"

#include <cstdint>

#include "card/card.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "common/result.h"

namespace {

// Sorts the outcome of one request in two stages. ReportStatus looks at the driver code first;
// only kOk leads on to ReportReplyStatus, which reads the reply bytes that the exchange left in
// the context and looks them up in the tables below. A closed card goes to Reopen, and the other
// codes are logged straight from the switch. Each path that fails logs at least one line and
// returns 1 or 2, so a caller can return the result unchanged.
constexpr int32_t kHandlerOk = 0;
constexpr int32_t kHandlerFailed = 1;
// Returned where the card, its configuration or the local link is at fault, while kHandlerFailed
// covers a request that failed on its own, such as a time-out or a refusal by the PLC.
constexpr int32_t kHandlerCardFailed = 2;

// This STS value means the actual reason is in the separate extended status byte.
constexpr uint8_t kStsExtended = 0xF0;

// The result is kept per row because the local errors differ: STS 0x02 gives kHandlerFailed, but
// 0x03 gives kHandlerCardFailed.
struct StatusText {
  const char* description;
  const char* hint;
  int32_t result;
};

// Local link errors 0x01..0x08, by STS.
constexpr StatusText kLocalSts[] = {
    {.description = "rukKtx: \"not used\"", .hint = "rukKtx: (punt)", .result = kHandlerFailed},
    {.description = "rukKtx: \"cannot guarantee delivery: link layer\"",
     .hint = "rukKtx: (PLC power? check cabling and communications settings)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"duplicate token holder detected\"",
     .hint = "rukKtx: (check data highway configuration)",
     .result = kHandlerCardFailed},
    {.description = "rukKtx: \"local port is disconnected\"",
     .hint = "rukKtx: (check cabling)",
     .result = kHandlerCardFailed},
    {.description = "rukKtx: \"application layer timed out waiting for a response\"",
     .hint = "rukKtx: (plc in program mode, or programmer running ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"duplicate node dectected\"",
     .hint = "rukKtx: (duplicate node address ?)",
     .result = kHandlerCardFailed},
    {.description = "rukKtx: \"station is off-line\"",
     .hint = "rukKtx: (reset card <cold boot> ?)",
     .result = kHandlerCardFailed},
    {.description = "rukKtx: \"hardware fault\"",
     .hint = "rukKtx: (check card and cabling, <cold boot>)",
     .result = kHandlerCardFailed},
};

// Remote PLC errors 0x10..0xE0, by STS / 0x10.
constexpr StatusText kRemoteSts[] = {
    {.description = "rukKtx: \"illegal command or format\"",
     .hint = "rukKtx: ('check that valid PLC/SLC type is specified for Node)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"host has a problem and will not communicate\"",
     .hint = "rukKtx: (off-link problem ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"remote node host is missing, disconnected, or shut down\"",
     .hint = "rukKtx: (off-link problem ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"host could not complete function due to hardware fault\"",
     .hint = "rukKtx: (off-link problem ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"addressing problem or memory protect rung\"",
     .hint = "rukKtx: (check PLC ladder logic)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"function disallowed due to command protection selection\"",
     .hint = "rukKtx: (check PLC ladder logic)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"processor is in program mode\"",
     .hint = "rukKtx: (change PLC mode)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"compatibility mode file missing or communication zone problem\"",
     .hint = "rukKtx: (check PLC ladder logic)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"remote node cannot buffer command\"",
     .hint = "rukKtx: (other stations communicating with PLC ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"not used\"", .hint = "rukKtx: (punt)", .result = kHandlerFailed},
    {.description = "rukKtx: \"remote node problem due to download\"",
     .hint = "rukKtx: (programmer downloading ladder ?)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"cannot execute command due to active IPBs\"",
     .hint = "rukKtx: (check PLC ladder logic)",
     .result = kHandlerFailed},
    {.description = "rukKtx: \"not used\"", .hint = "rukKtx: (punt)", .result = kHandlerFailed},
    {.description = "rukKtx: \"not used\"", .hint = "rukKtx: (punt)", .result = kHandlerFailed},
};

// The codes have gaps, so each row carries its own code and is found by search, not by index. No
// result is stored, as an extended status gives kHandlerFailed whether or not it is listed.
struct ExtStatusText {
  uint8_t extSts;
  const char* description;
  const char* hint;
};

constexpr ExtStatusText kExtSts[] = {
    {0x06, "rukKtx: \"address doesn't point to something usable\"",
     "rukKtx: ('check that addressed file exists in PLC/SLC)"},
    {0x07, "rukKtx: \"file is wrong size\"",
     "rukKtx: ('check that the addressed file contains the desired number of elements in PLC/SLC)"},
    {0x0E, "rukKtx: \"command cannot be executed\"",
     "rukKtx: ('check that valid PLC/SLC type is specified for Node)"},
};

// These two lines stand in for table text when a status byte has no row, for example STS 0x09 or
// an extended status of 0x01.
constexpr const char* kNotUserGenerated = "rukKtx: \"not normally user generated\"";
constexpr const char* kContactSupport = "rukKtx: (contact tech-support)";

struct ReopenText {
  int32_t openResult;
  const char* line;
};

// Searched by code, so the order of rows is free. Codes with the same remedy repeat the line, as
// kDeviceOpenFailed and kMapFailed do.
constexpr ReopenText kReopenLines[] = {
    {kOk, "RukKTX: Interface Card Reopen Successful !"},
    {kCardTypeNotSupported, "RukKTX: Interface Card Reopen Failed, Card Type Not Supported"},
    {kDeviceOpenFailed, "RukKTX: Card Driver Reopen Failed, Improper Installation?"},
    {kMapFailed, "RukKTX: Card Driver Reopen Failed, Improper Installation?"},
    {kMemoryTestFailed, "RukKTX: Interface Card dual port memory test failed"},
    {kFirmwareOpenFailed, "RukKTX: Interface Card load failed, Card Binary Files in proper location?"},
    {kFirmwareLoadFailed, "RukKTX: Interface Card load failed, Card Binary Files in proper location?"},
    {kSelfTestFailed, "RukKTX: Interface Card self test failed"},
    {kSegmentInvalid, "RukKTX: Card Driver Reopen Failed, Invalid Dual Memory Location"},
    {kStartFailed, "RukKTX: Interface Card Failed to start"},
    {kNodeAddressInvalid, "RukKTX: Invalid Data Highway Plus Address for Interface Card"},
    {kCardTypeInvalid, "RukKTX: Invalid Interface Card Type"},
};

// Meaningful only after an exchange that returned kOk, which is the one case ReportStatus calls it
// for; the status bytes in the context belong to that reply.
int32_t ReportReplyStatus(const InstanceContext& ctx, const char* operation, const char* address) {
  const uint8_t sts = ctx.replySts;
  if (sts == 0) return kHandlerOk;

  if (sts >= 0x01 && sts <= 0x08) {
    // The table starts at 0x01, so STS 0x05 takes row 4, the application layer time-out. A new row
    // must keep this order, and the range test above must grow with it.
    const StatusText& text = kLocalSts[sts - 0x01];
    err(kLogError, "RukKtx: %s, Gate Address: %s, Local Sts Error: 0x%02X", operation, address, sts);
    err(kLogDetail, "%s", text.description);
    err(kLogDetail, "%s", text.hint);
    return text.result;
  }
  // Remote errors sit in the high half of the byte. STS 0x50 gives 5 - 1 = row 4, the addressing
  // problem. A value with low bits set, such as 0x15, has no row and falls to the packet status
  // line at the end.
  if (sts >= 0x10 && sts <= 0xE0 && (sts & 0x0F) == 0) {
    const StatusText& text = kRemoteSts[(sts >> 4) - 1];
    err(kLogError, "RukKtx: %s, Gate Address: %s, Remote Sts Error: 0x%02X", operation, address, sts);
    err(kLogDetail, "%s", text.description);
    err(kLogDetail, "%s", text.hint);
    return text.result;
  }
  // 0xF0 lies outside the remote range tested above; its row would be 14, one past the last of the
  // fourteen.
  if (sts == kStsExtended) {
    const uint8_t extSts = ctx.replyExtSts;
    for (const ExtStatusText& text : kExtSts) {
      if (text.extSts != extSts) continue;
      err(kLogError, "RukKtx: %s, Gate Address: %s, Extended Status Error: 0x%02X", operation, address,
          extSts);
      err(kLogDetail, "%s", text.description);
      err(kLogDetail, "%s", text.hint);
      return kHandlerFailed;
    }
    err(kLogDetail, "RukKtx: %s, Gate Address: %s, Extended Status Error: 0x%02x", operation, address,
        extSts);
    err(kLogDetail, "%s", kNotUserGenerated);
    err(kLogDetail, "%s", kContactSupport);
    return kHandlerFailed;
  }
  // What arrives here fits no table: 0x09 to 0x0F, values with both halves set such as 0x15, and
  // 0xF1 upwards.
  err(kLogError, "RukKtx: %s, Gate Address: %s, Packet Status Error: 0x%02X", operation, address, sts);
  err(kLogDetail, "%s", kNotUserGenerated);
  err(kLogDetail, "%s", kContactSupport);
  return kHandlerFailed;
}

// Returns kHandlerCardFailed even when the card opens again, because the request that found it
// closed is not repeated here. The host therefore sees that request fail.
int32_t Reopen(InstanceContext& ctx, const char* operation) {
  err(kLogError, "RukKtx: %s, Interface Card not Open, attempt reopen", operation);
  const int32_t opened = OpenCardByType(ctx);
  for (const ReopenText& text : kReopenLines) {
    if (text.openResult == opened) {
      err(kLogError, "%s", text.line);
      return kHandlerCardFailed;
    }
  }
  // An open result without a row is still logged with its number, so adding a result code without
  // a matching line here does not hide it.
  err(kLogError, "RukKTX: Interface Card Open Failed, Invalid Return Code 0x%02X",
      static_cast<unsigned>(opened));
  return kHandlerCardFailed;
}

}  // namespace

// Both texts may be null and are replaced by empty strings, since passing null for %s is
// undefined. The transfer is used only for its address text.
int32_t ReportStatus(int32_t code, InstanceContext& ctx, const char* operation,
                     const TransferRecord& transfer) {
  const char* address = transfer.addressText != nullptr ? transfer.addressText : "";
  if (operation == nullptr) operation = "";
  switch (code) {
    // kOk says only that a reply came back. The PLC may still have refused the command, so the
    // reply status decides the result.
    case kOk:
      return ReportReplyStatus(ctx, operation, address);
    case kCardTypeNotSupported:
      err(kLogError, "RukKtx: %s, Gate Address: %s, Invalid Interface Card", operation, address);
      return kHandlerCardFailed;
    // These codes mean the request could not be put into a frame. The write handlers also pass
    // kSlcFileTypeInvalid here directly, for an unknown file letter, without sending anything.
    case kSlcFileTypeInvalid:
    case kPlcTypeInvalid:
    case kRequestFunctionInvalid:
      err(kLogError, "RukKtx: %s, Gate Address: %s, Parseing Error", operation, address);
      return kHandlerFailed;
    // For writes this is already the second time-out, as the write path repeats a timed-out
    // command once before reporting.
    case kReplyTimeout:
      err(kLogError, "RukKtx: %s, Gate Address: %s, Communications Time-out", operation, address);
      return kHandlerFailed;
    case kCardNotOpen:
      return Reopen(ctx, operation);
    case kFrameTooLong:
      err(kLogError, "RukKtx: %s, Gate Address: %s, Invalid Packet Length", operation, address);
      return kHandlerFailed;
    default:
      // The test relies on the numeric order of the driver codes: a code placed between these two
      // is reported as a configuration fault unless it has its own case above. kCardTypeInvalid,
      // which the write path returns for a card type out of range, is the upper end.
      if (code >= kDeviceOpenFailed && code <= kCardTypeInvalid) {
        err(kLogError, "RukKtx: %s, Gate Address: %s, Interface Card not properly configured", operation,
            address);
        return kHandlerCardFailed;
      }
      // The cast matches %X, which takes an unsigned value; a negative code therefore prints as
      // eight digits, -1 as 0xFFFFFFFF.
      err(kLogError, "RukKtx: %s, Gate Address: %s, Unknown Return Code from driver: 0x%02X", operation,
          address, static_cast<unsigned>(code));
      return kHandlerCardFailed;
  }
}
