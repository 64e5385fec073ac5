// What rukhost needs of the operating system beyond the C++ library: a millisecond clock, sleep,
// terminal detection, a stop request from Ctrl-C, a progress ticker while the driver blocks in a
// card bring-up, and (POSIX only) running ktxsim beside it for the demonstration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rukhost {

uint64_t NowMs();
void SleepMs(uint32_t ms);
bool IsTerminal(std::FILE* stream);

// Ctrl-C (and SIGTERM) set a flag that long-running commands look at between requests; a second
// Ctrl-C ends the process at once.
void InstallStopHandler();
bool StopRequested();

// Serialises writes to the terminal between the driver's log lines (on the calling thread) and
// the progress ticker (on its own thread).
void LockOutput();
void UnlockOutput();

// A line on stderr that counts the seconds while the driver is busy ("bringing the card up 2.1 s").
// On a terminal it redraws one line; elsewhere it writes one line a second when asked to.
class Progress {
 public:
  Progress() = default;
  ~Progress() { Stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Start(const std::string& label, bool evenWhenPiped);
  void Stop();
  // Before another line goes to the same terminal: clears the progress line so it is redrawn below.
  static void ClearLine();

 private:
  void* impl_ = nullptr;
};

// Files and directories.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error);
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);
bool MakeDirectory(const std::string& path);  // for its owner only; true when it is there already
bool ChangeDirectory(const std::string& path);
std::string CurrentDirectory();
bool FileExists(const std::string& path);
// A fresh directory below the system's temporary directory, named after prefix, for its owner only.
bool MakeScratchDirectory(const std::string& prefix, std::string* path);
// Removes a directory tree this program made (scratch directories only).
void RemoveTree(const std::string& path);
// The directory this program was started from (for the driver library and ktxsim beside it).
std::string ProgramDirectory(const char* argv0);
// When the card file RUKKTX_DEVICE names does not exist (ktxsim not serving it), the sentence that
// says so, "the card file ... does not exist: ..."; "" when it exists, or when the variable is
// unset and the driver takes the system's own device. The driver's own line says only
// "Improper Installation?".
std::string MissingCardFileProblem();

// A child process (POSIX): started with argv, output to the given file (or inherited when empty).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& outputFile, std::string* error);
  bool Running();
  // SIGTERM, then waits up to timeoutMs; SIGKILL after that. Returns the exit status (-1 if killed).
  int Stop(uint32_t timeoutMs = 3000);
  // Waits for the process to end by itself; -1 when it did not within timeoutMs.
  int Wait(uint32_t timeoutMs);
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
  int status_ = -1;
};

}  // namespace rukhost
