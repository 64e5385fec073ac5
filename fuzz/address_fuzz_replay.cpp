// A deterministic driver for the address fuzz target where libFuzzer is not at hand, and the
// writer of its seed corpus (the test tables):
//   address_fuzz_replay [--runs N] [--seed S] [FILE|DIR]...   replays files, then N mutations
//   address_fuzz_replay --write-seeds DIR                      writes the seed corpus
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_seeds.h"

// Feeds byte strings one at a time to the fuzz target linked in with it. The arguments are
// gathered first; then the named paths, the built-in seeds and the mutations go through Run, in
// that order. Mutations start from the built-in seeds alone, so named files are replayed but not
// mutated. Run drops the target's return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Replay(const std::string& path) {
  // opendir doubles as the directory test: when it fails, the path is read as a single file.
  if (DIR* dir = opendir(path.c_str())) {
    // Skipping names that start with a dot also leaves out the "." and ".." entries.
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') Run(ReadAll(path + "/" + entry->d_name));
    closedir(dir);
    return;
  }
  Run(ReadAll(path));
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 100000;
  unsigned seed = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--write-seeds" && i + 1 < argc) {
      // Acts as soon as it is parsed and returns, so paths given earlier are not replayed.
      const std::string dir = argv[++i];
      const std::vector<std::string> seeds = fuzzinput::Seeds();
      for (size_t n = 0; n < seeds.size(); ++n) {
        // The directory must exist already, since ofstream creates only the file.
        std::ofstream out(dir + "/seed-" + std::to_string(n), std::ios::binary);
        out << seeds[n];
        if (!out) {
          std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
          return 1;
        }
      }
      std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
      return 0;
    } else {
      paths.push_back(arg);
    }
  }
  for (const std::string& path : paths) Replay(path);
  const std::vector<std::string> seeds = fuzzinput::Seeds();
  for (const std::string& s : seeds) Run(s);
  // One generator serves the whole loop, so with the same seed --runs 10 gives the first ten
  // inputs of --runs 100.
  std::mt19937 random(seed);
  for (long i = 0; i < runs; ++i) Run(fuzzinput::Mutate(seeds, random));
  std::printf("address fuzz: %zu seeds and %ld mutated inputs, every result sound\n", seeds.size(), runs);
  return 0;
}
