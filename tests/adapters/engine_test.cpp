// The adapter engine on a temporary USB tree whose adapters are interfaces of the virtual
// CAN network. Passes are run by hand (OnLoop) unless a test is about the engine's thread.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "support/alloc_counter.h"
#include "platform/can/bus_manager.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/socketcan_bus.h"

namespace kyvo::vireon::platform::can::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class EngineTest : public AdapterFixture {
 protected:
  // Waits for a frame of the id on the interface (the bus manager's 1 ms transmit thread
  // sends it); false when none comes within a bound far beyond any load.
  bool PeerReceives(const std::string& interfaceName, uint32_t arbId) {
    VirtualCanPeer peer(network, interfaceName);
    canfd_frame frame{};
    const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (peer.Receive(frame, 50) > 0 && (frame.can_id & CAN_EFF_MASK) == arbId) return true;
    }
    return false;
  }
};

TEST_F(EngineTest, PluggedAdapterIsOneBusUnderItsIdDeviceNameAndInterfaceName) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  HavrelEngine engine(usb.root(), 0);
  EXPECT_TRUE(engine.GetCANbusList().empty());

  engine.OnLoop();
  const std::shared_ptr<BusMgr> byId = engine.GetBus(kId1, false);
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(engine.GetBus("robot1", false), byId);
  EXPECT_EQ(engine.GetBus("can1", false), byId);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_EQ(engine.GetCANbusList(), Names{kId1});

  ASSERT_NE(byId->GetBus(), nullptr);
  EXPECT_EQ(byId->GetBus()->GetName(), kId1);
  EXPECT_EQ(byId->GetBus()->GetInterfaceName(), "can1");
  EXPECT_EQ(byId->GetBus()->GetConnectionKind(), CANbusUIDType::UniqueId);
  EXPECT_EQ(engine.GetDevName(kId1), "robot1");
  EXPECT_EQ(engine.GetDevName("robot1"), "");

  // Later passes find nothing new.
  engine.OnLoop();
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_EQ(engine.GetBus(kId1, false), byId);

  // Every bus call resolves its name: for a registered name that takes no allocation.
  const kyvo::test::AllocationScope allocations;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(engine.GetBus(kId1, false), byId);
    EXPECT_EQ(engine.GetBus("robot1", false), byId);
  }
  EXPECT_EQ(allocations.Count(), 0u);
}

TEST_F(EngineTest, DeviceNameAskedFirstGivesTheAdaptersIdBus) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  HavrelEngine engine(usb.root(), 0);
  const std::shared_ptr<BusMgr> byName = engine.GetBus("robot1", false);
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byName->GetBus(), nullptr);
  EXPECT_EQ(byName->GetBus()->GetName(), kId1);
  EXPECT_EQ(engine.GetBus(kId1, false), byName);
  engine.OnLoop();
  EXPECT_EQ(engine.GetBus("can1", false), byName);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_EQ(engine.GetCANbusList(), Names{kId1});
}

TEST_F(EngineTest, UnplugDropsTheBusFromTheListAndReplugBringsItsPeriodicFramesBack) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  HavrelEngine engine(usb.root(), 0);
  CANbusDispatcher dispatcher(engine);
  engine.OnLoop();

  // One caller uses the adapter's id, another its interface name as a plain name.
  ASSERT_EQ(dispatcher.RegisterCANbus("can1", false), StatusCode::OK);
  const uint8_t data[2] = {1, 2};
  int status = 1;
  dispatcher.CANComm_SendPeriodicMessage(0x100, data, 2, 5, &status, kId1, false);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(PeerReceives("can1", 0x100));
  EXPECT_EQ(dispatcher.CANComm_GetTxSchedulerStatus(nullptr, kId1, false), -1);  // the bus is new
  EXPECT_EQ(dispatcher.CANComm_GetTxSchedulerStatus(nullptr, kId1, false), 0);

  UnplugAdapter("1-1", "can1");
  engine.OnLoop();
  EXPECT_TRUE(engine.GetCANbusList().empty());
  // The id bus stays registered, without its frames; the interface name has a plain bus.
  EXPECT_EQ(engine.RegisteredBusCount(), 2u);
  const std::shared_ptr<BusMgr> idBus = engine.GetBus(kId1, false);
  EXPECT_TRUE(idBus->GetPeriodicMessages().empty());
  EXPECT_NE(engine.GetBus("can1", false), idBus);
  EXPECT_EQ(dispatcher.CANComm_GetTxSchedulerStatus(nullptr, kId1, false), -1);  // its frames were lost
  dispatcher.CANComm_SendPeriodicMessage(0x200, data, 2, 5, &status, "can1", false);
  ASSERT_EQ(status, 0);
  engine.OnLoop();  // still away: retried, nothing changes
  EXPECT_TRUE(engine.GetCANbusList().empty());

  PlugAdapter("1-1", kId1, "robot1", "can1");
  engine.OnLoop();
  EXPECT_EQ(engine.GetCANbusList(), Names{kId1});
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_EQ(engine.GetBus(kId1, false), idBus);
  EXPECT_EQ(engine.GetBus("can1", false), idBus);
  EXPECT_EQ(engine.GetBus("robot1", false), idBus);
  // The plain bus handed its frame over; the id's owner registers its frame again, as it
  // does after hearing of the reset.
  EXPECT_TRUE(idBus->GetPeriodicMessages().contains(0x200));
  dispatcher.CANComm_SendPeriodicMessage(0x100, data, 2, 5, &status, kId1, false);
  EXPECT_TRUE(PeerReceives("can1", 0x100));
  EXPECT_TRUE(PeerReceives("can1", 0x200));
}

TEST_F(EngineTest, RefusedFirmwareAdapterGetsNoBus) {
  ASSERT_GE(network.AddInterface("can1", CANFD_MTU, FoldUniqueId(kId1)), 0);
  usb.Plug("1-1", std::string("A-") + kId1 + "-oldbot", "2210");
  HavrelEngine engine(usb.root(), 0);
  testing::internal::CaptureStderr();
  engine.OnLoop();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[vireon] Havrel firmware too old: oldbot"), std::string::npos) << printed;
  EXPECT_EQ(engine.RegisteredBusCount(), 0u);
  EXPECT_TRUE(engine.GetCANbusList().empty());
}

TEST_F(EngineTest, NameThatNothingAnswersGetsAnUnlistedBusThatIsRetried) {
  HavrelEngine engine(usb.root(), 0);
  engine.OnLoop();
  const std::shared_ptr<BusMgr> absent = engine.GetBus("can7", false);
  ASSERT_NE(absent, nullptr);
  ASSERT_NE(absent->GetBus(), nullptr);
  EXPECT_EQ(absent->GetBus()->GetConnectionKind(), CANbusUIDType::Unresolved);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_TRUE(engine.GetCANbusList().empty());

  ASSERT_GE(network.AddInterface("can7"), 0);
  engine.OnLoop();
  EXPECT_EQ(absent->GetBus()->GetConnectionKind(), CANbusUIDType::InterfaceName);
  EXPECT_EQ(engine.GetCANbusList(), Names{"can7"});
  EXPECT_EQ(engine.GetBus("can7", false), absent);
}

TEST_F(EngineTest, NamesAreCheckedBeforeAnythingIsMade) {
  usb.Plug("1-1", std::string("A-") + kId1 + "-the robot's main adapter");
  HavrelEngine engine(usb.root(), 0);
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"can0", true},
      {"abcdefghijklmno", true},  // 15 characters
      {"abcdefghijklmnop", false},
      {kId1, true},
      {"0123456789ABCDEF0011223344556677", true},
      {"0123456789abcdef001122334455667z", false},  // 32 characters, not hexadecimal
      {std::string(kId1) + "0", false},
      {"a/b", false},
      {"a:b", false},
      {"a b", false},
      {"a\tb", false},
      {".", false},
      {"..", false},
      {"", false},
      {"the robot's main adapter", false},  // a device name, but no adapter has it yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine.ValidateNetworkName(c.name), c.valid ? StatusCode::OK : StatusCode::InvalidNetwork);
  }
  ASSERT_EQ(engine.Adapters().Scan(), 0);
  EXPECT_EQ(engine.ValidateNetworkName("the robot's main adapter"), StatusCode::OK);

  // A refused name makes no bus manager, no thread and no table entry, and leaves the bus-set
  // counter as it was.
  engine.OnLoop();
  const size_t buses = engine.RegisteredBusCount();
  const uint32_t counter = engine.GetBusSetCounter();
  const size_t threads = ThreadCount();
  for (const char* name : {"an invented network name", "x:y", "abcdefghijklmnop"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(engine.GetBus(name, true), nullptr);
    EXPECT_EQ(engine.RegisteredBusCount(), buses);
    EXPECT_EQ(engine.GetBusSetCounter(), counter);
    EXPECT_EQ(ThreadCount(), threads);
  }
}

// The bus-set counter never goes back, so a value seen before a change can never be taken
// for current again.
TEST_F(EngineTest, BusSetCounterOnlyIncreases) {
  ASSERT_GE(network.AddInterface("can0"), 0);
  HavrelEngine engine(usb.root(), 0);
  std::vector<uint32_t> seen{engine.GetBusSetCounter()};
  const auto step = [&](const std::function<void()>& action) {
    action();
    seen.push_back(engine.GetBusSetCounter());
  };
  step([&] { engine.GetBus("can0", false); });
  step([&] { PlugAdapter("1-1", kId1, "robot1", "can1"); });
  step([&] { engine.OnLoop(); });
  step([&] { EXPECT_EQ(engine.GetCANbusList(), (Names{kId1, "can0"})); });
  step([&] { UnplugAdapter("1-1", "can1"); });
  step([&] { engine.OnLoop(); });
  step([&] { PlugAdapter("1-1", kId1, "robot1", "can1"); });
  step([&] { engine.OnLoop(); });
  const uint32_t beforeShutdown = engine.GetBusSetCounter();
  step([&] { engine.Shutdown(); });
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "step " << i;
  EXPECT_GT(engine.GetBusSetCounter(), beforeShutdown);
  EXPECT_GT(beforeShutdown, seen.front());
  EXPECT_TRUE(engine.GetCANbusList().empty());
}

// A bus made before the first adapter pass may wait for its bring-up; the wait must not
// hold the engine lock, or every other caller (the heartbeat among them) stalls with it.
TEST_F(EngineTest, FirstPassWaitHoldsNoEngineLock) {
  HavrelEngine engine(usb.root(), 10000);
  ASSERT_GE(network.AddInterface("can3", CANFD_MTU, {}, /*up=*/false), 0);
  ASSERT_GE(network.AddInterface("can4"), 0);
  bringUp.Hold();

  auto waiting = std::async(std::launch::async, [&] { return engine.GetBus("can3", false); });
  ASSERT_TRUE(Eventually([&] { return bringUp.Runs() >= 1; }));
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  // Making another bus, listing and a whole pass all need the engine lock.
  auto others = std::async(std::launch::async, [&] {
    const bool made = engine.GetBus("can4", false) != nullptr;
    engine.OnLoop();
    return made && engine.GetCANbusList() == Names{"can4"};
  });
  ASSERT_EQ(others.wait_for(kyvo::test::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(others.get());
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  bringUp.Release();
  ASSERT_EQ(waiting.wait_for(kyvo::test::kWaitLimit), std::future_status::ready);
  EXPECT_NE(waiting.get(), nullptr);
  EXPECT_EQ(engine.RegisteredBusCount(), 2u);
}

TEST_F(EngineTest, FirstPassWaitsForABusThatIsNotUpAndLaterPassesDoNot) {
  HavrelEngine engine(usb.root(), 60);
  EXPECT_TRUE(engine.IsFirstPass());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(engine.GetBus("can9", false), nullptr);  // does not connect
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  engine.OnLoop();
  EXPECT_FALSE(engine.IsFirstPass());
}

TEST_F(EngineTest, ShutdownLeavesNoThreadAndHandsOutBusLessManagers) {
  const size_t before = ThreadCount();
  PlugAdapter("1-1", kId1, "robot1", "can1");
  ASSERT_GE(network.AddInterface("can0"), 0);
  HavrelEngine engine(usb.root(), 0);
  engine.SetPeriodMs(2);
  engine.Start();
  ASSERT_TRUE(Eventually([&] { return engine.GetCANbusList().size() == 1; }));
  EXPECT_NE(engine.GetBus("can0", false), nullptr);
  EXPECT_GT(ThreadCount(), before);

  engine.Shutdown();
  StopBringUpThreads();
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(engine.RegisteredBusCount(), 0u);
  EXPECT_TRUE(engine.GetCANbusList().empty());

  const std::shared_ptr<BusMgr> late = engine.GetBus("can0", false);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->GetBus(), nullptr);
  EXPECT_EQ(engine.GetBus("an invented network name", false), nullptr);
  EXPECT_EQ(engine.RegisteredBusCount(), 0u);
  EXPECT_EQ(ThreadCount(), before);
}

// Threads that looked buses up and live on (a robot program's threads) keep nothing of
// the engine: once Shutdown has dropped the managers, their receive and transmit threads
// are gone, though no caller thread has ended or called again.
TEST_F(EngineTest, ShutdownStopsManagersLookedUpByThreadsThatLiveOn) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  ASSERT_GE(network.AddInterface("can0"), 0);
  HavrelEngine engine(usb.root(), 0);
  engine.OnLoop();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::weak_ptr<BusMgr>> seen;
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (const char* name : {"can0", kId1, "robot1", "can1"}) {
    seen.push_back(engine.GetBus(name, false));
    callers.emplace_back([&, name] {
      // Each name twice, so that the second answer comes from whatever the first left.
      for (int i = 0; i < 2; ++i) {
        EXPECT_NE(engine.GetBus(name, true), nullptr);
        EXPECT_EQ(engine.GetCANbusList(), (Names{kId1, "can0"}));
      }
      ++done;
      released.wait();
    });
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == 4; }));
  StopBringUpThreads();  // the buses' bring-ups, so that only the managers' threads are counted
  const size_t withBuses = ThreadCount();

  engine.Shutdown();
  for (const std::weak_ptr<BusMgr>& manager : seen) EXPECT_TRUE(manager.expired());
  // The two buses' managers ran two threads each.
  EXPECT_EQ(ThreadCount(), withBuses - 4);
  release.set_value();
  for (std::thread& caller : callers) caller.join();
}

// A look-up that asks for announcing switches it on even when the name was looked up
// before without it, on this thread or another.
TEST_F(EngineTest, AnnouncingLookUpOfANameAlreadyLookedUp) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  HavrelEngine engine(usb.root(), 0);
  engine.OnLoop();  // the adapter's bus, made without announcing
  const std::shared_ptr<BusMgr> manager = engine.GetBus(kId1, false);
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->GetBus(), nullptr);
  EXPECT_FALSE(manager->GetBus()->GetAnnounce());
  std::thread([&] { EXPECT_EQ(engine.GetBus("robot1", false), manager); }).join();
  EXPECT_FALSE(manager->GetBus()->GetAnnounce());
  std::thread([&] { EXPECT_EQ(engine.GetBus("robot1", true), manager); }).join();
  EXPECT_TRUE(manager->GetBus()->GetAnnounce());
}

// Callers on several threads while the engine's own thread re-binds an adapter that comes
// and goes: every call gets a manager, and afterwards the names agree again.
TEST_F(EngineTest, CallersOnManyThreadsWhileTheAdapterComesAndGoes) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  ASSERT_GE(network.AddInterface("can0"), 0);
  HavrelEngine engine(usb.root(), 0);
  engine.OnLoop();
  engine.SetPeriodMs(1);
  engine.Start();

  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      const char* names[] = {"can0", kId1, "can1", "can7", ""};
      while (!stop.load()) {
        for (const char* name : names) {
          if (name[0] == '\0') {
            (void)engine.GetCANbusList();
          } else if (engine.GetBus(name, false) == nullptr) {
            ++missing;
          }
        }
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    UnplugAdapter("1-1", "can1");
    ASSERT_TRUE(Eventually([&] { return engine.GetCANbusList() == Names{"can0"}; }));
    PlugAdapter("1-1", kId1, "robot1", "can1");
    ASSERT_TRUE(Eventually([&] { return engine.GetCANbusList() == (Names{kId1, "can0"}); }));
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(missing.load(), 0);

  ASSERT_TRUE(Eventually([&] {
    const auto byId = engine.GetBus(kId1, false);
    return engine.GetBus("can1", false) == byId && engine.GetBus("robot1", false) == byId;
  }));
  engine.Shutdown();
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
