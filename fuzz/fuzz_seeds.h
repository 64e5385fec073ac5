// The address fuzz target's seed corpus (the addressing test tables) and its mutator, shared
// by the deterministic replay driver and the golden corpus of the addressing tests, so that
// both walk the same inputs.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "address_cases.h"
#include "fuzz_input.h"

namespace fuzzinput {

inline std::vector<std::string> Seeds() {
  using namespace addrtest;
  std::vector<std::string> seeds;
  for (const ScanCase& c : ScanCases())
    seeds.push_back(Encode(c.net.cardType, c.net.maxNode, c.net.plcType, kGateString, 0, false, c.text));
  for (const ParseCase& c : ParseCases())
    seeds.push_back(Encode(c.net.cardType, c.net.maxNode, c.net.plcType, c.gateType, 0, false, c.text));
  for (const BlockCase& c : BlockCases())
    seeds.push_back(Encode(c.net.cardType, c.net.maxNode, c.net.plcType, c.gateType, c.count, true, c.text));
  return seeds;
}

// Byte flips, insertions, deletions, splices and fresh configurations over the seeds.
inline std::string Mutate(const std::vector<std::string>& seeds, std::mt19937& random) {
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

}  // namespace fuzzinput
