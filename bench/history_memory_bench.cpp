// Memory of the console's trend history: 200 gates' samples over 24 hours at the console's scan
// interval, filled as fast as the store takes them (times from a clock of this program's own, a
// scan interval a step) with a value that changes on every read, the worst case: every read is a
// sample. Resident memory is read before (the floor: the store made, each gate recorded once)
// and after, in the same run, and set beside the bound the console states at start-up.
// usage: history_memory_bench [--gates N] [--hours H] [--interval-ms MS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "history_store.h"
#include "resident_memory.h"

int main(int argc, char** argv) {
  size_t gates = 200;
  double hours = 24;
  long intervalMs = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--gates") == 0) gates = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--hours") == 0) hours = std::strtod(argv[i + 1], nullptr);
    else if (std::strcmp(argv[i], "--interval-ms") == 0) intervalMs = std::strtol(argv[i + 1], nullptr, 10);
  }
  const int64_t windowMs = static_cast<int64_t>(hours * 3600000.0);
  const size_t reads = static_cast<size_t>(windowMs / intervalMs);
  rukhost::HistoryStore store(windowMs, reads + 2);  // as the console sizes it
  std::vector<std::string> keys;
  for (size_t g = 0; g < gates; ++g) keys.push_back("01$N7:" + std::to_string(g) + "#1");

  const int64_t start = 1797681600000;  // any wall-clock time
  for (size_t g = 0; g < gates; ++g) store.Record(keys[g], start, 0);
  const long floorKb = bench::ResidentKb();

  for (size_t r = 1; r <= reads; ++r)
    for (size_t g = 0; g < gates; ++g)
      store.Record(keys[g], start + static_cast<int64_t>(r) * intervalMs, static_cast<double>((r + g) % 32768));
  const long filledKb = bench::ResidentKb();

  const double samples = static_cast<double>(store.SamplesHeld());
  const double bound = static_cast<double>(store.BoundBytes(gates));
  const double grownBytes = static_cast<double>(filledKb - floorKb) * 1024.0;
  std::printf("history of %zu gates, %.1f h at a %ld ms scan: %.0f samples kept\n", gates, hours, intervalMs, samples);
  std::printf("  resident: floor %ld kB, filled %ld kB, grown %.1f MB (%.2f bytes a sample)\n", floorKb, filledKb,
              grownBytes / 1e6, grownBytes / samples);
  std::printf("  stated bound %.1f MB; grown / bound = %.3f; the store's own count %.1f MB\n", bound / 1e6,
              grownBytes / bound, static_cast<double>(store.BytesReserved()) / 1e6);
  return 0;
}
