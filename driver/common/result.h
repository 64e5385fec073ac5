// Driver result codes: one numbering shared by card bring-up, messaging and the handlers.
// The numbers are what start-up and status reporting choose their messages by.
#pragma once

#include <cstdint>

enum DriverResult : int32_t {
  kOk = 0,
  kCardTypeNotSupported = 1,
  kSlcFileTypeInvalid = 2,
  kPlcTypeInvalid = 3,
  kRequestFunctionInvalid = 4,
  kDeviceOpenFailed = 5,
  kMapFailed = 6,
  kMemoryTestFailed = 7,
  kFirmwareOpenFailed = 8,
  kSelfTestFailed = 9,
  kFirmwareLoadFailed = 10,
  kSegmentInvalid = 11,
  kStartFailed = 12,
  kNodeAddressInvalid = 13,
  kCardTypeInvalid = 14,
  kReplyTimeout = 15,
  kCardNotOpen = 16,
  kFrameTooLong = 17,
};
