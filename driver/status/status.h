// Turns a handler's driver result code (and the PLC's reply status) into log lines and the
// handler result the host gets; reopens a card found closed.
#pragma once

#include <cstdint>

struct InstanceContext;
struct TransferRecord;

// Returns 0, 1 or 2.
int32_t ReportStatus(int32_t code, InstanceContext& ctx, const char* operation, const TransferRecord& transfer);
