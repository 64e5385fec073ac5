// What the console keeps beyond its page: the gates' sample rings (bounds, eviction, the time
// window), alarms with a deadband, CSV cells as spreadsheets read them, the kept event list and
// its daily owner-only files reloaded after a restart, and the recorder that turns the scan's
// reads into samples, events and alarms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alarm_limits.h"
#include "csv_table.h"
#include "event_journal.h"
#include "file_check.h"
#include "history_recorder.h"
#include "history_store.h"
#include "scratch_dir.h"

namespace {

using rukhost::AlarmChange;
using rukhost::AlarmKind;
using rukhost::AlarmLimits;
using rukhost::AlarmState;
using rukhost::EventJournal;
using rukhost::HistoryPoint;
using rukhost::HistoryStore;
using rukhost::JournalEvent;
using rukhost::JournalFiles;

// Times in these tests are wall-clock milliseconds, so 3600000 is one hour.
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
// A fixed noon, far from any midnight in every time zone's offset of a few hours.
constexpr int64_t kNoon = 1797681600000;  // 2026-12-19T12:00:00Z

// Flattens samples to pairs that compare and print directly; an empty value stands for a failed
// read.
std::vector<std::pair<int64_t, std::optional<double>>> Points(const std::vector<HistoryPoint>& points) {
  std::vector<std::pair<int64_t, std::optional<double>>> out;
  for (const HistoryPoint& p : points) out.emplace_back(p.wallMs, p.value);
  return out;
}

// Binary mode keeps the byte order mark and CRLF line ends exactly as written. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the nine permission bits only. A path that cannot be examined gives -1, which no expected
// mode can equal.
int Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// --- the sample rings ----------------------------------------------------------------------------

TEST(HistoryStore, KeepsOnlyChangesAndShowsFailedReadsAsBad) {
  // Keeps at most an hour and at most 100 samples a gate, so neither bound is reached in this
  // test.
  HistoryStore store(kHour, 100);
  store.Record("g", kNoon, 5);
  store.Record("g", kNoon + 1000, 5);  // the same: no sample
  store.Record("g", kNoon + 2000, 7);
  store.Record("g", kNoon + 3000, std::nullopt);
  store.Record("g", kNoon + 4000, std::nullopt);
  store.Record("g", kNoon + 5000, 2.5);
  auto series = store.Query("g", kNoon - kHour, kNoon + 6000);
  using P = std::pair<int64_t, std::optional<double>>;
  // Six reads leave four samples: the second 5 and the second failure repeat what was already in
  // force. The failure is a sample of its own, so the gap between 7 and 2.5 stays visible.
  EXPECT_EQ(Points(series.points), (std::vector<P>{{kNoon, 5}, {kNoon + 2000, 7}, {kNoon + 3000, std::nullopt},
                                                  {kNoon + 5000, 2.5}}));
  EXPECT_EQ(series.lastSeenMs, kNoon + 5000);
  EXPECT_EQ(store.SamplesHeld(), 4u);
  EXPECT_TRUE(store.Query("unknown", 0, kNoon).points.empty());
}

TEST(HistoryStore, AFullRingGivesUpItsOldestAndNeverGrowsPastItsMost) {
  HistoryStore store(kDay, 50);
  // A thousand changes one second apart cover under 17 minutes of the one-day window, so only the
  // limit of 50 samples evicts. Values 950 to 999 are left.
  for (int i = 0; i < 1000; ++i) store.Record("g", kNoon + i * 1000, i);
  auto points = store.Query("g", kNoon - kDay, kNoon + 1000 * 1000).points;
  ASSERT_EQ(points.size(), 50u);
  EXPECT_EQ(points.front().value, 950);
  EXPECT_EQ(points.back().value, 999);
  // Strictly rising times show that the query gives samples oldest first, even though the ring has
  // been overwritten many times.
  for (size_t i = 1; i < points.size(); ++i) EXPECT_LT(points[i - 1].wallMs, points[i].wallMs);
  // The 256 bytes are headroom over the 50 samples, so a ring that grew past its bound by much
  // would fail.
  EXPECT_LE(store.BytesReserved(), 50 * HistoryStore::kSampleBytes + 256);
  // The bound for 200 gates is worked out without recording them: 200 * 50 * 8 = 80000 bytes.
  EXPECT_EQ(store.BoundBytes(200), 200u * 50u * 8u);
}

TEST(HistoryStore, TheWindowDropsOldSamplesButKeepsTheValueInForceAtItsStart) {
  // The window is ten seconds and the sample limit far away, so here age alone decides what goes.
  HistoryStore store(10000, 1000);
  store.Record("g", kNoon, 1);
  store.Record("g", kNoon + 4000, 2);
  store.Record("g", kNoon + 8000, 3);
  // Twenty seconds on: 1 and 2 are older than the window; 3, in force since before it, stays.
  store.Record("g", kNoon + 20000, 3);
  // The window now starts at kNoon + 10000. The 3 recorded at kNoon + 8000 is older than that but
  // is still the current value, and the repeated read of 3 added no sample, so dropping it would
  // lose the gate's value altogether.
  auto points = store.Query("g", 0, kNoon + 20000).points;
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].wallMs, kNoon + 10000);  // moved to the window's start
  EXPECT_EQ(points[0].value, 3);
  // A range starting between two samples begins with the one then in force.
  store.Record("g", kNoon + 21000, 4);
  store.Record("g", kNoon + 22000, 5);
  // The 4 from kNoon + 21000 is in force at the range's start and is reported at kNoon + 21500,
  // while the 5 keeps its own time of kNoon + 22000.
  points = store.Query("g", kNoon + 21500, kNoon + 23000).points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].wallMs, kNoon + 21500);
  EXPECT_EQ(points[0].value, 4);
  EXPECT_EQ(points[1].value, 5);
}

TEST(HistoryStore, TimesStayRightOverWeeksOfReadsAndGoneGatesAreForgotten) {
  // Offsets from a ring's base are 32 bits of ms: weeks of changes move the base up.
  HistoryStore store(kDay, 10000);
  int64_t t = kNoon;
  // Sixty days is deliberately past what 32 bits of milliseconds can span, about 49.7 days, so a
  // base that never moved would give wrong times by the end.
  for (int day = 0; day < 60; ++day, t += kDay) {
    store.Record("g", t, day);
    store.Record("g", t + kHour, -day);
  }
  // The loop's last step leaves t a day beyond the last reads; this brings it back to day 59,
  // whose values are 59 and -59.
  t -= kDay;
  auto points = store.Query("g", t, t + 2 * kHour).points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].wallMs, t);
  EXPECT_EQ(points[0].value, 59);
  EXPECT_EQ(points[1].wallMs, t + kHour);
  EXPECT_EQ(points[1].value, -59);
  // A gate not read for a whole window (taken out of the scan) is dropped with its samples.
  store.Record("other", t, 1);
  // By this time "other" has gone unread for two days, twice the window. The query below covers
  // its one sample's time, so an empty answer means the sample is gone.
  store.Record("g", t + 2 * kDay, 1);
  EXPECT_TRUE(store.Query("other", 0, t + 2 * kDay).points.empty());
}

// --- alarms --------------------------------------------------------------------------------------

struct AlarmCase {
  const char* name;
  AlarmLimits limits;
  // An empty value is a failed read.
  std::vector<std::optional<double>> reads;
  // Must have one entry for each read. Changes within one read are joined in the order they are
  // returned, so that order is checked too.
  std::vector<std::string> changes;  // "+high" raised, "-high" cleared, one string per read
};

TEST(Alarms, RaiseBeyondALimitAndClearOnlyBackInsideByTheDeadband) {
  // Raised above 90 and cleared at 90 - 5 = 85 or lower, so 85.5 still holds the alarm and 85 ends
  // it.
  AlarmLimits high;
  high.high = 90;
  high.deadband = 5;
  // Copies the high limit and deadband and adds a low limit of 10, which clears at 10 + 5 = 15:
  // the read of 12 is back inside the limit but not yet clear.
  AlarmLimits band = high;
  band.low = 10;
  AlarmLimits bad;
  bad.onBad = true;
  AlarmLimits both = band;
  both.onBad = true;
  const AlarmCase cases[] = {
      {"at the limit is not beyond it", high, {90, 90.5, 89, 85.5, 85}, {"", "+high", "", "", "-high"}},
      {"hovering at the limit raises once", high, {91, 89, 91, 88, 91}, {"+high", "", "", "", ""}},
      {"low and high on one gate", band, {50, 9, 12, 15, 95, 50}, {"", "+low", "", "-low", "+high", "-high"}},
      {"a jump from low to high clears and raises", band, {5, 95}, {"+low", "-low+high"}},
      {"a failed read keeps a limit alarm as it was", high, {95, std::nullopt, 95, 80}, {"+high", "", "", "-high"}},
      {"bad quality raises and the first good read clears", bad, {1, std::nullopt, std::nullopt, 1},
       {"", "+bad", "", "-bad"}},
      {"bad and limits at once", both, {95, std::nullopt, 50}, {"+high", "+bad", "-bad-high"}},
      {"no limits, no alarms", AlarmLimits{}, {std::nullopt, 1e9, -1e9}, {"", "", ""}},
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case and carried from read to read, since whether 89 is still in alarm
    // depends on what came before it.
    AlarmState state;
    ASSERT_EQ(c.reads.size(), c.changes.size());
    for (size_t i = 0; i < c.reads.size(); ++i) {
      std::string seen;
      // Builds text such as "-low+high"; a read that changes nothing leaves it empty.
      for (const AlarmChange& change : rukhost::EvaluateAlarms(c.limits, c.reads[i], &state))
        seen += std::string(change.raised ? "+" : "-") + rukhost::AlarmKindName(change.kind);
      EXPECT_EQ(seen, c.changes[i]) << "read " << i;
    }
  }
}

TEST(Alarms, LimitsThatNoLongerAskForARaisedAlarmClearIt) {
  AlarmLimits limits;
  limits.high = 10;
  AlarmState state;
  ASSERT_EQ(rukhost::EvaluateAlarms(limits, 20, &state).size(), 1u);
  // The value 20 is still beyond the old limit, so the clear can only come from the limit being
  // gone. The raised alarm is remembered in the state, not in the limits.
  auto changes = rukhost::EvaluateAlarms(AlarmLimits{}, 20, &state);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].raised);
  EXPECT_FALSE(state.high);
}

TEST(Alarms, GateListWordsAreReadCheckedAndWrittenBack) {
  AlarmLimits limits;
  std::string error;
  // Each word sets one field of the same limits, so the four build up into the whole set checked
  // below.
  for (const char* word : {"alarm-bad", "alarm-low=-5.5", "alarm-high=1e3", "alarm-deadband=2"})
    EXPECT_TRUE(rukhost::ReadAlarmWord(word, &limits, &error)) << word << ": " << error;
  EXPECT_TRUE(limits.onBad);
  EXPECT_EQ(limits.low, -5.5);
  EXPECT_EQ(limits.high, 1000);
  EXPECT_EQ(limits.deadband, 2);
  // The words come back in a fixed order and with plain numbers: 1e3 is written as 1000.
  EXPECT_EQ(rukhost::AlarmWords(limits), "alarm-bad alarm-low=-5.5 alarm-high=1000 alarm-deadband=2");
  EXPECT_FALSE(rukhost::IsAlarmWord("alarms"));  // a label word stays a label word
  struct Refused {
    const char* word;
    const char* reason;
  };
  // A misspelt setting, a missing value, a word for a number and an infinite number: each must be
  // refused with a reason that tells an unknown name from a bad value.
  for (const Refused& r : {Refused{"alarm-hihg=5", "unknown alarm setting"}, Refused{"alarm-high", "takes a number"},
                           Refused{"alarm-low=ten", "takes a number"}, Refused{"alarm-high=inf", "takes a number"}}) {
    AlarmLimits ignored;
    EXPECT_FALSE(rukhost::ReadAlarmWord(r.word, &ignored, &error)) << r.word;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.word << ": " << error;
  }
  AlarmLimits crossed;
  crossed.low = 10;
  crossed.high = 5;
  EXPECT_FALSE(rukhost::CheckAlarmLimits(crossed, &error));
  // With limits 0 and 10 only 10 units apart, a deadband of 11 is refused, and so is a negative
  // one. Each limit is fine by itself; it is the combination that is checked.
  AlarmLimits wide;
  wide.low = 0;
  wide.high = 10;
  wide.deadband = 11;
  EXPECT_FALSE(rukhost::CheckAlarmLimits(wide, &error));
  wide.deadband = -1;
  EXPECT_FALSE(rukhost::CheckAlarmLimits(wide, &error));
}

TEST(Alarms, TheCheckerTakesAlarmWordsAnywhereAfterTheAddressAndNamesWrongOnes) {
  rukhost::ConfigurationReading config = rukhost::ReadConfiguration("X,D000,0300,10,2,3\n01=PLC5\n");
  // Gathers errors only, one to a line, so a finding of lesser severity does not spoil the check
  // for an empty result.
  auto problems = [&](const std::string& text) {
    std::string all;
    for (const rukhost::Finding& f : rukhost::CheckGateList(text, "g.txt", config))
      if (f.severity == rukhost::Finding::Severity::kError) all += f.Text() + "\n";
    return all;
  };
  // The second gate gives no type before its alarm word, so the word must be recognised straight
  // after the address as well.
  EXPECT_EQ(problems("01$N7:0 word Tank level alarm-high=90 alarm-deadband=2\n01$N7:1 alarm-bad\n"), "");
  EXPECT_NE(problems("01$N7:0 word level alarm-hgh=90\n").find("g.txt:1: error: unknown alarm setting"),
            std::string::npos);
  EXPECT_NE(problems("01$N7:0 word level alarm-low=9 alarm-high=1\n").find("below the high one"), std::string::npos);
}

// --- CSV -----------------------------------------------------------------------------------------

TEST(Csv, FieldsAreQuotedAsRfc4180AndTextNeverRunsAsAFormula) {
  // The second column is what CsvField gives, the third what CsvTextField gives for the same
  // input.
  struct Case {
    const char* text;
    const char* field;
    const char* textField;
  };
  // CsvField only quotes, so -5 stays a number. CsvTextField also puts an apostrophe before text
  // that begins with =, +, -, @ or a tab, and inside the quotes when both are needed. An equals
  // sign further in, as in "tank = full", is left alone.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\"", "\"two\r\nlines\""},
      {"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "+1", "'+1"},
      {"-5", "-5", "'-5"},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
      {"=A1,B1", "\"=A1,B1\"", "\"'=A1,B1\""},
      {"\tTab", "\tTab", "'\tTab"},
      {"tank = full", "tank = full", "tank = full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rukhost::CsvField(c.text), c.field) << c.text;
    EXPECT_EQ(rukhost::CsvTextField(c.text), c.textField) << c.text;
  }
  // An empty last field still gets its comma before it, and the line ends in CRLF.
  EXPECT_EQ(rukhost::CsvLine({"a", "\"b,c\"", ""}), "a,\"b,c\",\r\n");
}

TEST(Csv, LocalTimesReadAsASpreadsheetDateAndTime) {
  std::string text = rukhost::LocalTimeText(kNoon + 123);
  // Ten characters of date, a space, eight of time and four of milliseconds make 23. The hour is
  // not checked, because it depends on the time zone the test runs in.
  ASSERT_EQ(text.size(), 23u) << text;
  EXPECT_EQ(text.substr(10, 1), " ");
  EXPECT_EQ(text.substr(19), ".123");
  EXPECT_EQ(rukhost::LocalDateText(kNoon), text.substr(0, 10));
  EXPECT_NE(rukhost::LocalDateText(kNoon), rukhost::LocalDateText(kNoon + kDay));
}

// --- the kept event list and its files -----------------------------------------------------------

JournalEvent Event(int64_t wallMs, const std::string& kind, const std::string& detail = "") {
  // The label starts with an equals sign and holds quotes, so each event written to a CSV file
  // also exercises the formula guard and the quoting.
  JournalEvent event;
  event.wallMs = wallMs;
  event.kind = kind;
  event.gate = "01$N7:0";
  event.label = "=HYPERLINK(\"x\")";
  event.detail = detail;
  return event;
}

TEST(EventJournal, KeepsTheNewestAndAnswersThoseAfterASequenceNumber) {
  EventJournal journal(5);
  // Eight events go into a journal that keeps five: sequences 1 to 3 fall out and 4 to 8 stay.
  // Details count from 0, so sequence 8 carries "7".
  for (int i = 0; i < 8; ++i) journal.Record(Event(kNoon + i, "quality_bad", std::to_string(i)));
  EXPECT_EQ(journal.LastSequence(), 8u);
  auto kept = journal.Since(0, 100);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept.front().sequence, 4u);
  EXPECT_EQ(kept.back().detail, "7");
  auto after = journal.Since(6, 100);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].sequence, 7u);
  // With the last argument true a short limit takes the newest events, 7 and 8, where by default
  // it would take the first ones after the given number, 4 and 5.
  auto newest = journal.Since(0, 2, true);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].sequence, 7u);
  auto next = journal.Since(4, 2);  // paging on from a sequence number
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].sequence, 5u);
  EXPECT_EQ(next[1].sequence, 6u);
}

TEST(EventJournal, FilesTurnOverEachLocalDayAndAreTheOwnersAlone) {
  ScratchDirectory scratch;
  // Does not exist yet, so Open has to make it, and the mode checked further down is the one it
  // was made with.
  const std::string dir = scratch.path() + "/history";
  {
    EventJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(dir, &error)) << error;
    journal.Record(Event(kNoon, "card_closed", "a, \"quoted\" reason"));
    journal.Record(Event(kNoon + kDay, "card_reopened"));
    // Closed before FileError is asked and the files are read, so that writing is finished by
    // then.
    journal.Close();
    EXPECT_EQ(journal.FileError(), "");
  }
  EXPECT_EQ(Mode(dir), 0700);
  const std::string first = dir + "/events-" + rukhost::LocalDateText(kNoon);
  const std::string second = dir + "/events-" + rukhost::LocalDateText(kNoon + kDay);
  for (const std::string& file : {first + ".jsonl", first + ".csv", second + ".jsonl", second + ".csv"})
    EXPECT_EQ(Mode(file), 0600) << file;
  std::string csv = ReadAll(first + ".csv");
  // A search from the back that may only match at position 0 is a test for a prefix: the byte
  // order mark must be the first thing in the file, followed by the header.
  EXPECT_EQ(csv.rfind(std::string(rukhost::kCsvByteOrderMark) + "local_time,utc_time,sequence,kind,", 0), 0u) << csv;
  // The label carries the apostrophe inside its quotes, with its own quotes doubled. The four
  // commas after it enclose three empty fields, and the detail comes last.
  EXPECT_NE(csv.find(",1,card_closed,01$N7:0,\"'=HYPERLINK(\"\"x\"\")\",,,,\"a, \"\"quoted\"\" reason\"\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.find("card_reopened"), std::string::npos);  // the next day's
  std::string json = ReadAll(second + ".jsonl");
  EXPECT_NE(json.find("\"kind\":\"card_reopened\""), std::string::npos) << json;
  // Numbering runs on across the change of file instead of starting again each day.
  EXPECT_NE(json.find("\"sequence\":2"), std::string::npos) << json;
}

TEST(EventJournal, ARestartReloadsTheNewestEventsAndNumbersOnFromThem) {
  ScratchDirectory scratch;
  const std::string dir = scratch.path() + "/history";
  std::string error;
  {
    EventJournal journal;
    ASSERT_TRUE(journal.Open(dir, &error)) << error;
    // Thirty events an hour apart span 29 hours, longer than a day, so they land in more than one
    // daily file whatever the time zone. The journal is not closed by hand; leaving the scope has
    // to be enough for the reload below.
    for (int i = 0; i < 30; ++i) journal.Record(Event(kNoon - kDay + i * kHour, "quality_bad", std::to_string(i)));
  }
  // A line cut short by a crash is passed over.
  std::ofstream(dir + "/events-" + rukhost::LocalDateText(kNoon + 6 * kHour) + ".jsonl", std::ios::app)
      << "{\"sequence\":31,\"kind\":";
  // Keeps 20 of the 30 events on disk, so details "10" to "29" must come back, in rising sequence.
  EventJournal reloaded(20);
  ASSERT_TRUE(reloaded.Open(dir, &error)) << error;
  auto kept = reloaded.Since(0, 100);
  ASSERT_EQ(kept.size(), 20u);  // bounded by what it keeps
  EXPECT_EQ(kept.front().detail, "10");
  EXPECT_EQ(kept.back().detail, "29");
  EXPECT_EQ(kept.back().label, "=HYPERLINK(\"x\")");
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1].sequence, kept[i].sequence);
  reloaded.Record(Event(kNoon + 7 * kHour, "card_closed"));
  // The cut line also claimed 31, but as it was passed over the last good number is 30 and the new
  // event takes 31.
  EXPECT_EQ(reloaded.LastSequence(), 31u);
}

TEST(EventJournal, ADirectoryThatCannotBeMadeIsRefusedWithTheReason) {
  ScratchDirectory scratch;
  // A regular file stands where a parent directory would be needed, so making the directory fails
  // whatever rights the test runs with.
  scratch.Write("file", "x");
  EventJournal journal;
  std::string error;
  EXPECT_FALSE(journal.Open(scratch.path() + "/file/history", &error));
  EXPECT_NE(error.find("cannot make the history directory"), std::string::npos) << error;
}

// --- the recorder --------------------------------------------------------------------------------

class Recorded : public testing::Test {
 protected:
  Recorded() : store_(kHour, 1000), recorder_(store_, journal_, false) {
    gate_.entry.gate.address = "01$N7:0";
    gate_.entry.gate.kind = rukhost::GateKind::kWord;
    gate_.entry.gate.definition.node = 1;
    gate_.entry.label = "level";
    station_.node = 1;
    card_.state = "open";
  }
  // One scan read: a value, or a failure with a reason.
  void Read(std::optional<double> value, const std::string& reason = "Communications Time-out") {
    // Each read is one second after the one before, the first at kNoon + 1000.
    now_ += 1000;
    gate_.outcome = value ? rukhost::Outcome{} : rukhost::RefusedOutcome(rukhost::Failure::kTimeout, reason);
    // Set after the outcome is assigned, since that assignment replaces the whole outcome, its
    // time included.
    gate_.outcome.wallMs = now_;
    // A failed read leaves the earlier value and hasValue in the gate, so the recorder must tell
    // good from bad by the outcome and not by the value.
    if (value) {
      gate_.hasValue = true;
      gate_.value.numbers = {*value};
      gate_.shown = std::to_string(static_cast<int>(*value));
    }
    // Station and card go along as they are now, so a change a test makes to them is noticed only
    // at the next Read.
    recorder_.GateRecorded(0, gate_, station_, card_);
  }
  // Returns the kinds recorded since the previous call and moves the mark on, so each expectation
  // covers just the reads in between.
  std::string Kinds() {
    std::string out;
    for (const JournalEvent& e : journal_.Since(seen_, 1000)) out += e.kind + " ";
    seen_ = journal_.LastSequence();
    return out;
  }

  HistoryStore store_;
  EventJournal journal_;
  // Declared after the store and the journal it is handed, because members are built in this order
  // and destroyed in reverse.
  rukhost::HistoryRecorder recorder_;
  rukhost::ScanGate gate_;
  rukhost::StationState station_;
  rukhost::CardState card_;
  int64_t now_ = kNoon;
  // Sequence numbers start at 1, so 0 means nothing has been seen yet.
  uint64_t seen_ = 0;
};

TEST_F(Recorded, QualityStationAndCardChangesAreEventsOnceEach) {
  Read(5);
  EXPECT_EQ(Kinds(), "");  // the first good read is no change
  Read(6);
  Read(std::nullopt);
  Read(std::nullopt);
  EXPECT_EQ(Kinds(), "quality_bad ");
  // The gate is already bad, so the two failures that follow add only the station's own event,
  // once.
  station_.demoted = true;
  station_.lastReason = "local STS 0x02";
  Read(std::nullopt);
  Read(std::nullopt);
  EXPECT_EQ(Kinds(), "station_demoted ");
  // The station's recovery is recorded before the gate's, although one good read brings both.
  station_.demoted = false;
  Read(7);
  EXPECT_EQ(Kinds(), "station_promoted quality_good ");
  // Going from "reopening" to "closed" is still one outage: card_closed comes once, at the first
  // read that finds the card not open, and card_reopened when the state is "open" again.
  card_.state = "reopening";
  Read(std::nullopt, "the card is not open");
  card_.state = "closed";
  Read(std::nullopt, "the card is not open");
  card_.state = "open";
  Read(8);
  EXPECT_EQ(Kinds(), "card_closed quality_bad card_reopened quality_good ");
  auto events = journal_.Since(0, 100);
  EXPECT_EQ(events[0].gate, "01$N7:0");
  EXPECT_EQ(events[0].station, "01");
  // Position 0 means the detail begins with the failure's reason; more may follow it.
  EXPECT_EQ(events[0].detail.find("Communications Time-out"), 0u) << events[0].detail;
  EXPECT_EQ(events[1].detail, "local STS 0x02");
  // The samples: 5, 6, bad, 7, bad, 8.
  auto points = store_.Query(rukhost::GateKey(gate_.entry.gate), kNoon, now_).points;
  // Ten reads leave six samples, as the four failures in a row before the 7 merge into one, and so
  // do the two before the 8.
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(points[1].value, 6);
  EXPECT_FALSE(points[2].value.has_value());
}

TEST_F(Recorded, AlarmsRaiseAndClearAsEventsAndAreCounted) {
  AlarmLimits limits;
  limits.high = 50;
  limits.deadband = 5;
  limits.onBad = true;
  recorder_.SetAlarms(gate_, limits);
  // 60 raises the high alarm; 47 is under the limit but above 50 - 5 = 45, so it stays. The failed
  // read then raises the bad alarm without touching the high one, which is why both count as
  // active.
  Read(40);
  Read(60);
  Read(47);
  Read(std::nullopt);
  EXPECT_EQ(Kinds(), "alarm_raised quality_bad alarm_raised ");
  std::string metrics = recorder_.AlarmMetrics();
  EXPECT_NE(metrics.find("rukktx_alarms_active{kind=\"high\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("rukktx_alarms_active{kind=\"bad\"} 1\n"), std::string::npos) << metrics;
  // 44 is below 45 and also a good read, so it clears both alarms at once.
  Read(44);
  EXPECT_EQ(Kinds(), "quality_good alarm_cleared alarm_cleared ");
  auto events = journal_.Since(0, 100);
  EXPECT_EQ(events[0].value, "60");
  EXPECT_EQ(events[0].detail, "high: beyond the limit 50, deadband 5");
  EXPECT_EQ(events.back().detail, "high: back inside the limit 50, deadband 5");
  // The active count falls back to 0, while the raised totals keep counting and stay at 1.
  metrics = recorder_.AlarmMetrics();
  EXPECT_NE(metrics.find("rukktx_alarms_active{kind=\"high\"} 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("rukktx_alarms_raised_total{kind=\"high\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("rukktx_alarms_raised_total{kind=\"bad\"} 1\n"), std::string::npos) << metrics;
  // Limits removed from a gate with a raised alarm: cleared at its next read, then gone.
  Read(70);
  // Writes no event itself. The next read of 70, still beyond the old limit, gives the clear, and
  // only then does the gate leave the recorder's alarms.
  recorder_.SetAlarms(gate_, AlarmLimits{});
  Read(70);
  EXPECT_EQ(Kinds(), "alarm_raised alarm_cleared ");
  EXPECT_TRUE(recorder_.Alarms().empty());
}

TEST(ChangeEvents, EachReportedChangeIsKeptWithItsGateValueSourceAndOutcome) {
  using Json = nlohmann::json;
  struct Case {
    const char* what;
    Json details;
    const char* kind;
    const char* gate;
    const char* value;
    const char* detail;
  };
  // The kind is the reported text with its space made an underscore. Null details become empty
  // strings. With a status the detail is that and any reason; the move has none, so it lists what
  // is left after address and label, sorted by key as nlohmann::json does.
  const Case cases[] = {
      {"write done", Json{{"address", "01$N7:1"}, {"value", "12"}, {"status", 200}}, "write_done", "01$N7:1", "12",
       "status 200"},
      {"write refused", Json{{"address", "01$N7:1"}, {"value", "x"}, {"status", 400}, {"reason", "not a number"}},
       "write_refused", "01$N7:1", "x", "status 400: not a number"},
      {"write refused", Json{{"address", nullptr}, {"value", nullptr}, {"status", 400}, {"reason", "not JSON"}},
       "write_refused", "", "", "status 400: not JSON"},
      {"gate moved", Json{{"address", "01$N7:2"}, {"label", "=level"}, {"index", 0}, {"from", 3}}, "gate_moved",
       "01$N7:2", "", R"({"from":3,"index":0})"},
  };
  for (const Case& c : cases) {
    JournalEvent event = rukhost::ChangeEvent(c.what, "127.0.0.1", c.details, kNoon);
    EXPECT_EQ(event.kind, c.kind) << c.what;
    EXPECT_EQ(event.gate, c.gate) << c.what;
    EXPECT_EQ(event.value, c.value) << c.what;
    EXPECT_EQ(event.detail, c.detail) << c.what;
    EXPECT_EQ(event.source, "127.0.0.1");
    EXPECT_EQ(event.wallMs, kNoon);
  }
  // The label gets a check of its own, here with no address in the details at all, and must come
  // through unchanged: the formula guard belongs to the CSV writing.
  EXPECT_EQ(rukhost::ChangeEvent("gate moved", "mqtt", Json{{"label", "=level"}}, kNoon).label, "=level");
}

}  // namespace
