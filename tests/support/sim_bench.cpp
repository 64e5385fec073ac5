// The simulated-card bench shared by the suites.
#include "sim_bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "card/memory.h"
#include "common/abi.h"
#include "firmware.h"

// Drives the request entry point against a simulated card. Setup prepares the scratch directory,
// environment and clock, then puts the bench's own window memory into the test platform's card
// slot; the destructor takes this down again. Requests are built in Call from the stored config
// and the bench's one context. The card model runs on no thread of its own: it is stepped from
// OnSleep when the driver sleeps, or by Step and Advance between requests.
extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace {

char LetterOf(sim::Variant variant) {
  switch (variant) {
    case sim::Variant::kKt:
      return 'T';
    case sim::Variant::kKtxDhPlus:
      return 'X';
    case sim::Variant::kKtxDh485:
      return '4';
  }
  return 'T';
}

// mkdtemp replaces the X's in place, so the pattern is copied into a writable, null-terminated
// buffer. An empty result means failure, which Setup reports; an unset or empty TMPDIR falls back
// to /tmp.
std::string MakeScratchDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rukktx-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

}  // namespace

// The default config gives "X,D000,0300,10,1,3" (node 8 in octal), then "01=PLC5" and "02=SLC500".
// A '4' card returns early, as its line has neither a port nor node lines after it.
std::string BenchConfig::Text() const {
  char letter = cardLetter != 0 ? cardLetter : LetterOf(variant);
  char line[160];
  if (letter == '4') {
    std::snprintf(line, sizeof line, "4,%04X,%u,%d,%d,%d\n", segment, ownNode, baudSelector, maxNode, tries);
    return line;
  }
  if (letter == 'X')
    std::snprintf(line, sizeof line, "X,%04X,%04X,%o,%d,%d\n", segment, port, ownNode, baudSelector, tries);
  else
    std::snprintf(line, sizeof line, "%c,%04X,%04X,%o,%d\n", letter, segment, port, ownNode, tries);
  std::string text = line;
  for (const auto& plc : plcs) {
    std::snprintf(line, sizeof line, "%02o=%s\n", plc.first, plc.second == kPlcSlc500 ? "SLC500" : "PLC5");
    text += line;
  }
  return text;
}

SimBench::SimBench(sim::Variant variant, sim::CardLink* link) : SimBench(BenchConfig::For(variant), link) {}

// Members initialise in declaration order, so window_ has its storage before card_ takes a pointer
// to it. Resizing window_ later would leave that pointer dangling.
SimBench::SimBench(const BenchConfig& config, sim::CardLink* link)
    : config_(config),
      window_(card::kWindowSize, 0),
      card_(config.variant, window_.data()),
      context_(new InstanceContext()) {
  card_.AttachLink(link);
  Setup();
}

void SimBench::Setup() {
  char* cwd = getcwd(nullptr, 0);
  previousDir_ = cwd != nullptr ? cwd : ".";
  std::free(cwd);
  dir_ = MakeScratchDirectory();
  if (dir_.empty() || chdir(dir_.c_str()) != 0) ADD_FAILURE() << "no scratch directory for the bench";
  std::string error;
  if (!sim::WriteFirmwareSet(dir_, &error)) ADD_FAILURE() << error;
  WriteConfig(config_);

  const char* windir = std::getenv("RUKKTX_WINDIR");
  // Remembers whether the variable was set at all, so the destructor can tell an empty value from
  // an absent one.
  hadWindir_ = windir != nullptr;
  if (hadWindir_) previousWindir_ = windir;
  unsetenv("RUKKTX_WINDIR");

  testplatform::ResetClock(0);
  testplatform::SetSleepListener(this);
  testplatform::CardSlot slot;
  slot.window = window_.data();
  slot.fault = this;
  testplatform::AttachCard(slot);
}

SimBench::~SimBench() {
  // Has to come before DetachCard, which zeroes this counter.
  EXPECT_EQ(0, testplatform::StaleWindowAccesses()) << "the driver used a window it had unmapped";
  testplatform::SetSleepListener(nullptr);
  testplatform::StopRecording();
  testplatform::DetachCard();
  if (hadWindir_)
    setenv("RUKKTX_WINDIR", previousWindir_.c_str(), 1);
  else
    unsetenv("RUKKTX_WINDIR");
  // Leaves the scratch directory before deleting it, so the process is not left in a removed
  // directory.
  if (chdir(previousDir_.c_str()) != 0) std::perror("chdir");
  if (!dir_.empty()) {
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
}

void SimBench::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << Path(relative);
}

void SimBench::WriteFile(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  WriteFile(relative, std::string(bytes.begin(), bytes.end()));
}

void SimBench::RemoveFile(const std::string& relative) const { std::remove(Path(relative).c_str()); }

// Instance 1 gives the name rukKT01.int. The config is kept because Call takes the instance number
// from it.
void SimBench::WriteConfig(const BenchConfig& config) {
  config_ = config;
  char name[32];
  std::snprintf(name, sizeof name, "rukKT%.2u.int", config.instance);
  WriteFile(name, config.Text());
}

void SimBench::SetWindowsDirectory(const std::string& dir) {
  if (dir.empty())
    unsetenv("RUKKTX_WINDIR");
  else
    setenv("RUKKTX_WINDIR", dir.c_str(), 1);
}

// UpdateCardSlot replaces the whole slot, so the window and fault pointers are filled in again
// beside the two knobs. Unlike AttachCard it keeps the counters and the mapped view, so knobs can
// change in the middle of a test.
void SimBench::ApplyDeviceKnobs() {
  testplatform::CardSlot slot;
  slot.window = window_.data();
  slot.fault = this;
  slot.deviceMissing = card_.faults().deviceMissing;
  slot.mapFails = card_.faults().mapFails;
  testplatform::UpdateCardSlot(slot);
}

int32_t SimBench::Call(int32_t functionCode, void* parameters) {
  RequestRecord request{};
  request.context = context_.get();
  request.functionCode = functionCode;
  request.instanceNumber = config_.instance;
  request.parameters = parameters;
  return RukMain(&request);
}

int32_t SimBench::StartInstance(int32_t connect, uint32_t timeout10ms) {
  ApplyDeviceKnobs();
  StartupRecord startup{};
  startup.connect = connect;
  startup.timeout10ms = timeout10ms;
  return Call(kFnStartInstance, &startup);
}

int32_t SimBench::Disconnect() { return Call(kFnDisconnect, nullptr); }

int32_t SimBench::SetTimeout(uint32_t timeout10ms) {
  TimeoutRecord record{};
  record.timeout10ms = timeout10ms;
  return Call(kFnSetTimeout, &record);
}

void SimBench::Knob(const std::string& text) {
  std::string error;
  if (!card_.SetKnob(text, &error)) ADD_FAILURE() << "knob refused: " << error;
  ApplyDeviceKnobs();
}

void SimBench::Step() { card_.Step(testplatform::Now()); }

// Advance(25, 10) steps the card at 0, 10, 20 and 25 ms after the start: the last stride is cut to
// 5 and the final step follows the loop. Advance(0) still steps once. A zero stepMs becomes 1,
// since otherwise the loop would never end.
void SimBench::Advance(uint32_t ms, uint32_t stepMs) {
  if (stepMs == 0) stepMs = 1;
  while (ms > 0) {
    uint32_t step = ms < stepMs ? ms : stepMs;
    card_.Step(testplatform::Now());
    testplatform::AdvanceClock(step);
    ms -= step;
  }
  card_.Step(testplatform::Now());
}

// The platform calls this before it moves the clock, so the card acts at the moment the sleep
// begins, not when it ends.
void SimBench::OnSleep(uint32_t now, uint32_t ms) {
  sleeps_.push_back({now, ms});
  card_.Step(now);
}

uint8_t SimBench::Stored(uint32_t offset, uint8_t written) const {
  return card_.StoredValue(offset, written);
}
