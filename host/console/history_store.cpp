// The gates' kept samples (see history_store.h).
#include "history_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rukhost {
namespace {

// A failed read, as a NaN no float conversion makes (those are quiet NaNs, 0x7FC00000).
constexpr uint32_t kBadBits = 0x7FA00001u;
constexpr uint32_t kNotANumberBits = 0x7FC00000u;
// A ring's base moves up before its offsets could overflow (the window is far shorter).
constexpr int64_t kRebaseAfterMs = int64_t{1} << 31;
constexpr int64_t kSweepEveryMs = 60000;

uint32_t ValueBits(std::optional<double> value) {
  if (!value) return kBadBits;
  if (std::isnan(*value)) return kNotANumberBits;
  float narrow = static_cast<float>(*value);
  uint32_t bits;
  std::memcpy(&bits, &narrow, sizeof bits);
  return bits;
}

std::optional<double> BitsValue(uint32_t bits) {
  if (bits == kBadBits) return std::nullopt;
  float narrow;
  std::memcpy(&narrow, &bits, sizeof narrow);
  return static_cast<double>(narrow);
}

}  // namespace

HistoryStore::HistoryStore(int64_t windowMs, size_t samplesPerGate)
    : windowMs_(windowMs), capacity_(std::max<size_t>(samplesPerGate, 2)) {}

void HistoryStore::Record(const std::string& key, int64_t nowMs, std::optional<double> value) {
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetGone(nowMs);
  Ring& ring = rings_[key];
  ring.lastSeenMs = nowMs;
  DropExpired(ring, nowMs);
  uint32_t bits = ValueBits(value);
  if (ring.count > 0 && ring.at(ring.count - 1).valueBits == bits) return;  // no change
  Push(ring, nowMs, bits);
}

void HistoryStore::Push(Ring& ring, int64_t nowMs, uint32_t bits) {
  if (ring.count == 0) {
    ring.baseMs = nowMs;
    ring.first = 0;
  }
  if (nowMs - ring.baseMs >= kRebaseAfterMs) Rebase(ring, nowMs);
  Sample sample{static_cast<uint32_t>(std::max<int64_t>(nowMs - ring.baseMs, 0)), bits};
  if (ring.count < ring.samples.size()) {
    ring.samples[(ring.first + ring.count) % ring.samples.size()] = sample;
    ++ring.count;
    return;
  }
  if (ring.samples.size() < capacity_) {
    // Full but below the most: straighten the ring, then grow it, never past the most.
    std::rotate(ring.samples.begin(), ring.samples.begin() + static_cast<std::ptrdiff_t>(ring.first),
                ring.samples.end());
    ring.first = 0;
    if (ring.samples.size() == ring.samples.capacity())
      ring.samples.reserve(std::min(capacity_, std::max<size_t>(16, ring.samples.size() * 2)));
    ring.samples.push_back(sample);
    ++ring.count;
    return;
  }
  // At its most: the oldest sample gives way.
  ring.samples[ring.first] = sample;
  ring.first = (ring.first + 1) % ring.samples.size();
}

// Samples older than the window go, but the newest of them stays as the value in force at the
// window's start.
void HistoryStore::DropExpired(Ring& ring, int64_t nowMs) {
  const int64_t oldest = nowMs - windowMs_;
  while (ring.count >= 2 && ring.baseMs + ring.at(1).offsetMs <= oldest) {
    ring.first = (ring.first + 1) % ring.samples.size();
    --ring.count;
  }
}

void HistoryStore::Rebase(Ring& ring, int64_t nowMs) {
  DropExpired(ring, nowMs);
  // A value held since before the window is only needed as in force at its start.
  const int64_t oldest = nowMs - windowMs_;
  int64_t firstMs = ring.baseMs + ring.at(0).offsetMs;
  int64_t newBase = std::max(firstMs, oldest);
  for (size_t i = 0; i < ring.count; ++i) {
    Sample& sample = ring.samples[(ring.first + i) % ring.samples.size()];
    sample.offsetMs = static_cast<uint32_t>(std::max<int64_t>(ring.baseMs + sample.offsetMs - newBase, 0));
  }
  ring.baseMs = newBase;
}

// Gates not read for a whole window (removed from the scan) are forgotten.
void HistoryStore::ForgetGone(int64_t nowMs) {
  if (nowMs - lastSweepMs_ < kSweepEveryMs) return;
  lastSweepMs_ = nowMs;
  for (auto it = rings_.begin(); it != rings_.end();)
    it = it->second.lastSeenMs < nowMs - windowMs_ ? rings_.erase(it) : std::next(it);
}

HistorySeries HistoryStore::Query(const std::string& key, int64_t fromMs, int64_t nowMs) const {
  std::lock_guard<std::mutex> hold(mutex_);
  HistorySeries series;
  auto found = rings_.find(key);
  if (found == rings_.end()) return series;
  const Ring& ring = found->second;
  series.lastSeenMs = ring.lastSeenMs;
  fromMs = std::max(fromMs, nowMs - windowMs_);
  for (size_t i = 0; i < ring.count; ++i) {
    int64_t at = ring.baseMs + ring.at(i).offsetMs;
    if (at > nowMs) break;
    HistoryPoint point{std::max(at, fromMs), BitsValue(ring.at(i).valueBits)};
    bool laterOneInForce = i + 1 < ring.count && ring.baseMs + ring.at(i + 1).offsetMs <= fromMs;
    if (!laterOneInForce) series.points.push_back(point);
  }
  return series;
}

size_t HistoryStore::SamplesHeld() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t total = 0;
  for (const auto& ring : rings_) total += ring.second.count;
  return total;
}

size_t HistoryStore::BytesReserved() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t total = 0;
  for (const auto& ring : rings_) total += ring.second.samples.capacity() * kSampleBytes + sizeof(Ring);
  return total;
}

}  // namespace rukhost
