// A request's query parameters as every route reads them: a parameter's text, and the refusal of
// one that is none of the route's.
#pragma once

#include <initializer_list>
#include <string>

#include "serve_http.h"

namespace rukhost {

// The text of a query parameter, empty when it is not given.
std::string QueryText(const HttpRequest& request, const char* name);
// A refusal (400 bad_request) naming the first parameter that is none of the route's.
bool OnlyParameters(const HttpRequest& request, std::initializer_list<const char*> names, HttpResponse* refusal);

}  // namespace rukhost
