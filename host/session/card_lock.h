// One driver per card: an exclusive lock, named after the card device and the card's memory
// address, that every rukhost command opening the card holds from before start-up until it ends.
// A second rukhost on the same card is refused with the process that holds it, instead of
// restarting the card under the first one.
#pragma once

#include <cstdint>
#include <string>

#include "file_check.h"

namespace rukhost {

// Which card an instance's configuration file means: the card device (RUKKTX_DEVICE, or the
// platform's own device) and the physical address of its memory window.
struct CardIdentity {
  std::string device;
  uint32_t windowAddress = 0;
  std::string Describe() const;  // "/dev/mem at 0xD0000"
};

// The card a configuration names; false when it names none (start-up then fails on its own).
bool IdentifyCard(const ConfigurationReading& configuration, CardIdentity* card);

class CardLock {
 public:
  CardLock() = default;
  ~CardLock() { Release(); }
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

  // Takes the lock for this process, recording who holds it (what, e.g. "rukhost serve").
  // False with the refusal in words when another process holds it.
  bool Acquire(const CardIdentity& card, const std::string& what, std::string* refusal);
  void Release();
  bool held() const { return handle_ != kNone; }
  const std::string& path() const { return path_; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  std::string path_;
};

}  // namespace rukhost
