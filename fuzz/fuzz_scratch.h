// A scratch directory for a fuzz target whose driver reads files: made once per process (every
// libFuzzer worker is a process of its own), made the current directory, and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzscratch {

inline std::string& DirectoryName() {
  static std::string dir;
  return dir;
}

inline void RemoveDirectory() {
  if (DirectoryName().empty()) return;
  const std::string command = "rm -rf '" + DirectoryName() + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

// The scratch directory, made and entered on the first call.
inline const std::string& Enter() {
  std::string& dir = DirectoryName();
  if (!dir.empty()) return dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rukktx-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr || chdir(buffer.data()) != 0) {
    std::perror("fuzz scratch directory");
    std::abort();
  }
  dir = buffer.data();
  std::atexit(RemoveDirectory);
  return dir;
}

inline void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror(name.c_str());
    std::abort();
  }
}

}  // namespace fuzzscratch
