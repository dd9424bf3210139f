// The latest-frame table holds a bounded number of ids: a bus that carries ever new ids
// (a scan of the id space, a device gone wrong) cannot make it grow without end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/latest_frame_table.h"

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
