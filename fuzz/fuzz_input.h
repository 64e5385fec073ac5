// The fuzz input: a fixed header with the configuration, the request and the gate type,
// then the address text. Short inputs read as zeros past their end.
//
//   byte 0       card type: 0..3 from the low bits; bit 7 set: the byte itself (unknown types)
//   byte 1       max node (any value, as a damaged context might hold)
//   bytes 2-17   PLC type of nodes 0..63, two bits each (0 none, 1 PLC-5, 2 SLC 500, 3 unknown)
//   byte 18      gate type (signed)
//   bytes 19-22  count, little-endian signed
//   byte 23      bit 0: block check instead of parse; bit 1: send the request twice
//   bytes 24-    address text, up to the first NUL
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/context.h"

namespace fuzzinput {

constexpr size_t kHeaderSize = 24;

struct Decoded {
  int32_t cardType;
  uint8_t maxNode;
  int32_t plcType[kNodeCount];
  int32_t gateType;
  int32_t count;
  bool blockCheck;
  bool twice;
  std::string text;
};

inline Decoded Decode(const uint8_t* data, size_t size) {
  auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  Decoded d;
  uint8_t card = at(0);
  d.cardType = (card & 0x80) != 0 ? card : (card & 3);
  d.maxNode = at(1);
  for (int node = 0; node < kNodeCount; ++node) d.plcType[node] = (at(2 + node / 4) >> (2 * (node % 4))) & 3;
  d.gateType = static_cast<int8_t>(at(18));
  d.count = static_cast<int32_t>(static_cast<uint32_t>(at(19)) | static_cast<uint32_t>(at(20)) << 8 |
                                 static_cast<uint32_t>(at(21)) << 16 | static_cast<uint32_t>(at(22)) << 24);
  d.blockCheck = (at(23) & 1) != 0;
  d.twice = (at(23) & 2) != 0;
  for (size_t i = kHeaderSize; i < size && data[i] != 0; ++i) d.text.push_back(static_cast<char>(data[i]));
  return d;
}

// One PLC type for every node, as the seeds from the test tables use.
inline std::string Encode(int32_t cardType, uint8_t maxNode, int32_t plcType, int32_t gateType, int32_t count,
                          bool blockCheck, const std::string& text) {
  std::string out(kHeaderSize, '\0');
  out[0] = static_cast<char>(cardType & 3);
  out[1] = static_cast<char>(maxNode);
  uint8_t types = static_cast<uint8_t>((plcType & 3) * 0x55);
  for (int i = 0; i < 16; ++i) out[2 + i] = static_cast<char>(types);
  out[18] = static_cast<char>(gateType);
  for (int i = 0; i < 4; ++i) out[19 + i] = static_cast<char>(static_cast<uint32_t>(count) >> (8 * i));
  out[23] = blockCheck ? 1 : 0;
  return out + text;
}

}  // namespace fuzzinput
