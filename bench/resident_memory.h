// The process's resident memory, which the soak benchmarks watch for growth.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// VmRSS from /proc/self/status in kB; -1 when it cannot be read.
inline long ResidentKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(status);
  return kb;
}

}  // namespace bench
