// A plant for the service tests: the simulated card of one variant with its network and
// stations (a PLC-5 at node 1 and an SLC 500 at node 2 on DH+; SLC 500s at nodes 2 and 3 on
// DH-485), each with a data table of every file type, and the requests a host makes through
// RukMain: parse, read and write, with value areas fenced by sentinels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "common/context.h"
#include "common/records.h"
#include "network.h"
#include "plant_data_table.h"
#include "sim_bench.h"
#include "station.h"

namespace servicetest {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 16;
constexpr size_t kAreaSize = 256;
constexpr int kUntouched = -1;

constexpr int kWordGate = 1;  // any gate type that is not bit, float or string

inline const char* VariantName(sim::Variant v) {
  switch (v) {
    case sim::Variant::kKt:
      return "KT";
    case sim::Variant::kKtxDhPlus:
      return "KtxDhPlus";
    case sim::Variant::kKtxDh485:
      return "KtxDh485";
  }
  return "?";
}

// The host's value area, with guard bytes on both sides.
struct ValueArea {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kGuard + kAreaSize + kGuard, kSentinel);
  uint8_t* value() { return bytes.data() + kGuard; }
  void Put(size_t offset, const void* data, size_t size) { std::memcpy(value() + offset, data, size); }
  void PutWord(uint16_t word) { Put(2, &word, 2); }
  void PutText(const std::string& text) { Put(0, text.c_str(), text.size() + 1); }
};

// Every byte of the area is the expected one: want[i] for the bytes a read may write
// (kUntouched for those it must leave alone), the sentinel for all others and both guards.
inline void ExpectArea(const ValueArea& area, const std::vector<int>& want) {
  for (size_t i = 0; i < area.bytes.size(); ++i) {
    long offset = static_cast<long>(i) - static_cast<long>(kGuard);
    int expected = kSentinel;
    if (offset >= 0 && static_cast<size_t>(offset) < want.size() && want[offset] != kUntouched)
      expected = want[offset];
    ASSERT_EQ(area.bytes[i], expected) << "value area offset " << offset;
  }
}

inline std::vector<int> WordAtOffset2(uint16_t word) {
  return {kUntouched, kUntouched, word & 0xFF, word >> 8};
}
inline std::vector<int> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<int>(p, p + size);
}
inline std::vector<int> FloatBytes(float f) { return Bytes(&f, sizeof f); }
inline std::vector<int> TextBytes(const std::string& text, bool terminator) {
  std::vector<int> v(text.begin(), text.end());
  for (int& c : v) c &= 0xFF;
  if (terminator) v.push_back(0);
  return v;
}

// Words of a string kept in an integer file: X has the first character in the low byte.
inline std::vector<uint16_t> FileStringWords(const std::string& text, bool swapped) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto first = static_cast<uint8_t>(text[i]);
    auto second = static_cast<uint8_t>(i + 1 < text.size() ? text[i + 1] : '\0');
    words.push_back(swapped ? static_cast<uint16_t>(first << 8 | second)
                            : static_cast<uint16_t>(second << 8 | first));
  }
  return words;
}

class Plant {
 public:
  explicit Plant(sim::Variant variant, int tries = 3, char cardLetter = 0) : variant_(variant) {
    BenchConfig config = BenchConfig::For(variant);
    config.tries = tries;
    config.cardLetter = cardLetter;
    config.plcs = {{1, kPlc5}, {2, kPlcSlc500}, {3, kPlc5}};
    if (Dh485()) {
      AddStation(2, sim::Family::kSlc500);
      AddStation(3, sim::Family::kSlc500);
    } else {
      AddStation(1, sim::Family::kPlc5);
      AddStation(2, sim::Family::kSlc500);
      AddStation(3, sim::Family::kPlc5);
    }
    bench_ = std::make_unique<SimBench>(config, &network_);
  }
  // The driver keeps its client name and string definitions for the life of the instance; the
  // host's context ends with the plant.
  ~Plant() {
    FreeStringDefinitions(bench_->context().stringDefinitions);
    std::free(bench_->context().clientName);
  }
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  bool Dh485() const { return variant_ == sim::Variant::kKtxDh485; }
  sim::Variant variant() const { return variant_; }
  SimBench& bench() { return *bench_; }
  sim::Network& network() { return network_; }
  sim::Station& station(uint8_t node) { return *network_.StationAt(node); }
  InstanceContext& context() { return bench_->context(); }
  LogCapture& log() { return bench_->log(); }

  void Start() {
    ASSERT_EQ(bench_->StartInstance(), 0) << "card bring-up";
    bench_->log().Clear();
    network_.ClearCommands();
  }

  void Knob(const std::string& text) {
    std::string error;
    ASSERT_TRUE(network_.SetKnob(text, &error)) << error;
  }

  // A parse request as the host sends it when it configures a gate.
  GateDefinition Parse(const std::string& address, int32_t gateType, int32_t gateId = 0) {
    addresses_.push_back(std::make_unique<std::string>(address));
    ParseRecord record{addresses_.back()->c_str(), gateId, gateType, 0, {}};
    EXPECT_EQ(bench_->Call(kFnParse, &record), 0) << "parse " << address;
    return record.gate;
  }

  // A read or write request. The transfer record is the host's: handlers change it in place.
  int32_t Request(int32_t functionCode, const std::string& address, const GateDefinition& gate, int32_t count,
                  ValueArea& area, TransferRecord* transferOut = nullptr) {
    addresses_.push_back(std::make_unique<std::string>(address));
    TransferRecord transfer{};
    transfer.addressText = addresses_.back()->c_str();
    transfer.gate = gate;
    transfer.count = count;
    transfer.value = area.value();
    int32_t result = bench_->Call(functionCode, &transfer);
    if (transferOut != nullptr) *transferOut = transfer;
    return result;
  }

  // Single gates go with a count of 1, as the host sends them.
  int32_t ReadGate(const std::string& address, int32_t gateType, ValueArea& area,
                   TransferRecord* out = nullptr) {
    return Request(kFnReadGate, address, Parse(address, gateType), 1, area, out);
  }
  int32_t WriteGate(const std::string& address, int32_t gateType, ValueArea& area) {
    return Request(kFnWriteGate, address, Parse(address, gateType), 1, area);
  }

  // Commands the card carried to a node since Start.
  int CommandsTo(uint8_t node) const {
    int n = 0;
    for (const auto& c : network_.commands())
      if (c.node == node) ++n;
    return n;
  }

  // The log without the transaction's own retry lines, which the messaging layer writes.
  std::vector<LogLine> StatusLines() {
    std::vector<LogLine> out;
    for (const LogLine& line : bench_->log().lines())
      if (line.text.rfind("rukKTX: Retry due to Sts", 0) != 0) out.push_back(line);
    return out;
  }

 private:
  void AddStation(uint8_t node, sim::Family family) { AddPlantDataTable(network_.AddStation(node, family)); }

  sim::Variant variant_;
  sim::Network network_;  // outlives the bench, whose card model steps it
  std::unique_ptr<SimBench> bench_;
  std::vector<std::unique_ptr<std::string>> addresses_;
};

}  // namespace servicetest
