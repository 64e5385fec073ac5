// File reading shared by every platform: C stdio on a file the platform's OpenFile opened.
#include "common/platform.h"

namespace platform {

int ReadChar(std::FILE* file) { return std::fgetc(file); }

size_t ReadBytes(std::FILE* file, void* buffer, size_t count) {
  return std::fread(buffer, 1, count, file);
}

long FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

void CloseFile(std::FILE* file) { std::fclose(file); }

}  // namespace platform
