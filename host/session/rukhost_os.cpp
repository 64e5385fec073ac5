// The operating-system pieces of rukhost: POSIX on Linux, Win32 for rukhost.exe.
#include "rukhost_os.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace rukhost {
namespace {

// Supplies the clock, stop flag, progress line, child process and file helpers, with separate
// Win32 and POSIX halves and a shared <filesystem> part at the end. The first stop signal only
// raises a counter that callers poll through StopRequested; a second ends the process at once with
// code 130. On Linux a thread draws the progress line on stderr under the mutex behind LockOutput,
// so other output can take that lock, clear the line and print. In the Win32 half the progress and
// locking calls do nothing and a child process cannot be started.
volatile std::sig_atomic_t g_stopRequests = 0;

#if !defined(_WIN32)
// Not recursive: a thread that holds it through LockOutput must not call Progress::Start, or
// Progress::Stop with a progress running, since both take it again and would hang.
pthread_mutex_t g_output = PTHREAD_MUTEX_INITIALIZER;
#endif

}  // namespace

bool StopRequested() { return g_stopRequests != 0; }

#if defined(_WIN32)

uint64_t NowMs() { return GetTickCount64(); }
void SleepMs(uint32_t ms) { Sleep(ms); }
bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {
BOOL WINAPI OnConsoleControl(DWORD) {
  const std::sig_atomic_t earlier = g_stopRequests;
  g_stopRequests = earlier + 1;
  if (earlier > 0) ExitProcess(130);
  // TRUE marks the event as handled, so Windows does not go on to its default handler, which would
  // end the process.
  return TRUE;
}
}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
void LockOutput() {}
void UnlockOutput() {}

// The driver's waits run on the calling thread; rukhost.exe shows no ticker, only the log lines.
void Progress::Start(const std::string&, bool) {}
void Progress::Stop() {}
void Progress::ClearLine() {}

namespace {
// The running program's own file: Win32 has no link to it in the file system.
std::string ProgramFile(const char*) {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A result that fills the buffer means the path was cut short, so it is dropped like a failed
  // call; ProgramDirectory then answers ".".
  return std::string(buffer, length < sizeof buffer ? length : 0);
}
}  // namespace

bool ChildProcess::Start(const std::vector<std::string>&, const std::string&, std::string* error) {
  *error = "starting ktxsim is available on Linux only";
  return false;
}
bool ChildProcess::Running() { return false; }
int ChildProcess::Stop(uint32_t) { return -1; }
int ChildProcess::Wait(uint32_t) { return -1; }

#else

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are sound; the value itself is no time of day.
uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time left in wait, so a sleep broken by another signal goes on with the
  // remainder. Once a stop is requested, an interrupted sleep ends early instead.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR && g_stopRequests == 0) {
  }
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

namespace {
void OnStopSignal(int) {
  const std::sig_atomic_t earlier = g_stopRequests;
  g_stopRequests = earlier + 1;
  // _exit is used because exit would run cleanup that is not allowed inside a signal handler.
  if (earlier > 0) _exit(130);
}
}  // namespace

void InstallStopHandler() {
  // sa_flags stays zero, so SA_RESTART is off and a blocking call broken by the signal can return
  // EINTR and let its caller notice the stop.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void LockOutput() { pthread_mutex_lock(&g_output); }
void UnlockOutput() { pthread_mutex_unlock(&g_output); }

namespace {

struct ProgressState {
  std::string label;
  bool terminal = false;
  bool evenWhenPiped = false;
  uint64_t started = 0;
  std::atomic<bool> running{true};  // read by the drawing thread, cleared by Stop
  pthread_t thread{};
};

ProgressState* g_activeProgress = nullptr;  // guarded by g_output

// Needs the output lock held. A terminal gets one line redrawn in place with tenths of a second;
// other output gets a new line with whole seconds.
void DrawProgress(ProgressState& state) {
  double seconds = static_cast<double>(NowMs() - state.started) / 1000.0;
  if (state.terminal) {
    std::fprintf(stderr, "\r\033[K%s %.1f s", state.label.c_str(), seconds);
  } else {
    std::fprintf(stderr, "%s %.0f s\n", state.label.c_str(), seconds);
  }
  std::fflush(stderr);
}

void* RunProgress(void* argument) {
  auto& state = *static_cast<ProgressState*>(argument);
  uint32_t step = state.terminal ? 100 : 1000;
  uint64_t next = state.started + step;
  while (state.running) {
    // Short naps rather than one of a whole step, so that the join in Stop waits about 20 ms and
    // not up to a second.
    SleepMs(20);
    if (NowMs() < next) continue;
    next += step;
    if (!state.terminal && !state.evenWhenPiped) continue;
    LockOutput();
    // Tested again because Stop may have cleared running while this thread waited for the lock.
    if (state.running) DrawProgress(state);
    UnlockOutput();
  }
  return nullptr;
}

}  // namespace

void Progress::Start(const std::string& label, bool evenWhenPiped) {
  Stop();
  auto* state = new ProgressState;
  state->label = label;
  state->terminal = IsTerminal(stderr);
  state->evenWhenPiped = evenWhenPiped;
  state->started = NowMs();
  LockOutput();
  g_activeProgress = state;
  UnlockOutput();
  if (pthread_create(&state->thread, nullptr, RunProgress, state) != 0) {
    // Without a thread there is no progress line, but the caller's work goes on; impl_ stays null,
    // so a later Stop does nothing.
    LockOutput();
    g_activeProgress = nullptr;
    UnlockOutput();
    delete state;
    return;
  }
  impl_ = state;
}

void Progress::Stop() {
  auto* state = static_cast<ProgressState*>(impl_);
  if (state == nullptr) return;
  state->running = false;
  // The join must come before the lock: the thread may be waiting for that lock to draw, and
  // holding it here would hang both. After the join nothing else uses state, so it can be deleted
  // below.
  pthread_join(state->thread, nullptr);
  LockOutput();
  if (state->terminal) {
    DrawProgress(*state);
    std::fputc('\n', stderr);
  }
  g_activeProgress = nullptr;
  UnlockOutput();
  delete state;
  impl_ = nullptr;
}

// Called with the output lock held.
void Progress::ClearLine() {
  if (g_activeProgress != nullptr && g_activeProgress->terminal) std::fputs("\r\033[K", stderr);
}

namespace {
// The running program's own file, through the link Linux keeps to it.
std::string ProgramFile(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}
}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                         std::string* error) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until execv. argv needs
  // at least one entry, and the first must be a path, since execv does not search PATH.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Its own process group: Ctrl-C reaches rukhost, which stops the simulator in order.
    setpgid(0, 0);
    if (!outputFile.empty()) {
      int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // If the file cannot be opened, the child keeps the output streams it inherited.
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    // _exit keeps the child from running the parent's exit handlers and flushing copies of its
    // buffers.
    _exit(127);
  }
  // True means only that the fork worked. A program that could not be run shows up later as exit
  // code 127.
  pid_ = pid;
  status_ = -1;
  return true;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  pid_t done = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (done == 0) return true;
  // A child ended by a signal has no exit code and gives -1. Clearing pid_ after it is reaped
  // keeps a later Stop from signalling a process that has been given the same number.
  status_ = (done > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

int ChildProcess::Wait(uint32_t timeoutMs) {
  uint64_t start = NowMs();
  while (Running()) {
    // On a timeout the child is left running and pid_ stays set, which is how Stop tells this -1
    // from that of a child ended by a signal.
    if (NowMs() - start > timeoutMs) return -1;
    SleepMs(10);
  }
  return status_;
}

int ChildProcess::Stop(uint32_t timeoutMs) {
  if (!Running()) return status_;
  kill(static_cast<pid_t>(pid_), SIGTERM);
  // A negative pid_ means SIGTERM did end the child, so SIGKILL is sent only after a real timeout.
  if (Wait(timeoutMs) >= 0 || pid_ < 0) return status_;
  kill(static_cast<pid_t>(pid_), SIGKILL);
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  pid_ = -1;
  status_ = -1;
  return -1;
}

#endif

// Files and directories on <filesystem>, alike on both systems. Errors come back as false (or
// "." for a directory that cannot be named), never as exceptions.
namespace fs = std::filesystem;

bool MakeDirectory(const std::string& path) {
  std::error_code error;
  // create_directory gives false without an error for a directory that is already there; that
  // counts as success and its permissions are left alone.
  if (!fs::create_directory(path, error)) return !error && fs::is_directory(path, error);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);  // the owner's only
  return !error;
}

bool ChangeDirectory(const std::string& path) {
  std::error_code error;
  fs::current_path(path, error);
  return !error;
}

std::string CurrentDirectory() {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  return error ? std::string(".") : current.string();
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool MakeScratchDirectory(const std::string& prefix, std::string* path) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);  // TMPDIR on POSIX, TEMP on Windows
  if (error) return false;
  std::random_device seed;
  std::mt19937_64 names(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Sixteen hex digits and the terminating zero.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(names()));
    const fs::path candidate = base / (prefix + "-" + suffix);
    // A fresh name only: a directory that is already there may be someone else's.
    if (!fs::create_directory(candidate, error)) {
      // An error ends the search; a name already taken gives no error and leads to another of the
      // 100 tries.
      if (error) return false;
      continue;
    }
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
      fs::remove(candidate, error);
      return false;
    }
    *path = candidate.string();
    return true;
  }
  return false;
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);  // links are removed, not followed
}

std::string ProgramDirectory(const char* argv0) {
  const fs::path directory = fs::path(ProgramFile(argv0)).parent_path();
  return directory.empty() ? std::string(".") : directory.string();
}

std::string MissingCardFileProblem() {
  const char* device = std::getenv("RUKKTX_DEVICE");
  // An empty result means no problem: the variable is unset or empty, or the file exists.
  if (device == nullptr || *device == '\0' || FileExists(device)) return "";
  return std::string("the card file ") + device + " (RUKKTX_DEVICE) does not exist: is ktxsim serving it?";
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered data may fail to reach the file only then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Cleared only after the open succeeds, so a file that cannot be opened leaves *text as it was.
  text->clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  std::fclose(file);
  return true;
}

}  // namespace rukhost
