// A creation waits until the robot side has taken in what was sent before it returns, so the
// caller hears the device's start; it never waits for a receive thread that has ended.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/can/bus_manager.h"
#include "platform/can/latest_frame_table.h"
#include "platform/can/socketcan/bus_messages.h"
#include "sim/sim_test_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace can = kyvo::vireon::platform::can;
using kyvo::vireon::StatusCode;

// Holds the bus's receive thread in the middle of a batch: the report of a frame that the full
// table of latest frames refused is made on that thread, and this keeps it until let go.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_letGo{false};
void HoldingSink(bool, const std::string&) {
  g_holding.store(true);
  (void)WaitUntil([] { return g_letGo.load(); });
}

bool ThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(SimTest, ACreationDoesNotWaitForAReceiveThreadThatAResetEnded) {
  g_holding.store(false);
  g_letGo.store(false);
  const std::shared_ptr<can::BusMgr> bus = Engine().GetBus("");
  can::SetBusMessageSink(&HoldingSink);
  // As many ids as the table holds, in parts that the robot-side queue never drops, then one
  // more: the receive thread stops in the batch that brings it.
  constexpr size_t kPart = 1024;
  const uint8_t data[1] = {1};
  int32_t id = 0x100000;
  for (size_t held = 0; held < can::LatestFrameTable::kDefaultMaxIds; held += kPart) {
    for (size_t i = 0; i < kPart; ++i) (void)SimEngine::ListenerSend(id++, 1, data, 0);
    can::canframe_t frame;
    ASSERT_TRUE(WaitUntil([&] { return bus->ReceiveMessage(static_cast<uint32_t>(id - 1), frame) == 0; }));
  }
  (void)SimEngine::ListenerSend(id, 1, data, 0);
  const bool holding = WaitUntil([] { return g_holding.load(); });
  EXPECT_TRUE(holding) << "the receive thread reports the refused id";

  // A creation now waits for the batch the receive thread holds, and a reset ends that thread
  // before it comes back for more.
  std::atomic<bool> created{false};
  std::thread creator([&] {
    EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
    created.store(true);
  });
  // Time for the creation to begin its wait; nothing but whether a wait too long shows depends on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread resetter([] { Engine().Reset(); });
  // The reset has told the bus's threads to stop once its transmit thread has ended.
  EXPECT_TRUE(WaitUntil([] { return !ThreadNamed("KYVO:Tx:"); }));
  g_letGo.store(true);
  resetter.join();
  EXPECT_TRUE(WaitUntil([&] { return created.load(); }, std::chrono::seconds(2)))
      << "the creation still waits for the receive thread the reset ended";
  creator.join();
  can::SetBusMessageSink(nullptr);
}

}  // namespace
}  // namespace kyvo::test
