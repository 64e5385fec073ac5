// A request's query parameters (see request_parameters.h).
#include "request_parameters.h"

#include <algorithm>

#include "serve_bodies.h"

namespace rukhost {

// A parameter given with empty text reads the same as one not given.
std::string QueryText(const HttpRequest& request, const char* name) {
  auto found = request.query.find(name);
  return found == request.query.end() ? std::string() : found->second;
}

// Fills in the refusal but does not send it: on false the caller must reply with it. On true,
// refusal is left untouched.
bool OnlyParameters(const HttpRequest& request, std::initializer_list<const char*> names, HttpResponse* refusal) {
  for (const auto& item : request.query)
    if (std::none_of(names.begin(), names.end(), [&](const char* name) { return item.first == name; })) {
      *refusal = ErrorResponse(400, "bad_request", "unknown parameter \"" + item.first + "\"");
      return false;
    }
  return true;
}

}  // namespace rukhost
