// The request handlers of the handler table. Each takes the request record and returns the
// 32-bit result that goes back to the host unchanged. The layers below declare the handlers
// they implement in their own headers; the entry's own are declared here.
#pragma once

#include <cstdint>

#include "addressing/addressing.h"
#include "common/records.h"
#include "service/service.h"

using Handler = int32_t (*)(RequestRecord* request);

int32_t StartInstance(RequestRecord* request);  // 1
int32_t NoOperation(RequestRecord* request);    // 2
int32_t Disconnect(RequestRecord* request);     // 11
int32_t NotSupported(RequestRecord* request);   // 12, 13
int32_t Identify(RequestRecord* request);       // 14
int32_t SetTimeout(RequestRecord* request);     // 15

// What RukMain returns for a function code that has no handler.
constexpr int32_t kNoHandlerResult = 2;

// The timeout rule shared by set timeout and start-up: value x 10 ms in unsigned 32-bit
// arithmetic, at least 3000 ms; logs the new timeout.
void ApplyTimeout(struct InstanceContext& ctx, uint32_t timeout10ms);
