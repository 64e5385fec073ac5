// Card memory accesses straight through volatile pointers: each read and write reaches the
// dual-port memory once, in program order, never merged or cached by the compiler.
#include "common/platform.h"

namespace platform {

uint8_t CardRead8(volatile uint8_t* address) { return *address; }

void CardWrite8(volatile uint8_t* address, uint8_t value) { *address = value; }

uint16_t CardRead16(volatile uint8_t* address) {
  return *reinterpret_cast<volatile uint16_t*>(address);
}

void CardWrite16(volatile uint8_t* address, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(address) = value;
}

void CardCopyIn(volatile uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = source[i];
}

void CardCopyOut(uint8_t* destination, const volatile uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = source[i];
}

}  // namespace platform
