// Opening files on POSIX as Windows would: names written with '\' are opened with '/', and a
// name that does not exist as written is matched case-insensitively, one component at a time.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/platform.h"

namespace platform {
namespace {

std::string WithSlashes(const char* path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The entry of directory dir whose name equals name but for case, or "" when none does.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string ResolveIgnoringCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string resolved;
  size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    if (!part.empty()) {
      std::string candidate = resolved + part;
      if (!Exists(candidate) && part != "." && part != "..") {
        std::string match = MatchInDirectory(resolved.empty() ? "." : resolved, part);
        if (match.empty()) return path;  // let the open fail on the name as written
        candidate = resolved + match;
      }
      resolved = candidate;
      if (slash < path.size()) resolved += '/';
    }
    pos = slash + 1;
  }
  return resolved;
}

}  // namespace

std::FILE* OpenFile(const char* path, const char* mode) {
  return std::fopen(ResolveIgnoringCase(WithSlashes(path)).c_str(), mode);
}

const char* Setting(const char* name) { return std::getenv(name); }

// RUKKTX_WINDIR stands for the Windows directory; without it there is none.
size_t WindowsDirectory(char* buffer, size_t size) {
  const char* dir = std::getenv("RUKKTX_WINDIR");
  if (dir == nullptr || size == 0) return 0;
  std::string text(dir);
  if (text.empty() || text.size() >= size) return 0;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return text.size();
}

}  // namespace platform
