// Periodic frames stored by the network state manager under several names of one bus come
// back after the bus lost its periodic table: the real manager, hardware dispatcher and
// adapter engine, with adapters of the virtual CAN network unplugged and plugged in again.
// The heartbeat is driven tick by tick; the engine's pass is run by hand.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/network_state_manager.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/runtime_state.h"

namespace kyvo::vireon::platform::can::test {
namespace {

using namespace std::chrono_literals;

// Heartbeat constants the expectations are built from.
constexpr int kPollEveryTicks = 21;      // a scheduler poll on every 21st tick
constexpr int kRecoveryDelayTicks = 20;  // from the poll that hears of a reset to the re-registration

// Which network name stores which frame, and the adapter whose bus carries it.
struct Registration {
  const char* network;
  uint32_t arbId;
  const char* uniqueId;
  int place;  // among the frames of the manager's network, in id order: one is registered per tick
};

// Adapter 1 is named by its unique id and by its device name: two networks to the manager.
// Adapter 2 sits on the default bus's interface and is named by the empty name and by
// "can0": one network to the manager.
const std::vector<Registration> kRegistrations = {
    {kId1, 0x101, kId1, 0},
    {"robot1", 0x102, kId1, 0},
    {"", 0x103, kId2, 0},
    {"can0", 0x104, kId2, 1},
};

class AliasedRecoveryTest : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    unmanaged::detail::ResetEnableFeedForTest();  // no enable frames: the peers see only the stored frames
    InstallDispatcher(&dispatcher);
  }
  void TearDown() override {
    InstallDispatcher(nullptr);
    engine.Shutdown();
    AdapterFixture::TearDown();
  }

  void PlugBoth() {
    PlugAdapter("1-1", kId1, "robot1", "can1");
    PlugAdapter("1-2", kId2, "robot2", "can0");
  }
  void UnplugBoth() {
    UnplugAdapter("1-1", "can1");
    UnplugAdapter("1-2", "can0");
  }
  void WaitForBringUps() {
    for (const char* id : {kId1, kId2}) {
      const std::shared_ptr<BusMgr> manager = engine.GetBus(id, false);
      ASSERT_NE(manager, nullptr);
      ASSERT_NE(manager->GetBus(), nullptr);
      ASSERT_EQ(manager->GetBus()->WaitForBringUp(30000), 0) << id;
    }
  }
  // Whether the adapter's bus holds the registration's frame in its periodic table.
  bool Stored(const Registration& r) { return engine.GetBus(r.uniqueId, false)->GetPeriodicMessages().contains(r.arbId); }

  // Runs heartbeat ticks and notes the tick (counted from 1 by this call) at which each
  // registration's frame is first back in its bus's table.
  std::map<uint32_t, int> TickUntilStored(int ticks) {
    std::map<uint32_t, int> storedAt;
    for (int t = 1; t <= ticks; ++t) {
      nsm.TickOnce();
      for (const Registration& r : kRegistrations) {
        if (!storedAt.contains(r.arbId) && Stored(r)) storedAt[r.arbId] = t;
      }
    }
    return storedAt;
  }

  // The ids a peer on the interface receives, among the wanted ones, within a bounded wait.
  std::set<uint32_t> PeerSees(const std::string& interfaceName, const std::set<uint32_t>& wanted) {
    VirtualCanPeer peer(network, interfaceName);
    std::set<uint32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    canfd_frame frame{};
    while (seen != wanted && std::chrono::steady_clock::now() < deadline) {
      if (peer.Receive(frame, 50) <= 0) continue;
      const uint32_t id = frame.can_id & CAN_EFF_MASK;
      if (wanted.contains(id)) seen.insert(id);
    }
    return seen;
  }

  HavrelEngine engine{usb.root(), 0};
  CANbusDispatcher dispatcher{engine};
  NetworkStateManager nsm{NetworkStateManager::Heartbeat::Manual};
};

TEST_F(AliasedRecoveryTest, EveryNameOfAnAdapterRegistersItsFramesAgainAfterAReplug) {
  struct Case {
    const char* what;
    int ticksAway;  // heartbeat ticks while the adapters are away, an engine pass every 10
  };
  for (const Case& c : {Case{"replugged between two ticks", 0}, Case{"away for 60 ticks", 60}}) {
    SCOPED_TRACE(c.what);
    PlugBoth();
    engine.OnLoop();
    WaitForBringUps();
    for (const Registration& r : kRegistrations) {
      canframe_t frame;
      frame.arbId = r.arbId;
      frame.len = 2;
      frame.data[0] = static_cast<uint8_t>(r.arbId);
      ASSERT_EQ(nsm.SendPeriodicTxFrame(r.network, frame, 5), StatusCode::OK) << r.network;
    }
    // Two polls: the first hears of the new buses and registers everything again, the
    // second finds nothing. The poll counters start over on the second.
    TickUntilStored(2 * kPollEveryTicks);
    for (const Registration& r : kRegistrations) ASSERT_TRUE(Stored(r)) << r.network;

    UnplugBoth();
    engine.OnLoop();
    for (const Registration& r : kRegistrations) EXPECT_FALSE(Stored(r)) << r.network;  // the adapters' tables went
    for (int t = 1; t <= c.ticksAway; ++t) {
      nsm.TickOnce();
      if (t % 10 == 0) engine.OnLoop();
    }

    PlugBoth();
    engine.OnLoop();
    WaitForBringUps();
    // Away long enough, every network heard of the loss and registered its frames again with
    // the bus that waits for its adapter; else the bus comes back empty.
    for (const Registration& r : kRegistrations) EXPECT_EQ(Stored(r), c.ticksAway > 0) << r.network;
    // Each network polls and hears of the reset; its frames are registered again from
    // kRecoveryDelayTicks later on, one per tick.
    const std::map<uint32_t, int> storedAt = TickUntilStored(2 * kPollEveryTicks);
    for (const Registration& r : kRegistrations) {
      SCOPED_TRACE(r.network);
      ASSERT_TRUE(storedAt.contains(r.arbId));
      if (c.ticksAway == 0) {
        // The poll after the replug is the first since the second poll above.
        EXPECT_EQ(storedAt.at(r.arbId), kPollEveryTicks + kRecoveryDelayTicks + r.place);
      } else {
        EXPECT_LE(storedAt.at(r.arbId), kPollEveryTicks + kRecoveryDelayTicks + r.place);
      }
    }
    EXPECT_EQ(PeerSees("can1", {0x101, 0x102}), (std::set<uint32_t>{0x101, 0x102}));
    EXPECT_EQ(PeerSees("can0", {0x103, 0x104}), (std::set<uint32_t>{0x103, 0x104}));

    for (const Registration& r : kRegistrations) EXPECT_EQ(nsm.StopPeriodicTxFrame(r.network, r.arbId), StatusCode::OK);
    UnplugBoth();
    engine.OnLoop();
  }
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
