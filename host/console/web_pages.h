// The page's files built into the binary (web/), answered as the console serves them.
#pragma once

#include <string>

#include "serve_http.h"

namespace rukhost {

// The file at path ("/index.html"), with a policy that lets it run only its own code and be
// framed by no other page; false when there is no such file.
bool PageFile(const std::string& path, HttpResponse* response);

}  // namespace rukhost
