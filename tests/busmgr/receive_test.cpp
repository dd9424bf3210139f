#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "support/alloc_counter.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::Frame;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;

// A wait that ends with its frames: its own time-out, and how long the test waits for it, far
// beyond what a loaded machine takes, so that only a wait that never ends runs into them.
constexpr uint16_t kFarMs = 30000;
constexpr auto kFar = 2 * kyvo::test::kWaitLimit;

// A bus manager without a bus runs no threads; tests feed its receive step directly.
struct ReceiveFixture : ::testing::Test {
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};

  void Deliver(std::vector<canframe_t> frames) {
    mgr.ProcessReceivedFrames(frames.data(), static_cast<uint32_t>(frames.size()));
  }
  // Bounded wait until n WaitForMessages calls have taken their starting point.
  bool WaitPending(uint32_t n) {
    return kyvo::test::WaitUntil([&] { return mgr.GetPendingWaitCount() >= n; });
  }
};

TEST_F(ReceiveFixture, LatestFramePerIdIsKeptWholeAndNeverAged) {
  canframe_t out = Frame(0x7, 0xEE);
  EXPECT_EQ(mgr.ReceiveMessage(0x100, out), StatusCode::RxTimeout);
  EXPECT_EQ(out.arbId, 0x7u) << "output must be left untouched when nothing was received";
  EXPECT_EQ(out.data[0], 0xEE);

  // Within one batch the later frame of an id wins; other ids keep their own.
  Deliver({Frame(0x100, 1, 8, 1000), Frame(0x200, 2, 3, 1100), Frame(0x100, 3, 5, 1200)});
  ASSERT_EQ(mgr.ReceiveMessage(0x100, out), StatusCode::OK);
  EXPECT_EQ(out.data[0], 3);
  EXPECT_EQ(out.len, 5);
  EXPECT_EQ(out.rxTimestampUs, 1200u);
  EXPECT_EQ(out.hwTimestampUs, 1200u);
  ASSERT_EQ(mgr.ReceiveMessage(0x200, out), StatusCode::OK);
  EXPECT_EQ(out.data[0], 2);
  EXPECT_EQ(out.len, 3);

  // Ids are 29-bit values; a neighbour is a different id.
  EXPECT_EQ(mgr.ReceiveMessage(0x101, out), StatusCode::RxTimeout);

  // Later batches replace, nothing expires.
  Deliver({Frame(0x100, 9, 8, 5000)});
  ASSERT_EQ(mgr.ReceiveMessage(0x100, out), StatusCode::OK);
  EXPECT_EQ(out.data[0], 9);
  EXPECT_EQ(out.rxTimestampUs, 5000u);
}

TEST_F(ReceiveFixture, WaitOnEmptySetIsRefusedAtOnce) {
  EXPECT_EQ(mgr.WaitForMessages({}, 60000), StatusCode::InvalidParamValue);
}

TEST_F(ReceiveFixture, FramesReceivedBeforeTheWaitDoNotCount) {
  Deliver({Frame(0x10), Frame(0x20)});
  EXPECT_EQ(mgr.WaitForMessages({0x10}, 0), StatusCode::RxTimeout);
  EXPECT_EQ(mgr.WaitForMessages({0x10, 0x20}, 20), StatusCode::RxTimeout);
}

TEST_F(ReceiveFixture, WaitReturnsOnceEveryIdHasArrived) {
  auto wait = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x10, 0x20, 0x30}, kFarMs); });
  ASSERT_TRUE(WaitPending(1));
  Deliver({Frame(0x10), Frame(0x30)});
  // Proves that the wait does not end, so bounded.
  EXPECT_EQ(wait.wait_for(30ms), std::future_status::timeout) << "0x20 has not arrived yet";
  Deliver({Frame(0x20)});
  ASSERT_EQ(wait.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(wait.get(), StatusCode::OK);
}

TEST_F(ReceiveFixture, OnlyWaitersWhoseFramesArrivedWake) {
  auto waitA = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x1}, kFarMs); });
  auto waitB = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x2}, kFarMs); });
  ASSERT_TRUE(WaitPending(2));
  Deliver({Frame(0x1), Frame(0x3)});
  ASSERT_EQ(waitA.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(waitA.get(), StatusCode::OK);
  // B still waits, however long the machine took: no time-out stands in for its frame.
  EXPECT_EQ(mgr.GetPendingWaitCount(), 1u) << "a wait ended on frames it does not wait for";
  Deliver({Frame(0x2)});
  ASSERT_EQ(waitB.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(waitB.get(), StatusCode::OK);
}

TEST_F(ReceiveFixture, WokenWaiterFindsItsFrameStored) {
  auto wait = std::async(std::launch::async, [&] {
    const StatusCode r = mgr.WaitForMessages({0x55}, kFarMs);
    canframe_t out{};
    const StatusCode got = mgr.ReceiveMessage(0x55, out);
    return std::make_pair(r, got == StatusCode::OK && out.data[0] == 42);
  });
  ASSERT_TRUE(WaitPending(1));
  Deliver({Frame(0x55, 42)});
  const auto [r, found] = wait.get();
  EXPECT_EQ(r, StatusCode::OK);
  EXPECT_TRUE(found);
}

// Wake-ups caused by other ids (and any spurious ones) must not end a long wait early.
TEST_F(ReceiveFixture, WaitSurvivesWakeUpsForOtherIds) {
  auto wait = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x1}, kFarMs); });
  auto other = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x2}, kFarMs); });
  ASSERT_TRUE(WaitPending(2));
  for (int i = 0; i < 50; ++i) Deliver({Frame(0x2), Frame(0x3)});
  EXPECT_EQ(other.get(), StatusCode::OK);
  EXPECT_EQ(wait.wait_for(20ms), std::future_status::timeout);  // an absence: bounded
  Deliver({Frame(0x1)});
  ASSERT_EQ(wait.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(wait.get(), StatusCode::OK);
}

// Two waits on one id both see the one frame that arrives during them, and a wait that
// starts later never erases a frame an earlier wait is owed.
TEST_F(ReceiveFixture, ConcurrentWaitersOnOneIdBothSeeTheFrame) {
  auto first = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x77}, kFarMs); });
  auto second = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x77, 0x78}, kFarMs); });
  ASSERT_TRUE(WaitPending(2));
  Deliver({Frame(0x77)});
  ASSERT_EQ(first.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(first.get(), StatusCode::OK);

  // The second still needs 0x78. A third wait on 0x77 starting now must not take away the
  // 0x77 the second one already saw.
  auto third = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x77}, kFarMs); });
  ASSERT_TRUE(WaitPending(2));
  Deliver({Frame(0x78)});
  ASSERT_EQ(second.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(second.get(), StatusCode::OK);
  EXPECT_EQ(mgr.GetPendingWaitCount(), 1u) << "0x77 arrived before the third wait began";
  Deliver({Frame(0x77)});
  ASSERT_EQ(third.wait_for(kFar), std::future_status::ready);
  EXPECT_EQ(third.get(), StatusCode::OK);
}

// A frame a reader could already see does not count as arriving after a later wait began:
// each wait ends with a frame newer than the one read just before it, however the wait falls
// between the receive thread's storing of a batch and its counting of it.
TEST_F(ReceiveFixture, AFrameAlreadyReadableDoesNotEndALaterWait) {
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    for (uint32_t n = 1; !stop.load(); ++n) {
      canframe_t frame = Frame(0x66);
      std::memcpy(frame.data, &n, sizeof n);
      mgr.ProcessReceivedFrames(&frame, 1);
    }
  });
  const auto readNumber = [&] {
    canframe_t out{};
    uint32_t n = 0;
    if (mgr.ReceiveMessage(0x66, out) == StatusCode::OK) std::memcpy(&n, out.data, sizeof n);
    return n;
  };
  int stale = 0;
  for (int round = 0; round < 2000; ++round) {
    const uint32_t before = readNumber();
    ASSERT_EQ(mgr.WaitForMessages({0x66}, kFarMs), StatusCode::OK);
    if (readNumber() <= before) ++stale;
  }
  stop = true;
  receiver.join();
  EXPECT_EQ(stale, 0) << "waits ended by a frame read before they began";
}

// Voluntary context switches of the calling thread: each time it went to sleep.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A wait sleeps through the batches of its other ids and of other callers' ids: it is woken
// once, by the batch that brings its last id (an odometry loop waits on a dozen frames that
// arrive in as many batches every few milliseconds).
TEST_F(ReceiveFixture, AWaitWakesOnlyWhenItsLastIdArrives) {
  constexpr int kBatches = 12;
  std::atomic<uint32_t> delivered{0};
  auto wait = std::async(std::launch::async, [&] {
    const long before = VoluntarySwitches();
    const StatusCode status = mgr.WaitForMessages({0x1, 0x2, 0x3}, kFarMs);
    return std::make_tuple(status, VoluntarySwitches() - before, delivered.load());
  });
  ASSERT_TRUE(WaitPending(1));
  for (int i = 0; i < kBatches; ++i) {
    // Alternately one of its ids again and an id it does not wait for; a pause after each so
    // that a waiter woken by it would be running, and asleep again, before the next.
    Deliver({Frame(i % 2 == 0 ? 0x1 : 0x9)});
    delivered.fetch_add(1);
    std::this_thread::sleep_for(2ms);
  }
  Deliver({Frame(0x2), Frame(0x3)});
  ASSERT_EQ(wait.wait_for(kFar), std::future_status::ready);
  const auto [status, switches, batchesBefore] = wait.get();
  EXPECT_EQ(status, StatusCode::OK);
  EXPECT_EQ(batchesBefore, static_cast<uint32_t>(kBatches)) << "the wait ended before its last ids came";
  // One sleep for the wait (one more if it met the receive step's lock on waking), not one per batch.
  EXPECT_LE(switches, 3) << "the waiter woke for batches that did not complete its wait";
}

// A wait of the usual size, on ids waited for before, takes nothing from the heap.
TEST_F(ReceiveFixture, AWaitOnKnownIdsAllocatesNothing) {
  const std::vector<uint32_t> ids{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
  EXPECT_EQ(mgr.WaitForMessageIds(ids, 0), StatusCode::RxTimeout);  // registers the ids
  kyvo::test::AllocationScope scope;
  EXPECT_EQ(mgr.WaitForMessageIds(ids, 0), StatusCode::RxTimeout);
  EXPECT_EQ(scope.Count(), 0u);
}

TEST_F(ReceiveFixture, WaitTimesOutWhenOnlySomeIdsArrive) {
  auto wait = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x1, 0x2}, 100); });
  // A loaded machine may hold this thread back past the wait's 100 ms: then the frame comes
  // after it, and the answer is the same.
  ASSERT_TRUE(kyvo::test::WaitUntil([&] {
    return mgr.GetPendingWaitCount() >= 1 || wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  Deliver({Frame(0x1)});
  EXPECT_EQ(wait.get(), StatusCode::RxTimeout);
  EXPECT_EQ(mgr.GetPendingWaitCount(), 0u);
}

}  // namespace
