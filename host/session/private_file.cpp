// The check of a secret's file (see private_file.h).
#include "private_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace rukhost {

// Judges the file by one stat call, in the order existence, type, owner, permissions, and reports
// only the first failure. A symbolic link is followed, so its target is what counts.
bool CheckPrivateFile(const std::string& path, const std::string& what, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = what + " " + path + " cannot be read";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = what + " " + path + " is not a regular file";
    return false;
  }
  if (info.st_uid != geteuid()) {
    *error = what + " " + path + " belongs to another user: it must be this user's own";
    return false;
  }
  // Any group or other bit refuses the file, execute included: 0600 and 0400 pass, 0640 fails.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = what + " " + path + " may be read or written by others: chmod 600 " + path;
    return false;
  }
  return true;
}

}  // namespace rukhost
