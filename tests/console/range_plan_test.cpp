// The grid's file ranges without a card: which file types a range may start in, the reads a
// range takes (blocks for word and float files, one whole sub-element at a time for timers,
// counters, controls, PID and strings, which the driver admits no block of), the bounds, and the
// answer made of the reads, bits taken from the control words as the driver takes a bit gate's.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serve_range.h"

namespace rukhost {
namespace {

using Json = nlohmann::json;

// Takes file ranges through three stages without a card: the text of a start address is parsed
// into a RangeStart, PlanRange turns that start and a count into a RangePlan of reads and columns,
// and RangeAnswer joins the plan with the values read to make the JSON answer. The parsing and
// bounds checks run from tables of cases, the others as single tests. Answered pairs values with
// planned reads by position, so the order of plan.reads also fixes the order of every value list
// written here.
struct StartCase {
  const char* name;
  const char* text;
  const char* type;  // nullptr: refused
  // Differs from the type text for two file types: PD has the letter 'P' and ST has 'G'.
  char letter;
  int file;
  int element;
};

class RangeStarts : public ::testing::TestWithParam<StartCase> {};

TEST_P(RangeStarts, AreReadAsTheirFileType) {
  const StartCase& c = GetParam();
  RangeStart start;
  const bool read = ParseRangeStart(c.text, &start);
  // A refused row ends here, so its zero letter, file and element are placeholders that are not
  // compared.
  if (c.type == nullptr) {
    EXPECT_FALSE(read) << c.text << " read as " << start.type << start.file << ":" << start.element;
    return;
  }
  ASSERT_TRUE(read) << c.text;
  EXPECT_EQ(start.type, c.type);
  EXPECT_EQ(start.letter, c.letter);
  EXPECT_EQ(start.file, c.file);
  EXPECT_EQ(start.element, c.element);
}

// The rows also fix some less obvious rules: a lower-case t reads as T, the station may have one
// digit, and S:3 names no file yet gives file 2, while T, PD and ST are refused without a file
// number. P10 is refused although 'P' is the letter that PD10 yields, so that letter is a result
// and not an accepted spelling.
INSTANTIATE_TEST_SUITE_P(
    Grid, RangeStarts,
    ::testing::Values(StartCase{"integer", "01$N7:5", "N", 'N', 7, 5}, StartCase{"status", "1$S:3", "S", 'S', 2, 3},
                      StartCase{"timer", "01$t4:2", "T", 'T', 4, 2}, StartCase{"counter", "01$C5:0", "C", 'C', 5, 0},
                      StartCase{"control", "01$R6:1", "R", 'R', 6, 1},
                      StartCase{"pid", "01$PD10:0", "PD", 'P', 10, 0},
                      StartCase{"string", "01$ST9:4", "ST", 'G', 9, 4},
                      StartCase{"pid_without_number", "01$PD:0", nullptr, 0, 0, 0},
                      StartCase{"string_without_number", "01$ST:0", nullptr, 0, 0, 0},
                      StartCase{"timer_without_number", "01$T:0", nullptr, 0, 0, 0},
                      StartCase{"unknown_type", "01$Q7:0", nullptr, 0, 0, 0},
                      StartCase{"three_letters", "01$PDX10:0", nullptr, 0, 0, 0},
                      StartCase{"sub_element", "01$T4:0.ACC", nullptr, 0, 0, 0},
                      StartCase{"driver_letter_for_pid", "01$P10:0", nullptr, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Returns a value, so it can't use a fatal ASSERT; an address that fails to parse marks the test
// as failed but the caller still goes on with the start it gets.
RangeStart Start(const char* text) {
  RangeStart start;
  EXPECT_TRUE(ParseRangeStart(text, &start)) << text;
  return start;
}

// Keeps the order of the reads, so comparing the result checks their sequence as well as their
// number.
std::vector<std::string> Addresses(const RangePlan& plan) {
  std::vector<std::string> out;
  for (const Gate& g : plan.reads) out.push_back(g.address);
  return out;
}

TEST(RangePlan, WordAndFloatFilesAreReadInTheDriversLargestBlocks) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_TRUE(PlanRange("01$N7:0", Start("01$N7:0"), 250, &plan, &code, &reason)) << reason;
  EXPECT_EQ(plan.type, "word");
  EXPECT_FALSE(plan.structured());
  // The file and the element take three digits each: 01N007100 is file 7, element 100. With 100
  // words to a block, 250 words from element 0 start blocks at 0, 100 and 200, which leaves 50 for
  // the last one.
  EXPECT_EQ(Addresses(plan), (std::vector<std::string>{"01N007000", "01N007100", "01N007200"}));
  EXPECT_EQ(plan.reads.back().count, 50);
  // The same plan object is used again, so the exact address list below would also show any read
  // left over from the word plan. Sixty floats from element 10 split at 60, so a float block holds
  // 50 elements.
  ASSERT_TRUE(PlanRange("01$F8:10", Start("01$F8:10"), 60, &plan, &code, &reason)) << reason;
  EXPECT_EQ(plan.type, "float");
  EXPECT_EQ(Addresses(plan), (std::vector<std::string>{"01F008010", "01F008060"}));
  EXPECT_EQ(plan.reads[0].kind, GateKind::kFloat);
}

TEST(RangePlan, AStructuredElementIsReadAWholeSubElementAtATime) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_TRUE(PlanRange("01$T4:7", Start("01$T4:7"), 2, &plan, &code, &reason)) << reason;
  EXPECT_EQ(plan.type, "timer");
  // All three reads of timer 7 come before the first of timer 8; RangeAnswer relies on the values
  // arriving in this order.
  EXPECT_EQ(Addresses(plan), (std::vector<std::string>{"01$T4:7.CTL", "01$T4:7.PRE", "01$T4:7.ACC", "01$T4:8.CTL",
                                                       "01$T4:8.PRE", "01$T4:8.ACC"}));
  for (const Gate& g : plan.reads) EXPECT_EQ(g.kind, GateKind::kWord) << g.address;
  std::vector<std::string> names;
  for (const RangeColumn& c : plan.columns) names.push_back(c.name);
  // Six columns come from three reads. EN, TT and DN have no read of their own, because they are
  // taken out of the CTL word.
  EXPECT_EQ(names, (std::vector<std::string>{"EN", "TT", "DN", "CTL", "PRE", "ACC"}));

  // A PID element: its two control words as words, every name from word 2 on as a float.
  ASSERT_TRUE(PlanRange("01$PD10:0", Start("01$PD10:0"), 1, &plan, &code, &reason)) << reason;
  EXPECT_EQ(plan.type, "pid");
  // Fatal on a mismatch, because the lines below index into the reads. The 26 are two control
  // words and 24 floats, from SP at index 2 to TIE at index 25.
  ASSERT_EQ(plan.reads.size(), 26u);
  EXPECT_EQ(plan.reads[0].address, "01$PD10:0.CTL0");
  EXPECT_EQ(plan.reads[1].address, "01$PD10:0.CTL1");
  EXPECT_EQ(plan.reads[0].kind, GateKind::kWord);
  EXPECT_EQ(plan.reads[2].address, "01$PD10:0.SP");
  EXPECT_EQ(plan.reads.back().address, "01$PD10:0.TIE");
  for (size_t i = 2; i < plan.reads.size(); ++i) EXPECT_EQ(plan.reads[i].kind, GateKind::kFloat) << i;

  // A string element is one string read.
  ASSERT_TRUE(PlanRange("01$ST9:1", Start("01$ST9:1"), 2, &plan, &code, &reason)) << reason;
  EXPECT_EQ(plan.type, "string");
  EXPECT_EQ(Addresses(plan), (std::vector<std::string>{"01$ST9:1", "01$ST9:2"}));
  EXPECT_EQ(plan.reads[0].kind, GateKind::kString);
}

struct BoundCase {
  const char* name;
  const char* from;
  int count;
  const char* code;  // nullptr: planned
};

class RangeBounds : public ::testing::TestWithParam<BoundCase> {};

// A structured range is bounded by its reads, so that one answer takes a few seconds at most;
// every range ends at element 999.
TEST_P(RangeBounds, AreTheReadsAndTheLastElement) {
  const BoundCase& c = GetParam();
  RangePlan plan;
  std::string code, reason;
  const bool planned = PlanRange(c.from, Start(c.from), c.count, &plan, &code, &reason);
  if (c.code == nullptr) {
    EXPECT_TRUE(planned) << reason;
    // A thousand words need 10 blocks of 100, so the limit is never taken below 10, whatever the
    // structured maximum is.
    EXPECT_LE(plan.reads.size(), static_cast<size_t>(std::max(kStructuredRangeReadMaximum, 10)));
    return;
  }
  ASSERT_FALSE(planned);
  EXPECT_EQ(code, c.code);
  EXPECT_FALSE(reason.empty());
  // A refused range leaves no reads in the plan, so a caller can't carry out part of it.
  EXPECT_TRUE(plan.reads.empty());
}

// Reads per element decide the structured limits: 40 timers take 120 reads and 41 take 123, 4 PID
// elements take 104 and 5 take 130, and 120 strings take 120. The timers from 990 need only 45
// reads but would end at element 1004, so they fail on the address alone. Words from element 1
// would end at 1000, one too far.
INSTANTIATE_TEST_SUITE_P(
    Grid, RangeBounds,
    ::testing::Values(BoundCase{"words_up_to_999", "01$N7:0", 1000, nullptr},
                      BoundCase{"words_past_999", "01$N7:1", 1000, "bad_address"},
                      BoundCase{"timers_at_their_most", "01$T4:0", 40, nullptr},
                      BoundCase{"one_timer_too_many", "01$T4:0", 41, "bad_request"},
                      BoundCase{"pids_at_their_most", "01$PD10:0", 4, nullptr},
                      BoundCase{"one_pid_too_many", "01$PD10:0", 5, "bad_request"},
                      BoundCase{"strings_at_their_most", "01$ST9:0", 120, nullptr},
                      BoundCase{"timers_past_999", "01$T4:990", 15, "bad_address"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST(RangePlan, TheTooManyReasonNamesTheMostAFileTypeTakes) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_FALSE(PlanRange("01$PD10:0", Start("01$PD10:0"), 7, &plan, &code, &reason));
  EXPECT_NE(reason.find("26 reads"), std::string::npos) << reason;
  // The reason gives the largest count that fits as well as the one asked for: four elements of 26
  // reads make 104, and a fifth would pass the limit.
  EXPECT_NE(reason.find("4 PD elements, not 7"), std::string::npos) << reason;
}

// What the engine gives back for the planned reads: the gates as the driver parsed them (a float
// is 32 bits wide) and their values.
TransferResult Answered(const RangePlan& plan, const std::vector<Value>& values) {
  TransferResult result;
  for (size_t i = 0; i < plan.reads.size(); ++i) {
    Gate gate = plan.reads[i];
    gate.definition.dataWidth = gate.kind == GateKind::kFloat ? 32 : 16;
    gate.parsed = true;
    result.gates.push_back(gate);
    // A value list shorter than the plan throws here instead of leaving a read without a value.
    // Gates, values and outcomes each grow by one per read, so one index serves all three.
    result.values.push_back(values.at(i));
    result.outcomes.emplace_back();
  }
  return result;
}

// One number is what a read of a single element gives; a block's Value is filled by hand with
// several.
Value Number(double n) {
  Value v;
  v.numbers.push_back(n);
  return v;
}

TEST(RangeAnswer, TimerBitsComeFromTheControlWordAsTheDriverReadsIt) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_TRUE(PlanRange("01$T4:0", Start("01$T4:0"), 2, &plan, &code, &reason)) << reason;
  // Element 0 enabled and done (0xA000, a negative 16-bit word); element 1 timing (0x4000).
  const Json answer = RangeAnswer(plan, Answered(plan, {Number(-24576), Number(600), Number(600), Number(0x4000),
                                                        Number(50), Number(17)}));
  ASSERT_EQ(answer["elements"].size(), 2u);
  const Json& done = answer["elements"][0];
  EXPECT_EQ(done["address"], "01$T4:0");
  // As 16 bits, -24576 is 0xA000, with bits 15 and 13 set and bit 14 clear, hence EN 1, TT 0 and
  // DN 1. CTL itself keeps its signed value.
  EXPECT_EQ(done["values"], (Json{{"EN", 1}, {"TT", 0}, {"DN", 1}, {"CTL", -24576}, {"PRE", 600}, {"ACC", 600}}));
  EXPECT_EQ(done["texts"]["DN"], "1");
  const Json& timing = answer["elements"][1];
  EXPECT_EQ(timing["address"], "01$T4:1");
  EXPECT_EQ(timing["values"]["TT"], 1);
  EXPECT_EQ(timing["values"]["EN"], 0);
  EXPECT_EQ(timing["values"]["ACC"], 17);
  EXPECT_EQ(answer["type"], "timer");
  EXPECT_EQ(answer["blocks"].size(), 6u);
  // There is one block per read, three for each timer, so index 4 is the second read of the second
  // timer.
  EXPECT_EQ(answer["blocks"][4]["address"], "01$T4:1.PRE");
  EXPECT_EQ(answer["blocks"][4]["count"], 1);
  // Each column says how to address and write it.
  EXPECT_EQ(answer["columns"][2], (Json{{"name", "DN"}, {"suffix", ".DN"}, {"type", "bit"}, {"word", 0}, {"bit", 13}}));
  EXPECT_EQ(answer["columns"][4], (Json{{"name", "PRE"}, {"suffix", ".PRE"}, {"type", "word"}, {"word", 1}, {"bit", nullptr}}));
}

TEST(RangeAnswer, PidFloatsAreWrittenAsEverywhereAndNaNIsNull) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_TRUE(PlanRange("01$PD10:0", Start("01$PD10:0"), 1, &plan, &code, &reason)) << reason;
  std::vector<Value> values(26, Number(0));
  // Here bit 15 arrives in a positive number, 32769, whereas the timer test passes a negative one;
  // EN must come out as 1 from both forms.
  values[0] = Number(0x8001);  // CTL0: EN and PE
  values[1] = Number(0x0001);  // CTL1: PVHA
  values[2] = Number(static_cast<double>(55.0f));
  values[3] = Number(static_cast<double>(1.2f));  // KP
  values[25] = Number(std::nan(""));              // TIE
  const Json answer = RangeAnswer(plan, Answered(plan, values));
  const Json& v = answer["elements"][0]["values"];
  EXPECT_EQ(v["EN"], 1);
  EXPECT_EQ(v["PE"], 1);
  EXPECT_EQ(v["MO"], 0);
  EXPECT_EQ(v["PVHA"], 1);
  EXPECT_EQ(v["INI"], 0);
  EXPECT_EQ(v["SP"], 55);
  EXPECT_EQ(answer["elements"][0]["texts"]["KP"], "1.2");
  // Widened to double, 1.2f is about 1.2000000477, so a plain conversion would show those extra
  // digits in the JSON.
  EXPECT_EQ(v["KP"].dump(), "1.2");
  // JSON has no NaN, so the value becomes null and only the text still says what was read.
  EXPECT_TRUE(v["TIE"].is_null());
  EXPECT_EQ(answer["elements"][0]["texts"]["TIE"], "nan");
  // With one column for each of the 26 reads, as timers have, 18 remain for the bits of the two
  // control words.
  EXPECT_EQ(answer["columns"].size(), 44u);
}

TEST(RangeAnswer, StringsAreTheirTextAndWordFilesKeepTheirList) {
  RangePlan plan;
  std::string code, reason;
  ASSERT_TRUE(PlanRange("01$ST9:0", Start("01$ST9:0"), 2, &plan, &code, &reason)) << reason;
  Value mixer, idle;
  mixer.isText = idle.isText = true;
  mixer.text = "MIXER 1";
  idle.text = "";
  Json answer = RangeAnswer(plan, Answered(plan, {mixer, idle}));
  EXPECT_EQ(answer["elements"][0]["values"], (Json{{"text", "MIXER 1"}}));
  // An empty string is a valid reading and stays an empty text, not null.
  EXPECT_EQ(answer["elements"][1]["values"]["text"], "");
  // A string has no sub-element, so its column adds nothing to the element's address.
  EXPECT_EQ(answer["columns"][0]["suffix"], "");
  EXPECT_TRUE(answer["columns"][0]["word"].is_null());

  ASSERT_TRUE(PlanRange("01$N7:0", Start("01$N7:0"), 3, &plan, &code, &reason)) << reason;
  Value block;
  block.numbers = {5, -6, 7};
  answer = RangeAnswer(plan, Answered(plan, {block}));
  EXPECT_EQ(answer["values"], (Json{5, -6, 7}));
  EXPECT_EQ(answer["texts"], (Json{"5", "-6", "7"}));
  // Word files answer with flat lists, one entry per element; the per-element objects belong to
  // structured types. The single block here counts 3, where each structured read counts 1.
  EXPECT_FALSE(answer.contains("elements"));
  EXPECT_EQ(answer["blocks"][0]["count"], 3);
}

}  // namespace
}  // namespace rukhost
