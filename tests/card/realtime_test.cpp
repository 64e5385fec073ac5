// The real driver library on the posix platform brings a card up in real time: the card model
// serves the window from a shared-memory file on its own thread, and the driver maps the same
// file as its card device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "card_realtime.h"
#include "common/context.h"
#include "common/records.h"
#include "driver_loader.h"
#include "sim_bench.h"

namespace {

std::string SharedMemoryDirectory() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

class DeviceFile {
 public:
  explicit DeviceFile(const std::string& path) {
    const char* old = std::getenv("RUKKTX_DEVICE");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("RUKKTX_DEVICE", path.c_str(), 1);
  }
  ~DeviceFile() {
    if (had_)
      setenv("RUKKTX_DEVICE", old_.c_str(), 1);
    else
      unsetenv("RUKKTX_DEVICE");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(RealTime, DriverLibraryBringsUpACardServedFromSharedMemory) {
  // The bench gives the scratch directory, firmware, configuration and log capture; its own
  // in-process card is not used by the loaded library.
  SimBench bench(sim::Variant::kKtxDhPlus);
  sim::SharedCardWindow shared;
  std::string error;
  std::string path = SharedMemoryDirectory() + "/rukktx-card-" + std::to_string(getpid());
  ASSERT_TRUE(shared.Create(path, 0xD0000, &error)) << error;  // segment D000
  DeviceFile device(path);

  DriverLibrary driver;
  ASSERT_TRUE(driver.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) << error;

  sim::CardModel card(sim::Variant::kKtxDhPlus, shared.window());
  sim::RealTimeStepper stepper(card);
  stepper.Start();

  auto context = std::make_unique<InstanceContext>();
  StartupRecord startup{};
  startup.connect = 1;
  RequestRecord request{context.get(), kFnStartInstance, 1, 0, &startup};
  auto began = std::chrono::steady_clock::now();
  int32_t result = driver.Call(&request);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(0, result);
  EXPECT_TRUE(bench.log().Contains("RukKTX: Interface Card Open Successful !"));
  EXPECT_NE(nullptr, context->cardMemory);
  EXPECT_NE(kNoCardHandle, context->cardDriverHandle);
  // Memory test 200 ms, clear 2000 ms and the final 1500 ms at the least.
  EXPECT_GE(took, std::chrono::milliseconds(3700));

  RequestRecord disconnect{context.get(), kFnDisconnect, 1, 0, nullptr};
  EXPECT_EQ(0, driver.Call(&disconnect));
  EXPECT_EQ(nullptr, context->cardMemory);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stepper.Stop();
  EXPECT_EQ(1, card.starts());
  EXPECT_FALSE(card.protocolRunning()) << "the disconnect held the card";
}

}  // namespace

namespace {

// A card device file that cannot serve the window is a failed map, not a fault on first access.
TEST(RealTime, DeviceFileTooShortForTheWindowFailsTheMap) {
  SimBench bench(sim::Variant::kKtxDhPlus);
  sim::SharedCardWindow shared;
  std::string error;
  std::string path = SharedMemoryDirectory() + "/rukktx-card-short-" + std::to_string(getpid());
  ASSERT_TRUE(shared.Create(path, 0xC0000, &error)) << error;  // ends below segment D000's window
  DeviceFile device(path);
  DriverLibrary driver;
  ASSERT_TRUE(driver.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) << error;
  auto context = std::make_unique<InstanceContext>();
  StartupRecord startup{};
  startup.connect = 1;
  RequestRecord request{context.get(), kFnStartInstance, 1, 0, &startup};
  EXPECT_EQ(0, driver.Call(&request));
  EXPECT_TRUE(bench.log().Contains("rukKTX:  IOCtl Failure with Card Memory I/O Port Driver"));
  EXPECT_EQ("RukKTX: Card Driver Open Failed, Improper Installation?", bench.log().texts().back());
  EXPECT_EQ(kNoCardHandle, context->cardDriverHandle);

  DeviceFile missing(path + "-missing");
  EXPECT_EQ(0, driver.Call(&request));
  EXPECT_TRUE(bench.log().Contains("rukKTX:  Open of Card Memory and I/O Port driver failed !"));
}

}  // namespace

namespace {

// Across a shared window nobody filters the driver's writes, and its memory test reads each
// byte back within microseconds of writing it: a stuck byte still fails the test in real time.
TEST(RealTime, AStuckByteFailsTheDriversMemoryTestInRealTime) {
  struct Case {
    const char* knob;
    const char* line;
  };
  for (const Case& c : {Case{"stuck_at_0=0x7FF", "rukKTX: PC <=> Card Ones Memory Test Failed"},
                        Case{"stuck_at_1=0x000", "rukKTX: PC <=> Card Zeros Memory Test Failed"}}) {
    SimBench bench(sim::Variant::kKtxDhPlus);
    sim::SharedCardWindow shared;
    std::string error;
    std::string path = SharedMemoryDirectory() + "/rukktx-card-stuck-" + std::to_string(getpid());
    ASSERT_TRUE(shared.Create(path, 0xD0000, &error)) << error;
    DeviceFile device(path);
    DriverLibrary driver;
    ASSERT_TRUE(driver.Load(std::string(RUKKTX_BIN_DIR) + "/librukktx.so", &error)) << error;
    sim::CardModel card(sim::Variant::kKtxDhPlus, shared.window());
    ASSERT_TRUE(card.SetKnob(c.knob, &error)) << error;
    sim::RealTimeStepper stepper(card);
    stepper.Start();
    auto context = std::make_unique<InstanceContext>();
    StartupRecord startup{};
    startup.connect = 1;
    RequestRecord request{context.get(), kFnStartInstance, 1, 0, &startup};
    driver.Call(&request);
    stepper.Stop();
    EXPECT_TRUE(bench.log().Contains(c.line)) << c.knob;
    EXPECT_FALSE(bench.log().Contains("RukKTX: Interface Card Open Successful !")) << c.knob;
    EXPECT_EQ(0, card.starts()) << c.knob;
  }
}

}  // namespace
