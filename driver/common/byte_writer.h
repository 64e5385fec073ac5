// Bounded byte writer over a caller's buffer. Frames are written through it so that no count,
// from the host or the request fields, moves a byte outside the frame buffer: a write that does
// not fit is refused whole and marks the writer failed, and the caller checks failed() once at
// the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteWriter {
 public:
  ByteWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put8(uint8_t value) {
    if (!Fits(1)) return;
    buffer_[pos_++] = value;
  }
  // PCCC fields are low byte first.
  void Put16(uint16_t value) {
    if (!Fits(2)) return;
    buffer_[pos_++] = static_cast<uint8_t>(value & 0xFF);
    buffer_[pos_++] = static_cast<uint8_t>(value >> 8);
  }
  void PutBytes(const uint8_t* source, size_t count) {
    if (!Fits(count)) return;
    if (count != 0) std::memcpy(buffer_ + pos_, source, count);
    pos_ += count;
  }

  size_t size() const { return pos_; }
  bool failed() const { return failed_; }

 private:
  bool Fits(size_t count) {
    if (failed_ || count > capacity_ - pos_) {
      failed_ = true;
      return false;
    }
    return true;
  }

  uint8_t* buffer_;
  size_t capacity_;
  size_t pos_ = 0;
  bool failed_ = false;
};
