// The heartbeat, tick by tick: enable debounce and cadence, retries, the "RobotEnable"
// records, the scheduler poll and the re-registration of periodic frames.
#include <future>
#include <thread>

#include "nsm_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

const std::vector<uint8_t> kDisabledFrame{0x34, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kEnabledFrame{0x35, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};

using Kind = DispatcherCall::Kind;

TEST_F(NsmTest, NothingIsSentOrLoggedBeforeTheFirstFeed) {
  Ticks(40);
  EXPECT_TRUE(dispatcher.Calls().empty());
  EXPECT_TRUE(logger.records.empty());
}

TEST_F(NsmTest, EnableFrameAtOnceOnAChangeThenEveryFourthTick) {
  Ticks(20);  // no feed yet
  FeedEnabled();
  tick = 0;
  perTick.clear();
  Ticks(17);
  // The first tick still reads disabled; the fifth enabled tick in a row flips the state.
  EXPECT_EQ(TicksWith(Kind::SendFrame), (std::vector<int>{1, 5, 9, 13, 17}));
  const std::map<int, std::vector<uint8_t>> expected{
      {1, kDisabledFrame}, {5, kEnabledFrame}, {9, kEnabledFrame}, {13, kEnabledFrame}, {17, kEnabledFrame}};
  for (const auto& [t, bytes] : expected) {
    SCOPED_TRACE(t);
    const auto sent = CallsAt(t, Kind::SendFrame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arbId, 0x401BFu);
    EXPECT_EQ(sent[0].bus, "can0");
    EXPECT_FALSE(sent[0].announce);
    EXPECT_EQ(sent[0].data, bytes);
  }
}

TEST_F(NsmTest, DisabledFrameOnTheNinthDisabledTick) {
  FeedEnabled();
  Ticks(16);  // frames at 1, 5, 9, 13
  FeedDisabled();  // reads disabled from now on; transmitting stays allowed
  Ticks(14);
  EXPECT_EQ(TicksWith(Kind::SendFrame), (std::vector<int>{1, 5, 9, 13, 17, 21, 25, 29}));
  EXPECT_EQ(CallsAt(21, Kind::SendFrame)[0].data, kEnabledFrame);
  EXPECT_EQ(CallsAt(25, Kind::SendFrame)[0].data, kDisabledFrame);
  EXPECT_EQ(CallsAt(29, Kind::SendFrame)[0].data, kDisabledFrame);
}

TEST_F(NsmTest, FailedSendOnOneOfTwoBusesIsRetriedEveryTickOnEveryBus) {
  dispatcher.buses = {"can0", "can1"};
  FeedEnabled();
  Ticks(4);
  dispatcher.failingSendFrameBuses = {"can1"};
  Ticks(4);  // ticks 5..8 fail on can1
  dispatcher.failingSendFrameBuses.clear();
  Ticks(8);  // tick 9 succeeds, then every 4th again
  EXPECT_EQ(TicksWith(Kind::SendFrame), (std::vector<int>{1, 5, 6, 7, 8, 9, 13}));
  for (int t : {1, 5, 6, 7, 8, 9, 13}) {
    SCOPED_TRACE(t);
    const auto sent = CallsAt(t, Kind::SendFrame);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bus, "can0");
    EXPECT_EQ(sent[1].bus, "can1");
  }
  // Every send is recorded, failed or not.
  EXPECT_EQ(logger.records.size(), 7u);
}

TEST_F(NsmTest, WhileTransmittingIsNotAllowedNothingGoesOutButTheCountdownRuns) {
  FeedEnabled();
  Ticks(1);  // sent at once
  vireon::unmanaged::SetTransmitEnable(false);
  Ticks(10);
  EXPECT_EQ(TicksWith(Kind::SendFrame), (std::vector<int>{1}));
  EXPECT_EQ(logger.records.size(), 1u);
  vireon::unmanaged::SetTransmitEnable(true);
  Ticks(1);  // the first allowed tick sends at once
  EXPECT_EQ(TicksWith(Kind::SendFrame), (std::vector<int>{1, 12}));
  EXPECT_EQ(CallsAt(12, Kind::SendFrame)[0].data, kEnabledFrame);
}

TEST_F(NsmTest, RobotEnableRecordsReachTheLoggerEntryPoints) {
  FeedEnabled();
  Ticks(1);
  g_fakeNowNs += 40'000'000;
  Ticks(4);
  ASSERT_EQ(logger.records.size(), 2u);
  const std::vector<std::pair<uint8_t, double>> expected{{0, 1000.0}, {1, 1000.04}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const UserSignalRecord& r = logger.records[i];
    EXPECT_EQ(r.name, "RobotEnable");
    EXPECT_EQ(r.units, "");
    EXPECT_EQ(r.schemaName, "");
    EXPECT_EQ(r.schemaType, 0);
    EXPECT_EQ(r.dataType, 1);  // boolean
    EXPECT_EQ(r.data, std::vector<uint8_t>{expected[i].first});
    EXPECT_DOUBLE_EQ(r.timestamp, expected[i].second);
  }
}

// ---------------------------------------------------------------------------------------
// Scheduler poll and recovery

TEST_F(NsmTest, RecoveryRegistersStoredFramesTwentyTicksAfterALossOnePerTick) {
  const canframe_t a = Frame(0x300, 0x30), b = Frame(0x100, 0x10, 4), c = Frame(0x200, 0x20);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", a, 20), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", b, 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", c, 50), 0);
  dispatcher.pollAnswers["can0"] = {-1};  // a new bus manager: its first poll reports the loss
  Ticks(50);

  EXPECT_EQ(TicksWith(Kind::Poll), (std::vector<int>{21, 42}));
  EXPECT_TRUE(CallsAt(21, Kind::Poll)[0].announce);
  EXPECT_EQ(TicksWith(Kind::SendPeriodic), (std::vector<int>{41, 42, 43}));
  const std::vector<std::tuple<int, canframe_t, int>> expected{{41, b, 10}, {42, c, 50}, {43, a, 20}};
  for (const auto& [t, frame, period] : expected) {
    SCOPED_TRACE(t);
    const auto sent = CallsAt(t, Kind::SendPeriodic);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arbId, frame.arbId);
    EXPECT_EQ(sent[0].data, Bytes(frame));
    EXPECT_EQ(sent[0].periodMs, period);
    EXPECT_EQ(sent[0].bus, "can0");
  }
}

// A re-registration the bus refuses for now stays pending, but the ids after it take their
// turn first: one id the bus does not take must not hold up the others.
TEST_F(NsmTest, RefusedReRegistrationStaysPendingWhileTheOthersGoAhead) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);
  dispatcher.pollAnswers["can0"] = {-1};
  dispatcher.failingPeriodicIds = {0x100};
  Ticks(43);
  dispatcher.failingPeriodicIds.clear();
  Ticks(5);
  std::vector<std::pair<int, uint32_t>> got;
  for (const auto& [t, calls] : perTick)
    for (const auto& c : calls)
      if (c.kind == Kind::SendPeriodic) got.emplace_back(t, c.arbId);
  EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{41, 0x100}, {42, 0x200}, {43, 0x100}, {44, 0x100}}));
}

TEST_F(NsmTest, EveryLossReportBringsItsOwnRecovery) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  dispatcher.pollAnswers["can0"] = {0, -1, -1};  // losses at the polls of ticks 42 and 63
  Ticks(90);
  EXPECT_EQ(TicksWith(Kind::SendPeriodic), (std::vector<int>{62, 83}));
}

TEST_F(NsmTest, StartUpStepAtTick300ReportsOnceAndRegistersNetworksNotRecoveredSinceStart) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x101, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can1", Frame(0x200, 2), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can1", Frame(0x201, 2), 10), 0);
  dispatcher.pollAnswers["can0"] = {-1};  // can0 recovers at ticks 41-42; can1 never reports a loss
  testing::internal::CaptureStderr();
  Ticks(299);
  const std::string before = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  Ticks(1);
  const std::string at300 = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  Ticks(400);
  const std::string after = testing::internal::GetCapturedStderr();

  EXPECT_EQ(before.find("initialization"), std::string::npos);
  EXPECT_EQ(at300, "[vireon] Library initialization is complete.\n");
  EXPECT_EQ(after.find("initialization"), std::string::npos);

  std::vector<std::pair<int, uint32_t>> got;
  for (const auto& [t, calls] : perTick)
    for (const auto& c : calls)
      if (c.kind == Kind::SendPeriodic) got.emplace_back(t, c.arbId);
  EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{41, 0x100}, {42, 0x101}, {301, 0x200}, {302, 0x201}}));
}

// ---------------------------------------------------------------------------------------
// Sound behaviour where the straightforward reading loses or resurrects frames

TEST_F(NsmTest, EmptyNameAndDefaultBusAreOneNetworkAndBothFramesRecover) {
  // Two names for one bus share one bus manager and one loss report; keyed apart, the
  // name polled second would never see the loss and its frames would stay lost.
  ASSERT_EQ(nsm.SendPeriodicTxFrame("", Frame(0x100, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x100, out), 0);
  EXPECT_EQ(nsm.GetLastTx("", 0x200, out), 0);
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(45);
  EXPECT_EQ(dispatcher.Calls(Kind::Poll).size(), 2u);  // one network: one poll per poll tick
  const auto first = CallsAt(41, Kind::SendPeriodic), second = CallsAt(42, Kind::SendPeriodic);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].arbId, 0x100u);
  EXPECT_EQ(second[0].arbId, 0x200u);
  EXPECT_EQ(first[0].bus, "can0");
}

TEST_F(NsmTest, PeriodZeroForgetsTheFrameSoNoRecoverySendsItAgain) {
  // A period of 0 ends periodic sending; keeping the record would make every later bus
  // recovery send an old control frame once more.
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);
  dispatcher.ClearCalls();
  EXPECT_TRUE(nsm.ChangeTxPeriod("can0", 0x100, 0));
  ASSERT_EQ(dispatcher.Calls().size(), 1u);
  EXPECT_EQ(dispatcher.Calls()[0].kind, Kind::SendMessage);
  EXPECT_EQ(dispatcher.Calls()[0].data, Bytes(Frame(0x100, 1)));
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 7), 0), 0);
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x100, out), StatusCode::TxFailed);
  EXPECT_EQ(nsm.GetLastTx("can0", 0x200, out), StatusCode::TxFailed);
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(320);
  EXPECT_TRUE(TicksWith(Kind::SendPeriodic).empty());
}

TEST_F(NsmTest, FramesStoppedOrChangedDuringARecoveryAreNotBroughtBackInAnOldForm) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x300, 3), 10), 0);
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(41);  // list filled at 40, 0x100 registered at 41
  ASSERT_EQ(nsm.StopPeriodicTxFrame("can0", 0x200), 0);
  ASSERT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(0x300, 9)), 0);
  dispatcher.ClearCalls();
  perTick.clear();
  Ticks(5);
  const auto sent = dispatcher.Calls(Kind::SendPeriodic);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arbId, 0x300u);
  EXPECT_EQ(sent[0].data, Bytes(Frame(0x300, 9)));
  EXPECT_EQ(TicksWith(Kind::SendPeriodic), (std::vector<int>{42}));
}

TEST_F(NsmTest, RobotThreadNamingANewBusNeverBlocksTheHeartbeat) {
  // Bringing a new bus up may take seconds; only callers of that network wait for it.
  FeedEnabled();
  dispatcher.blockingBus = "newbus";
  auto robot = std::async(std::launch::async, [&] { return nsm.SendPeriodicTxFrame("newbus", Frame(0x100, 1), 10); });
  dispatcher.WaitUntilBlocked();

  auto heartbeat = std::async(std::launch::async, [&] {
    for (int i = 0; i < 30; ++i) nsm.TickOnce();
  });
  auto otherRobot = std::async(std::launch::async, [&] { return nsm.SendTxFrame("can0", Frame(0x7, 1)); });
  const bool heartbeatDone = heartbeat.wait_for(kyvo::test::kWaitLimit) == std::future_status::ready;
  const bool otherDone = otherRobot.wait_for(kyvo::test::kWaitLimit) == std::future_status::ready;
  dispatcher.Release();
  EXPECT_EQ(robot.get(), 0);
  ASSERT_TRUE(heartbeatDone);
  ASSERT_TRUE(otherDone);
  EXPECT_EQ(otherRobot.get(), 0);
  EXPECT_GE(dispatcher.Calls(Kind::SendFrame).size(), 7u);  // ticks 1, 5, ..., 29
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("newbus", 0x100, out), 0);
}

// ---------------------------------------------------------------------------------------
// Automatic logging

TEST_F(NsmTest, AutoLoggingFailureIsReportedAtMostOnceEveryThreeSeconds) {
  std::vector<std::pair<int, std::string>> lines;
  auto failAndTick = [&](int ticks) {
    nsm._loggerManager.startStatus.store(StatusCode::TxFailed);
    testing::internal::CaptureStderr();
    Ticks(ticks);
    lines.emplace_back(tick, testing::internal::GetCapturedStderr());
  };
  failAndTick(1);    // tick 1: the first one after start at once
  failAndTick(100);  // taken at tick 2, 10 ms later: dropped
  Ticks(199);        // up to tick 300
  failAndTick(1);    // tick 301: exactly 3 s since the message: dropped
  failAndTick(1);    // tick 302: more than 3 s: reported
  EXPECT_EQ(lines[0].second, "[vireon] Auto logging failed: TxFailed: Could not transmit CAN Frame.\n");
  EXPECT_EQ(lines[1].second, "");
  EXPECT_EQ(lines[2].second.find("Auto logging"), std::string::npos);
  EXPECT_EQ(lines[3].second, lines[0].second);
  EXPECT_EQ(nsm._loggerManager.startStatus.load(), 0);
  EXPECT_EQ(nsm._loggerManager.EnableAutoLogging(true), StatusCode::FeatureNotSupported);
}

}  // namespace
}  // namespace kyvo::test
