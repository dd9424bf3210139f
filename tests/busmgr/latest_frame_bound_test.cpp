// The latest-frame table holds a bounded number of ids: a bus that carries ever new ids
// (a scan of the id space, a device gone wrong) cannot make it grow without end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/latest_frame_table.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/time_source.h"
#include "support/virtual_can_fixture.h"
#include "support/wait_until.h"

namespace {

using kyvo::test::FakeCANDriver;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::LatestFrameTable;

canframe_t FrameOf(uint32_t arbId, uint8_t fill, uint64_t stampUs = 0) {
  canframe_t f{};
  f.arbId = arbId;
  f.len = 1;
  f.data[0] = fill;
  f.rxTimestampUs = f.hwTimestampUs = stampUs;
  return f;
}

void StoreIds(LatestFrameTable& table, uint32_t first, uint32_t count, uint8_t fill, uint64_t stampUs) {
  std::vector<canframe_t> frames;
  for (uint32_t id = first; id < first + count; ++id) frames.push_back(FrameOf(id, fill, stampUs));
  table.Store(frames.data(), count);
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

// A full table gives new ids the slots of ids not refreshed for the stale age, by the
// frames' receive stamps: ids that keep coming stay, a burst that stopped makes room.
TEST(LatestFrameBound, IdsNotRefreshedForTheStaleAgeMakeRoomForNewOnes) {
  LatestFrameTable table(100, 1000);
  StoreIds(table, 0, 100, 1, 5000);
  StoreIds(table, 500, 1, 1, 5999);
  EXPECT_EQ(table.GetDroppedFrameCount(), 1u) << "every id is younger than the stale age";
  StoreIds(table, 0, 50, 2, 6500);  // ids 0-49 keep coming, 50-99 went quiet at 5000
  StoreIds(table, 200, 60, 3, 6600);
  EXPECT_EQ(table.GetIdCount(), 100u);
  EXPECT_EQ(table.GetDroppedFrameCount(), 11u) << "50 new ids took the stale slots, 10 found none";
  canframe_t out{};
  for (uint32_t id = 0; id < 260; ++id) {
    const bool held = id < 50 || (id >= 200 && id < 250);
    ASSERT_EQ(table.Load(id, out), held) << id;
    if (held) {
      EXPECT_EQ(out.arbId, id);
    }
  }
  // Stamps that went back (a replaced clock) take nothing, and do not keep later ones from it.
  StoreIds(table, 300, 1, 4, 100);
  EXPECT_FALSE(table.Contains(300));
  StoreIds(table, 301, 1, 4, 7700);
  EXPECT_TRUE(table.Contains(301)) << "0-49 are stale at 7700";
}

// Readers of ids that stay while new ids keep taking the slots of stale ones around them
// (entries of the index move): a held id is never reported missing, and a copy is always a
// frame of the id asked for.
TEST(LatestFrameBound, ReadersWhileStaleIdsGiveWayToNewOnes) {
  constexpr uint32_t kHeld = 16;
  LatestFrameTable table(64, 10);
  StoreIds(table, 0, kHeld, 0, 1);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> misses{0};
  std::atomic<uint64_t> wrongIds{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      canframe_t out{};
      while (!done.load(std::memory_order_acquire)) {
        for (uint32_t id = 0; id < kHeld; ++id) {
          if (!table.Load(id, out)) misses.fetch_add(1, std::memory_order_relaxed);
          if (out.arbId != id) wrongIds.fetch_add(1, std::memory_order_relaxed);
        }
        for (uint32_t id = 1000; id < 1100; ++id) {
          if (table.Load(id, out) && out.arbId != id) wrongIds.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  // Each round refreshes the held ids and brings 48 new ones; the previous round's are stale.
  uint32_t next = 1000;
  uint32_t last = next;
  for (uint64_t round = 1; round <= 20000; ++round) {
    const uint64_t now = 1 + round * 100;
    StoreIds(table, 0, kHeld, static_cast<uint8_t>(round), now);
    StoreIds(table, next, 48, static_cast<uint8_t>(round), now);
    last = next;
    next = next + 48 < 1100 ? next + 48 : 1000;
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses.load(), 0u);
  EXPECT_EQ(wrongIds.load(), 0u);
  EXPECT_EQ(table.GetIdCount(), 64u);
  for (uint32_t id = last; id < last + 48; ++id) EXPECT_TRUE(table.Contains(id)) << "the last round's " << id;
}

// A receive whose id is evicted while it reads answers -1003 and leaves the caller's frame as
// it was. Readers go through the bus manager's read on the table's seam, while the writer keeps
// handing the ids they read to others and back; the table seen through the seam has already
// begun its copy into the output when it finds the id gone, as the table's own copy has when
// the slot changes hands under it.
TEST(LatestFrameBound, ReceiveLeavesTheFrameUntouchedWhenItsIdIsEvictedMidRead) {
  struct CopyBegunFirst {
    const LatestFrameTable& table;
    bool Load(uint32_t arbId, canframe_t& frame) const {
      frame.arbId = arbId;
      frame.data[0] = 0xEE;
      return table.Load(arbId, frame);
    }
  };
  LatestFrameTable table(8, 10);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> touched{0}, found{0}, missed{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      const CopyBegunFirst seam{table};
      canframe_t untouched{};
      untouched.arbId = 0xFFFFFFFF;
      untouched.len = 0x55;
      for (auto& byte : untouched.data) byte = 0xA5;
      while (!done.load(std::memory_order_acquire)) {
        for (uint32_t id = 0; id < 16; ++id) {
          canframe_t frame = untouched;
          const StatusCode status = r == 0 ? BusMgr::ReadLatestFrame(seam, id, frame)
                                           : BusMgr::ReadLatestFrame(table, id, frame);
          if (status == StatusCode::OK) {
            found.fetch_add(1, std::memory_order_relaxed);
            if (frame.arbId != id || frame.data[0] == 0xEE) wrong.fetch_add(1, std::memory_order_relaxed);
          } else {
            missed.fetch_add(1, std::memory_order_relaxed);
            if (std::memcmp(&frame, &untouched, sizeof frame) != 0) touched.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
    });
  }
  // Eight slots for sixteen ids: each round's eight take the slots of the round before's,
  // which are stale by then.
  // At least 20000 rounds, and on until the readers have seen both outcomes (bounded).
  for (uint64_t round = 1; round <= 20000 || (round < 50000000 && (found.load() == 0 || missed.load() == 0)); ++round) {
    StoreIds(table, (round % 2) * 8, 8, static_cast<uint8_t>(round % 128), round * 100);  // never 0xEE
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(touched.load(), 0u) << "of " << missed.load() << " reads that found no frame";
  EXPECT_EQ(wrong.load(), 0u) << "of " << found.load() << " reads that found one";
}

std::mutex g_busLinesMutex;
std::vector<std::string> g_busLines;
void RecordBusLine(bool, const std::string& line) {
  std::lock_guard lock(g_busLinesMutex);
  g_busLines.push_back(line);
}
std::atomic<int64_t> g_kitClockNs{0};
int64_t KitClock() { return g_kitClockNs.load(); }

// A bus that carried 40,000 random extended ids, which fill the table, still takes a device
// that appears once the burst has aged, and says once that new ids were refused. The kit's
// clock is held still and moved on by hand, so nothing waits for the stale age to pass.
TEST(LatestFrameBound, ADeviceAfterABurstOfRandomIdsIsRead) {
  using kyvo::vireon::platform::can::CANDriver;
  kyvo::test::VirtualCanBus bus("vcan0", CAN_MTU);
  ASSERT_TRUE(bus.ok()) << bus.failure();
  {
    std::lock_guard lock(g_busLinesMutex);
    g_busLines.clear();
  }
  kyvo::vireon::platform::can::SetBusMessageSink(&RecordBusLine);
  g_kitClockNs.store(1'000'000'000);
  kyvo::vireon6::utils::SetTimeSource(&KitClock);
  struct Restore {
    ~Restore() {
      kyvo::vireon6::utils::SetTimeSource(nullptr);
      kyvo::vireon::platform::can::SetBusMessageSink(nullptr);
    }
  } restore;
  auto mgr = std::make_unique<BusMgr>(std::move(bus.bus), &CANDriver::GetInstance());

  constexpr uint32_t kDevice = 0x02041C83;  // a device's status frame
  constexpr uint32_t kPace = 0x1FFFFFFD;   // a frame sent behind each chunk of the burst
  std::mt19937 random(74);
  std::unordered_set<uint32_t> burst;
  const uint8_t junk[8] = {0xEE};
  uint8_t chunk = 0;
  while (burst.size() < 40000) {
    // In chunks the receive queue holds, each awaited, so that every id reaches the table.
    for (int n = 0; n < 500; ++n) {
      const uint32_t id = random() & 0x1FFFFFFF;
      if (id == kDevice || id == kPace || !burst.insert(id).second) continue;
      ASSERT_GT(bus.peer->Send(id, junk, 8), 0);
    }
    ++chunk;
    ASSERT_GT(bus.peer->Send(kPace, &chunk, 1), 0);
    canframe_t out{};
    ASSERT_TRUE(kyvo::test::WaitUntil(
        [&] { return mgr->ReceiveMessage(kPace, out) == StatusCode::OK && out.data[0] == chunk; }));
  }
  const uint64_t refused = mgr->GetDroppedLatestFrameCount();
  EXPECT_EQ(refused, 40000u + 1 - LatestFrameTable::kDefaultMaxIds);
  canframe_t out{};
  const uint8_t status[8] = {0x5A, 1, 2, 3};
  ASSERT_GT(bus.peer->Send(kDevice, status, 8), 0);
  ASSERT_GT(bus.peer->Send(kPace, &++chunk, 1), 0);
  ASSERT_TRUE(kyvo::test::WaitUntil(
      [&] { return mgr->ReceiveMessage(kPace, out) == StatusCode::OK && out.data[0] == chunk; }));
  EXPECT_EQ(mgr->ReceiveMessage(kDevice, out), StatusCode::RxTimeout) << "the burst is still fresh";

  // The burst has aged; the device keeps sending its status frame and is read.
  g_kitClockNs.fetch_add(static_cast<int64_t>(LatestFrameTable::kDefaultStaleAfterUs) * 1000 + 1'000'000);
  EXPECT_TRUE(kyvo::test::WaitUntil([&] {
    bus.peer->Send(kDevice, status, 8);
    return mgr->ReceiveMessage(kDevice, out) == StatusCode::OK;
  }));
  EXPECT_EQ(out.data[0], 0x5A);
  mgr.reset();  // its receive thread ends: no report is still on its way

  std::lock_guard lock(g_busLinesMutex);
  std::vector<std::string> refusals;
  for (const std::string& line : g_busLines) {
    if (line.rfind(kyvo::vireon::platform::can::kMsgNewIdsRefused, 0) == 0) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1u) << "one report, however many frames were refused";
  EXPECT_NE(refusals[0].find("16384 ids held"), std::string::npos) << refusals[0];
  EXPECT_NE(refusals[0].find(" frames refused): vcan0"), std::string::npos) << refusals[0];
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
