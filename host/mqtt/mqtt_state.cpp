// The edge node's bdSeq state file (see mqtt_state.h).
#include "mqtt_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "private_file.h"
#include "rukhost_os.h"

namespace rukhost {
namespace {

constexpr const char* kStatePrefix = "bdSeq ";

}  // namespace

bool NextBdSeqFromState(const std::string& path, uint64_t* next, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = "the MQTT state file " + path + " cannot be read: " + std::strerror(errno);
      return false;
    }
    *next = 0;  // the first session this file will know of
    return true;
  }
  // Ours alone: a file another user could write might hand the node a bdSeq of theirs.
  if (!CheckPrivateFile(path, "the MQTT state file", error)) return false;
  std::string text;
  if (!ReadTextFile(path, &text, error)) return false;
  unsigned last = 0;
  char end = 0;
  if (text.rfind(kStatePrefix, 0) != 0 ||
      std::sscanf(text.c_str() + std::strlen(kStatePrefix), "%u%c", &last, &end) != 2 || end != '\n' ||
      last > 255) {
    *error = "the MQTT state file " + path +
             " does not hold \"bdSeq N\" (N 0 to 255): remove it to start again at 0";
    return false;
  }
  *next = (last + 1) % 256;
  return true;
}

bool SaveBdSeqState(const std::string& path, uint64_t bdSeq, std::string* error) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  const std::string text = kStatePrefix + std::to_string(bdSeq) + "\n";
  auto fail = [&](const std::string& what) {
    *error = "the MQTT state file " + path + " cannot be " + what + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  };
  unlink(temporary.c_str());  // left by a run that died mid-write; never followed if a link
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("written");
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  if (!written) return fail("written");
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail("replaced");
  return true;
}

}  // namespace rukhost
