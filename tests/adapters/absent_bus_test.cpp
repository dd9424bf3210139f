// Names of buses that are not there (yet): well-formed names cost no threads, buses nobody
// uses do not pile up, and a bus that turns up later starts its threads then. Also the
// arbitration ids no frame can carry, refused at every export that sends or registers.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "platform/c_platform_exports.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"

namespace kyvo::vireon::platform::can::test {
namespace {

class AbsentBusTest : public DispatcherFixture {
 protected:
  void Passes(int n) {
    for (int i = 0; i < n; ++i) engine.OnLoop();
  }
};

TEST_F(AbsentBusTest, NamesOfAbsentBusesCostNoThreadsAndAreDroppedWhenNobodyUsesThem) {
  engine.OnLoop();
  const size_t threadsBefore = ThreadCount();
  // Typos and interfaces that are not there: every one is a name a bus could have. Every
  // engine pass tries each absent bus again (a socket opened and closed), so the pile is kept
  // as small as shows it: far more names than buses in use, few enough that the passes below
  // stay quick under the sanitizers.
  constexpr int kNames = 40;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "nx" + std::to_string(i);
    EXPECT_EQ(RegisterCANbus(name.c_str(), false), StatusCode::OK) << name;
  }
  EXPECT_EQ(engine.RegisteredBusCount(), static_cast<size_t>(kNames));
  EXPECT_EQ(ThreadCount(), threadsBefore) << "no receive or transmit thread for a bus that is not there";

  // One of them is in use: a caller keeps asking for it; another keeps a periodic frame.
  const uint8_t data[1] = {1};
  int status = 1;
  CANComm_SendPeriodicMessage(0x10, data, 1, 10, &status, "nx1", false);
  ASSERT_EQ(status, 0);
  for (int pass = 0; pass < HavrelEngine::kUnusedPassesBeforeDrop + 1; ++pass) {
    canframe_t frame;
    CANComm_ReceiveMessage(0x10, frame, &status, "nx0", false);
    // The heartbeat's scheduler polls do not count as a use.
    (void)CANComm_GetTxSchedulerStatus(nullptr, "nx2", true);
    engine.OnLoop();
  }
  EXPECT_EQ(engine.RegisteredBusCount(), 2u) << "only the bus in use and the one with a frame are kept";
  EXPECT_EQ(ThreadCount(), threadsBefore);

  // A dropped name is made again when someone asks for it.
  EXPECT_EQ(RegisterCANbus("nx7", false), StatusCode::OK);
  EXPECT_EQ(engine.RegisteredBusCount(), 3u);
}

TEST_F(AbsentBusTest, BusThatTurnsUpLaterStartsItsThreadsThenAndSendsItsFrames) {
  engine.OnLoop();
  const size_t threadsBefore = ThreadCount();
  const uint8_t data[2] = {1, 2};
  int status = 1;
  CANComm_SendPeriodicMessage(0x123, data, 2, 5, &status, "can7", false);
  ASSERT_EQ(status, 0);
  const std::shared_ptr<BusMgr> manager = engine.GetBus("can7", false);
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->ThreadsRunning());
  EXPECT_EQ(ThreadCount(), threadsBefore);

  ASSERT_GE(network.AddInterface("can7", CANFD_MTU), 0);
  VirtualCanPeer peer(network, "can7");
  engine.OnLoop();
  EXPECT_TRUE(manager->ThreadsRunning());
  canfd_frame frame{};
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) seen = peer.Receive(frame, 50) > 0 && (frame.can_id & CAN_EFF_MASK) == 0x123;
  EXPECT_TRUE(seen);
  // A connected bus is never dropped for want of use.
  Passes(HavrelEngine::kUnusedPassesBeforeDrop + 1);
  EXPECT_EQ(engine.GetBus("can7", false), manager);
}

TEST_F(AbsentBusTest, NameThatCanNameNothingIsRefusedWithoutAScan) {
  // Too long for an interface, not a unique id, too long for an adapter's device name.
  const std::string name(120, 'a');
  EXPECT_EQ(RegisterCANbus(name.c_str(), false), StatusCode::InvalidNetwork);
  EXPECT_EQ(RegisterCANbus("tab\tname", false), StatusCode::InvalidNetwork);
  EXPECT_EQ(engine.RegisteredBusCount(), 0u);
  // Nothing scanned: the adapter plugged meanwhile is not in the list yet.
  usb.Plug("1-1", std::string("A-") + kId1 + "-robot1");
  EXPECT_EQ(RegisterCANbus(std::string(120, 'b').c_str(), false), StatusCode::InvalidNetwork);
  EXPECT_FALSE(engine.Adapters().FindInfo(kId1).has_value());
}

// Bit 31 of a socket's id is the extended-frame flag, bit 30 the remote-frame flag and bit 29
// the error flag: an id with any of them set would leave as another kind of frame.
TEST_F(AbsentBusTest, IdsAboveTwentyNineBitsAreRefusedAtEveryExportAndNothingGoesOut) {
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  VirtualCanPeer peer(network, "can0");
  ASSERT_EQ(RegisterCANbus("can0", false), StatusCode::OK);
  const std::shared_ptr<BusMgr> manager = engine.GetBus("can0", false);
  ASSERT_EQ(manager->GetBus()->WaitForBringUp(30000), 0);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const uint32_t id : {0x20000000u, 0x40000000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    int status = 0;
    EXPECT_EQ(CANbus_SendFrame(id, data, 8, "can0", false), StatusCode::InvalidParamValue);
    CANComm_SendMessage(id, data, 8, &status, "can0", false);
    EXPECT_EQ(status, StatusCode::InvalidParamValue);
    CANComm_SendPeriodicMessage(id, data, 8, 5, &status, "can0", false);
    EXPECT_EQ(status, StatusCode::InvalidParamValue);
    EXPECT_EQ(c_kyvo_vireon6_platform_canbus_sendmessage(id, data, 8, "can0", false), StatusCode::InvalidParamValue);
    // And below the exports, for callers that reach the bus manager or the driver directly.
    EXPECT_EQ(manager->SendMessage(id, data, 8), StatusCode::InvalidParamValue);
    EXPECT_EQ(manager->SendPeriodicMessage(id, data, 8, 5), StatusCode::InvalidParamValue);
    EXPECT_EQ(CANDriver::GetInstance().SendFrame(id, data, 8, manager->GetBus()), StatusCode::InvalidParamValue);
  }
  EXPECT_TRUE(manager->GetPeriodicMessages().empty());
  canfd_frame frame{};
  EXPECT_LE(peer.Receive(frame, 50), 0) << "id 0x" << std::hex << frame.can_id;
  // The largest 29-bit id goes out as an extended data frame.
  EXPECT_EQ(CANbus_SendFrame(0x1FFFFFFF, data, 8, "can0", false), StatusCode::OK);
  ASSERT_GT(peer.Receive(frame, 1000), 0);
  EXPECT_EQ(frame.can_id, 0x1FFFFFFFu | CAN_EFF_FLAG);
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
