// Counters of request outcomes, per station and for the card.
#include "counters.h"

#include <cstdio>

namespace rukhost {
namespace {

// The mask bounds the text to four characters, which the buffer holds; codes that differ only
// above the low byte get the same text.
std::string Hex(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
  return text;
}

// Adds a half and cuts: 8.16 becomes 81.6, then 82.1, then 82, and so 8.2. This rounds to nearest
// for zero and positive times only.
double Tenths(double ms) { return static_cast<double>(static_cast<int64_t>(ms * 10 + 0.5)) / 10.0; }

nlohmann::json CodesToJson(const std::map<int, long>& byCode) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [code, count] : byCode) j[Hex(code)] = count;
  return j;
}

}  // namespace

void RoundTrip::Add(double ms) {
  lastMs = ms;
  totalMs += ms;
  ++samples;
  // The sample is counted first, so the divisor is at least 1.
  meanMs = totalMs / static_cast<double>(samples);
  if (ms > maxMs) maxMs = ms;
}

void RequestCounters::Count(const Outcome& outcome) {
  // These two outcomes touch no counter, not even the round trip, which keeps requests equal to
  // good plus failed.
  if (outcome.failure == Failure::kInvalidValue || outcome.failure == Failure::kNotRead) return;
  ++requests;
  timeouts += outcome.timeouts;
  retries += outcome.retries;
  if (outcome.cardRestarted) ++cardRestarts;
  // One request adds at most one reopen, even with both flags set.
  if (outcome.cardReopened || outcome.cardReopenFailed) ++cardReopens;
  roundTrip.Add(outcome.ms);
  if (outcome.good()) {
    ++good;
    return;
  }
  ++failed;
  ++failuresByError[FailureName(outcome.failure)];
  // A failure enters at most one of the two code maps; with an STS of 0 or below it shows only
  // under its failure name.
  if (outcome.sts == 0xF0 && outcome.extSts >= 0) {
    ++extStsByCode[outcome.extSts];
  } else if (outcome.sts > 0) {
    ++stsByCode[outcome.sts];
  }
}

void LinkCounters::Count(int node, const Outcome& outcome) {
  card_.Count(outcome);
  // The first outcome for a node creates its entry, even one that RequestCounters::Count then
  // passes over.
  stations_[node & 0xFF].Count(outcome);
}

// Gives nullptr until the node's first Count. The mask must match the one in Count, or a node with
// higher bits set would not be found.
const RequestCounters* LinkCounters::station(int node) const {
  auto found = stations_.find(node & 0xFF);
  return found != stations_.end() ? &found->second : nullptr;
}

// Node 8 reads "10" on DH+ and "8" on DH-485.
std::string NodeText(int node, bool dh485) {
  char text[8];
  std::snprintf(text, sizeof text, dh485 ? "%d" : "%02o", node & 0xFF);
  return text;
}

nlohmann::json RequestCountersToJson(const RequestCounters& c) {
  nlohmann::json j;
  j["requests"] = c.requests;
  j["good"] = c.good;
  j["failed"] = c.failed;
  j["timeouts"] = c.timeouts;
  j["retries"] = c.retries;
  j["sts"] = CodesToJson(c.stsByCode);
  j["ext_sts"] = CodesToJson(c.extStsByCode);
  // Set to an empty object first, so the key is present even when nothing failed.
  j["errors"] = nlohmann::json::object();
  for (const auto& [name, count] : c.failuresByError) j["errors"][name] = count;
  j["card_restarts"] = c.cardRestarts;
  j["card_reopens"] = c.cardReopens;
  j["round_trip_ms"] = {{"last", Tenths(c.roundTrip.lastMs)},
                        {"mean", Tenths(c.roundTrip.meanMs)},
                        {"max", Tenths(c.roundTrip.maxMs)}};
  return j;
}

nlohmann::json CountersToJson(const LinkCounters& counters) {
  nlohmann::json j;
  j["card"] = RequestCountersToJson(counters.card());
  j["stations"] = nlohmann::json::array();
  for (const auto& [node, c] : counters.stations()) {
    nlohmann::json s = RequestCountersToJson(c);
    s["node"] = NodeText(node, counters.dh485());
    j["stations"].push_back(s);
  }
  return j;
}

std::string CountersLine(const RequestCounters& c) {
  std::string line = std::to_string(c.requests) + " requests, " + std::to_string(c.good) + " good";
  if (c.timeouts > 0) line += ", " + std::to_string(c.timeouts) + " time-outs";
  if (c.retries > 0) line += ", " + std::to_string(c.retries) + " retries";
  for (const auto& [code, count] : c.stsByCode) line += ", STS " + Hex(code) + " x" + std::to_string(count);
  for (const auto& [code, count] : c.extStsByCode)
    line += ", EXT STS " + Hex(code) + " x" + std::to_string(count);
  // These four names are left out because the time-out, STS and EXT STS parts above already tell
  // of them.
  for (const auto& [name, count] : c.failuresByError)
    if (name != "timeout" && name != "local_sts" && name != "remote_sts" && name != "ext_sts")
      line += ", " + name + " x" + std::to_string(count);
  if (c.cardRestarts > 0) line += ", " + std::to_string(c.cardRestarts) + " card restarts";
  if (c.cardReopens > 0) line += ", " + std::to_string(c.cardReopens) + " card reopens";
  if (c.roundTrip.samples > 0) {
    char rtt[96];
    std::snprintf(rtt, sizeof rtt, ", round trip last %.1f mean %.1f max %.1f ms", c.roundTrip.lastMs,
                  c.roundTrip.meanMs, c.roundTrip.maxMs);
    line += rtt;
  }
  return line;
}

}  // namespace rukhost
