// The stand-in for the host's support library QORPRO: the three services the driver imports
// (declared in driver/common/host.h), plus controls for the programs and tests that play the host.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define QORPRO_API
#else
#define QORPRO_API __attribute__((visibility("default")))
#endif

extern "C" {

constexpr int kQorproLineSize = 512;  // longest log line kept, terminator included

// Where err lines go: a callback, or stderr (with the level in front) when none is set.
typedef void (*QorproSink)(void* user, int level, const char* line);
QORPRO_API void QorproSetSink(QorproSink sink, void* user);
// Lines whose level is below the minimum are dropped before formatting (0 keeps all).
QORPRO_API void QorproSetMinimumLevel(int level);

// QorMkClient's answer: 0 hands out a new client handle, anything else is a failure code.
QORPRO_API void QorproSetMakeClientResult(int16_t result);
QORPRO_API int QorproClientsMade();
// Name given with the last successful QorMkClient ("" when none).
QORPRO_API const char* QorproLastClientName();

// QorPutGateStr: its answer, and who hears about each string put.
QORPRO_API void QorproSetPutResult(int16_t result);
typedef void (*QorproPutObserver)(void* user, uint8_t client, int32_t gateId, const char* text);
QORPRO_API void QorproSetPutObserver(QorproPutObserver observer, void* user);
// The last string put into a gate, copied into buffer; false when none was put.
QORPRO_API bool QorproGateString(int32_t gateId, char* buffer, int size);

// Everything back to its starting state (sink, filter, results, recorded strings).
QORPRO_API void QorproReset();
}
