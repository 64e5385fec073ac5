// Sparkplug B for the console: the topics, and the payloads the edge node sends (NBIRTH, NDEATH,
// DBIRTH, DDATA, DDEATH) and reads (NCMD, DCMD), encoded with protobuf from sparkplug_b.proto.
// One gate is one metric: its name the gate's label (or address), its alias fixed for the run,
// its datatype from the gate's kind, its address and description as properties, and its
// quality published as it is: a bad or unread gate is a null metric with Quality 0 (and the
// reason), never its last number; a value older than the stale limit keeps the timestamp of the
// read it came from and has Quality 500, never passing for a current one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rukhost_session.h"

namespace rukhost {

constexpr const char* kSparkplugNamespace = "spBv1.0";
constexpr const char* kRebirthMetric = "Node Control/Rebirth";
constexpr const char* kBdSeqMetric = "bdSeq";
constexpr int32_t kQualityGood = 192;  // the OPC codes Sparkplug hosts read from "Quality"
constexpr int32_t kQualityBad = 0;
constexpr int32_t kQualityStale = 500;  // a good value older than the console's stale limit

// The Sparkplug datatypes the console publishes.
enum class SparkplugType : uint32_t {
  kInt16 = 2,
  kInt32 = 3,
  kInt64 = 4,
  kUInt16 = 6,
  kUInt64 = 8,
  kFloat = 9,
  kDouble = 10,
  kBoolean = 11,
  kString = 12,
};
const char* SparkplugTypeName(SparkplugType type);

// A gate's datatype: a bit Boolean, a float Float, a string String, a word Int16 (UInt16 in the
// bit-image files B, I, O and S). False for what has no one datatype (a block of values).
bool SparkplugTypeOf(const Gate& gate, SparkplugType* type);

// One gate's metric and its state at one moment.
struct SparkplugMetric {
  std::string name;
  uint64_t alias = 0;
  SparkplugType type = SparkplugType::kInt16;
  std::string address;      // property "Address"
  std::string description;  // property "Description": what the driver made of the address
  bool good = false;        // false: published null with Quality 0 and Reason
  bool stale = false;       // good but old: its value, its read's timestamp, Quality 500 and Reason
  double number = 0;        // Boolean, Int16, UInt16, Float
  std::string text;         // String
  std::string reason;       // bad: why
  int64_t timestampMs = 0;
  bool historical = false;  // sent late, from the store-and-forward queue
};

std::string SparkplugTopic(const std::string& group, const std::string& type, const std::string& edgeNode,
                           const std::string& device = "");

// Payloads. seq is the node's message sequence (0-255); the deaths of the node carry none.
std::string EncodeNodeBirth(uint64_t bdSeq, int64_t nowMs);
std::string EncodeNodeDeath(uint64_t bdSeq, int64_t nowMs);
std::string EncodeDeviceBirth(uint64_t seq, int64_t nowMs, const std::vector<SparkplugMetric>& metrics);
std::string EncodeDeviceData(uint64_t seq, int64_t nowMs, const std::vector<SparkplugMetric>& metrics);
std::string EncodeDeviceDeath(uint64_t seq, int64_t nowMs);

// One metric of a command (NCMD, DCMD) as received.
struct SparkplugCommand {
  std::string name;  // empty when only the alias was sent
  bool hasAlias = false;
  uint64_t alias = 0;
  uint32_t datatype = 0;
  bool isNull = true;
  bool boolean = false;
  double number = 0;
  std::string text;
  bool isText = false;
};
// False when the payload is not a Sparkplug B payload.
bool DecodeCommand(const void* data, size_t size, std::vector<SparkplugCommand>* metrics);

}  // namespace rukhost
