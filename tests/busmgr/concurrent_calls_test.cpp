// Calls of every kind racing on one bus manager: many waits beginning, ending and timing out
// while frames arrive; periodic updates, period changes, stops, one-shot sends, clears and
// carry-overs on the same few ids; and threads started and stopped again and again while
// callers go on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::SocketCANBus;

canframe_t FrameOf(uint32_t id) {
  canframe_t f{};
  f.arbId = id;
  f.len = 1;
  return f;
}

// Waiters on lists of hot ids (repeats, and more ids than a wait keeps inline) always end
// with 0 while the hot ids keep arriving; a list that also names an id that never comes always
// times out, however short the time-out; a zero time-out ends at once. No wait is left behind.
TEST(ConcurrentCalls, ManyWaitersWhileFramesArrive) {
  kyvo::test::FakeCANDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver, [] { return true; });
  constexpr uint32_t kHot = 0x10;
  constexpr uint32_t kHotCount = 40;
  constexpr uint32_t kNeverSent = 0x999;
  constexpr int kWaiters = 8;
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};
  std::thread feeder([&] {
    std::vector<canframe_t> batch;
    for (uint32_t i = 0; i < kHotCount; ++i) batch.push_back(FrameOf(kHot + i));
    for (uint32_t n = 0; finished.load() < kWaiters; ++n) {
      if (n % 3 == 0) {
        for (const auto& f : batch) mgr.ProcessReceivedFrames(&f, 1);
      } else {
        mgr.ProcessReceivedFrames(batch.data(), static_cast<uint32_t>(batch.size()));
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> waiters;
  for (int t = 0; t < kWaiters; ++t) {
    waiters.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        std::vector<uint32_t> ids;
        const uint32_t k = 1 + rng() % 45;
        for (uint32_t j = 0; j < k; ++j) ids.push_back(kHot + rng() % kHotCount);
        switch (rng() % 3) {
          case 0:
            if (mgr.WaitForMessageIds(ids, 30000) != StatusCode::OK) ++wrong;  // far beyond any load
            break;
          case 1:
            ids.insert(ids.begin() + rng() % ids.size(), kNeverSent);
            if (mgr.WaitForMessageIds(ids, static_cast<uint16_t>(rng() % 3)) != StatusCode::RxTimeout) ++wrong;
            break;
          default:
            (void)mgr.WaitForMessageIds(ids, 0);
            break;
        }
      }
      ++finished;
    });
  }
  for (auto& w : waiters) w.join();
  feeder.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(mgr.GetPendingWaitCount(), 0u);
  EXPECT_TRUE(mgr.HoldsNothing());
}

// Threads racing on the same three ids with every call that changes a registration, while the
// transmit cycle runs. Afterwards each id's registration and payload still agree: a payload
// update at the registered period shows at once, a stop ends it and a new call registers anew.
TEST(ConcurrentCalls, SameIdsRacedByEveryPeriodicCallStayConsistent) {
  kyvo::test::FakeCANDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver, [] { return true; });
  std::atomic<bool> run{true};
  std::atomic<int64_t> nowUs{1'000'000'000};
  std::thread transmit([&] {
    while (run.load()) mgr.RunTransmitCycle(nowUs.fetch_add(1000) + 1000);
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 100));
      uint8_t d[8];
      for (int i = 0; i < 4000; ++i) {
        const uint32_t id = 0x300 + rng() % 3;
        std::memset(d, static_cast<int>(rng() & 0xFF), sizeof d);
        switch (rng() % 8) {
          case 0: (void)mgr.SendMessage(id, d, 8); break;
          case 1: (void)mgr.StopPeriodicMessage(id); break;
          case 2: (void)mgr.SendPeriodicMessage(id, d, 8, static_cast<int32_t>(1 + rng() % 3)); break;
          case 3:
            if (rng() % 50 == 0) (void)mgr.ClearPeriodicMessages();
            break;
          case 4: {
            const auto table = mgr.GetPeriodicMessages();
            if (rng() % 20 == 0) mgr.AddPeriodicMessages(table);
            break;
          }
          default: (void)mgr.SendPeriodicMessage(id, d, static_cast<uint8_t>(rng() % 9), 2); break;
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  run.store(false);
  transmit.join();

  const uint8_t last[3] = {0xAB, 0xCD, 0xEF};
  for (uint32_t id = 0x300; id < 0x303; ++id) {
    const auto table = mgr.GetPeriodicMessages();
    const auto it = table.find(id);
    const int32_t period = it != table.end() ? static_cast<int32_t>(it->second.periodMs) : 7;
    ASSERT_EQ(mgr.SendPeriodicMessage(id, last, 3, period), StatusCode::OK);
    const auto after = mgr.GetPeriodicMessages();
    ASSERT_TRUE(after.contains(id)) << std::hex << id;
    EXPECT_EQ(after.at(id).frame.len, 3);
    EXPECT_EQ(after.at(id).frame.data[2], 0xEF);
    EXPECT_EQ(after.at(id).periodMs, static_cast<uint32_t>(period));
    ASSERT_EQ(mgr.StopPeriodicMessage(id), StatusCode::OK);
    EXPECT_FALSE(mgr.GetPeriodicMessages().contains(id));
    ASSERT_EQ(mgr.SendPeriodicMessage(id, last, 3, period), StatusCode::OK);
    EXPECT_TRUE(mgr.GetPeriodicMessages().contains(id)) << "a stopped id registers anew";
  }
}

// Threads started and stopped a hundred times while callers register, stop, wait and frames
// arrive: every registration is taken and the threads end each time.
TEST(ConcurrentCalls, StartStopCyclesWhileCallersGoOn) {
  kyvo::test::FakeCANDriver driver(4);
  BusMgr mgr(std::make_unique<SocketCANBus>("vcan_cycles", false), &driver, [] { return true; },
             BusMgr::Threads::Deferred);
  std::atomic<bool> run{true};
  std::atomic<int> refused{0};
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      uint8_t d[8] = {};
      for (uint32_t n = 0; run.load(); ++n) {
        d[0] = static_cast<uint8_t>(n);
        switch (n % 4) {
          case 0:
            if (mgr.SendPeriodicMessage(0x40 + t, d, 8, static_cast<int32_t>(1 + n % 2)) != StatusCode::OK) ++refused;
            break;
          case 1: driver.Push({FrameOf(0x90 + t)}); break;
          case 2: (void)mgr.WaitForMessageIds(std::vector<uint32_t>{0x90u + t}, 1); break;
          default: (void)mgr.StopPeriodicMessage(0x40 + t); break;
        }
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    mgr.StartThreads();
    if (i % 2 != 0) std::this_thread::yield();
    mgr.StopThreads();
  }
  run.store(false);
  for (auto& c : callers) c.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(mgr.ThreadsRunning());
}

}  // namespace
