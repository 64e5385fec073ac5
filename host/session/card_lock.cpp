// The card lock: a lock file per card in the system's temporary directory, locked with flock on
// POSIX and LockFileEx on Windows (both end with the process, however it ends), holding the
// holder's process id and command for the refusal. On POSIX the holder removes the file when it
// releases the lock; one left by a process that was killed is simply locked again.
#include "card_lock.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "card_variants.h"
#include "rukhost_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rukhost {
namespace {

constexpr int kLockAttempts = 10;

std::string DefaultDevice() {
#if defined(_WIN32)
  return "\\\\.\\MRVDIOP";
#else
  return "/dev/mem";
#endif
}

std::string LockDirectory() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length > MAX_PATH) return ".";
  std::string dir(buffer, length);
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
#else
  // Not TMPDIR: two users of one card must find the same lock whatever their environment says.
  return "/tmp";
#endif
}

std::string LockFileName(const CardIdentity& card) {
  std::string name = "rukktx-card-";
  for (char c : card.device) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  char address[24];
  std::snprintf(address, sizeof address, "-at-%05X.lock", static_cast<unsigned>(card.windowAddress));
  return LockDirectory() + (LockDirectory().find('\\') != std::string::npos ? "\\" : "/") + name + address;
}

std::string Holder(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? std::string("another process (its id is not recorded)") : line;
}

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

std::string CardIdentity::Describe() const {
  char address[16];
  std::snprintf(address, sizeof address, "0x%05X", static_cast<unsigned>(windowAddress));
  return device + " at " + address;
}

bool IdentifyCard(const ConfigurationReading& configuration, CardIdentity* card) {
  const CardVariantText* variant = CardVariantOfType(configuration.cardType);
  if (variant == nullptr) return false;
  uint32_t paragraphs = configuration.segment + variant->segmentOffset;
  card->windowAddress = paragraphs * 16;
  const char* device = std::getenv("RUKKTX_DEVICE");
  card->device = device != nullptr && *device != '\0' ? device : DefaultDevice();
  return true;
}

#if defined(_WIN32)

namespace {
// The lock is one byte far past the text, so that a refused process can still read who holds it.
constexpr DWORD kLockedByte = 1u << 20;
}  // namespace

bool CardLock::Acquire(const CardIdentity& card, const std::string& what, std::string* refusal) {
  Release();
  path_ = LockFileName(card);
  HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *refusal = "cannot open the card lock " + path_;
    return false;
  }
  OVERLAPPED at{};
  at.Offset = kLockedByte;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    char buffer[256] = {};
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
    CloseHandle(file);
    *refusal = "the card " + card.Describe() + " is in use by " + Holder(std::string(buffer, got));
    return false;
  }
  std::string text = "process " + std::to_string(ProcessId()) + " (" + what + ")\n";
  DWORD written = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  SetEndOfFile(file);
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

void CardLock::Release() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

#else

bool CardLock::Acquire(const CardIdentity& card, const std::string& what, std::string* refusal) {
  Release();
  path_ = LockFileName(card);
  // The holder removes the file when it ends. A process that opened the file just before that
  // would lock a file no one else can find: it sees that the name no longer leads to the file it
  // locked, and tries again.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // another user's lock file
    if (fd < 0) {
      *refusal = "cannot open the card lock " + path_;
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      char buffer[256] = {};
      ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
      close(fd);
      *refusal = "the card " + card.Describe() + " is in use by " +
                 Holder(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
      return false;
    }
    struct stat locked {
    }, named{};
    if (fstat(fd, &locked) != 0 || stat(path_.c_str(), &named) != 0 || locked.st_ino != named.st_ino ||
        locked.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    std::string text = "process " + std::to_string(ProcessId()) + " (" + what + ")\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) < 0) {
      // The lock holds all the same; only the refusal of a second process will name no holder.
    }
    handle_ = fd;
    return true;
  }
  *refusal = "the card lock " + path_ + " keeps changing under this process";
  return false;
}

void CardLock::Release() {
  if (handle_ == kNone) return;
  unlink(path_.c_str());  // while still locked: see Acquire
  close(static_cast<int>(handle_));
  handle_ = kNone;
}

#endif

}  // namespace rukhost
