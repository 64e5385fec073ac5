// Card bring-up as the rest of the driver calls it: open and close the configured card variant.
#pragma once

#include <cstdint>

struct InstanceContext;

// Opens the card of the context's card type: 0 KT, 1 KTX DH+, 2 KTX DH-485; card type 3 gives
// kCardTypeNotSupported without touching anything, any other type kCardTypeInvalid.
// Returns a driver result code; the card is open only after kOk.
int32_t OpenCardByType(InstanceContext& ctx);

// Closes the card of the context's card type; types other than 0..2 close nothing.
void CloseCardByType(InstanceContext& ctx);
