// A file range for the console's grid (GET /api/range): the reads it takes and the answer made of
// them. An N, B, F, I, O or S file is read as blocks of 100 words or 50 floats. A timer, counter,
// control, PID or string file cannot be: the driver admits no block of them. Each of its elements
// is read a whole sub-element at a time (a word, a PID float, a string), and its bit sub-elements
// are taken from the control words those reads brought, as the driver takes a bit gate's.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gate_model.h"
#include "serve_engine.h"
#include "serve_query.h"

namespace rukhost {

// Elements in one range of a block-read file; reads in one range of a structured file, which
// bounds how long one answer takes (some 20 ms a read on DH+).
constexpr int kRangeElementMaximum = 1000;
constexpr int kStructuredRangeReadMaximum = 120;

// A named part of a structured file's element, as the grid shows it and writes it back.
struct RangeColumn {
  std::string name;    // "ACC", "EN"; "text" for a string element
  std::string suffix;  // what follows the element's address to address the part: ".ACC", ""
  GateKind kind = GateKind::kWord;
  int word = 0;  // within the element
  int bit = -1;  // a bit of that word, or -1
};

struct RangePlan {
  std::string from;
  RangeStart start;
  int count = 0;
  std::string type;                  // word, float, timer, counter, control, pid, string
  std::vector<RangeColumn> columns;  // a structured file's; none for a block-read file
  std::vector<Gate> reads;           // in order, each element's after the one before
  bool structured() const { return !columns.empty(); }
  // The reads that go to the driver as one job: a structured file's element at a time, so that
  // the scan has its share between any two elements as between any two requests; a block-read
  // file's blocks all at once (a thousand words are ten blocks).
  size_t readsPerPiece() const;
};

// A range on its way through the driver: the pieces read so far.
struct RangeRead {
  RangePlan plan;
  TransferResult gathered;
  size_t next = 0;  // the first read not yet sent
};

// The reads of count elements from start, or false with the reason (the error code is
// bad_address for an element past 999, bad_request for a count past the file type's maximum).
bool PlanRange(const std::string& from, const RangeStart& start, int count, RangePlan* plan, std::string* code,
               std::string* reason);

// The answer to a plan whose reads all succeeded, in the order planned.
nlohmann::json RangeAnswer(const RangePlan& plan, const TransferResult& result);

}  // namespace rukhost
