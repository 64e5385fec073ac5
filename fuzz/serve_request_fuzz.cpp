// Fuzz target for whole HTTP requests as the console's connections read them (Beast's parser
// with the console's limits, its header checks and its reading of the target). Oracle: nothing
// is thrown and nothing is read out of bounds (the sanitizers watch); a request refused is
// answered 400 or 413 with a JSON error object naming its code and reason; a request read has a
// method, a body within the limit, and, when it names a
// Transfer-Encoding, only chunked and no Content-Length beside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "serve_http.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "serve request fuzz: %s (request of %zu bytes: \"%.300s\")\n", what.c_str(), input.size(),
               input.c_str());
  std::abort();
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  rukhost::HttpLimits limits;
  limits.maximumBody = 4096;
  limits.maximumHeader = 2048;
  rukhost::HttpRequest request;
  rukhost::HttpResponse refusal;
  try {
    switch (rukhost::ReadRequestBytes(input, limits, &request, &refusal)) {
      case rukhost::RequestReading::kIncomplete:
        break;
      case rukhost::RequestReading::kRefused: {
        if (refusal.status != 400 && refusal.status != 413)
          Broken("refused with status " + std::to_string(refusal.status), input);
        const auto answer = nlohmann::json::parse(refusal.body, nullptr, false);
        if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object() ||
            !answer["error"].contains("code") || !answer["error"].contains("reason"))
          Broken("a refusal without its error object: " + refusal.body, input);
        break;
      }
      case rukhost::RequestReading::kRead: {
        if (request.method.empty()) Broken("a request without a method", input);
        if (request.body.size() > limits.maximumBody) Broken("a body past the limit", input);
        if (request.headers.count("transfer-encoding") > 0) {
          std::string encoding = Lower(request.header("transfer-encoding"));
          size_t first = encoding.find_first_not_of(" \t"), last = encoding.find_last_not_of(" \t");
          if (first == std::string::npos || encoding.substr(first, last - first + 1) != "chunked")
            Broken("read with Transfer-Encoding: " + encoding, input);
          if (request.headers.count("content-length") > 0) Broken("read with both lengths", input);
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    Broken(std::string("an exception escaped: ") + e.what(), input);
  }
  return 0;
}
