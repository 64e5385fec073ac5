// The golden corpus of gate addressing: requests with their configuration, each run through
// RukMain on a fresh instance context, and everything that comes back written out as text.
//
// One record per request, its lines starting with a tag:
//   C card maxNode plcTypes gateType count function 'text     the request (plcTypes: 64 digits)
//   R result node letter packed bit width 'workingCopy        what the parser left
//   S gateId node letter file start length                    the newest string definition added
//   L level 'text                                             each log line, in order
// Fields after a ' are escaped: bytes 0x21..0x7E stand for themselves (but '\'), every other
// byte is \xHH, so a field never holds a blank and a record reads back exactly.
// The recorder (tests/golden/record) writes records; the golden test reads each record's C
// line, runs it again and compares the whole record byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "addressing/string_definition.h"
#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"
#include "log_capture.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace golden {

// What the parser is asked, with the configuration it sees.
struct Request {
  int32_t cardType = kCardKt;
  uint8_t maxNode = 0;
  int32_t plcType[kNodeCount] = {};
  int32_t gateType = 0;
  int32_t count = 0;
  int32_t function = kFnParse;
  std::string text;
};

// Stale values the host's record holds before the call: a field the parser does not write
// shows as this.
constexpr int32_t kStale = -7;
constexpr int32_t kGateId = 42;
// The working copy before the call: a parser that leaves a column unwritten shows it.
constexpr char kStaleColumn = '#';

inline std::string Escape(const std::string& bytes) {
  std::string out = "'";
  for (unsigned char c : bytes) {
    if (c >= 0x21 && c <= 0x7E && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline bool Unescape(const std::string& field, std::string& out) {
  if (field.empty() || field[0] != '\'') return false;
  out.clear();
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    if (field.size() < i + 4 || field[i + 1] != 'x') return false;
    out.push_back(static_cast<char>(std::strtoul(field.substr(i + 2, 2).c_str(), nullptr, 16)));
    i += 3;
  }
  return true;
}

inline std::string RequestLine(const Request& r) {
  std::string plc;
  for (int32_t type : r.plcType) plc += std::to_string(type);
  return "C " + std::to_string(r.cardType) + " " + std::to_string(r.maxNode) + " " + plc + " " +
         std::to_string(r.gateType) + " " + std::to_string(r.count) + " " + std::to_string(r.function) + " " +
         Escape(r.text) + "\n";
}

// Reads a C line back; false when it is not one.
inline bool ParseRequestLine(const std::string& line, Request& r) {
  if (line.size() < 2 || line[0] != 'C' || line[1] != ' ') return false;
  std::vector<std::string> fields;
  size_t pos = 2;
  while (pos <= line.size()) {
    size_t next = line.find(' ', pos);
    if (next == std::string::npos) next = line.size();
    fields.push_back(line.substr(pos, next - pos));
    pos = next + 1;
  }
  if (fields.size() != 7 || fields[2].size() != kNodeCount) return false;
  r.cardType = static_cast<int32_t>(std::strtol(fields[0].c_str(), nullptr, 10));
  r.maxNode = static_cast<uint8_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  for (int node = 0; node < kNodeCount; ++node) r.plcType[node] = fields[2][node] - '0';
  r.gateType = static_cast<int32_t>(std::strtol(fields[3].c_str(), nullptr, 10));
  r.count = static_cast<int32_t>(std::strtol(fields[4].c_str(), nullptr, 10));
  r.function = static_cast<int32_t>(std::strtol(fields[5].c_str(), nullptr, 10));
  return Unescape(fields[6], r.text);
}

// Runs the request through RukMain on a fresh context and writes its whole record.
inline std::string Record(const Request& r) {
  InstanceContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.cardDriverHandle = kNoCardHandle;
  ctx.cardType = r.cardType;
  ctx.maxNode = r.maxNode;
  for (int node = 0; node < kNodeCount; ++node) ctx.plcType[node] = r.plcType[node];
  std::memset(ctx.addressWorkingCopy, kStaleColumn, kWorkingCopyColumns);

  ParseRecord record{};
  record.addressText = r.text.c_str();
  record.gateId = kGateId;
  record.gateType = r.gateType;
  record.count = r.count;
  record.gate = {kStale, kStale, kStale, kStale, kStale};
  RequestRecord request{&ctx, r.function, 1, 0, &record};

  LogCapture log;
  const int32_t result = RukMain(&request);

  const GateDefinition& g = record.gate;
  std::string out = RequestLine(r);
  out += "R " + std::to_string(result) + " " + std::to_string(g.node) + " " + std::to_string(g.fileLetter) +
         " " + std::to_string(g.packedAddress) + " " + std::to_string(g.bit) + " " +
         std::to_string(g.dataWidth) + " " +
         Escape(std::string(ctx.addressWorkingCopy, kWorkingCopyColumns + 1)) + " " +
         std::to_string(ctx.blockMode) + "\n";
  if (const StringDefinition* d = ctx.stringDefinitions) {
    out += "S " + std::to_string(d->gateId) + " " + std::to_string(d->node) + " " +
           std::to_string(d->fileLetter) + " " + std::to_string(d->fileNumber) + " " +
           std::to_string(d->startElement) + " " + std::to_string(d->length) +
           (d->next != nullptr ? " more" : "") + "\n";
  }
  for (const LogLine& line : log.lines())
    out += "L " + std::to_string(line.level) + " " + Escape(line.text) + "\n";
  FreeStringDefinitions(ctx.stringDefinitions);
  return out;
}

}  // namespace golden
