// The latest-frame table holds a bounded number of ids: a bus that carries ever new ids
// (a scan of the id space, a device gone wrong) cannot make it grow without end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/latest_frame_table.h"
#include "support/wait_until.h"

namespace {

using kyvo::test::FakeCANDriver;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::LatestFrameTable;

canframe_t FrameOf(uint32_t arbId, uint8_t fill) {
  canframe_t f{};
  f.arbId = arbId;
  f.len = 1;
  f.data[0] = fill;
  return f;
}

TEST(LatestFrameBound, NewIdsBeyondTheCapAreCountedNotStoredAndHeldIdsKeepUpdating) {
  LatestFrameTable table(100);
  std::vector<canframe_t> frames;
  for (uint32_t id = 0; id < 250; ++id) frames.push_back(FrameOf(id, 1));
  table.Store(frames.data(), static_cast<uint32_t>(frames.size()));
  EXPECT_EQ(table.GetIdCount(), 100u);
  EXPECT_EQ(table.GetDroppedFrameCount(), 150u);

  canframe_t out{};
  EXPECT_TRUE(table.Load(99, out));
  EXPECT_FALSE(table.Load(100, out)) << "a frame of an id that found no room";
  const canframe_t update = FrameOf(42, 7);
  table.Store(&update, 1);
  ASSERT_TRUE(table.Load(42, out));
  EXPECT_EQ(out.data[0], 7);
  EXPECT_EQ(table.GetDroppedFrameCount(), 150u);
}

TEST(LatestFrameBound, BusManagerKeepsAtMostTheDefaultNumberOfIds) {
  FakeCANDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver);
  const uint32_t extra = 1000;
  const uint32_t total = static_cast<uint32_t>(LatestFrameTable::kDefaultMaxIds) + extra;
  std::vector<canframe_t> batch;
  for (uint32_t id = 0; id < total; ++id) {
    batch.push_back(FrameOf(id * 3, 1));
    if (batch.size() == 256) {
      mgr.ProcessReceivedFrames(batch.data(), static_cast<uint32_t>(batch.size()));
      batch.clear();
    }
  }
  mgr.ProcessReceivedFrames(batch.data(), static_cast<uint32_t>(batch.size()));
  EXPECT_EQ(mgr.GetDroppedLatestFrameCount(), extra);
  canframe_t out{};
  EXPECT_EQ(mgr.ReceiveMessage(0, out), StatusCode::OK);
  EXPECT_EQ(mgr.ReceiveMessage((total - 1) * 3, out), StatusCode::RxTimeout);
}

// A wait ends only when its frames can be read: a frame of a new id that finds the table full
// is not stored, so it does not end a wait for that id, while a frame of a held id in the same
// batch still ends a wait for its id.
TEST(LatestFrameBound, AFrameWithoutRoomDoesNotEndAWaitForIt) {
  FakeCANDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver);
  std::vector<canframe_t> fill;
  for (uint32_t id = 0; id < LatestFrameTable::kDefaultMaxIds; ++id) fill.push_back(FrameOf(0x10000 + id, 1));
  mgr.ProcessReceivedFrames(fill.data(), static_cast<uint32_t>(fill.size()));

  constexpr uint32_t kHeld = 0x10000;
  constexpr uint32_t kNoRoom = 0x42;
  StatusCode heldWait = StatusCode::GeneralError;
  StatusCode noRoomWait = StatusCode::GeneralError;
  // The wait that must not end is bounded: its time-out is the proof's bound.
  std::thread held([&] { heldWait = mgr.WaitForMessageIds(std::vector<uint32_t>{kHeld}, 30000); });
  std::thread noRoom([&] { noRoomWait = mgr.WaitForMessageIds(std::vector<uint32_t>{kNoRoom}, 100); });
  ASSERT_TRUE(kyvo::test::WaitUntil([&] { return mgr.GetPendingWaitCount() == 2; }));
  const canframe_t batch[] = {FrameOf(kNoRoom, 2), FrameOf(kHeld, 3)};
  mgr.ProcessReceivedFrames(batch, 2);
  held.join();
  noRoom.join();

  canframe_t out{};
  EXPECT_EQ(heldWait, StatusCode::OK);
  ASSERT_EQ(mgr.ReceiveMessage(kHeld, out), StatusCode::OK);
  EXPECT_EQ(out.data[0], 3);
  EXPECT_EQ(mgr.ReceiveMessage(kNoRoom, out), StatusCode::RxTimeout);
  EXPECT_EQ(noRoomWait, StatusCode::RxTimeout) << "the wait ended although its frame cannot be read";
}

// Readers go on without a lock while the writer fills the table past its cap.
TEST(LatestFrameBound, ReadersWhileTheTableFillsUp) {
  LatestFrameTable table(64);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<uint64_t> found{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      canframe_t out{};
      while (!done.load(std::memory_order_acquire)) {
        for (uint32_t id = 0; id < 128; ++id) {
          if (table.Load(id, out)) {
            EXPECT_EQ(out.arbId, id);
            found.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
    });
  }
  for (uint8_t round = 0; round < 50; ++round) {
    for (uint32_t id = 0; id < 128; ++id) {
      const canframe_t f = FrameOf(id, round);
      table.Store(&f, 1);
    }
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(table.GetIdCount(), 64u);
  EXPECT_EQ(table.GetDroppedFrameCount(), 50u * 64u);
}

}  // namespace
