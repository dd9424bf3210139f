#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/virtual_can_fixture.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::StandInBus;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::platform::can;

// A bus manager over the SocketCAN driver and a bus on the virtual CAN network, with a
// peer socket on the same interface playing the devices.
class VirtualBusFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    mgr.reset();
    virtualBus.reset();
  }
  void Open(int mtu) {
    virtualBus.emplace("vcan0", mtu);
    ASSERT_TRUE(virtualBus->ok()) << virtualBus->failure();
    mgr = std::make_unique<BusMgr>(std::move(virtualBus->bus), &CANDriver::GetInstance());
    peer = virtualBus->peer.get();
  }
  // Bounded wait until the latest-frame table holds a frame of the id with this first byte.
  bool WaitStored(uint32_t arbId, uint8_t first, canframe_t& out) {
    return kyvo::test::WaitUntil(
        [&] { return mgr->ReceiveMessage(arbId, out) == StatusCode::OK && out.data[0] == first; });
  }

  std::optional<kyvo::test::VirtualCanBus> virtualBus;
  std::unique_ptr<BusMgr> mgr;
  VirtualCanPeer* peer = nullptr;
};

TEST_F(VirtualBusFixture, PeerFramesReachTablesAndSessions) {
  Open(CANFD_MTU);
  uint32_t handle = 0;
  ASSERT_EQ(mgr->OpenStreamSession(&handle, 0x2040000, 0x1FFFFFC0, 32), StatusCode::OK);
  const uint8_t data[12] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ASSERT_GT(peer->Send(0x2040001, data, 12, true, true), 0);
  ASSERT_GT(peer->Send(0x0000055, data, 3), 0);

  canframe_t got{};
  ASSERT_TRUE(WaitStored(0x2040001, 7, got));
  EXPECT_EQ(got.len, 12);
  EXPECT_EQ(got.kind, static_cast<uint32_t>(CANFrameKind::FDBitRateSwitch));
  EXPECT_NE(got.rxTimestampUs, 0u);
  ASSERT_TRUE(WaitStored(0x55, 7, got));
  EXPECT_EQ(got.kind, static_cast<uint32_t>(CANFrameKind::Classic));

  canframe_t frames[32];
  uint32_t count = 0;
  EXPECT_EQ(mgr->ReadStreamSession(handle, frames, 32, &count), StatusCode::OK);
  ASSERT_EQ(count, 1u) << "only the id under the mask";
  EXPECT_EQ(frames[0].arbId, 0x2040001u);
}

TEST_F(VirtualBusFixture, PeriodicFrameReachesThePeerAsCanFd) {
  Open(CANFD_MTU);
  uint8_t data[20] = {};
  for (uint8_t i = 0; i < 20; ++i) data[i] = i;
  ASSERT_EQ(mgr->SendPeriodicMessage(0x1234, data, 20, 5), StatusCode::OK);
  for (int n = 0; n < 3; ++n) {
    canfd_frame record{};
    ASSERT_EQ(peer->Receive(record, 2000), static_cast<ssize_t>(CANFD_MTU));
    EXPECT_EQ(record.can_id, 0x1234u | CAN_EFF_FLAG);
    EXPECT_EQ(record.len, 20);
    EXPECT_EQ(record.data[19], 19);
    EXPECT_TRUE(record.flags & CANFD_BRS);
  }
  ASSERT_EQ(mgr->StopPeriodicMessage(0x1234), StatusCode::OK);
}

TEST_F(VirtualBusFixture, ClassicBusTakesOnlyEightBytePeriodicPayloads) {
  Open(CAN_MTU);
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(mgr->SendPeriodicMessage(0x77, data, 12, 5), StatusCode::InvalidSize);
  EXPECT_TRUE(mgr->GetPeriodicMessages().empty());
  ASSERT_EQ(mgr->SendPeriodicMessage(0x77, data, 8, 5), StatusCode::OK);
  canfd_frame record{};
  ASSERT_EQ(peer->Receive(record, 2000), static_cast<ssize_t>(CAN_MTU));
  EXPECT_EQ(record.can_id, 0x77u | CAN_EFF_FLAG);
  EXPECT_EQ(record.len, 8);
}

// A bus whose bring-up has not finished writes classic frames, so it takes no payload
// over 8 bytes either.
TEST(BusFdState, BusNotBroughtUpIsClassic) {
  FakeCANDriver driver;
  BusMgr mgr{StandInBus(), &driver};
  const uint8_t data[9] = {};
  EXPECT_EQ(mgr.SendPeriodicMessage(0x1, data, 9, 10), StatusCode::InvalidSize);
  EXPECT_EQ(mgr.SendPeriodicMessage(0x1, data, 8, 10), StatusCode::OK);
  BusMgr busless{BusMgr::NoBus(), &driver};
  EXPECT_EQ(busless.SendPeriodicMessage(0x1, data, 9, 10), StatusCode::InvalidSize);
}

}  // namespace
