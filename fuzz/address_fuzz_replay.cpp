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

#include "address_cases.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Seeds() {
  using namespace addrtest;
  std::vector<std::string> seeds;
  for (const ScanCase& c : ScanCases())
    seeds.push_back(
        fuzzinput::Encode(c.net.cardType, c.net.maxNode, c.net.plcType, kGateString, 0, false, c.text));
  for (const ParseCase& c : ParseCases())
    seeds.push_back(
        fuzzinput::Encode(c.net.cardType, c.net.maxNode, c.net.plcType, c.gateType, 0, false, c.text));
  for (const BlockCase& c : BlockCases())
    seeds.push_back(
        fuzzinput::Encode(c.net.cardType, c.net.maxNode, c.net.plcType, c.gateType, c.count, true, c.text));
  return seeds;
}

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
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') Run(ReadAll(path + "/" + entry->d_name));
    closedir(dir);
    return;
  }
  Run(ReadAll(path));
}

// Byte flips, insertions, deletions, splices and fresh configurations over the seeds.
std::string Mutate(const std::vector<std::string>& seeds, std::mt19937& random) {
  std::string s = seeds[random() % seeds.size()];
  const int steps = 1 + static_cast<int>(random() % 6);
  const char interesting[] = "$:;./,0789 -+\xFF\x01";
  for (int i = 0; i < steps; ++i) {
    switch (random() % 7) {
      case 0:
        if (!s.empty()) s[random() % s.size()] = static_cast<char>(random());
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(random() % (s.size() + 1)),
                 interesting[random() % (sizeof interesting - 1)]);
        break;
      case 2:
        if (s.size() > fuzzinput::kHeaderSize)
          s.erase(fuzzinput::kHeaderSize + random() % (s.size() - fuzzinput::kHeaderSize), 1);
        break;
      case 3: {
        const std::string& other = seeds[random() % seeds.size()];
        if (other.size() > fuzzinput::kHeaderSize)
          s += other.substr(fuzzinput::kHeaderSize + random() % (other.size() - fuzzinput::kHeaderSize));
        break;
      }
      case 4:
        if (s.size() >= fuzzinput::kHeaderSize)
          s[random() % fuzzinput::kHeaderSize] = static_cast<char>(random());
        break;
      case 5:
        s.append(random() % 64, static_cast<char>(random() % 2 ? ' ' : 'A' + random() % 26));
        break;
      default:
        if (s.size() > fuzzinput::kHeaderSize + 3)
          s.resize(fuzzinput::kHeaderSize + random() % (s.size() - fuzzinput::kHeaderSize));
        break;
    }
  }
  return s;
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
      const std::string dir = argv[++i];
      const std::vector<std::string> seeds = Seeds();
      for (size_t n = 0; n < seeds.size(); ++n) {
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
  const std::vector<std::string> seeds = Seeds();
  for (const std::string& s : seeds) Run(s);
  std::mt19937 random(seed);
  for (long i = 0; i < runs; ++i) Run(Mutate(seeds, random));
  std::printf("address fuzz: %zu seeds and %ld mutated inputs, every result sound\n", seeds.size(), runs);
  return 0;
}
