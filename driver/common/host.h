// The host's support library (QORPRO): a log, client creation, and a way to put a string into
// a gate. Imported from QORPRO.dll on Windows; resolved from the loading process on Linux.
#pragma once

#include <cstdint>

#include "common/abi.h"

constexpr int kLogError = 32;  // errors and events an operator must see
constexpr int kLogDetail = 8;  // timeouts, retries, parse errors, explanations

extern "C" {
int err(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int16_t RUK_STDCALL QorMkClient(const char* name, int32_t one, int32_t zero, uint8_t* clientHandle);
int16_t RUK_STDCALL QorPutGateStr(uint8_t clientHandle, int32_t gateId, int32_t two, const char* text,
                                  int32_t zero1, int32_t zero2);
}
