// The served shared-memory file and its lock.
#include "served_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Takes an fcntl lock on a side file, then builds the shared memory under a temporary name and
// renames it into place. Create calls TakeLock first and touches PATH only once the lock is held.
// What has succeeded is recorded in lockFd_, base_ and created_, and the destructor undoes just
// that, so a Create that fails half way leaves the lock to the destructor.
constexpr mode_t kOwnerOnly = 0600;
constexpr int kLockAttempts = 5;  // a lock file unlinked under us by a leaving owner: try again

bool SameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

ServedCardFile::~ServedCardFile() {
  if (base_ != nullptr) munmap(base_, size_);
  if (created_) {
    struct stat now {};
    if (stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
      unlink(path_.c_str());
  }
  // The name goes while the lock is still held. Closed first, a newcomer could lock this file and
  // then have it unlinked from under it.
  if (lockFd_ >= 0) {
    unlink(LockPath(path_).c_str());
    close(lockFd_);
  }
}

bool ServedCardFile::TakeLock(std::string* error, pid_t* holder, bool* refused) {
  const std::string lockPath = LockPath(path_);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) {
      *error = "cannot create " + lockPath + ": " + std::strerror(errno);
      return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
      // Saved at once, because the F_GETLK call and close below may overwrite errno.
      const int why = errno;
      struct flock seen {};
      seen.l_type = F_WRLCK;
      seen.l_whence = SEEK_SET;
      const bool known = fcntl(fd, F_GETLK, &seen) == 0 && seen.l_type != F_UNLCK;
      close(fd);
      if (why != EACCES && why != EAGAIN) {
        *error = "cannot lock " + lockPath + ": " + std::strerror(why);
        return false;
      }
      if (!known) continue;  // released between the two calls: try again
      *holder = seen.l_pid;
      *refused = true;
      return false;
    }
    // A lock on an unlinked file excludes nobody: the next simulator would create a new file under
    // the name and lock that one.
    if (!SameFile(fd, lockPath)) {  // its owner removed it as it left: lock the new one
      close(fd);
      continue;
    }
    // A stale lock file taken over becomes this simulator's, for its owner only.
    if (fchmod(fd, kOwnerOnly) != 0) {
      *error = "cannot set the mode of " + lockPath + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    char pid[24];
    const int length = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    // Emptied before writing, or a shorter id would leave old digits behind: "99\n" over "12345\n"
    // would read "99\n45\n".
    if (ftruncate(fd, 0) != 0 || write(fd, pid, static_cast<size_t>(length)) != length) {
      *error = "cannot write " + lockPath + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    // Kept open for the object's lifetime, since closing the descriptor drops the lock.
    lockFd_ = fd;
    return true;
  }
  *error = "cannot hold " + lockPath + ": it keeps changing";
  return false;
}

ServedCardFile::Outcome ServedCardFile::Create(const std::string& path, size_t size, std::string* error,
                                               pid_t* holder) {
  path_ = path;
  bool refused = false;
  if (!TakeLock(error, holder, &refused)) return refused ? Outcome::kRefused : Outcome::kFailed;

  const std::string temporary = path + ".new";
  // A run that died before its rename may have left this name behind, and O_EXCL below would then
  // fail.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) {
    *error = "cannot create " + temporary + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  struct stat info {};
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fstat(fd, &info) != 0) {
    *error = "cannot size " + temporary + ": " + std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor.
  close(fd);
  if (base == MAP_FAILED) {
    *error = "cannot map " + temporary + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot move " + temporary + " to " + path + ": " + std::strerror(errno);
    munmap(base, size);
    unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  base_ = static_cast<uint8_t*>(base);
  size_ = size;
  // Device and inode stay the same across the rename, so the values taken under the temporary name
  // identify PATH later.
  device_ = info.st_dev;
  inode_ = info.st_ino;
  created_ = true;
  return Outcome::kServing;
}

}  // namespace sim
