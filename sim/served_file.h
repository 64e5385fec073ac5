// The shared-memory file a real-time simulator serves its card on, and the lock that keeps it
// one simulator per file.
//
// Beside PATH lies PATH.lock, holding the serving process's id under an fcntl write lock. A
// second simulator on the same PATH finds the lock held and is refused, naming that process; a
// lock file whose process is gone holds no lock, and is taken over. Both files are created
// readable and writable by their owner only (mode 0600): the card's memory is the plant's
// commands, and nobody else on the machine should be able to write them. On destruction a
// simulator removes PATH only if it is still the file it created, and its lock file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class ServedCardFile {
 public:
  ServedCardFile() = default;
  ~ServedCardFile();
  ServedCardFile(const ServedCardFile&) = delete;
  ServedCardFile& operator=(const ServedCardFile&) = delete;

  enum class Outcome { kServing, kRefused, kFailed };
  // Takes the lock, then creates path at size bytes (zeroed) under a temporary name and renames
  // it into place, so a driver never maps a file shorter than the card's window. kRefused:
  // *holder is the process that serves path now.
  Outcome Create(const std::string& path, size_t size, std::string* error, pid_t* holder);

  uint8_t* base() const { return base_; }
  static std::string LockPath(const std::string& path) { return path + ".lock"; }

 private:
  bool TakeLock(std::string* error, pid_t* holder, bool* refused);

  std::string path_;
  int lockFd_ = -1;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool created_ = false;
};

}  // namespace sim
