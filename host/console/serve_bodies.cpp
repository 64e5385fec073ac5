// The console's request bodies: read as JSON objects with only the fields each route names, each
// field checked for its type and bounds before a request is made of it.
#include "serve_bodies.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace rukhost {
namespace {

using Json = nlohmann::json;

// The body as a JSON object with only the fields named. A key given twice in one object is
// refused: JSON readers disagree on which one counts, so whatever checked the body might not
// have seen what is acted on.
bool ParseBody(const std::string& text, const std::set<std::string>& fields, Json* body,
               HttpResponse* refusal) {
  // One set of keys for each nesting level. The parser reports an object's start at the depth of
  // what holds it and its keys one deeper: the body starts at 0 and its keys come at 1, hence
  // level - 1 below.
  std::vector<std::set<std::string>> keysByDepth;
  std::string duplicate;
  bool hasDuplicate = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const auto level = static_cast<size_t>(depth);
    if (event == Json::parse_event_t::object_start) {
      if (keysByDepth.size() <= level) keysByDepth.resize(level + 1);
      // A new object at a level starts with no keys, so {"a":{"x":1},"b":{"x":2}} is no duplicate,
      // while {"a":{"x":1,"x":2}} is one.
      keysByDepth[level].clear();
    } else if (event == Json::parse_event_t::key && level >= 1 && level <= keysByDepth.size()) {
      // A duplicate is noted rather than stopped here: returning false would merely drop the value
      // and let the parse go on. The first one found is the one named.
      if (!keysByDepth[level - 1].insert(parsed.get<std::string>()).second && !hasDuplicate) {
        hasDuplicate = true;
        duplicate = parsed.get<std::string>();
      }
    }
    return true;
  };
  *body = Json::parse(text, watch, false);
  if (body->is_discarded()) {
    *refusal = ErrorResponse(400, "bad_json", "the body is not JSON");
    return false;
  }
  if (hasDuplicate) {
    *refusal = ErrorResponse(400, "bad_json", "the field \"" + duplicate + "\" is given twice");
    return false;
  }
  if (!body->is_object()) {
    *refusal = ErrorResponse(400, "bad_request", "the body must be a JSON object");
    return false;
  }
  // Names are compared exactly and at the top level alone; what a field holds is checked by
  // whichever reader takes that field.
  for (const auto& item : body->items()) {
    if (fields.count(item.key()) == 0) {
      *refusal = ErrorResponse(400, "bad_request", "unknown field \"" + item.key() + "\"");
      return false;
    }
  }
  return true;
}

// Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
// 0x7E). Empty text passes, so a caller that needs at least one character must test for that
// itself.
bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The text ParseValue takes for a JSON value: a number, a string, or a list of numbers.
bool ValueText(const Json& value, std::string* text, HttpResponse* refusal) {
  // Integers as written (2^64-1 stays 18446744073709551615, never wraps to -1), others with
  // every digit a double holds: the range check is the gate's, on the number as sent.
  auto number = [](const Json& v) {
    // The unsigned test has to come first: is_number_integer is true for unsigned numbers as well.
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    char out[40];
    // 17 significant digits bring back the same double: 0.1 is written 0.10000000000000001, and
    // 2.5 stays 2.5. The longest such text is 24 characters, well within the buffer.
    std::snprintf(out, sizeof out, "%.17g", v.get<double>());
    return std::string(out);
  };
  if (value.is_string()) {
    *text = value.get<std::string>();
    if (!IsPrintableAscii(*text) || text->size() > kStringValueMaximum) {
      *refusal = ErrorResponse(400, "bad_value", "a string value is at most 82 printable ASCII characters");
      return false;
    }
    return true;
  }
  if (value.is_number()) {
    *text = number(value);
    return true;
  }
  // An empty or too long list, and likewise null, true or an object, falls through to the refusal
  // at the end.
  if (value.is_array() && !value.empty() && value.size() <= static_cast<size_t>(kWordBlockMaximum)) {
    text->clear();
    for (const Json& v : value) {
      if (!v.is_number()) break;
      *text += (text->empty() ? "" : ",") + number(v);
    }
    // The loop may have stopped at an item that is no number with text already begun: [1,"a"]
    // leaves "1". So the whole list is tested again before the text counts; [1,2.5,3] gives
    // "1,2.5,3".
    if (!text->empty() &&
        std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number(); }))
      return true;
  }
  *refusal = ErrorResponse(400, "bad_value", "value is a number, a string, or a list of 1 to 100 numbers");
  return false;
}

// A label as a gate file keeps it: '"', '\\' and '#' (a comment there) replaced, blanks
// between words as one space, none at either end, so that a saved list reads back the same.
std::string Label(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      // A blank is remembered and not written yet, and one before the first word is forgotten.
      blank = !out.empty();
      continue;
    }
    // The space is written once another character follows, so blanks at the end vanish: '  Pump
    // "A"  ' becomes 'Pump _A_'.
    if (blank) out += ' ';
    blank = false;
    out += (c == '"' || c == '\\' || c == '#') ? '_' : c;
  }
  return out;
}

// A gate's address, type and label from a body already read.
bool ReadGateFields(const Json& body, AddGateBody* out, HttpResponse* refusal) {
  // contains must come before the lookup: operator[] on a const Json has no defined result for a
  // missing key.
  if (!body.contains("address") || !body["address"].is_string()) {
    *refusal = ErrorResponse(400, "bad_request", "address (a string) is required");
    return false;
  }
  // value() below throws when a field has another type than its default, so both types are settled
  // first. A null counts as given and is refused.
  if ((body.contains("type") && !body["type"].is_string()) ||
      (body.contains("label") && !body["label"].is_string())) {
    *refusal = ErrorResponse(400, "bad_request", "type and label are strings");
    return false;
  }
  // out is filled as the fields are read, so after a false it may hold part of the body.
  out->gate.address = body["address"].get<std::string>();
  if (!CheckAddress(out->gate.address, refusal) ||
      !ParseTypeText(body.value("type", std::string()), &out->gate.kind, refusal))
    return false;
  // The bounds apply to the cleaned label: extra blanks do not count towards the 80, while a line
  // break survives Label and is refused here. A missing label is an empty one.
  out->label = Label(body.value("label", std::string()));
  if (out->label.size() > kLabelMaximum || !IsPrintableAscii(out->label)) {
    *refusal = ErrorResponse(400, "bad_request", "a label is at most 80 printable ASCII characters");
    return false;
  }
  return true;
}

// A whole number from 0 to maximum, or the refusal that names the field and what it is.
bool ReadWholeNumber(const Json& body, const char* field, const char* what, uint64_t maximum, size_t* number,
                     HttpResponse* refusal) {
  // The parser marks a number unsigned when it is written as a whole number without a sign, so -1,
  // 1.0 and "1" are all refused. The bound is tested before the cast to size_t.
  if (!body.contains(field) || !body[field].is_number_unsigned() || body[field].get<uint64_t>() > maximum) {
    *refusal = ErrorResponse(400, "bad_request",
                             std::string(field) + " (" + what + ", 0 to " + std::to_string(maximum) + ") is required");
    return false;
  }
  *number = static_cast<size_t>(body[field].get<uint64_t>());
  return true;
}

// The bound is a fixed number, not the length of the list, which is not known here: a place past
// the list's end passes.
bool ReadPlace(const Json& body, const char* field, size_t* place, HttpResponse* refusal) {
  return ReadWholeNumber(body, field, "a gate's place in the scan", kPlaceMaximum, place, refusal);
}

// The gate a change is about: its place, and the address it must still have there.
bool ReadGateReference(const Json& body, GateReference* out, HttpResponse* refusal) {
  if (!ReadPlace(body, "index", &out->index, refusal)) return false;
  if (!body.contains("was") || !body["was"].is_string()) {
    *refusal = ErrorResponse(400, "bad_request", "was (the gate's address as the client last saw it) is required");
    return false;
  }
  // Just the form of the address is checked here; comparing it with the gate at that index is left
  // to whoever applies the change.
  out->was = body["was"].get<std::string>();
  return CheckAddress(out->was, refusal);
}

}  // namespace

HttpResponse JsonResponse(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw while the answer is being made.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

HttpResponse ErrorResponse(int status, const std::string& code, const std::string& reason) {
  // A braced list of pairs that each begin with a string becomes an object, so this nests one
  // object in another.
  return JsonResponse(status, Json{{"error", {{"code", code}, {"reason", reason}}}});
}

bool CheckAddress(const std::string& address, HttpResponse* refusal) {
  if (address.empty() || address.size() > kAddressMaximum || !IsPrintableAscii(address)) {
    *refusal = ErrorResponse(400, "bad_address", "an address is 1 to 64 printable ASCII characters");
    return false;
  }
  return true;
}

bool ParseTypeText(const std::string& text, GateKind* kind, HttpResponse* refusal) {
  // An absent type arrives here as empty text, so leaving it out and sending "" both mean auto.
  if (text.empty()) {
    *kind = GateKind::kAuto;
    return true;
  }
  if (!ParseKind(text, kind)) {
    *refusal =
        ErrorResponse(400, "bad_type", "type is auto, word, bit, float or string, not \"" + text + "\"");
    return false;
  }
  return true;
}

bool ReadAddGateBody(const std::string& text, AddGateBody* out, HttpResponse* refusal) {
  Json body;
  // The order matters: the field readers need the object that ParseBody has assured, and the first
  // step to fail leaves its refusal as the answer.
  return ParseBody(text, {"address", "type", "label"}, &body, refusal) && ReadGateFields(body, out, refusal);
}

bool ReadEditGateBody(const std::string& text, EditGateBody* out, HttpResponse* refusal) {
  Json body;
  // A type or label left out of an edit does not mean unchanged: the replacement then has type
  // auto and an empty label.
  return ParseBody(text, {"index", "was", "address", "type", "label"}, &body, refusal) &&
         ReadGateReference(body, &out->reference, refusal) && ReadGateFields(body, &out->replacement, refusal);
}

bool ReadRemoveGateBody(const std::string& text, GateReference* out, HttpResponse* refusal) {
  Json body;
  return ParseBody(text, {"index", "was"}, &body, refusal) && ReadGateReference(body, out, refusal);
}

bool ReadMoveGateBody(const std::string& text, MoveGateBody* out, HttpResponse* refusal) {
  Json body;
  return ParseBody(text, {"index", "was", "to"}, &body, refusal) &&
         ReadGateReference(body, &out->reference, refusal) && ReadPlace(body, "to", &out->to, refusal);
}

bool ReadLoadGatesBody(const std::string& text, LoadGatesBody* out, HttpResponse* refusal) {
  Json body;
  if (!ParseBody(text, {"text", "mode"}, &body, refusal)) return false;
  if (!body.contains("text") || !body["text"].is_string()) {
    *refusal = ErrorResponse(400, "bad_request", "text (the gate file's text) is required");
    return false;
  }
  const std::string mode = body.value("mode", std::string("replace"));
  if (!body.value("mode", Json("replace")).is_string() || (mode != "replace" && mode != "append")) {
    *refusal = ErrorResponse(400, "bad_request", "mode is replace or append");
    return false;
  }
  out->text = body["text"].get<std::string>();
  out->replace = mode == "replace";
  // Line ends and tabs are allowed on top of printable characters, and the text is kept exactly as
  // sent. Empty text passes.
  const bool printable = std::all_of(out->text.begin(), out->text.end(), [](char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
  });
  if (!printable) {
    *refusal = ErrorResponse(400, "bad_request", "a gate file is printable ASCII lines");
    return false;
  }
  return true;
}

bool ReadBrowseBody(const std::string& text, BrowseBody* out, HttpResponse* refusal) {
  Json body;
  if (!ParseBody(text, {"node", "last_file"}, &body, refusal)) return false;
  if (!body.contains("node") || !body["node"].is_string()) {
    *refusal = ErrorResponse(400, "bad_request", "node (a string, such as \"17\") is required");
    return false;
  }
  out->node = body["node"].get<std::string>();
  // Without the field, lastFile keeps what the caller's struct holds, -1 by default.
  if (body.contains("last_file")) {
    size_t last = 0;
    if (!ReadWholeNumber(body, "last_file", "the last file number to try", kBrowseLastFileMaximum, &last, refusal))
      return false;
    out->lastFile = static_cast<int>(last);
  }
  return true;
}

bool ReadWriteBody(const std::string& text, WriteBody* out, HttpResponse* refusal) {
  Json body;
  if (!ParseBody(text, {"address", "type", "value"}, &body, refusal)) return false;
  // Here value needs merely to be present; its type is judged by ValueText, which also refuses
  // null.
  if (!body.contains("address") || !body["address"].is_string() || !body.contains("value")) {
    *refusal = ErrorResponse(400, "bad_request", "address (a string) and value are required");
    return false;
  }
  if (body.contains("type") && !body["type"].is_string()) {
    *refusal = ErrorResponse(400, "bad_request", "type is a string");
    return false;
  }
  Gate& gate = out->gate;
  gate.address = body["address"].get<std::string>();
  if (!CheckAddress(gate.address, refusal) ||
      !ParseTypeText(body.value("type", std::string()), &gate.kind, refusal) ||
      !ValueText(body["value"], &out->valueText, refusal))
    return false;
  // The list's length becomes the block's count, so [5,6,7] makes a gate of three. For a single
  // value count is left as it was.
  if (body["value"].is_array()) gate.count = static_cast<int32_t>(body["value"].size());
  // With auto the address has still to decide the type, so text is let through.
  // {"type":"word","value":"12"} is refused, though the number 12 would pass.
  if (body["value"].is_string() && gate.kind != GateKind::kAuto && gate.kind != GateKind::kString) {
    *refusal = ErrorResponse(400, "bad_value", "a text value goes to a string gate only");
    return false;
  }
  return true;
}

bool ReadLoginBody(const std::string& text, std::string* token, HttpResponse* refusal) {
  Json body;
  if (!ParseBody(text, {"token"}, &body, refusal)) return false;
  // The type test comes first because get<std::string> throws on anything but a string. The size
  // is in bytes: 200 two-byte characters are 400 and too long.
  if (!body.contains("token") || !body["token"].is_string() || body["token"].get<std::string>().empty() ||
      body["token"].get<std::string>().size() > kTokenMaximum) {
    *refusal = ErrorResponse(400, "bad_request", "token (a string of 1 to 256 characters) is required");
    return false;
  }
  *token = body["token"].get<std::string>();
  return true;
}

}  // namespace rukhost
