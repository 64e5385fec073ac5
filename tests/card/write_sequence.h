// Expected card-memory write sequences, written out step by step, matched against the writes
// the test platform recorded. Runs of a fill and block copies are single steps here so that a
// whole bring-up stays readable.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "test_platform.h"

// Turns expected card writes into tagged steps and walks them against the recorded writes with a
// single forward cursor. The builder functions fill in only what their kind needs, and a test
// joins their results into one sequence. MatchWrites then unfolds each fill or copy into
// consecutive 8-bit writes at rising offsets and stops at the first difference, so order, offset,
// value and width must all agree. TimeOfWrite looks at the same recording for timing, apart from
// any expected sequence.
struct ExpectedWrite {
  enum Kind { kByte, kWord, kFill, kCopy } kind;
  uint32_t offset;
  uint16_t value;              // kByte, kWord, kFill
  uint32_t count;              // kFill
  std::vector<uint8_t> bytes;  // kCopy
};

inline ExpectedWrite W(uint32_t offset, uint8_t value) {
  return {ExpectedWrite::kByte, offset, value, 1, {}};
}
inline ExpectedWrite W16(uint32_t offset, uint16_t value) {
  return {ExpectedWrite::kWord, offset, value, 1, {}};
}
inline ExpectedWrite Fill(uint32_t offset, uint32_t count, uint8_t value) {
  return {ExpectedWrite::kFill, offset, value, count, {}};
}
inline ExpectedWrite Copy(uint32_t offset, std::vector<uint8_t> bytes) {
  return {ExpectedWrite::kCopy, offset, 0, 0, std::move(bytes)};
}

// A file that cannot be opened gives an empty vector rather than an error, and a copy step made
// from it would then expect no writes at all.
inline std::vector<uint8_t> ReadBytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller must keep from + count within bytes.size(); nothing here checks it.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                              bytes.begin() + static_cast<long>(from + count));
}

// Appends the steps to a sequence.
inline void Then(std::vector<ExpectedWrite>& sequence, const std::vector<ExpectedWrite>& steps) {
  // The steps must not be the sequence itself, because a vector may not insert a range of its own
  // elements.
  sequence.insert(sequence.end(), steps.begin(), steps.end());
}

// "" when the recorded writes are exactly the expected sequence; else where they part.
inline std::string MatchWrites(const std::vector<testplatform::CardAccess>& writes,
                               const std::vector<ExpectedWrite>& expected) {
  // Index of the next recorded write not yet matched; both lambdas below share it by reference.
  size_t at = 0;
  auto describe = [&](size_t step, const std::string& what) {
    std::ostringstream out;
    out << "step " << step << ": " << what << " (recorded write #" << at << " of " << writes.size();
    if (at < writes.size())
      out << std::hex << ": offset 0x" << writes[at].offset << " value 0x" << writes[at].value << std::dec
          << " width " << int(writes[at].width) << " at " << writes[at].time << " ms";
    out << ")";
    return out.str();
  };
  // Moves on only after a match, so on a failure the cursor still points at the write that
  // describe has to report.
  auto one = [&](uint32_t offset, uint16_t value, uint8_t width) {
    if (at >= writes.size()) return false;
    const testplatform::CardAccess& w = writes[at];
    if (w.offset != offset || w.value != value || w.width != width) return false;
    ++at;
    return true;
  };
  for (size_t step = 0; step < expected.size(); ++step) {
    const ExpectedWrite& e = expected[step];
    std::ostringstream want;
    want << std::hex;
    switch (e.kind) {
      case ExpectedWrite::kByte:
        want << "byte 0x" << e.value << " to 0x" << e.offset;
        if (!one(e.offset, e.value, 8)) return describe(step, "expected " + want.str());
        break;
      case ExpectedWrite::kWord:
        want << "word 0x" << e.value << " to 0x" << e.offset;
        if (!one(e.offset, e.value, 16)) return describe(step, "expected " + want.str());
        break;
      case ExpectedWrite::kFill:
        want << "fill 0x" << e.value << " over 0x" << e.offset << "+0x" << e.count;
        // Fill(0x10, 3, 0) needs byte writes of 0 to 0x10, 0x11 and 0x12 in that order; a count of
        // zero uses up no recorded write.
        for (uint32_t i = 0; i < e.count; ++i)
          if (!one(e.offset + i, e.value, 8)) return describe(step, "expected " + want.str());
        break;
      case ExpectedWrite::kCopy:
        want << "copy of 0x" << e.bytes.size() << " bytes to 0x" << e.offset;
        for (size_t i = 0; i < e.bytes.size(); ++i)
          if (!one(e.offset + static_cast<uint32_t>(i), e.bytes[i], 8))
            return describe(step, "expected " + want.str());
        break;
    }
  }
  // Writes left over after the last step are a mismatch too, reported under a step number one past
  // the last.
  if (at != writes.size()) return describe(expected.size(), "expected no more writes");
  return "";
}

// Time of the first recorded write of value to offset at or after from_index; -1 when none.
inline long TimeOfWrite(const std::vector<testplatform::CardAccess>& writes, uint32_t offset, uint16_t value,
                        size_t fromIndex = 0) {
  // Width is not compared, so a byte write and a word write of the same value both count.
  for (size_t i = fromIndex; i < writes.size(); ++i)
    if (writes[i].offset == offset && writes[i].value == value) return writes[i].time;
  return -1;
}
