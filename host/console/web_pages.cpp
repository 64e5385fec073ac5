// The page's files (see web_pages.h).
#include "web_pages.h"

#include "web_assets.h"

namespace rukhost {

// Finds the path by exact match in the built-in table, up to its null-path end, and fills in type,
// body and framing headers; an unknown path leaves the response untouched for the caller to
// answer.
bool PageFile(const std::string& path, HttpResponse* response) {
  for (const WebAsset* file = kWebAssets; file->path != nullptr; ++file) {
    if (path != file->path) continue;
    response->contentType = file->contentType;
    response->body.assign(file->bytes, file->size);
    response->headers["Content-Security-Policy"] =
        "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
        "frame-ancestors 'none'; form-action 'none'";
    response->headers["X-Frame-Options"] = "DENY";
    return true;
  }
  return false;
}

}  // namespace rukhost
