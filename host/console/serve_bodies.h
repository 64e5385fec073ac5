// The bodies of the console's state-changing requests (POST /api/gates, POST /api/write), read
// and checked before anything of them reaches the driver, and the error answers the API gives.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "rukhost_session.h"
#include "serve_http.h"

namespace rukhost {

constexpr size_t kAddressMaximum = 64;      // characters of an address
constexpr size_t kLabelMaximum = 80;        // characters of a gate's label
constexpr size_t kStringValueMaximum = 82;  // characters of a string value (an ST element)
constexpr int kWordBlockMaximum = 100;      // what the driver admits as one block
constexpr int kFloatBlockMaximum = 50;

HttpResponse JsonResponse(int status, const nlohmann::json& body);
// {"error": {"code": CODE, "reason": REASON}} with the status.
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& reason);

// An address: 1 to kAddressMaximum printable ASCII characters.
bool CheckAddress(const std::string& address, HttpResponse* refusal);
// A gate type as rukhost's command line takes it; empty is auto.
bool ParseTypeText(const std::string& text, GateKind* kind, HttpResponse* refusal);

// POST /api/gates: {"address": A, "type": T, "label": L}, address required. The label has '"'
// and '\' replaced, so that it never breaks a gate list or a CSV line.
struct AddGateBody {
  Gate gate;
  std::string label;
};
bool ReadAddGateBody(const std::string& body, AddGateBody* out, HttpResponse* refusal);

// POST /api/write: {"address": A, "type": T, "value": V}, address and value required. V is a
// number, a string (for a string gate, or one whose type the address decides) or a list of 1 to
// kWordBlockMaximum numbers (a block of as many values); valueText is V as the session takes it.
struct WriteBody {
  Gate gate;
  std::string valueText;
};
bool ReadWriteBody(const std::string& body, WriteBody* out, HttpResponse* refusal);

}  // namespace rukhost
