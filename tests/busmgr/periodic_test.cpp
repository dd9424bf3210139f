/*
 * Registers repeating CAN frames on a bus manager, moves a made-up microsecond clock forward by
 * hand and checks in which cycle each frame reaches a fake driver. Run advances the fixture's
 * clock and collects the ids of each cycle, and SendTicks turns that record into 1-based tick
 * numbers. The clock carries over between calls of Run, while tick numbers start again at 1 with
 * each call. Other tests look at the table of registered frames, the returned status codes or the
 * driver's records directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"

namespace {

using kyvo::test::FakeCANDriver;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::PeriodicTable;

// Transmit cycles are driven by hand at chosen times on a bus manager without threads.
struct PeriodicFixture : ::testing::Test {
  // Declared before mgr, which is given its address: members are built in this order and destroyed
  // in reverse, so the driver outlives the manager.
  FakeCANDriver driver;
  // The lambda handed to mgr reads this through the fixture, so a test can change the bus type
  // after the manager is built.
  bool fd = true;
  BusMgr mgr{BusMgr::NoBus(), &driver, [this] { return fd; }};
  int64_t nowUs = 5'000'000'000;  // some time after boot

  // Runs one cycle per millisecond for ms milliseconds, the first one 1 ms from now.
  // Returns, for each cycle, the ids sent in it (empty when nothing was due).
  std::vector<std::vector<uint32_t>> Run(int ms) {
    std::vector<std::vector<uint32_t>> cycles;
    for (int i = 0; i < ms; ++i) {
      nowUs += 1000;
      // Each cycle starts with empty records, so the batches read below belong to this cycle
      // alone.
      driver.ClearRecords();
      mgr.RunTransmitCycle(nowUs);
      const auto batches = driver.Batches();
      EXPECT_LE(batches.size(), 1u) << "one driver call per cycle";
      std::vector<uint32_t> ids;
      if (!batches.empty()) {
        for (const canframe_t& f : batches[0]) {
          ids.push_back(f.arbId);
          lastSent[f.arbId] = f;
        }
      }
      // Idle cycles are stored too, as empty lists; SendTicks relies on index i being tick i + 1.
      cycles.push_back(ids);
    }
    return cycles;
  }
  // Cycle numbers (1-based) in which the id was sent.
  static std::vector<int> SendTicks(const std::vector<std::vector<uint32_t>>& cycles, uint32_t id) {
    std::vector<int> ticks;
    for (size_t i = 0; i < cycles.size(); ++i) {
      for (uint32_t sent : cycles[i]) {
        if (sent == id) ticks.push_back(static_cast<int>(i) + 1);
      }
    }
    return ticks;
  }
  std::map<uint32_t, canframe_t> lastSent;  // last frame of each id that Run saw sent
};

TEST_F(PeriodicFixture, FirstSendOnNextTickThenEveryPeriod) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x123, data, 8, 100), StatusCode::OK);
  EXPECT_TRUE(driver.SentFrames().empty()) << "registration itself sends nothing";
  const auto cycles = Run(350);
  // The fifth send would fall on tick 401, beyond the 350 cycles run.
  EXPECT_EQ(SendTicks(cycles, 0x123), (std::vector<int>{1, 101, 201, 301}));
}

TEST_F(PeriodicFixture, PeriodsOfOneAndTenMilliseconds) {
  const uint8_t data[1] = {0};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x1, data, 1, 1), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x2, data, 1, 10), StatusCode::OK);
  const auto cycles = Run(25);
  EXPECT_EQ(SendTicks(cycles, 0x1).size(), 25u);
  // A 1 ms period equals the cycle step, so 0x1 goes out in all 25 cycles, while 0x2 follows at 1
  // + 10 and 1 + 20.
  EXPECT_EQ(SendTicks(cycles, 0x2), (std::vector<int>{1, 11, 21}));
}

TEST_F(PeriodicFixture, UpdateKeepsTheScheduleAndSendsNewData) {
  const uint8_t a[2] = {0xA, 0xA};
  const uint8_t b[3] = {0xB, 0xB, 0xB};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x50, a, 2, 100), StatusCode::OK);
  auto cycles = Run(30);  // sent at tick 1, 29 ms ago
  EXPECT_EQ(SendTicks(cycles, 0x50), (std::vector<int>{1}));
  ASSERT_EQ(mgr.SendPeriodicMessage(0x50, b, 3, 50), StatusCode::OK);
  cycles = Run(80);  // ticks 31..110; last send at tick 1, new period 50 -> tick 51, then 101
  // Ticks count from the start of this second run, after 30 earlier cycles: 51 - 30 = 21 and 101 -
  // 30 = 71. A schedule restarted by the update would have sent at tick 1.
  EXPECT_EQ(SendTicks(cycles, 0x50), (std::vector<int>{21, 71}));
  const canframe_t sent = lastSent.at(0x50);
  EXPECT_EQ(sent.len, 3);
  EXPECT_EQ(sent.data[0], 0xB);
  EXPECT_EQ(sent.kind, 0u);
  EXPECT_EQ(sent.rxTimestampUs, 0u);
}

TEST_F(PeriodicFixture, DueFramesGoOutTogetherInAscendingIdOrder) {
  const uint8_t data[1] = {0};
  // Registered out of order on purpose, so that the ascending order below cannot come from the
  // order of registration.
  for (uint32_t id : {0x300u, 0x100u, 0x1FFFFFFFu, 0x200u}) ASSERT_EQ(mgr.SendPeriodicMessage(id, data, 1, 20), 0);
  const auto cycles = Run(21);
  EXPECT_EQ(cycles[0], (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x1FFFFFFF}));
  EXPECT_EQ(cycles[20], (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x1FFFFFFF}));
  for (int i = 1; i < 20; ++i) EXPECT_TRUE(cycles[i].empty()) << "tick " << i + 1;
}

TEST_F(PeriodicFixture, FailedSendWaitsForItsNextPeriod) {
  driver.SetSendResult(StatusCode(-1));
  const uint8_t data[1] = {0};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x9, data, 1, 5), StatusCode::OK);
  // The fake records a batch even when it answers with a failure, so attempts are what is counted.
  // A retry in the following cycle would show up as tick 2.
  EXPECT_EQ(SendTicks(Run(11), 0x9), (std::vector<int>{1, 6, 11}));
}

TEST_F(PeriodicFixture, PeriodBelowOneSendsOnceAndEndsThePeriodicFrame) {
  const uint8_t data[2] = {7, 8};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x44, data, 2, 10), StatusCode::OK);
  // Period 0 sends within the call itself: the one frame found below is there before any transmit
  // cycle has run.
  ASSERT_EQ(mgr.SendPeriodicMessage(0x44, data, 2, 0), StatusCode::OK);
  const auto sent = driver.SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arbId, 0x44u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{7, 8}));
  // An entry still registered with its 10 ms period would show up within these 30 cycles.
  EXPECT_TRUE(SendTicks(Run(30), 0x44).empty());

  driver.SetSendResult(StatusCode(-1));
  EXPECT_EQ(mgr.SendPeriodicMessage(0x45, data, 2, -5), StatusCode(-1)) << "the driver's result is passed on";
}

TEST_F(PeriodicFixture, SendMessageEndsThePeriodicFrameStopIsAlwaysZero) {
  const uint8_t data[1] = {0};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x1, data, 1, 10), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x2, data, 1, 10), StatusCode::OK);
  EXPECT_EQ(mgr.SendMessage(0x1, data, 1), StatusCode::OK);
  EXPECT_EQ(mgr.StopPeriodicMessage(0x2), StatusCode::OK);
  // Stopping an id that was never registered also answers OK.
  EXPECT_EQ(mgr.StopPeriodicMessage(0x999), StatusCode::OK);
  EXPECT_TRUE(mgr.GetPeriodicMessages().empty());
  EXPECT_TRUE(SendTicks(Run(20), 0x1).empty());
}

// Lengths beyond a CAN FD frame are refused before anything is copied or changed.
TEST_F(PeriodicFixture, OverlongPayloadsAreRefused) {
  // As long as the largest length a uint8_t can carry, so each length passed with it stays within
  // the array.
  uint8_t big[255] = {};
  const uint8_t one[1] = {1};
  // Gives the refused calls an entry they could damage: an accepted SendMessage for 0x5 would end
  // it.
  ASSERT_EQ(mgr.SendPeriodicMessage(0x5, one, 1, 10), StatusCode::OK);
  struct Case {
    uint8_t length;
    int32_t period;
  };
  // 65 is the first length past the 64-byte limit and 255 the largest the type holds; periods 0
  // and above cover both the immediate and the registering path.
  for (const Case c : {Case{65, 0}, Case{255, 0}, Case{65, 10}, Case{200, 100}}) {
    SCOPED_TRACE(::testing::Message() << "length " << int{c.length} << " period " << c.period);
    EXPECT_EQ(mgr.SendPeriodicMessage(0x5, big, c.length, c.period), StatusCode::InvalidParamValue);
    EXPECT_EQ(mgr.SendMessage(0x5, big, c.length), StatusCode::InvalidParamValue);
  }
  EXPECT_TRUE(driver.SentFrames().empty());
  const PeriodicTable table = mgr.GetPeriodicMessages();
  ASSERT_EQ(table.count(0x5), 1u) << "a refused call leaves the periodic frame alone";
  EXPECT_EQ(table.at(0x5).frame.len, 1);

  // A null pointer is refused here because the length is not zero; with length 0 it is accepted as
  // an empty frame.
  EXPECT_EQ(mgr.SendMessage(0x6, nullptr, 3), StatusCode::InvalidParamValue);
  EXPECT_EQ(mgr.SendMessage(0x6, big, 64), StatusCode::OK);
  EXPECT_EQ(mgr.SendMessage(0x6, nullptr, 0), StatusCode::OK);
  // Just the 64-byte frame and the empty one reached the driver.
  EXPECT_EQ(driver.SentFrames().size(), 2u);
}

TEST_F(PeriodicFixture, PayloadOverEightBytesNeedsACanFdBus) {
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  fd = false;
  // The status differs from the one for overlong payloads: 12 bytes is a valid CAN FD length, but
  // not on this bus.
  EXPECT_EQ(mgr.SendPeriodicMessage(0x7, data, 12, 10), StatusCode::InvalidSize);
  EXPECT_TRUE(mgr.GetPeriodicMessages().empty());
  EXPECT_EQ(mgr.SendPeriodicMessage(0x7, data, 8, 10), StatusCode::OK);
  fd = true;
  EXPECT_EQ(mgr.SendPeriodicMessage(0x7, data, 12, 10), StatusCode::OK);
  EXPECT_EQ(mgr.GetPeriodicMessages().at(0x7).frame.len, 12);
  fd = false;
  // The bus type is asked again at each call, so an id registered with 12 bytes can still have a
  // later update refused.
  EXPECT_EQ(mgr.SendPeriodicMessage(0x7, data, 64, 10), StatusCode::InvalidSize);
  EXPECT_EQ(mgr.GetPeriodicMessages().at(0x7).frame.len, 12) << "refused update keeps the old frame";
}

TEST_F(PeriodicFixture, NullDataRegistersEmptyPayloadKeepingStoredBytes) {
  const uint8_t data[3] = {9, 8, 7};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x3, data, 3, 10), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x3, nullptr, 3, 10), StatusCode::OK);
  const PeriodicTable table = mgr.GetPeriodicMessages();
  // With null data the given length of 3 is ignored and 0 stored, yet the earlier payload bytes
  // stay in the entry.
  EXPECT_EQ(table.at(0x3).frame.len, 0);
  EXPECT_EQ(table.at(0x3).frame.data[0], 9);
}

TEST_F(PeriodicFixture, SchedulerStatusIsReadAndClear) {
  EXPECT_EQ(mgr.GetTxSchedulerStatus(), -1) << "set at creation";
  // The read above handed out the -1 and reset it, so a second read finds 0.
  EXPECT_EQ(mgr.GetTxSchedulerStatus(), 0);
  const uint8_t data[1] = {0};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x1, data, 1, 10), StatusCode::OK);
  EXPECT_EQ(mgr.ClearPeriodicMessages(), 0);
  EXPECT_TRUE(mgr.GetPeriodicMessages().empty());
  // Clearing the table raises the status again, for one read.
  EXPECT_EQ(mgr.GetTxSchedulerStatus(), -1);
  EXPECT_EQ(mgr.GetTxSchedulerStatus(), 0);
}

TEST_F(PeriodicFixture, CarryOverKeepsScheduleAndExistingEntriesWin) {
  const uint8_t a[1] = {0xA};
  const uint8_t b[1] = {0xB};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x1, a, 1, 10), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x2, a, 1, 10), StatusCode::OK);
  // Leaves nowUs 3 ms after the send at tick 1, the base for the offsets used below.
  Run(4);  // both sent at tick 1

  FakeCANDriver otherDriver;
  BusMgr replacement{BusMgr::NoBus(), &otherDriver, [] { return true; }};
  // Registered before the carry-over, so 0x2 exists on both sides and the merge has a conflict to
  // settle.
  ASSERT_EQ(replacement.SendPeriodicMessage(0x2, b, 1, 50), StatusCode::OK);
  replacement.AddPeriodicMessages(mgr.GetPeriodicMessages());
  const PeriodicTable table = replacement.GetPeriodicMessages();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(0x2).frame.data[0], 0xB);
  EXPECT_EQ(table.at(0x2).periodMs, 50u);
  EXPECT_EQ(table.at(0x1).lastSentUs, mgr.GetPeriodicMessages().at(0x1).lastSentUs);

  // 0x1 keeps its schedule on the new manager: due 10 ms after its send at tick 1.
  replacement.RunTransmitCycle(nowUs + 5000);  // 8 ms after the send
  ASSERT_EQ(otherDriver.Batches().size(), 1u);
  EXPECT_EQ(otherDriver.Batches()[0].size(), 1u) << "only 0x2, never sent, goes out";
  // 0x1 has now waited 3 + 7 = 10 ms. 0x2 went out 2 ms ago with a period of 50 ms, so it is not
  // due. This driver's records are not cleared in between, hence two batches in total.
  replacement.RunTransmitCycle(nowUs + 7000);  // 10 ms after the send
  ASSERT_EQ(otherDriver.Batches().size(), 2u);
  EXPECT_EQ(otherDriver.Batches()[1][0].arbId, 0x1u);
}

}  // namespace
