// One PLC transaction for the request the service layer placed in the context.
#pragma once

#include <cstdint>

struct InstanceContext;
struct TransferRecord;

// Transaction of the context's card type (0, 1, 2; card type 3 returns 1 at once). The caller
// has checked that the card type is 0..3. Returns a driver result code; on kOk the reply STS
// and EXT STS are in the context and read data in its data buffer.
int32_t TransactByType(InstanceContext& ctx, const TransferRecord& transfer);
