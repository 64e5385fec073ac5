// Each gate's recent values, kept compactly for trends: a ring of samples per gate, a sample only
// when the value or its quality changes (a steady value costs nothing while it holds), each 8
// bytes (the time as milliseconds from the ring's base, the value as a 32-bit float, exact for
// words, bits and the PLC's own floats; "bad" as a NaN no read gives). Samples older than the
// window go; a ring holds at most window / scan interval samples, so memory is bounded by
// gates x that x 8 bytes whatever the values do (24 h at a 1 s scan: 691 kB a gate).
// Thread-safe: the scan records, HTTP threads read.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rukhost {

struct HistoryPoint {
  int64_t wallMs = 0;
  std::optional<double> value;  // empty: the read failed (bad quality)
};

struct HistorySeries {
  std::vector<HistoryPoint> points;  // oldest first; the first may be the value in force before the range
  int64_t lastSeenMs = 0;            // last read of the gate, good or bad (0: never)
};

class HistoryStore {
 public:
  static constexpr size_t kSampleBytes = 8;

  // windowMs: how far back samples are kept; samplesPerGate: a ring's most (at least 2).
  HistoryStore(int64_t windowMs, size_t samplesPerGate);

  // One read of a gate, named by key (its address and type), at wall-clock time nowMs.
  void Record(const std::string& key, int64_t nowMs, std::optional<double> value);
  // What was kept of a gate from fromMs to nowMs: the point in force at fromMs first (its time
  // moved to fromMs), then every later one.
  HistorySeries Query(const std::string& key, int64_t fromMs, int64_t nowMs) const;

  int64_t windowMs() const { return windowMs_; }
  size_t samplesPerGate() const { return capacity_; }
  size_t SamplesHeld() const;
  // The most the samples of this many gates can take, and what they take now.
  size_t BoundBytes(size_t gates) const { return gates * capacity_ * kSampleBytes; }
  size_t BytesReserved() const;

 private:
  struct Sample {
    uint32_t offsetMs;   // from the ring's base
    uint32_t valueBits;  // a float's bits
  };
  struct Ring {
    int64_t baseMs = 0;
    std::vector<Sample> samples;  // grows to the capacity, then wraps
    size_t first = 0;             // the oldest, once wrapped
    size_t count = 0;
    int64_t lastSeenMs = 0;
    const Sample& at(size_t i) const { return samples[(first + i) % samples.size()]; }
  };
  void Push(Ring& ring, int64_t nowMs, uint32_t bits);
  void DropExpired(Ring& ring, int64_t nowMs);
  void Rebase(Ring& ring, int64_t nowMs);
  void ForgetGone(int64_t nowMs);

  const int64_t windowMs_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Ring> rings_;
  int64_t lastSweepMs_ = 0;
};

}  // namespace rukhost
