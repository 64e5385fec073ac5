// A scratch directory for a fuzz target whose driver reads files: made once per process (every
// libFuzzer worker is a process of its own) and removed at exit. It is the current directory
// while an input runs (Enter ... Leave), and only then: libFuzzer keeps relative paths.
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

inline std::string& PreviousDirectory() {
  static std::string dir;
  return dir;
}

[[noreturn]] inline void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// Makes the scratch directory on the first call; enters it on every call.
inline const std::string& Enter() {
  std::string& dir = DirectoryName();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) Fail("getcwd");
  PreviousDirectory() = cwd;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rukktx-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) Fail("fuzz scratch directory");
    dir = buffer.data();
    std::atexit(RemoveDirectory);
  }
  if (chdir(dir.c_str()) != 0) Fail("fuzz scratch directory");
  return dir;
}

// Back to the directory the input began in.
inline void Leave() {
  if (chdir(PreviousDirectory().c_str()) != 0) Fail("chdir");
}

inline void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    Fail(name.c_str());
  }
}

}  // namespace fuzzscratch
