// The receive thread on a bus that can wake it: it waits without a time-out, a frame from
// a peer wakes it, a stop (or destruction) ends it however long the bus has been quiet, and
// a reconnect of the bus moves its wait to the new socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/virtual_can_fixture.h"
#include "support/wait_until.h"

namespace busmgr_receive_wait {
namespace {

using namespace std::chrono_literals;
using kyvo::test::WaitUntil;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::platform::can;

// The SocketCAN driver, watched: counts the receive calls, those that came back without a
// frame, and tells whether the receive thread is inside a read that waits without limit.
class WatchedDriver final : public BaseCANDriver {
 public:
  StatusCode GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                       uint32_t& txErrorCount, int& status, SocketCANBus* bus) override {
    return real_.GetStatus(utilization, busOffCount, txFullCount, rxErrorCount, txErrorCount, status, bus);
  }
  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) override {
    return real_.SendFrame(arbId, data, length, bus);
  }
  uint16_t GetReceiveBatchSize() override { return real_.GetReceiveBatchSize(); }
  StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                           SocketCANBus* bus) override {
    if (timeoutMs < 0) waiting_.store(true);
    const StatusCode result = real_.ReceiveFrames(frames, capacity, count, timeoutMs, bus);
    waiting_.store(false);
    if (*count == 0) empty_.fetch_add(1);
    calls_.fetch_add(1);
    return result;
  }
  bool CanWakeReceiver(SocketCANBus* bus) override { return real_.CanWakeReceiver(bus); }
  void WakeReceiver(SocketCANBus* bus) override { real_.WakeReceiver(bus); }

  // Inside a read without time-out.
  bool Waiting() const { return waiting_.load(); }
  uint64_t Calls() const { return calls_.load(); }
  uint64_t EmptyReturns() const { return empty_.load(); }

 private:
  CANDriver& real_ = CANDriver::GetInstance();
  std::atomic<bool> waiting_{false};
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> empty_{0};
};

// Takes every wake-up pending on the bus (its connect leaves one), so that the receive
// thread's first read already waits.
void TakePendingWakeUps(SocketCANBus& bus) {
  bus.WakeReader();  // at least one, so the read below returns at once
  uint8_t record[CANFD_MTU];
  ASSERT_EQ(bus.Read(record, sizeof record, nullptr, -1), -1);
}

class ReceiveWaitFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    mgr.reset();
    virtualBus.reset();
  }
  void Open() {
    virtualBus.emplace("vcan0", CANFD_MTU);
    ASSERT_TRUE(virtualBus->ok()) << virtualBus->failure();
    ASSERT_TRUE(virtualBus->bus->CanWakeReader());
    TakePendingWakeUps(*virtualBus->bus);
    mgr = std::make_unique<BusMgr>(std::move(virtualBus->bus), &driver);
    peer = virtualBus->peer.get();
  }
  bool WaitStored(uint32_t arbId, uint8_t first) {
    canframe_t out{};
    return WaitUntil([&] { return mgr->ReceiveMessage(arbId, out) == StatusCode::OK && out.data[0] == first; });
  }

  WatchedDriver driver;
  std::optional<kyvo::test::VirtualCanBus> virtualBus;
  std::unique_ptr<BusMgr> mgr;
  VirtualCanPeer* peer = nullptr;
};

TEST_F(ReceiveWaitFixture, QuietBusKeepsTheThreadAsleepAndEachFrameWakesIt) {
  Open();
  ASSERT_TRUE(WaitUntil([&] { return driver.Waiting(); }));
  EXPECT_EQ(driver.Calls(), 0u) << "the first read already waits";
  // Proves an absence, so it needs a bound: a thread reading with a 10 ms time-out would
  // come back five times in this while.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(driver.Waiting());
  EXPECT_EQ(driver.Calls(), 0u) << "a quiet bus must not wake the receive thread";

  for (uint8_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const uint8_t data[8] = {n};
    ASSERT_GT(peer->Send(0x2040000 + n, data, 8), 0);
    ASSERT_TRUE(WaitStored(0x2040000 + n, n));
    ASSERT_TRUE(WaitUntil([&] { return driver.Calls() >= n && driver.Waiting(); }));
  }
  EXPECT_EQ(driver.Calls(), 5u) << "one read per frame, each woken by its frame";
  EXPECT_EQ(driver.EmptyReturns(), 0u);

  // A waiter is woken through the same path.
  std::atomic<int> waitResult{1};
  std::thread waiter([&] { waitResult = static_cast<int>(mgr->WaitForMessages({0x77}, 10000)); });
  ASSERT_TRUE(WaitUntil([&] { return mgr->GetPendingWaitCount() == 1; }));
  const uint8_t data[1] = {9};
  ASSERT_GT(peer->Send(0x77, data, 1), 0);
  waiter.join();
  EXPECT_EQ(waitResult.load(), 0);
}

// Stop, restart and destruction while the thread waits on a quiet bus: every stop returns
// with the thread joined, and a restarted thread still takes frames.
TEST_F(ReceiveWaitFixture, StopEndsAWaitingReceiveThreadEveryTime) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    Open();
    for (int restart = 0; restart < 10; ++restart) {
      ASSERT_TRUE(WaitUntil([&] { return driver.Waiting(); }));
      mgr->StopThreads();
      EXPECT_FALSE(mgr->ThreadsRunning());
      EXPECT_FALSE(driver.Waiting());
      mgr->StartThreads();
    }
    const uint8_t data[1] = {static_cast<uint8_t>(cycle + 1)};
    ASSERT_GT(peer->Send(0x100, data, 1), 0);
    ASSERT_TRUE(WaitStored(0x100, static_cast<uint8_t>(cycle + 1)));
    ASSERT_TRUE(WaitUntil([&] { return driver.Waiting(); }));
    mgr.reset();  // destruction stops the waiting thread too
    EXPECT_FALSE(driver.Waiting());
    virtualBus.reset();
  }
}

// A reconnect replaces the bus's socket while the receive thread waits on the old one: the
// bus wakes it, and frames on the new socket arrive.
TEST_F(ReceiveWaitFixture, ReconnectMovesTheWaitToTheNewSocket) {
  Open();
  ASSERT_TRUE(WaitUntil([&] { return driver.Waiting(); }));
  for (uint8_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(mgr->GetBus()->Connect(), 0);
    const uint8_t data[1] = {n};
    ASSERT_GT(peer->Send(0x200, data, 1), 0);
    ASSERT_TRUE(WaitStored(0x200, n));
  }
  EXPECT_EQ(virtualBus->network().OpenSocketCount(), 2u) << "the bus's socket and the peer's: none left behind";
}

// An unplugged interface reports its error once; the thread then waits again instead of
// spinning, and a stop still ends it.
TEST_F(ReceiveWaitFixture, UnpluggedInterfaceLeavesTheThreadWaiting) {
  Open();
  ASSERT_TRUE(WaitUntil([&] { return driver.Waiting(); }));
  ASSERT_TRUE(virtualBus->network().RemoveInterface("vcan0"));
  ASSERT_TRUE(WaitUntil([&] { return driver.Calls() >= 1 && driver.Waiting(); }));
  // Proves an absence: a spinning thread would read many times in this while.
  std::this_thread::sleep_for(30ms);
  EXPECT_LE(driver.Calls(), 2u);
  EXPECT_TRUE(driver.Waiting());
  mgr->StopThreads();
  EXPECT_FALSE(driver.Waiting());
}

}  // namespace
}  // namespace busmgr_receive_wait
