// PCCC as the simulated stations speak it: command and function codes, the status codes a
// controller answers with, and a reader for command bodies with escaped address values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::pccc {

constexpr uint8_t kCommand = 0x0F;   // every command the driver sends
constexpr uint8_t kReplyBit = 0x40;  // a reply's command byte is the command's with this bit set

// Function codes.
constexpr uint8_t kWordRangeWrite = 0x00;   // PLC-5
constexpr uint8_t kWordRangeRead = 0x01;    // PLC-5
constexpr uint8_t kReadModifyWrite = 0x26;  // PLC-5
constexpr uint8_t kTypedRead = 0xA2;        // SLC 500, three address fields
constexpr uint8_t kTypedWrite = 0xAA;       // SLC 500, three address fields
constexpr uint8_t kMaskedBitWrite = 0xAB;   // SLC 500, three address fields

// STS and EXT STS.
constexpr uint8_t kStsOk = 0x00;
constexpr uint8_t kStsIllegalCommand = 0x10;
constexpr uint8_t kStsProgramMode = 0x70;
constexpr uint8_t kStsExtended = 0xF0;
constexpr uint8_t kExtAddressUnusable = 0x06;
constexpr uint8_t kExtWrongSize = 0x07;

// Offsets in a command frame.
constexpr size_t kCmdOffset = 0;
constexpr size_t kStsOffset = 1;
constexpr size_t kTnsOffset = 2;
constexpr size_t kFncOffset = 4;
constexpr size_t kBodyOffset = 5;

// Reads a command body; every read past the end marks the reader failed and yields 0.
class BodyReader {
 public:
  BodyReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  uint8_t Byte() {
    if (pos_ + 1 > length_) return Fail();
    return data_[pos_++];
  }
  uint16_t Word() {
    if (pos_ + 2 > length_) return Fail();
    uint16_t value = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }
  // A file or element number: one byte, or 0xFF and a 16-bit value.
  uint16_t AddressValue() {
    uint8_t first = Byte();
    return first == 0xFF ? Word() : first;
  }
  const uint8_t* Here() const { return data_ + pos_; }
  size_t Remaining() const { return failed_ ? 0 : length_ - pos_; }
  void Skip(size_t count) {
    if (pos_ + count > length_)
      Fail();
    else
      pos_ += count;
  }
  bool failed() const { return failed_; }

 private:
  uint8_t Fail() {
    failed_ = true;
    pos_ = length_;
    return 0;
  }
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace sim::pccc
