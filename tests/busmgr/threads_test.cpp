#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/time_source.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::Frame;
using kyvo::test::StandInBus;
using kyvo::test::kWaitLimit;
using kyvo::test::WaitUntil;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;

struct ThreadsFixture : ::testing::Test {
  FakeCANDriver driver{4};  // small batches so one push spans several reads
};

TEST_F(ThreadsFixture, ReceiveThreadStoresWakesAndFeedsSessions) {
  BusMgr mgr{StandInBus(), &driver};
  uint32_t handle = 0;
  ASSERT_EQ(mgr.OpenStreamSession(&handle, 0x10, 0x1FFFFFF0, 64), StatusCode::OK);
  auto wait = std::async(std::launch::async, [&] { return mgr.WaitForMessages({0x12, 0x2F}, 30000); });
  ASSERT_TRUE(WaitUntil([&] { return mgr.GetPendingWaitCount() == 1; }));

  std::vector<canframe_t> frames;
  for (uint8_t i = 0; i < 10; ++i) frames.push_back(Frame(0x10 + i, i));
  frames.push_back(Frame(0x2F, 99));
  driver.Push(frames);
  ASSERT_EQ(wait.wait_for(2 * kWaitLimit), std::future_status::ready);
  EXPECT_EQ(wait.get(), StatusCode::OK);
  ASSERT_TRUE(driver.WaitDrained());

  canframe_t out{};
  ASSERT_EQ(mgr.ReceiveMessage(0x2F, out), StatusCode::OK);
  EXPECT_EQ(out.data[0], 99);
  canframe_t got[64];
  uint32_t count = 0;
  EXPECT_EQ(mgr.ReadStreamSession(handle, got, 64, &count), StatusCode::OK);
  ASSERT_EQ(count, 10u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(got[i].data[0], i) << "frames arrive in order";
}

TEST_F(ThreadsFixture, TransmitThreadSendsPeriodicFrames) {
  BusMgr mgr{StandInBus(), &driver, [] { return true; }};
  const uint8_t data[2] = {1, 2};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x100, data, 2, 2), StatusCode::OK);
  ASSERT_TRUE(driver.WaitBatches(3));
  const auto batches = driver.Batches();
  EXPECT_EQ(batches[0][0].arbId, 0x100u);
  EXPECT_EQ(batches[0][0].len, 2);
}

std::atomic<int64_t> gFrozenNs{0};
std::atomic<uint64_t> gFrozenReads{0};

// The transmit thread schedules on the kit's clock: while that clock stands still a frame
// goes out once and then waits, however many cycles the thread runs (each cycle reads the
// clock once, so the reads count the cycles).
TEST_F(ThreadsFixture, TransmitThreadFollowsTheKitClock) {
  gFrozenNs = 1'000'000'000;
  kyvo::vireon6::utils::SetTimeSource([] {
    gFrozenReads.fetch_add(1);
    return gFrozenNs.load();
  });
  const auto cyclesPass = [](uint64_t n) {
    const uint64_t from = gFrozenReads.load();
    return WaitUntil([&] { return gFrozenReads.load() >= from + n; });
  };
  {
    BusMgr mgr{StandInBus(), &driver, [] { return true; }};
    const uint8_t data[1] = {3};
    ASSERT_EQ(mgr.SendPeriodicMessage(0x10, data, 1, 5), StatusCode::OK);
    ASSERT_TRUE(driver.WaitBatches(1));
    ASSERT_TRUE(cyclesPass(20));
    EXPECT_EQ(driver.Batches().size(), 1u);
    gFrozenNs += 5'000'000;
    ASSERT_TRUE(driver.WaitBatches(2));
    ASSERT_TRUE(cyclesPass(10));
    EXPECT_EQ(driver.Batches().size(), 2u);
  }
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}

std::atomic<uint64_t> gClockReads{0};

int64_t CountingClock() {
  gClockReads.fetch_add(1);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The transmit thread reads the kit's clock once per cycle. With nothing registered it
// sleeps instead of cycling; a registration wakes it and still goes out on the next tick,
// and once the table is empty again it goes back to sleep after at most one more cycle.
TEST_F(ThreadsFixture, TransmitThreadSleepsWhileNothingIsRegistered) {
  gClockReads = 0;
  kyvo::vireon6::utils::SetTimeSource(&CountingClock);
  {
    BusMgr mgr{StandInBus(), &driver, [] { return true; }};
    ASSERT_TRUE(driver.WaitDrained());  // both threads are up
    // Proves an absence, so it needs a bound: an idle thread that cycled would read the
    // clock thirty times in this while.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(gClockReads.load(), 0u) << "an idle transmit thread must not cycle";
    EXPECT_TRUE(driver.Batches().empty());

    const uint8_t data[1] = {7};
    ASSERT_EQ(mgr.SendPeriodicMessage(0x20, data, 1, 1000), StatusCode::OK);
    ASSERT_TRUE(driver.WaitBatches(1));
    EXPECT_EQ(driver.Batches()[0][0].arbId, 0x20u);

    ASSERT_EQ(mgr.StopPeriodicMessage(0x20), StatusCode::OK);
    const uint64_t reads = gClockReads.load();
    std::this_thread::sleep_for(30ms);  // an absence again: bounded
    EXPECT_LE(gClockReads.load(), reads + 1) << "back to sleep once the table is empty";

    // A table carried over from another bus manager wakes it as well, and so does a
    // registration after the table was cleared.
    BusMgr other{BusMgr::NoBus(), &driver};
    ASSERT_EQ(other.SendPeriodicMessage(0x30, data, 1, 1000), StatusCode::OK);
    mgr.AddPeriodicMessages(other.GetPeriodicMessages());
    ASSERT_TRUE(driver.WaitBatches(2));
    EXPECT_EQ(driver.Batches()[1][0].arbId, 0x30u);
    EXPECT_EQ(mgr.ClearPeriodicMessages(), 0);
    ASSERT_EQ(mgr.SendPeriodicMessage(0x40, data, 1, 1000), StatusCode::OK);
    ASSERT_TRUE(driver.WaitBatches(3));
    EXPECT_EQ(driver.Batches()[2][0].arbId, 0x40u);

    // A sleeping thread still stops. The pause only makes it likely that the thread is back
    // asleep; an awake one must stop as well, so no result depends on it. With its table empty
    // it sleeps until woken: one that a stop did not wake would never end, so a bound far beyond
    // a loaded machine's delays tells them apart.
    ASSERT_EQ(mgr.StopPeriodicMessage(0x40), StatusCode::OK);
    std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    mgr.StopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitLimit);
  }
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}

// With only a 10 ms frame registered the transmit thread runs a cycle when the frame is due,
// not on every 1 ms tick: each cycle reads the kit's clock once, so the reads count the
// cycles between sends.
TEST_F(ThreadsFixture, TransmitThreadWakesOnlyWhenAFrameIsDue) {
  gClockReads = 0;
  kyvo::vireon6::utils::SetTimeSource(&CountingClock);
  {
    BusMgr mgr{StandInBus(), &driver, [] { return true; }};
    const uint8_t data[1] = {9};
    ASSERT_EQ(mgr.SendPeriodicMessage(0x50, data, 1, 10), StatusCode::OK);
    ASSERT_TRUE(driver.WaitBatches(2));
    const uint64_t reads = gClockReads.load();
    ASSERT_TRUE(driver.WaitBatches(7));
    // One cycle per send, give or take the batches counted while the clock was read.
    EXPECT_LE(gClockReads.load() - reads, 5u + 2u) << "cycles on ticks with nothing due";
    for (const auto& batch : driver.Batches()) EXPECT_EQ(batch.size(), 1u);
  }
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}

// A thread asleep until a far-off frame is due still sends a new id, or an id whose period
// became shorter, on the next ticks: the registration wakes it.
TEST_F(ThreadsFixture, NewIdsAndShorterPeriodsEndTheTransmitSleep) {
  BusMgr mgr{StandInBus(), &driver, [] { return true; }};
  const uint8_t data[1] = {4};
  constexpr int32_t kHundredSeconds = 100'000;
  ASSERT_EQ(mgr.SendPeriodicMessage(0x60, data, 1, kHundredSeconds), StatusCode::OK);
  ASSERT_TRUE(driver.WaitBatches(1));
  ASSERT_EQ(mgr.SendPeriodicMessage(0x61, data, 1, kHundredSeconds), StatusCode::OK);
  ASSERT_TRUE(driver.WaitBatches(2)) << "a new id goes out without waiting for the sleep to end";
  EXPECT_EQ(driver.Batches()[1][0].arbId, 0x61u);

  // Data alone keeps the schedule; a new period is taken up at once.
  ASSERT_EQ(mgr.SendPeriodicMessage(0x60, data, 1, kHundredSeconds), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x60, data, 1, 2), StatusCode::OK);
  ASSERT_TRUE(driver.WaitBatches(5));
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(driver.Batches()[i][0].arbId, 0x60u);

  // Frames carried over from another manager wake it as well.
  BusMgr other{BusMgr::NoBus(), &driver};
  ASSERT_EQ(other.SendPeriodicMessage(0x62, data, 1, kHundredSeconds), StatusCode::OK);
  ASSERT_EQ(mgr.StopPeriodicMessage(0x60), StatusCode::OK);
  mgr.AddPeriodicMessages(other.GetPeriodicMessages());
  EXPECT_TRUE(WaitUntil([&] {
    const auto batches = driver.Batches();
    return !batches.empty() && batches.back()[0].arbId == 0x62u;
  }));
}

TEST_F(ThreadsFixture, ThreadsStopPromptlyAndJoin) {
  auto mgr = std::make_unique<BusMgr>(StandInBus(), &driver);
  ASSERT_TRUE(driver.WaitDrained());  // the receive thread is running
  const auto start = std::chrono::steady_clock::now();
  mgr->StopThreads();
  const auto stopped = std::chrono::steady_clock::now() - start;
  // One 10 ms driver read plus a 1 ms cycle; a transmit thread with nothing to send sleeps until
  // woken, and one that a stop did not wake would never end: the bound is far beyond a loaded
  // machine's delays.
  EXPECT_LT(stopped, kWaitLimit);

  // Stopped means stopped: no more reads, no periodic sends.
  const uint64_t reads = driver.ReceiveCalls();
  const uint8_t data[1] = {0};
  ASSERT_EQ(mgr->SendPeriodicMessage(0x1, data, 1, 1), StatusCode::OK);
  std::this_thread::sleep_for(30ms);  // proves an absence, so bounded: running threads would act at once
  EXPECT_EQ(driver.ReceiveCalls(), reads);
  EXPECT_TRUE(driver.Batches().empty());

  mgr->StopThreads();  // a second stop does nothing
  mgr->StartThreads();  // and the threads can run again
  ASSERT_TRUE(driver.WaitBatches(1));
  mgr.reset();  // destruction stops and joins
  const size_t batches = driver.Batches().size();
  std::this_thread::sleep_for(20ms);  // an absence again: bounded
  EXPECT_EQ(driver.Batches().size(), batches);
}

TEST_F(ThreadsFixture, WithoutBusNothingRunsButOneShotSendsReachTheDriver) {
  BusMgr mgr{BusMgr::NoBus(), &driver};
  const uint8_t data[1] = {5};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x1, data, 1, 1), StatusCode::OK);
  EXPECT_EQ(mgr.SendMessage(0x2, data, 1), StatusCode::OK);
  std::this_thread::sleep_for(20ms);  // proves that no thread runs, so bounded
  EXPECT_EQ(driver.ReceiveCalls(), 0u);
  EXPECT_TRUE(driver.Batches().empty());
  const auto sent = driver.SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bus, nullptr);
  EXPECT_EQ(mgr.GetBus(), nullptr);
  EXPECT_EQ(mgr.SetRxSchedPriority(5, true), 0) << "no thread: nothing to change";
  EXPECT_EQ(mgr.SetTxSchedPriority(5, true), 0);
}

// Real-time scheduling is switched off for this program, as on a system without the
// privilege: a raise gives the OS error, going back to normal is always allowed.
TEST_F(ThreadsFixture, SchedPriorityGivesTheOsResult) {
  BusMgr mgr{StandInBus(), &driver};
  EXPECT_EQ(mgr.SetRxSchedPriority(5, true), EPERM);
  EXPECT_EQ(mgr.SetTxSchedPriority(4, false), EPERM);
  EXPECT_EQ(mgr.SetRxSchedPriority(0, true), 0);
  EXPECT_EQ(mgr.SetTxSchedPriority(0, false), 0);
}

TEST_F(ThreadsFixture, GetBusGivesTheOwnedBus) {
  auto bus = StandInBus();
  auto* raw = bus.get();
  BusMgr mgr{std::move(bus), &driver};
  EXPECT_EQ(mgr.GetBus(), raw);
  const uint8_t data[1] = {1};
  EXPECT_EQ(mgr.SendMessage(0x9, data, 1), StatusCode::OK);
  ASSERT_EQ(driver.SentFrames().size(), 1u);
  EXPECT_EQ(driver.SentFrames()[0].bus, raw);
}

}  // namespace
