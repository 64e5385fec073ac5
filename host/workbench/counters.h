// Counters of request outcomes, per station and for the card: what an engineer reads to tell a
// noisy link from a station that is off, or a card that keeps restarting.
//
// How to use it:
//   LinkCounters counters(dh485);               // DH-485 names nodes in decimal, DH+ in octal
//   counters.Count(gate.definition.node, outcome);  // after every read or write
//   counters.card(), counters.station(node), counters.stations()
//   CountersToJson(counters)                    // {"card": {...}, "stations": [{"node": "01", ...}]}
// Every counter only grows; a consumer that wants a rate takes differences.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "outcome.h"

namespace rukhost {

// Round-trip times through RukMain, in ms.
struct RoundTrip {
  double lastMs = 0;
  double meanMs = 0;
  double maxMs = 0;
  double totalMs = 0;
  long samples = 0;
  void Add(double ms);
};

struct RequestCounters {
  long requests = 0;                 // every request that reached the driver
  long good = 0;                     // requests that succeeded
  long failed = 0;                   // requests that failed, of any kind
  long timeouts = 0;                 // tries that ended without a reply (a request may have several)
  long retries = 0;                  // tries beyond each request's first
  std::map<int, long> stsByCode;     // failed requests by STS (local 0x01..0x08, remote 0x10..), not 0xF0
  std::map<int, long> extStsByCode;  // failed requests with STS 0xF0, by EXT STS
  std::map<std::string, long> failuresByError;  // failed requests by FailureName
  long cardRestarts = 0;  // the driver restarted the card during a request (no send permission)
  long cardReopens = 0;   // the driver found the card closed and reopened it (or tried to)
  RoundTrip roundTrip;

  void Count(const Outcome& outcome);
};

class LinkCounters {
 public:
  explicit LinkCounters(bool dh485 = false) : dh485_(dh485) {}

  // node: the gate definition's node (its low byte is the station's address).
  void Count(int node, const Outcome& outcome);
  const RequestCounters& card() const { return card_; }
  const RequestCounters* station(int node) const;
  const std::map<int, RequestCounters>& stations() const { return stations_; }
  bool dh485() const { return dh485_; }

 private:
  bool dh485_;
  RequestCounters card_;
  std::map<int, RequestCounters> stations_;
};

// A node as the configuration writes it: two octal digits on DH+ ("01", "77"), decimal on DH-485.
std::string NodeText(int node, bool dh485);

nlohmann::json RequestCountersToJson(const RequestCounters& counters);
nlohmann::json CountersToJson(const LinkCounters& counters);
// One line for a terminal: "12 requests, 10 good, 2 time-outs, 3 retries, STS 0x70 x1, rtt 8.1/9.0/14 ms".
std::string CountersLine(const RequestCounters& counters);

}  // namespace rukhost
