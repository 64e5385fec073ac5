// A fresh temporary directory that becomes the current directory for the life of the object,
// as the host's current directory is where the driver finds its configuration file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/rukktx-test-XXXXXX";
    path_ = mkdtemp(pattern);
    char* cwd = getcwd(nullptr, 0);
    previous_ = cwd;
    std::free(cwd);
    if (chdir(path_.c_str()) != 0) std::perror("chdir");
  }
  ~ScratchDirectory() {
    if (chdir(previous_.c_str()) != 0) std::perror("chdir");
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

  // Writes a file (relative to the directory) with exactly these bytes.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << bytes;
  }

 private:
  std::string path_;
  std::string previous_;
};
