// The console's access (see serve_access.h).
#include "serve_access.h"

#include <algorithm>
#include <random>
#include <set>

namespace rukhost {

bool TokenStrongEnough(const std::string& token, std::string* why) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative, and so below
  // 0x20, or above 0x7F.
  bool printable = std::all_of(token.begin(), token.end(),
                               [](char c) { return c > 0x20 && c < 0x7F && c != ';' && c != ','; });
  const std::set<char> distinct(token.begin(), token.end());
  if (token.size() < kTokenMinimumLength || !printable || distinct.size() < kTokenMinimumDistinct) {
    *why = "a token is at least 20 printable characters (no blanks, ';' or ','), at least 10 of them "
           "different: make one with  head -c 24 /dev/urandom | base64 | tr '+/' '-_'";
    return false;
  }
  return true;
}

bool SameSecret(const std::string& presented, const std::string& secret) {
  if (secret.empty()) return false;
  // A difference in length is noted here because the loop pads the shorter text with zeros, which
  // would otherwise match trailing zero bytes. The loop then runs to the longer length without
  // leaving early.
  unsigned difference = presented.size() == secret.size() ? 0 : 1;
  size_t length = std::max(presented.size(), secret.size());
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

std::string SessionStore::Open(int64_t nowMs) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;  // the system's source (getrandom or /dev/urandom)
  std::string id;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = random();
    // Writes the word's lowest byte first, each byte with its high digit first: 0xA1B2C3D4 adds
    // d4c3b2a1. Eight words of 8 digits make the 64 that Valid insists on.
    for (int b = 0; b < 4; ++b, word >>= 8) {
      id += kHex[(word >> 4) & 0xF];
      id += kHex[word & 0xF];
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = expiries_.begin(); it != expiries_.end();) it = it->second <= nowMs ? expiries_.erase(it) : ++it;
  // Runs after the expired sessions are gone, so a live one is dropped only when 256 are still
  // held. All have the same lifetime, so the earliest expiry is the oldest session.
  while (expiries_.size() >= kMaximum) {
    auto oldest = std::min_element(expiries_.begin(), expiries_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    expiries_.erase(oldest);
  }
  expiries_[id] = nowMs + kLifetimeMs;
  return id;
}

bool SessionStore::Valid(const std::string& id, int64_t nowMs) {
  if (id.size() != 64) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = expiries_.find(id);
  if (found == expiries_.end()) return false;
  // A session is over at the very millisecond of its expiry, as in Open's sweep.
  if (found->second <= nowMs) {
    expiries_.erase(found);
    return false;
  }
  return true;
}

void SessionStore::Close(const std::string& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  expiries_.erase(id);
}

int64_t AttemptThrottle::WaitMs(const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = records_.find(address);
  if (found == records_.end() || found->second.failures < kFreeFailures) return 0;
  // The tenth failure gives 0 doublings and 1 s, the thirteenth 3 and 8 s. From the sixteenth on
  // it stays at 6, where 64 s is cut to the 60 s limit, and the shift cannot grow out of range.
  int doublings = std::min(found->second.failures - kFreeFailures, 6);
  int64_t wait = std::min<int64_t>(1000LL << doublings, kLongestWaitMs);
  int64_t until = found->second.lastFailureMs + wait;
  return until > nowMs ? until - nowMs : 0;
}

void AttemptThrottle::Failed(const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An address already on record needs no room, so it pushes nobody out.
  if (records_.size() >= kAddressesKept && records_.count(address) == 0) {
    // The address failed longest ago makes room.
    auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailureMs < b.second.lastFailureMs;
    });
    records_.erase(oldest);
  }
  Record& record = records_[address];
  ++record.failures;
  record.lastFailureMs = nowMs;
}

void AttemptThrottle::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.erase(address);
}

}  // namespace rukhost
