// PCCC frames in words, for the simulator's trace: which command, its TNS, file, element and
// count, or a reply's STS and EXT STS with what they mean. Only called when a trace is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// "word range read, TNS 0x0001, file 7, element 10, 2 bytes" (CMD first).
std::string DescribeCommand(const uint8_t* frame, size_t length);
// "reply, TNS 0x0001, STS 0x00 (success), 2 data bytes"; "STS 0x02 (local: ...)".
std::string DescribeReply(const uint8_t* frame, size_t length);
// The meaning of an STS (and EXT STS behind STS 0xF0).
std::string StatusMeaning(uint8_t sts, uint8_t extSts);
// Bytes as "0F 00 01 00".
std::string HexBytes(const uint8_t* bytes, size_t length);

}  // namespace sim
