// The workbench programs as their users run them: rukhost with librukktx.so in one process,
// ktxsim in another, a scratch directory with the configuration, plant and firmware, and the
// shared-memory file between them. Real time, so every wait here has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace workbench {

inline std::string BinDir() { return RUKKTX_BIN_DIR; }
inline std::string SourceDir() { return RUKKTX_SOURCE_DIR; }
inline std::string Rukhost() { return BinDir() + "/rukhost"; }
inline std::string Ktxsim() { return BinDir() + "/ktxsim"; }

inline bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// A program on PATH, as a shell would find it; "" when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

inline uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

inline void SleepMs(unsigned ms) {
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&wait, nullptr);
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int exitCode = -1;  // -1: killed at its deadline
  std::string out;
  std::string err;
};

// A child process: argv[0] is the program's path; env entries "NAME=value" are added (an entry
// "NAME=" removes the variable); cwd is where it runs.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Output goes to files in cwd (name.out, name.err) so a long-running child never blocks on a pipe.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env, const std::string& name) {
    outPath_ = cwd + "/" + name + ".out";
    errPath_ = cwd + "/" + name + ".err";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      // The driver keeps its client name block for the life of the process, as the host expects.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
      for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (eq + 1 == e.size()) {
          unsetenv(e.substr(0, eq).c_str());
        } else {
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
      }
      int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0) _exit(126);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    exitCode_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }

  // Waits until the process ends; kills it at the deadline (exit code -1 then).
  int Wait(unsigned timeoutMs) {
    uint64_t start = NowMs();
    while (Running()) {
      if (NowMs() - start > timeoutMs) {
        Kill();
        return -1;
      }
      SleepMs(10);
    }
    return exitCode_;
  }

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    exitCode_ = -1;
  }

  std::string out() const { return ReadAll(outPath_); }
  std::string err() const { return ReadAll(errPath_); }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string outPath_, errPath_;
};

inline Outcome Run(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env = {}, unsigned timeoutMs = 60000) {
  static int serial = 0;
  Process p;
  Outcome o;
  if (!p.Start(argv, cwd, env, "run" + std::to_string(++serial))) return o;
  o.exitCode = p.Wait(timeoutMs);
  o.out = p.out();
  o.err = p.err();
  return o;
}

// Rows of CSV text as RFC 4180 writes them: fields in double quotes may hold commas, quotes
// (doubled) and line breaks.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      any = false;
    } else if (c != '\r') {
      field += c;
      any = true;
    }
  }
  if (any || !row.empty()) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A scratch directory with the stand-in firmware, a configuration file and a plant, and the
// ktxsim that serves its card. Removed (and the simulator stopped) on destruction.
class Bench {
 public:
  Bench() {
    char pattern[] = "/tmp/rukktx-workbench-XXXXXX";
    dir_ = mkdtemp(pattern);
    shm_ = "/dev/shm/ktxsim-test-" + std::to_string(getpid()) + "-" + std::to_string(++Serial());
  }
  ~Bench() {
    sim_.Kill();
    unlink(shm_.c_str());
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& shm() const { return shm_; }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out << text;
  }

  bool WriteFirmware() const { return Run({Ktxsim(), "--write-firmware", "."}, dir_).exitCode == 0; }

  // Starts ktxsim on the configuration rukKT01.int and plant.txt, with extra options; true once
  // its shared-memory file is there (false after 2 s without it).
  bool StartSimulator(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {Ktxsim(), "--config", "rukKT01.int", "--file", shm_, "-v"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("plant.txt");
    if (!sim_.Start(argv, dir_, {}, "ktxsim" + std::to_string(++starts_))) return false;
    uint64_t start = NowMs();
    while (!Exists(shm_)) {
      if (!sim_.Running() || NowMs() - start > 2000) return false;
      SleepMs(10);
    }
    return true;
  }
  Process& simulator() { return sim_; }

  // rukhost in the scratch directory, reaching the simulator's card.
  Outcome Rukhost(const std::vector<std::string>& args, unsigned timeoutMs = 60000) const {
    std::vector<std::string> argv = {workbench::Rukhost()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, dir_, Environment(), timeoutMs);
  }
  std::vector<std::string> Environment() const { return {"RUKKTX_DEVICE=" + shm_, "RUKKTX_WINDIR="}; }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  std::string dir_;
  std::string shm_;
  Process sim_;
  int starts_ = 0;
};

}  // namespace workbench

// In a GoogleTest body: skip when the programs are not built.
#define REQUIRE_PROGRAMS()                                                                   \
  do {                                                                                       \
    if (!workbench::Exists(workbench::Ktxsim()) || !workbench::Exists(workbench::Rukhost())) \
      GTEST_SKIP() << "ktxsim or rukhost is not built in " << workbench::BinDir();           \
  } while (0)
