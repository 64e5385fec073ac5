// Protocol loading through the card-resident loader, and the start of each variant.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/card.h"
#include "card_step.h"
#include "case_names.h"
#include "common/result.h"
#include "firmware.h"
#include "test_platform.h"
#include "write_sequence.h"

namespace {

// The protocol file handed over by LoadProtocolFile after PrepareProtocolLoad placed the loader.
struct ProtocolLoad {
  explicit ProtocolLoad(sim::Variant v) : step(v) {}
  // Records only LoadProtocolFile: the loader's placement comes before StartRecording, so its
  // writes stay out of the counts. The preparation is checked with EXPECT because GoogleTest's
  // ASSERT macros return void and can't be used in a function that returns a value; if it fails,
  // the load still runs.
  int32_t Run() {
    EXPECT_EQ(kOk, card::PrepareProtocolLoad(step.variant, step.ctx()));
    // Drops the lines logged by the preparation, so tests can compare the whole log with the lines
    // of the load alone.
    step.bench.log().Clear();
    testplatform::StartRecording();
    int32_t result = card::LoadProtocolFile(step.variant, step.ctx());
    testplatform::StopRecording();
    writes = testplatform::RecordedWrites();
    return result;
  }
  // The lengths in the order they were offered. Only 16-bit writes at 0x072 count, so a byte-wide
  // access to that offset is not taken for a chunk length.
  std::vector<uint16_t> ChunkLengths() const {
    std::vector<uint16_t> out;
    for (const auto& w : writes)
      if (w.offset == 0x072 && w.width == 16) out.push_back(w.value);
    return out;
  }
  // Counts writes of one value at one offset, whatever their width. It looks at the saved writes,
  // so it gives 0 for everything until Run has filled them.
  long Count(uint32_t offset, uint16_t value) const {
    return std::count_if(writes.begin(), writes.end(), [&](const testplatform::CardAccess& w) {
      return w.offset == offset && w.value == value;
    });
  }
  // Replaces the protocol file with an image of the given size, built for the family and variant
  // of the bench's own card. Call it before Run, which reads the file.
  void WriteProtocol(uint32_t size) {
    step.bench.WriteFile(step.FirmwareFile(step.variant.protocolFile),
                         sim::BuildImage(sim::ProgramKind::kProtocol, sim::FamilyOf(step.bench.card().card()),
                                         static_cast<uint8_t>(step.bench.card().card()), size));
  }
  CardStep step;
  // Filled at the end of Run and empty before it; ChunkLengths and Count both depend on it.
  std::vector<testplatform::CardAccess> writes;
};

// The sizes sit around the chunk boundary: 3840 is exactly 2 * 1920 and must not produce an empty
// third chunk, 3841 leaves one byte for a third, and 1919 fits in a single short chunk.
TEST(ProtocolLoad, ChunksOf1920WithAShortLastOne) {
  struct Case {
    uint32_t size;
    std::vector<uint16_t> chunks;
  };
  // Each size gets a new bench and card, so the run byte count and the image size belong to that
  // case alone.
  for (const Case& c : {Case{3840, {1920, 1920}}, Case{3841, {1920, 1920, 1}}, Case{1919, {1919}}}) {
    ProtocolLoad load(sim::Variant::kKtxDhPlus);
    load.WriteProtocol(c.size);
    EXPECT_EQ(kOk, load.Run()) << c.size;
    EXPECT_EQ(c.chunks, load.ChunkLengths()) << c.size;
    // One run byte starts the loader; each later chunk is offered by clearing the flag.
    EXPECT_EQ(1, load.Count(0x802, 1));
    // The first chunk needs no clear, so 3841 bytes in three chunks give two clears and 1919 bytes
    // give none. The size is cast before the subtraction to keep the comparison signed, matching
    // Count.
    EXPECT_EQ(static_cast<long>(c.chunks.size()) - 1, load.Count(0x075, 0));
    EXPECT_EQ(0x803u, load.writes.back().offset);
    EXPECT_EQ(c.size, load.step.bench.card().protocolImageSize()) << "the loader got every byte in order";
  }
}

// With zero bytes there is no first chunk, so neither a length nor the run byte is written and the
// loader never starts. The hold is still expected as the one write.
TEST(ProtocolLoad, EmptyFileSendsNoChunkButStillHoldsTheCard) {
  ProtocolLoad load(sim::Variant::kKt);
  load.step.bench.WriteFile(load.step.FirmwareFile("KLPCL.BIN"), std::string());
  EXPECT_EQ(kOk, load.Run());
  EXPECT_EQ("", MatchWrites(load.writes, {W(0x803, 1)}));
}

TEST(ProtocolLoad, ChunkNotAcknowledgedStopsTheLoadWith10) {
  ProtocolLoad load(sim::Variant::kKtxDh485);
  // Chunk 1 is acknowledged and chunk 2 is not, so the failure falls in the wait after a clear of
  // 0x075 and not in the wait after the run byte.
  load.step.bench.Knob("loader_no_ack=2");
  EXPECT_EQ(kFirmwareLoadFailed, load.Run());
  // Both lengths were written, but no third one: the load ends at the chunk that got no answer,
  // even though the file has more data.
  EXPECT_EQ((std::vector<uint16_t>{1920, 1920}), load.ChunkLengths());
  EXPECT_EQ(0x803u, load.writes.back().offset);
  EXPECT_EQ(
      std::vector<std::string>{
          "rukKtx:  KTX-Card Protocol Loader, Card resident Loader Failed to complete !"},
      load.step.bench.log().texts());
  // The second chunk was waited for 5000 ms, checked every 100.
  long offered = -1;
  // Keeps the time of the last write to 0x075. Chunk 2 is the only one offered that way here, so
  // this is the moment its wait begins.
  for (const auto& w : load.writes)
    if (w.offset == 0x075) offered = w.time;
  // At 5000 ms the elapsed time is not yet more than the limit, so one more 100 ms step passes and
  // the hold is written at 5100.
  EXPECT_EQ(5100, static_cast<long>(load.writes.back().time) - offered);
}

TEST(ProtocolLoad, AChunkReadShortStopsTheLoadWith10AndHoldsTheCard) {
  for (sim::Variant v : {sim::Variant::kKt, sim::Variant::kKtxDhPlus}) {
    ProtocolLoad load(v);
    load.WriteProtocol(3841);
    // The first chunk takes bytes 0 to 1919, which leaves 80 of the 1920 wanted for the second.
    // The file is 3841 bytes long, so this is a failed read and not a normal short last chunk.
    testplatform::CutFileReads(v == sim::Variant::kKt ? "KLPCL.BIN" : "KTXPCL.BIN", 2000);  // into chunk 2
    EXPECT_EQ(kFirmwareLoadFailed, load.Run());
    EXPECT_EQ((std::vector<uint16_t>{1920}), load.ChunkLengths()) << "the short chunk is not offered";
    // Without this clear the loader is never told of a second chunk, so it cannot take in partial
    // data.
    EXPECT_EQ(0, load.Count(0x075, 0));
    EXPECT_EQ(0x803u, load.writes.back().offset);
    EXPECT_EQ(std::vector<std::string>{v == sim::Variant::kKt
                                           ? "rukKtx:  KT-Card Protocol Loader, File Read Error !"
                                           : "rukKtx:  KTX-Card Protocol Loader, File Read Error !"},
              load.step.bench.log().texts());
  }
}

// Only the protocol file is removed, so the preparation in Run still succeeds and the failure
// comes from LoadProtocolFile itself.
TEST(ProtocolLoad, MissingProtocolFileGives8AndHoldsTheCard) {
  for (sim::Variant v : {sim::Variant::kKt, sim::Variant::kKtxDhPlus}) {
    ProtocolLoad load(v);
    load.step.bench.RemoveFile(load.step.FirmwareFile(load.step.variant.protocolFile));
    EXPECT_EQ(kFirmwareOpenFailed, load.Run());
    EXPECT_EQ("", MatchWrites(load.writes, {W(0x803, 1)}));
    EXPECT_EQ(std::vector<std::string>{v == sim::Variant::kKt
                                           ? "rukKtx:  KT-Card Protocol Loader, File Open Error !"
                                           : "rukKtx:  KTX-Card Protocol Loader, File Open Error !"},
              load.step.bench.log().texts());
  }
}

// Goes through LoadProtocol, which must pass on the result of a failed preparation. The log has to
// hold exactly one line, from the file loader and with the full path, so nothing from the protocol
// loader may follow it.
TEST(ProtocolLoad, MissingClearProgramOrLoaderGivesTheFileLoadersResult) {
  for (const char* name : {"CLRRAM.BIN", "LOADPCL.BIN"}) {
    CardStep step(sim::Variant::kKtxDhPlus);
    step.bench.RemoveFile(step.FirmwareFile(name));
    EXPECT_EQ(kFirmwareOpenFailed, card::LoadProtocol(step.variant, step.ctx())) << name;
    EXPECT_EQ(std::vector<std::string>{std::string("rukKtx:  KTX-Card File Loader, File .\\KtxBin\\") + name +
                                       " Open Error !"},
              step.bench.log().texts());
  }
}

TEST(ProtocolLoad, NoWindowGives6AndTouchesNothing) {
  CardStep step(sim::Variant::kKt);
  // Stands for a card whose window is not mapped. Each entry point has to check for this by
  // itself, since the calls below reach them separately.
  step.ctx().cardMemory = nullptr;
  testplatform::StartRecording();
  EXPECT_EQ(kMapFailed, card::PrepareProtocolLoad(step.variant, step.ctx()));
  EXPECT_EQ(kMapFailed, card::LoadProtocolFile(step.variant, step.ctx()));
  EXPECT_EQ(kMapFailed, card::StartCard(step.variant, step.ctx()));
  EXPECT_EQ(kMapFailed, card::Ktx485StartCard(*card::VariantOf(kCardKtxDh485), step.ctx()));
  // Recorded holds reads as well as writes, so this also rules out a status read through the null
  // window.
  EXPECT_TRUE(testplatform::Recorded().empty());
  EXPECT_TRUE(testplatform::Sleeps().empty());
}

// Start failures and what the DH-485 start only reports.
struct StartCase {
  sim::Variant variant;
  const char* knob;
  // Only tells success from failure: the test compares it with kOk to choose its checks.
  // StartInstance returns 0 in both cases, so this value is not expected from it.
  int32_t open;
  std::vector<std::string> lines;  // between the self tests and the open line
};

class CardStart : public ::testing::TestWithParam<StartCase> {};

// StartInstance gives 0 even when the card fails to start, so the outcome is read from the last
// log line and from the context, whose window and handle must be released after a failure.
TEST_P(CardStart, StatusAndMailboxAnswersGiveTheirResultAndLines) {
  const StartCase& c = GetParam();
  SimBench bench(c.variant);
  bench.Knob(c.knob);
  EXPECT_EQ(0, bench.StartInstance());
  std::vector<std::string> texts = bench.log().texts();
  auto passed = std::find(texts.begin(), texts.end(), "rukKTX: Card self tests passed !");
  // Has to stop the test here: if the line were absent, passed + 1 would step beyond the end of
  // the vector.
  ASSERT_NE(texts.end(), passed);
  // Leaves out the last line, which reports the open or the failure and is checked separately
  // below.
  std::vector<std::string> between(passed + 1, texts.end() - 1);
  EXPECT_EQ(c.lines, between);
  InstanceContext& ctx = bench.context();
  if (c.open == kOk) {
    EXPECT_EQ("RukKTX: Interface Card Open Successful !", texts.back());
    EXPECT_NE(nullptr, ctx.cardMemory);
  } else {
    EXPECT_EQ("RukKTX: Interface Card Failed to start", texts.back());
    EXPECT_EQ(nullptr, ctx.cardMemory);
    EXPECT_EQ(kNoCardHandle, ctx.cardDriverHandle);
  }
}

// GoogleTest finds this overload through the argument's namespace and uses it to print the case in
// failure messages.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << casenames::VariantName(c.variant) << " " << c.knob;
}

// The same bad status has different effects: 5 fails a DH+ start, passes unreported on KT, and on
// DH-485 is logged while the start goes on to the mailbox, whose timeout adds a second line. Every
// DH-485 case here still ends as open.
INSTANTIATE_TEST_SUITE_P(
    Answers, CardStart,
    ::testing::Values(StartCase{sim::Variant::kKtxDhPlus,
                                "start_status=0xFF",
                                kStartFailed,
                                {"rukKTX: Start Failure Init Status: 0xFF"}},
                      StartCase{sim::Variant::kKtxDhPlus,
                                "start_status=5",
                                kStartFailed,
                                {"rukKTX: Start Failure Init Status: 0x05"}},
                      // The KT card never confirms: a card that does not start still counts as open.
                      StartCase{sim::Variant::kKt, "start_status=5", kOk, {}},
                      StartCase{sim::Variant::kKtxDh485,
                                "start_status=0x05",
                                kOk,
                                {"rukKtx:  DH-485 Start Status: 0x05",
                                 "rukKTX: Ktx485StartCard Timeout waiting for Command Mailbox Access"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "duplicate_node=1",
                                kOk,
                                {"rukKtx: DH-485 Start up Duplicate Node Detected"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "command_mailbox=silent",
                                kOk,
                                {"rukKTX: Ktx485StartCard Timeout waiting for Command Mailbox Access"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "command_mailbox=unanswered",
                                kOk,
                                {"rukKTX: KTXDH485 Start Card, Timeout Get Link Parameters Command"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "command_mailbox=set_unanswered",
                                kOk,
                                {"rukKTX: KTXDH485 Start Card, Timeout Set Link Parameters Command"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "command_mailbox=get_fail:0x10",
                                kOk,
                                {"rukKTX: KTXDH485 Start Card Get Link Parameter Failed 0x10"}},
                      StartCase{sim::Variant::kKtxDh485,
                                "command_mailbox=set_fail:0x11:0x22",
                                kOk,
                                {"rukKTX: KTXDH485 Start Card Set Link Parameter Failed 0x11 0x22"}}),
    casenames::Printed());

// A bounded poll of the start that the card never satisfies: checked every 100 ms from the
// access that begins it until more than the limit has passed, so the wait is the limit and one
// step more.
struct FailedPollCase {
  const char* name;
  sim::Variant variant;
  const char* knob;
  uint32_t polled;    // the byte the poll reads
  uint32_t begin;     // the poll begins with the driver's last access to this byte...
  bool beginIsWrite;  // ...of this kind before the poll's last read
  // The limit plus one 100 ms step: 1100 for a limit of 1000, 3100 for 3000. It must be a multiple
  // of 100, because the test divides it to get the number of sleeps.
  uint32_t waitMs;
};
void PrintTo(const FailedPollCase& c, std::ostream* os) { *os << c.name; }

class FailedPoll : public ::testing::TestWithParam<FailedPollCase> {};

// Measures the wait from the recorded accesses: it finds the last read of the polled byte, then
// goes back to the access that began that poll. The difference must be waitMs, filled by 100 ms
// sleeps alone.
TEST_P(FailedPoll, WaitsItsLimitAndOneStepMore) {
  const FailedPollCase& c = GetParam();
  SimBench bench(c.variant);
  bench.Knob(c.knob);
  testplatform::StartRecording();
  bench.StartInstance();
  testplatform::StopRecording();
  const std::vector<testplatform::CardAccess> accesses = testplatform::Recorded();
  // One past the last index means no read was found, which the ASSERT below catches before the
  // index is used.
  size_t last = accesses.size();
  for (size_t i = 0; i < accesses.size(); ++i)
    if (!accesses[i].write && accesses[i].offset == c.polled) last = i;
  ASSERT_LT(last, accesses.size());
  long from = -1;
  // Later matches replace earlier ones, so the closest one before the final read wins. For the
  // unanswered Set command this skips the Get command's earlier write to the same owner byte at
  // 0x200.
  for (size_t i = 0; i < last; ++i)
    if (accesses[i].offset == c.begin && accesses[i].write == c.beginIsWrite) from = accesses[i].time;
  ASSERT_GE(from, 0);
  const long to = accesses[last].time;
  EXPECT_EQ(static_cast<long>(c.waitMs), to - from);
  std::vector<uint32_t> polls;
  // The end is exclusive: a sleep that starts at the final read belongs to whatever follows the
  // poll. For 1100 ms the sleeps start at 0, 100 and so on up to 1000, which makes eleven.
  for (const SimBench::Sleep& s : bench.sleeps())
    if (s.at >= static_cast<uint32_t>(from) && s.at < static_cast<uint32_t>(to)) polls.push_back(s.ms);
  // Parentheses matter here: they build waitMs / 100 elements of value 100, while braces would
  // build a vector of two elements.
  EXPECT_EQ(std::vector<uint32_t>(c.waitMs / 100, 100), polls);
}

INSTANTIATE_TEST_SUITE_P(Start, FailedPoll,
                         ::testing::Values(
                             // The start status poll begins when the PC sets the byte to 0xFF; the wait for
                             // mailbox access right after the duplicate-node look; each command's when the PC
                             // hands the owner byte to the card.
                             FailedPollCase{"DhPlusStartStatus", sim::Variant::kKtxDhPlus,
                                            "start_status=0xFF", 0x00A, 0x00A, true, 1100},
                             FailedPollCase{"Dh485StartStatus", sim::Variant::kKtxDh485, "start_status=0xFF",
                                            0x00A, 0x00A, true, 3100},
                             FailedPollCase{"Dh485MailboxAccess", sim::Variant::kKtxDh485,
                                            "command_mailbox=silent", 0x200, 0x013, false, 3100},
                             FailedPollCase{"Dh485GetLinkParameters", sim::Variant::kKtxDh485,
                                            "command_mailbox=unanswered", 0x200, 0x200, true, 3100},
                             FailedPollCase{"Dh485SetLinkParameters", sim::Variant::kKtxDh485,
                                            "command_mailbox=set_unanswered", 0x200, 0x200, true, 3100}),
                         [](const ::testing::TestParamInfo<FailedPollCase>& info) {
                           // Becomes part of the test's name, so it has to be unique in this list
                           // and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

TEST(Dh485Start, FailedGetLinkParametersSendsNoSet) {
  SimBench bench(sim::Variant::kKtxDh485);
  bench.Knob("command_mailbox=get_fail:0x10");
  testplatform::StartRecording();
  EXPECT_EQ(0, bench.StartInstance());
  std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
  size_t started = 0;
  // The self tests, the clear program and the loader also set the run byte, so the last write to
  // 0x802 is the one that starts the protocol.
  for (size_t i = 0; i < writes.size(); ++i)
    if (writes[i].offset == 0x802) started = i;
  // After the start only the Get command went to the mailbox.
  EXPECT_EQ("", MatchWrites(std::vector<testplatform::CardAccess>(writes.begin() + started + 1, writes.end()),
                            {W(0x201, 3), W(0x200, 0)}));
  // A complete start issues two link commands, Get and Set; here the failed Get is the only one
  // the card counted.
  EXPECT_EQ(1, bench.card().linkCommands());
}

TEST(Dh485Start, UnconfiguredBaudIsSentAs19200AndMaxNodeGoesToTheLink) {
  BenchConfig config = BenchConfig::For(sim::Variant::kKtxDh485);
  config.baudSelector = 0;  // not configured: baud code 255
  config.maxNode = 12;
  SimBench bench(config);
  testplatform::StartRecording();
  EXPECT_EQ(0, bench.StartInstance());
  // The context keeps 255 for the unconfigured baud rate; code 6 takes its place only in what is
  // sent to the card.
  EXPECT_EQ(255, bench.context().baudCode);
  EXPECT_EQ(6, bench.card().baudCode());
  EXPECT_EQ(12, bench.card().linkMaxNode());
  // TimeOfWrite gives a negative time when there is no such write, so this proves that 6 was
  // written at 0x007 of the start record.
  EXPECT_GE(TimeOfWrite(testplatform::RecordedWrites(), 0x007, 6), 0);
}

TEST(DhPlusStart, ConfiguredBaudCodeGoesIntoTheStartRecord) {
  BenchConfig config = BenchConfig::For(sim::Variant::kKtxDhPlus);
  config.baudSelector = 3;  // 230.4K
  SimBench bench(config);
  EXPECT_EQ(0, bench.StartInstance());
  // Differs from the 0xFC that the default DH+ configuration puts in the start record, so the code
  // must come from the selector.
  EXPECT_EQ(0xFE, bench.card().baudCode());
}

}  // namespace

namespace {

// A card still running its DH-485 firmware answers the stop request, and the start goes on
// without waiting out the second.
TEST(Dh485Start, RunningCardAcknowledgesTheStopRequest) {
  SimBench bench(sim::Variant::kKtxDh485);
  ASSERT_EQ(0, bench.StartInstance());
  ASSERT_TRUE(bench.card().protocolRunning());
  // Removes the sleeps of the first bring-up, so the indices below refer to the restart alone.
  bench.ClearSleeps();
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::Ktx485StartCard(*card::VariantOf(kCardKtxDh485), bench.context()));
  std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
  ASSERT_GE(writes.size(), 4u);
  // Acknowledged: no 0xFF of the PC's own follows the request.
  EXPECT_EQ("", MatchWrites(std::vector<testplatform::CardAccess>(writes.begin(), writes.begin() + 4),
                            {W(0x004, 1), W(0x015, 0), W(0x014, 1), W(0x803, 1)}));
  ASSERT_FALSE(bench.sleeps().empty());
  // One poll step was enough for the card to answer; the 10 ms pause after the hold follows
  // directly.
  EXPECT_EQ(100u, bench.sleeps()[0].ms);
  EXPECT_EQ(10u, bench.sleeps()[1].ms);
  EXPECT_EQ(2, bench.card().starts());
}

}  // namespace

namespace {

// A held card never answers the stop request: the PC waits the whole second for it, forces
// the acknowledgement, holds the card and gives it 10 ms before clearing its memory.
TEST(Dh485Start, UnansweredStopRequestIsWaitedOutBeforeTheHold) {
  CardStep step(sim::Variant::kKtxDh485);
  testplatform::StartRecording();
  EXPECT_EQ(kOk, card::Ktx485StartCard(step.variant, step.ctx()));
  testplatform::StopRecording();
  std::vector<testplatform::CardAccess> writes = testplatform::RecordedWrites();
  ASSERT_GE(writes.size(), 6u);
  EXPECT_EQ("",
            MatchWrites(std::vector<testplatform::CardAccess>(writes.begin(), writes.begin() + 6),
                        {W(0x004, 1), W(0x015, 0), W(0x014, 1), W(0x015, 0xFF), W(0x803, 1), W(0x000, 0)}));
  // The request goes out before any sleep, at time 0 of the virtual clock, so the times below are
  // also the time elapsed since the request.
  EXPECT_EQ(0u, writes[2].time);
  EXPECT_EQ(1100u, writes[3].time) << "the first look past 1000 ms";
  EXPECT_EQ(1100u, writes[4].time);
  EXPECT_EQ(1110u, writes[5].time);
  std::vector<uint32_t> acknowledgementChecks;
  for (const testplatform::CardAccess& a : testplatform::Recorded())
    if (!a.write && a.offset == 0x015) acknowledgementChecks.push_back(a.time);
  ASSERT_FALSE(acknowledgementChecks.empty());
  // Checks every gap except the last one; for the final read only its time, 1100, is fixed below.
  for (size_t i = 1; i + 1 < acknowledgementChecks.size(); ++i)
    EXPECT_EQ(100u, acknowledgementChecks[i] - acknowledgementChecks[i - 1]);
  EXPECT_EQ(1100u, acknowledgementChecks.back());
}

// The protocol path has the same 256-character buffer as the file loader: a firmware directory
// that leaves no room for the protocol file's name is a file that cannot be opened.
TEST(ProtocolLoad, PathTooLongForItsBufferGives8AndHoldsTheCard) {
  for (sim::Variant v : {sim::Variant::kKt, sim::Variant::kKtxDh485}) {
    CardStep step(v);
    // The longest name the field can hold: with its terminator it fills firmwareDirectory exactly,
    // so anything appended in place would run over.
    std::string dir(kFirmwareDirSize - 1, 'p');
    std::memcpy(step.ctx().firmwareDirectory, dir.c_str(), dir.size() + 1);
    testplatform::StartRecording();
    // Called without PrepareProtocolLoad, so the hold is the only write expected even though no
    // loader was placed.
    EXPECT_EQ(kFirmwareOpenFailed, card::LoadProtocolFile(step.variant, step.ctx()));
    EXPECT_EQ("", MatchWrites(testplatform::RecordedWrites(), {W(0x803, 1)}));
    EXPECT_EQ(std::vector<std::string>{v == sim::Variant::kKt
                                           ? "rukKtx:  KT-Card Protocol Loader, File Open Error !"
                                           : "rukKtx:  KTX-Card Protocol Loader, File Open Error !"},
              step.bench.log().texts());
    EXPECT_EQ(dir, std::string(step.ctx().firmwareDirectory)) << "nothing written past the directory";
  }
}

}  // namespace
