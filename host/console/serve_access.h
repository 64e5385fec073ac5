// Who may use the console when it has a token: how strong the token must be, the sessions the
// page logs in to (a random identifier of their own in the cookie, never the token), and wrong
// tokens slowed per client address, so that guessing gets nowhere.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace rukhost {

constexpr size_t kTokenMinimumLength = 20;
constexpr size_t kTokenMinimumDistinct = 10;  // different characters in it

// Whether a token may guard the console: at least kTokenMinimumLength printable characters
// (no blanks, ';' or ','), at least kTokenMinimumDistinct of them different; why not otherwise.
bool TokenStrongEnough(const std::string& token, std::string* why);

// Comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& presented, const std::string& secret);

// Sessions of the page's login, in memory only: a restart ends them all.
class SessionStore {
 public:
  static constexpr int64_t kLifetimeMs = 12LL * 3600 * 1000;  // a shift
  static constexpr size_t kMaximum = 256;                     // the oldest goes first

  // A new session's identifier: 32 random bytes as 64 hexadecimal digits.
  std::string Open(int64_t nowMs);
  bool Valid(const std::string& id, int64_t nowMs);
  // The session ends at once (a logout); an unknown identifier changes nothing.
  void Close(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> expiries_;  // identifier to expiry
};

// Wrong tokens, per client address: the first kFreeFailures in a row cost nothing; after them,
// each attempt waits a second after the last failure, the wait doubling with each further one
// up to kLongestWaitMs. A right token ends the count. Attempts made during the wait are refused
// unchecked, whatever they carry, so that they tell nothing.
class AttemptThrottle {
 public:
  static constexpr int kFreeFailures = 10;
  static constexpr int64_t kLongestWaitMs = 60000;
  static constexpr size_t kAddressesKept = 4096;

  // 0 when the client may try now, otherwise the ms it must wait.
  int64_t WaitMs(const std::string& address, int64_t nowMs);
  void Failed(const std::string& address, int64_t nowMs);
  void Succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    int64_t lastFailureMs = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace rukhost
