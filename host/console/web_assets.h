// The console's web page, built into rukhost from host/console/web (see cmake/embed_files.cmake).
#pragma once

#include <cstddef>

namespace rukhost {

struct WebAsset {
  const char* path;  // "/index.html"
  const char* contentType;
  const char* bytes;
  size_t size;
};

// Ends with an entry whose path is null.
extern const WebAsset kWebAssets[];

}  // namespace rukhost
