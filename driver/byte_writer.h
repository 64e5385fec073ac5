// Bounded byte writer and reader over a caller's buffer. Frames are written and replies read
// through these so that no count, from the host, a file or the card, moves a byte outside the
// buffer it belongs to: a write or read that does not fit is refused whole and marks the cursor
// failed, and the caller checks failed() once at the end.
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

class ByteReader {
 public:
  ByteReader(const uint8_t* buffer, size_t length) : buffer_(buffer), length_(length) {}

  uint8_t Get8() {
    if (!Has(1)) return 0;
    return buffer_[pos_++];
  }
  uint16_t Get16() {
    if (!Has(2)) return 0;
    uint16_t value = static_cast<uint16_t>(buffer_[pos_] | (buffer_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }
  void GetBytes(uint8_t* destination, size_t count) {
    if (!Has(count)) return;
    if (count != 0) std::memcpy(destination, buffer_ + pos_, count);
    pos_ += count;
  }
  void Skip(size_t count) {
    if (Has(count)) pos_ += count;
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return failed_ ? 0 : length_ - pos_; }
  bool failed() const { return failed_; }

 private:
  bool Has(size_t count) {
    if (failed_ || count > length_ - pos_) {
      failed_ = true;
      return false;
    }
    return true;
  }

  const uint8_t* buffer_;
  size_t length_;
  size_t pos_ = 0;
  bool failed_ = false;
};
