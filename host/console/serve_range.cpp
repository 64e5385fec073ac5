// A file range's reads and its answer (see serve_range.h).
#include "serve_range.h"

#include <algorithm>
#include <cstdint>

#include "addressing/sub_elements.h"
#include "outcome.h"
#include "serve_bodies.h"
#include "value_text.h"

namespace rukhost {
namespace {

constexpr int kLastElement = 999;  // what the fixed-column address has room for

const char* StructuredTypeName(char letter) {
  switch (letter) {
    case 'T':
      return "timer";
    case 'C':
      return "counter";
    case 'R':
      return "control";
    case 'P':
      return "pid";
    case 'G':
      return "string";
    default:
      return nullptr;
  }
}

// The parts of one element, in the parser's table order: each whole word (or PID float) is a read,
// each bit a column taken from its word's read. A string element is one read of its text.
std::vector<RangeColumn> StructuredColumns(char letter) {
  std::vector<RangeColumn> columns;
  if (letter == 'G') {
    RangeColumn text;
    text.name = "text";
    text.kind = GateKind::kString;
    columns.push_back(text);
    return columns;
  }
  const SubElementTable table = SubElementsOf(letter);
  for (int i = 0; i < table.count; ++i) {
    const SubElementName& part = table.names[i];
    RangeColumn column;
    column.name = part.name;
    column.suffix = std::string(".") + part.name;
    column.word = part.word;
    column.bit = part.bit;
    if (part.bit != kSubElementWholeWord)
      column.kind = GateKind::kBit;
    else if (letter == 'P' && part.word >= kPidFirstFloatWord)
      column.kind = GateKind::kFloat;
    else
      column.kind = GateKind::kWord;
    columns.push_back(column);
  }
  return columns;
}

bool IsRead(const RangeColumn& column) { return column.kind != GateKind::kBit; }

size_t ReadsPerElement(const std::vector<RangeColumn>& columns) {
  return static_cast<size_t>(std::count_if(columns.begin(), columns.end(), IsRead));
}

// The read of a bit column's word among one element's reads (the element's whole words, in order).
const RangeColumn* WordOf(const std::vector<RangeColumn>& columns, const RangeColumn& bit) {
  for (const RangeColumn& c : columns)
    if (c.kind == GateKind::kWord && c.word == bit.word) return &c;
  return nullptr;
}

nlohmann::json ReadEntry(const Gate& gate, const Outcome& outcome) {
  nlohmann::json entry = {{"address", gate.address}, {"count", std::max<int32_t>(gate.count, 1)}};
  entry.update(OutcomeToJson(outcome));
  return entry;
}

nlohmann::json BlockAnswer(const RangePlan& plan, const TransferResult& result) {
  nlohmann::json values = nlohmann::json::array();
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json blocks = nlohmann::json::array();
  for (size_t i = 0; i < result.gates.size() && i < result.values.size(); ++i) {
    for (double v : result.values[i].numbers) {
      values.push_back(NumberToJson(result.gates[i], v));
      texts.push_back(NumberText(result.gates[i], v));
    }
    blocks.push_back(ReadEntry(result.gates[i], result.outcomes[i]));
  }
  return {{"from", plan.from}, {"count", plan.count}, {"type", plan.type},
          {"values", values},  {"texts", texts},      {"blocks", blocks}};
}

nlohmann::json StructuredAnswer(const RangePlan& plan, const TransferResult& result) {
  nlohmann::json columns = nlohmann::json::array();
  for (const RangeColumn& c : plan.columns) {
    nlohmann::json column = {{"name", c.name}, {"suffix", c.suffix}, {"type", KindName(c.kind)}};
    column["word"] = c.kind == GateKind::kString ? nlohmann::json(nullptr) : nlohmann::json(c.word);
    column["bit"] = c.bit == kSubElementWholeWord ? nlohmann::json(nullptr) : nlohmann::json(c.bit);
    columns.push_back(column);
  }
  const size_t readsPerElement = ReadsPerElement(plan.columns);
  nlohmann::json elements = nlohmann::json::array();
  nlohmann::json blocks = nlohmann::json::array();
  for (int e = 0; e < plan.count; ++e) {
    const size_t first = static_cast<size_t>(e) * readsPerElement;
    nlohmann::json values = nlohmann::json::object();
    nlohmann::json texts = nlohmann::json::object();
    // Each read column's value, by name, for the bit columns to take their words from.
    size_t at = first;
    for (const RangeColumn& c : plan.columns) {
      if (!IsRead(c)) continue;
      if (at >= result.values.size()) break;
      const Gate& gate = result.gates[at];
      const Value& value = result.values[at];
      if (c.kind == GateKind::kString) {
        values[c.name] = value.text;
        texts[c.name] = value.text;
      } else if (!value.numbers.empty()) {
        values[c.name] = NumberToJson(gate, value.numbers[0]);
        texts[c.name] = NumberText(gate, value.numbers[0]);
      }
      blocks.push_back(ReadEntry(gate, result.outcomes[at]));
      ++at;
    }
    for (const RangeColumn& c : plan.columns) {
      if (IsRead(c)) continue;
      const RangeColumn* word = WordOf(plan.columns, c);
      if (word == nullptr || !values.contains(word->name)) continue;
      const auto bits = static_cast<uint16_t>(values[word->name].get<int>());
      const int set = (bits >> c.bit) & 1;
      values[c.name] = set;
      texts[c.name] = std::to_string(set);
    }
    elements.push_back(
        {{"address", SymbolicAddress(plan.start, plan.start.element + e)}, {"values", values}, {"texts", texts}});
  }
  return {{"from", plan.from}, {"count", plan.count},     {"type", plan.type},
          {"columns", columns}, {"elements", elements}, {"blocks", blocks}};
}

}  // namespace

bool PlanRange(const std::string& from, const RangeStart& start, int count, RangePlan* plan, std::string* code,
               std::string* reason) {
  plan->from = from;
  plan->start = start;
  plan->count = count;
  plan->reads.clear();
  plan->columns.clear();
  if (start.element + count - 1 > kLastElement) {
    *code = "bad_address";
    *reason = "a range ends at element " + std::to_string(kLastElement) + " at most";
    return false;
  }
  const char* structured = StructuredTypeName(start.letter);
  if (structured == nullptr) {
    const bool floats = start.letter == 'F';
    const int perBlock = floats ? kFloatBlockMaximum : kWordBlockMaximum;
    plan->type = floats ? "float" : "word";
    for (int at = 0; at < count; at += perBlock) {
      Gate block;
      block.address = FixedColumnAddress(start, start.element + at);
      block.kind = floats ? GateKind::kFloat : GateKind::kWord;
      block.count = std::min(perBlock, count - at);
      plan->reads.push_back(block);
    }
    return true;
  }
  plan->type = structured;
  plan->columns = StructuredColumns(start.letter);
  const int readsPerElement = static_cast<int>(ReadsPerElement(plan->columns));
  const int maximum = kStructuredRangeReadMaximum / readsPerElement;
  if (count > maximum) {
    *code = "bad_request";
    *reason = std::string("a ") + structured + " element takes " + std::to_string(readsPerElement) +
              (readsPerElement == 1 ? " read" : " reads, one a sub-element,") + " and a range " +
              std::to_string(kStructuredRangeReadMaximum) + " at most: " + std::to_string(maximum) + " " +
              start.type + " elements, not " + std::to_string(count);
    plan->columns.clear();
    return false;
  }
  for (int e = 0; e < count; ++e) {
    const std::string element = SymbolicAddress(start, start.element + e);
    for (const RangeColumn& c : plan->columns) {
      if (!IsRead(c)) continue;
      Gate read;
      read.address = element + c.suffix;
      read.kind = c.kind;
      plan->reads.push_back(read);
    }
  }
  return true;
}

size_t RangePlan::readsPerPiece() const {
  if (!structured()) return reads.empty() ? 1 : reads.size();
  return ReadsPerElement(columns);
}

nlohmann::json RangeAnswer(const RangePlan& plan, const TransferResult& result) {
  return plan.structured() ? StructuredAnswer(plan, result) : BlockAnswer(plan, result);
}

}  // namespace rukhost
