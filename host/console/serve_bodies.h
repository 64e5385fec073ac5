// The bodies of the console's state-changing requests (POST /api/gates, POST /api/write, POST
// /login), read and checked before anything of them reaches the driver, and the error answers
// the API gives.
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
constexpr size_t kPlaceMaximum = 1000000;  // a gate's place in the scan, as a body may give it
constexpr int kBrowseLastFileMaximum = 255;  // file numbers a station browse tries at most

HttpResponse JsonResponse(int status, const nlohmann::json& body);
// {"error": {"code": CODE, "reason": REASON}} with the status.
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& reason);

// An address: 1 to kAddressMaximum printable ASCII characters.
bool CheckAddress(const std::string& address, HttpResponse* refusal);
// A gate type as rukhost's command line takes it; empty is auto.
bool ParseTypeText(const std::string& text, GateKind* kind, HttpResponse* refusal);

// POST /api/gates: {"address": A, "type": T, "label": L}, address required. The label has '"',
// '\' and '#' replaced and its blanks made single, so that it never breaks a gate file or a CSV
// line and a saved list reads back as it was.
struct AddGateBody {
  Gate gate;
  std::string label;
};
bool ReadAddGateBody(const std::string& body, AddGateBody* out, HttpResponse* refusal);

// The gate a change names: {"index": I, "was": A}, its place and the address it must still have
// there (so that a client that missed another's change cannot act on the wrong gate).
struct GateReference {
  size_t index = 0;
  std::string was;
};
// POST /api/gates/edit: the reference and the new address, type and label.
struct EditGateBody {
  GateReference reference;
  AddGateBody replacement;
};
bool ReadEditGateBody(const std::string& body, EditGateBody* out, HttpResponse* refusal);
// POST /api/gates/remove: the reference alone.
bool ReadRemoveGateBody(const std::string& body, GateReference* out, HttpResponse* refusal);
// POST /api/gates/move: the reference and {"to": P}, the place it takes.
struct MoveGateBody {
  GateReference reference;
  size_t to = 0;
};
bool ReadMoveGateBody(const std::string& body, MoveGateBody* out, HttpResponse* refusal);
// POST /api/gates/load: {"text": a gate file's text, "mode": "replace" (the default) or "append"}.
struct LoadGatesBody {
  std::string text;
  bool replace = true;
};
bool ReadLoadGatesBody(const std::string& body, LoadGatesBody* out, HttpResponse* refusal);

// POST /api/stations/browse: {"node": N, "last_file": F}, the node required as text in the
// link's numbering (checked by the browser); lastFile -1 when not given.
struct BrowseBody {
  std::string node;
  int lastFile = -1;
};
bool ReadBrowseBody(const std::string& body, BrowseBody* out, HttpResponse* refusal);

// POST /api/write: {"address": A, "type": T, "value": V}, address and value required. V is a
// number, a string (for a string gate, or one whose type the address decides) or a list of 1 to
// kWordBlockMaximum numbers (a block of as many values); valueText is V as the session takes it.
struct WriteBody {
  Gate gate;
  std::string valueText;
};
bool ReadWriteBody(const std::string& body, WriteBody* out, HttpResponse* refusal);

// POST /login: {"token": T}, T a string of 1 to kTokenMaximum characters. No refusal repeats
// what was sent: a token mistyped by one character is nearly the token.
constexpr size_t kTokenMaximum = 256;
bool ReadLoginBody(const std::string& body, std::string* token, HttpResponse* refusal);

}  // namespace rukhost
