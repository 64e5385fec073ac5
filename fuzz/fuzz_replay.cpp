// A deterministic driver for a fuzz target where libFuzzer is not at hand (the sanitizer
// preset, a machine without clang): every input file named is run, then mutations of them with
// a fixed seed, so that a run is the same on every machine.
//   <target>_fuzz_replay [--runs N] [--seed S] [--max-len L] FILE|DIR...
// An input that breaks an oracle is written to "replay-crash" in the current directory before
// the program aborts; running the program on that file alone repeats the finding.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::string* g_current = nullptr;
char g_crashPath[4096] = "replay-crash";  // absolute once main has run: targets may change directory

void SaveCurrentInput(int) {
  if (g_current != nullptr) {
    const int fd = open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (write(fd, g_current->data(), g_current->size()) < 0) {
      }
      close(fd);
      const char note[] = "fuzz replay: the input is in replay-crash\n";
      if (write(2, note, sizeof note - 1) < 0) {
      }
    }
  }
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void Run(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Files in a directory in name order, so that the replay order is the same everywhere.
void Collect(const std::string& path, std::vector<std::string>* inputs) {
  if (DIR* dir = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) inputs->push_back(ReadAll(path + "/" + name));
    return;
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  inputs->push_back(ReadAll(path));
}

// Byte flips, interesting values, insertions, deletions, repeats and splices.
std::string Mutate(const std::vector<std::string>& seeds, std::mt19937& random, size_t maxLength) {
  std::string s = seeds[random() % seeds.size()];
  const int steps = 1 + static_cast<int>(random() % 8);
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x0F, 0x10, 0x40, 0x4F, 0x7F,
                                         0x80, 0xF0, 0xFE, 0xFF, '\n', ',',  '=',  ' '};
  for (int i = 0; i < steps; ++i) {
    const size_t at = s.empty() ? 0 : random() % s.size();
    switch (random() % 8) {
      case 0:
        if (!s.empty()) s[at] = static_cast<char>(random());
        break;
      case 1:
        if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (random() % 8)));
        break;
      case 2:
        s.insert(s.begin() + static_cast<long>(random() % (s.size() + 1)),
                 static_cast<char>(kInteresting[random() % sizeof kInteresting]));
        break;
      case 3:
        if (!s.empty()) s.erase(at, 1 + random() % 8);
        break;
      case 4:
        if (!s.empty()) s[at] = static_cast<char>(kInteresting[random() % sizeof kInteresting]);
        break;
      case 5: {
        const std::string& other = seeds[random() % seeds.size()];
        if (!other.empty()) {
          const size_t from = random() % other.size();
          s.insert(random() % (s.size() + 1), other.substr(from, 1 + random() % 32));
        }
        break;
      }
      case 6:
        if (!s.empty()) s.insert(at, s.substr(at, 1 + random() % 16));
        break;
      default:
        if (!s.empty()) s.resize(random() % s.size());
        break;
    }
  }
  if (s.size() > maxLength) s.resize(maxLength);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  unsigned seed = 1;
  size_t maxLength = 4096;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--max-len" && i + 1 < argc) {
      maxLength = std::strtoul(argv[++i], nullptr, 10);
    } else {
      Collect(arg, &inputs);
    }
  }
  if (getcwd(g_crashPath, sizeof g_crashPath - 16) != nullptr) std::strcat(g_crashPath, "/replay-crash");
  std::signal(SIGABRT, SaveCurrentInput);
  for (const std::string& input : inputs) Run(input);
  if (inputs.empty()) inputs.push_back("");
  std::mt19937 random(seed);
  for (long i = 0; i < runs; ++i) Run(Mutate(inputs, random, maxLength));
  std::printf("fuzz replay: %zu inputs and %ld mutations, every oracle held\n", inputs.size(), runs);
  return 0;
}
