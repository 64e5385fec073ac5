// Fuzz target for the bodies of the console's state-changing requests. The first byte picks the
// route ('L': POST /login; otherwise odd: POST /api/write, even: POST /api/gates; the seeds use
// 'L', '1' and '0'), the rest is the body. Oracle: no exception escapes; a body is either refused
// with a 4xx answer whose JSON error object names a code and a reason, or yields a request within
// its bounds: an address of 1 to 64 printable ASCII characters, as the body gave it; a gate type
// of the five; a label of at most 80 printable ASCII characters without '"' or '\'; a value of the
// body's own kind (a string of at most 82 printable characters for a string or auto gate, one
// number, or a block of 1 to 100 numbers, its count); a login's token, the body's one field, of 1
// to 256 characters, which no refusal repeats.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "serve_bodies.h"

namespace {

using Json = nlohmann::json;
using rukhost::GateKind;

[[noreturn]] void Broken(const std::string& what, const std::string& body) {
  std::fprintf(stderr, "serve body fuzz: %s (body of %zu bytes: \"%.200s\")\n", what.c_str(), body.size(),
               body.c_str());
  std::abort();
}

bool Printable(const std::string& text) {
  for (char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

bool IsNumberText(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return *end == '\0';
}

void CheckRefusal(const rukhost::HttpResponse& refusal, const std::string& body) {
  if (refusal.status < 400 || refusal.status > 499)
    Broken("refused with status " + std::to_string(refusal.status), body);
  const Json answer = Json::parse(refusal.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object())
    Broken("a refusal without an error object: " + refusal.body, body);
  const Json& error = answer["error"];
  for (const char* field : {"code", "reason"})
    if (!error.contains(field) || !error[field].is_string() || error[field].get<std::string>().empty())
      Broken(std::string("a refusal without its ") + field + ": " + refusal.body, body);
}

// What every accepted body has: an object of the route's fields, its address as given.
const Json& CheckGate(const rukhost::Gate& gate, const Json& parsed, const std::string& body) {
  if (!parsed.is_object() || !parsed.contains("address") || !parsed["address"].is_string())
    Broken("accepted a body that is no object with an address", body);
  if (gate.address != parsed["address"].get<std::string>()) Broken("the address is not the body's", body);
  if (gate.address.empty() || gate.address.size() > rukhost::kAddressMaximum || !Printable(gate.address))
    Broken("an address out of bounds: " + gate.address, body);
  switch (gate.kind) {
    case GateKind::kAuto:
    case GateKind::kWord:
    case GateKind::kBit:
    case GateKind::kFloat:
    case GateKind::kString:
      break;
    default:
      Broken("a gate type out of range: " + std::to_string(static_cast<int>(gate.kind)), body);
  }
  return parsed;
}

void CheckAddGate(const std::string& body) {
  rukhost::AddGateBody added;
  rukhost::HttpResponse refusal;
  if (!rukhost::ReadAddGateBody(body, &added, &refusal)) return CheckRefusal(refusal, body);
  const Json parsed = Json::parse(body, nullptr, false);
  CheckGate(added.gate, parsed, body);
  for (const auto& item : parsed.items())
    if (item.key() != "address" && item.key() != "type" && item.key() != "label")
      Broken("accepted the field " + item.key(), body);
  if (added.gate.count != 0) Broken("a gate to scan made a block", body);
  if (added.label.size() > rukhost::kLabelMaximum || added.label.find_first_of("\"\\") != std::string::npos ||
      !Printable(added.label))
    Broken("a label out of bounds: " + added.label, body);
}

void CheckWrite(const std::string& body) {
  rukhost::WriteBody write;
  rukhost::HttpResponse refusal;
  if (!rukhost::ReadWriteBody(body, &write, &refusal)) return CheckRefusal(refusal, body);
  const Json parsed = Json::parse(body, nullptr, false);
  CheckGate(write.gate, parsed, body);
  for (const auto& item : parsed.items())
    if (item.key() != "address" && item.key() != "type" && item.key() != "value")
      Broken("accepted the field " + item.key(), body);
  if (!parsed.contains("value")) Broken("accepted a write without a value", body);
  const Json& value = parsed["value"];
  const std::string& text = write.valueText;
  if (value.is_string()) {
    if (text != value.get<std::string>() || text.size() > rukhost::kStringValueMaximum || !Printable(text))
      Broken("a string value out of bounds: " + text, body);
    if (write.gate.kind != GateKind::kAuto && write.gate.kind != GateKind::kString)
      Broken("a string value for a gate that is not a string", body);
    if (write.gate.count != 0) Broken("a string value made a block", body);
  } else if (value.is_number()) {
    if (!IsNumberText(text) || write.gate.count != 0) Broken("a number written as " + text, body);
  } else if (value.is_array()) {
    if (write.gate.count < 1 || write.gate.count > rukhost::kWordBlockMaximum ||
        static_cast<size_t>(write.gate.count) != value.size())
      Broken(
          "a block of " + std::to_string(write.gate.count) + " for a list of " + std::to_string(value.size()),
          body);
    size_t fields = 0;
    for (size_t start = 0; start <= text.size(); ++fields) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      if (!IsNumberText(text.substr(start, comma - start))) Broken("a block written as " + text, body);
      start = comma + 1;
    }
    if (fields != value.size())
      Broken("a block of " + std::to_string(fields) + " values written as " + text, body);
  } else {
    Broken("accepted a value that is no number, string or list", body);
  }
}

void CheckLogin(const std::string& body) {
  std::string token;
  rukhost::HttpResponse refusal;
  const Json parsed = Json::parse(body, nullptr, false);
  if (!rukhost::ReadLoginBody(body, &token, &refusal)) {
    CheckRefusal(refusal, body);
    // A refused token of any length worth guessing is not echoed (a mistyped one is nearly right).
    if (parsed.is_object() && parsed.contains("token") && parsed["token"].is_string()) {
      const std::string given = parsed["token"].get<std::string>();
      if (given.size() >= 8 && refusal.body.find(given) != std::string::npos)
        Broken("a refusal repeats the token", body);
    }
    return;
  }
  if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("token") || !parsed["token"].is_string())
    Broken("accepted a login body that is not {\"token\": string}", body);
  if (token != parsed["token"].get<std::string>()) Broken("the token is not the body's", body);
  if (token.empty() || token.size() > rukhost::kTokenMaximum) Broken("a token out of bounds", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool login = data[0] == 'L';
  const bool write = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (login)
      CheckLogin(body);
    else if (write)
      CheckWrite(body);
    else
      CheckAddGate(body);
  } catch (const std::exception& e) {
    Broken(std::string("an exception escaped: ") + e.what(), body);
  }
  return 0;
}
