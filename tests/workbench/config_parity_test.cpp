// Every reader of the configuration file reads a file one way: the driver's start-up, the
// checker (whose reading the console's start-up and rukhost's card lock use), and ktxsim
// --config. The checker's tables and a generated set of files go to each of them; a file the
// driver refuses a card for, ktxsim refuses too, and what it serves is what the driver reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/context.h"
#include "configuration_samples.h"
#include "entry/config.h"
#include "file_check.h"
#include "ktxsim_options.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

constexpr int32_t kUnset = -1;  // what the driver leaves alone keeps this

struct DriverReading {
  int result = 0;
  std::unique_ptr<InstanceContext> ctx;
};

DriverReading ReadAsTheDriver(const ScratchDirectory& dir, const std::string& text) {
  dir.Write("rukKT01.int", text);
  DriverReading driver;
  driver.ctx = std::make_unique<InstanceContext>();
  std::memset(driver.ctx.get(), 0, sizeof *driver.ctx);
  driver.ctx->cardType = kUnset;
  for (int32_t& plc : driver.ctx->plcType) plc = kUnset;
  LogCapture log;
  driver.result = ReadIntFile(1, *driver.ctx);
  return driver;
}

struct SimulatorReading {
  bool serves = false;
  std::string refusal;
  ktxsim::Options options;
};

SimulatorReading ReadAsKtxsim() {
  SimulatorReading sim;
  std::vector<std::string> words = {"ktxsim", "--config", "rukKT01.int", "plant.plant"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  sim.serves = ktxsim::ParseOptions(static_cast<int>(argv.size()), argv.data(), &sim.options, &sim.refusal);
  return sim;
}

int32_t VariantCardType(sim::Variant variant) {
  switch (variant) {
    case sim::Variant::kKt:
      return kCardKt;
    case sim::Variant::kKtxDhPlus:
      return kCardKtxDhPlus;
    case sim::Variant::kKtxDh485:
      return kCardKtxDh485;
  }
  return kUnset;
}

int32_t PlcTypeOf(rukhost::Family family) { return family == rukhost::Family::kPlc5 ? kPlc5 : kPlcSlc500; }

// The one reading every reader must agree on.
void ExpectOneReading(const ScratchDirectory& dir, const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  const DriverReading driver = ReadAsTheDriver(dir, text);
  const InstanceContext& ctx = *driver.ctx;
  const rukhost::ConfigurationReading checker = rukhost::ReadConfiguration(text);
  const SimulatorReading sim = ReadAsKtxsim();

  // The checker (and with it the console).
  EXPECT_EQ(checker.usable, driver.result == 1);
  EXPECT_EQ(checker.cardType, ctx.cardType);
  if (ctx.cardType != kUnset) {
    EXPECT_EQ(checker.segment, ctx.dualPortSegment);
    EXPECT_EQ(checker.ownNode, ctx.ownNode);
    EXPECT_EQ(checker.tries, ctx.tries);
    EXPECT_EQ(checker.dh485, ctx.cardType == kCardKtxDh485);
    if (checker.dh485) {
      EXPECT_EQ(checker.maxNode, ctx.maxNode);
    } else {
      EXPECT_EQ(checker.basePort, ctx.baseIoPort);
    }
  }
  for (int node = 0; node < 64; ++node) {
    auto found = checker.families.find(node);
    EXPECT_EQ(found == checker.families.end() ? kUnset : PlcTypeOf(found->second), ctx.plcType[node])
        << "node " << node;
  }

  // ktxsim serves a card exactly when the driver reads a KT or KTX card, and that card.
  const bool servable =
      ctx.cardType == kCardKt || ctx.cardType == kCardKtxDhPlus || ctx.cardType == kCardKtxDh485;
  EXPECT_EQ(sim.serves, servable) << sim.refusal;
  if (!sim.serves || !servable) return;
  EXPECT_EQ(VariantCardType(sim.options.variant), ctx.cardType);
  EXPECT_EQ(sim.options.segment, ctx.dualPortSegment);
  EXPECT_EQ(sim.options.ownNode, ctx.ownNode);
  if (ctx.cardType == kCardKtxDh485) return;  // the plant is compared with DH+ node lines only
  for (int node = 0; node < 64; ++node) {
    auto found = sim.options.configuredFamilies.find(node);
    const int32_t simulated = found == sim.options.configuredFamilies.end() ? kUnset
                              : found->second == sim::PlantFamily::kPlc5    ? kPlc5
                                                                            : kPlcSlc500;
    EXPECT_EQ(simulated, ctx.plcType[node]) << "node " << node;
  }
}

TEST(ConfigurationReaders, ReadTheCheckersTablesOneWay) {
  ScratchDirectory dir;
  for (const char* text : kConfigurations) ExpectOneReading(dir, text);
  for (const BrokenCase& broken : kBrokenConfigurations) ExpectOneReading(dir, broken.text);
}

// The file that begins with a blank line: the driver takes the empty first line as the card
// line and refuses it, and so does every other reader.
TEST(ConfigurationReaders, RefuseACardLineThatIsAnEmptyFirstLine) {
  ScratchDirectory dir;
  const std::string text = "\nX,D000,0300,10,2,5\n01=PLC5\n";
  ExpectOneReading(dir, text);
  dir.Write("rukKT01.int", text);
  const SimulatorReading sim = ReadAsKtxsim();
  EXPECT_FALSE(sim.serves);
  EXPECT_NE(sim.refusal.find("rukKT01.int:1: the card line is empty"), std::string::npos) << sim.refusal;
}

// Files put together from the pieces engineers get wrong: letters and cases, separators and
// blanks, numbers of every base, signs and overlong digits, node lines good and bad, carriage
// returns, byte-order marks, bytes from 0x80, a last line without its newline.
std::string GeneratedFile(std::mt19937& random) {
  auto pick = [&random](const std::vector<std::string>& pieces) {
    return pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
  };
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  static const std::vector<std::string> kLetters = {"X", "x", "T", "t", "S", "4", "Q", "#", " ", "", "\t"};
  static const std::vector<std::string> kSeparators = {",", ",", ",", " ", ";", "", "\t", ", ", "=", "-"};
  static const std::vector<std::string> kFields = {
      "D000", "d000", "0xD000", "0XCC00", "CC00", "DOOO", "300", "0300", "10", "18",          "7", "77",
      "-1",   "+2",   "2",      "3",      "5",    "9",    "31",  "40",   "0",  "99999999999", "",  "0x"};
  static const std::vector<std::string> kNodeLines = {"01=PLC5",
                                                      "02=SLC500",
                                                      "17 = PLC5",
                                                      "08=PLC5",
                                                      "1=PLC5",
                                                      "",
                                                      "# c",
                                                      "10 PLC5",
                                                      "77:slc500",
                                                      "01=PLC-5",
                                                      "02=SLC5",
                                                      "05=SLC500 # PLC5",
                                                      "7",
                                                      "0",
                                                      "\xC3\xA9"
                                                      "01=PLC5",
                                                      "63=PLC5"};
  static const std::vector<std::string> kEndings = {"\n", "\n", "\r\n", "\n\n"};
  std::string text;
  if (chance(5)) text += "\xEF\xBB\xBF";
  if (chance(10)) text += pick(kEndings);
  text += pick(kLetters);
  const int fields = std::uniform_int_distribution<int>(0, 7)(random);
  for (int i = 0; i < fields; ++i) text += pick(kSeparators) + pick(kFields);
  if (chance(5)) text += std::string(150, '9');
  const int nodes = std::uniform_int_distribution<int>(0, 5)(random);
  for (int i = 0; i < nodes; ++i) text += pick(kEndings) + pick(kNodeLines);
  if (chance(70)) text += pick(kEndings);
  if (chance(5)) text += "\x80\xFF";
  return text;
}

TEST(ConfigurationReaders, ReadGeneratedFilesOneWay) {
  ScratchDirectory dir;
  std::mt19937 random(20261219);
  for (int i = 0; i < 600; ++i) ExpectOneReading(dir, GeneratedFile(random));
}

}  // namespace
