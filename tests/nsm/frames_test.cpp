// Frame operations of the network state manager: the stored periodic frames, the
// dispatcher calls they make, and the checks on received frames.
#include "nsm_fixture.h"

namespace kyvo::test {
namespace {

using Kind = DispatcherCall::Kind;

// Drives the manager's frame calls against a recording dispatcher, then compares what the
// dispatcher was asked to do with what the manager still remembers. GetLastTx serves as the probe
// for the stored record: it answers 0 with the frame while one exists and TxFailed once it is
// forgotten. The receive tests work the other way, planting a frame or a status in the dispatcher
// and checking the manager's verdict.
TEST_F(NsmTest, PeriodicFrameIsStoredWholeAndRegisteredWithAnnounce) {
  canframe_t f = Frame(0x2040001, 0xA0, 12);
  // Kind and both timestamps get distinct values, so the comparison at the end also covers fields
  // beyond id and payload.
  f.kind = 3;
  f.hwTimestampUs = 11;
  f.rxTimestampUs = 22;
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can1", f, 20), 0);
  const auto calls = dispatcher.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, Kind::SendPeriodic);
  EXPECT_EQ(calls[0].bus, "can1");
  EXPECT_EQ(calls[0].arbId, 0x2040001u);
  EXPECT_EQ(calls[0].data, Bytes(f));
  EXPECT_EQ(calls[0].periodMs, 20);
  EXPECT_TRUE(calls[0].announce);

  // Starts as a different frame, so a match can only come from GetLastTx filling it.
  canframe_t out = Frame(1, 1);
  ASSERT_EQ(nsm.GetLastTx("can1", f.arbId, out), 0);
  EXPECT_TRUE(SameFrame(out, f));
}

TEST_F(NsmTest, OperationsOnAnIdNeverRegistered) {
  EXPECT_EQ(nsm.StopPeriodicTxFrame("can0", 0x55), 0);
  EXPECT_FALSE(nsm.ChangeTxPeriod("can0", 0x55, 10));
  EXPECT_TRUE(dispatcher.Calls().empty());  // neither touched the dispatcher

  canframe_t out = Frame(9, 9);
  // The copy shows that a failed lookup leaves the caller's frame as it was.
  const canframe_t untouched = out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x55, out), StatusCode::TxFailed);
  EXPECT_TRUE(SameFrame(out, untouched));

  // An update of an unregistered id goes out once and registers nothing.
  EXPECT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(0x55, 3)), 0);
  ASSERT_EQ(dispatcher.Calls().size(), 1u);
  EXPECT_EQ(dispatcher.Calls()[0].kind, Kind::SendMessage);
  EXPECT_EQ(nsm.GetLastTx("can0", 0x55, out), StatusCode::TxFailed);
}

TEST_F(NsmTest, UpdateKeepsThePeriodAndChangePeriodKeepsTheFrame) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x10, 1), 25), 0);
  ASSERT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(0x10, 5)), 0);
  EXPECT_TRUE(nsm.ChangeTxPeriod("can0", 0x10, 100));
  const auto sent = dispatcher.Calls(Kind::SendPeriodic);
  // One registration per call: index 0 is the first send, 1 the update with the stored 25 ms, and
  // 2 the period change with the updated payload.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].data, Bytes(Frame(0x10, 5)));
  EXPECT_EQ(sent[1].periodMs, 25);
  EXPECT_EQ(sent[2].data, Bytes(Frame(0x10, 5)));
  EXPECT_EQ(sent[2].periodMs, 100);
}

// The one-shot send takes over the id: the 25 ms record is gone afterwards, so no recovery can
// send the old payload again.
TEST_F(NsmTest, OneShotSendForgetsThePeriodicRecord) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x10, 1), 25), 0);
  ASSERT_EQ(nsm.SendTxFrame("can0", Frame(0x10, 2)), 0);
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x10, out), StatusCode::TxFailed);
  EXPECT_EQ(dispatcher.Calls().back().kind, Kind::SendMessage);
}

TEST_F(NsmTest, DispatcherFailuresBecomeTxFailed) {
  // A refused periodic registration keeps its record for the next recovery.
  dispatcher.failingPeriodicIds = {0x10};
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x10, 1), 25), StatusCode::TxFailed);
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x10, out), 0);
  EXPECT_FALSE(nsm.ChangeTxPeriod("can0", 0x10, 30));
  // Refused as well, yet the new frame replaces the stored one; the stop checked at the end
  // carries it.
  EXPECT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(0x10, 2)), StatusCode::TxFailed);

  dispatcher.messageStatus = -1;
  EXPECT_EQ(nsm.SendTxFrame("can0", Frame(0x20, 1)), StatusCode::TxFailed);
  // A failed stop still forgets the frame.
  EXPECT_EQ(nsm.StopPeriodicTxFrame("can0", 0x10), StatusCode::TxFailed);
  EXPECT_EQ(nsm.GetLastTx("can0", 0x10, out), StatusCode::TxFailed);
  const auto stops = dispatcher.Calls(Kind::StopPeriodic);
  ASSERT_EQ(stops.size(), 1u);
  // The stop is sent with the last stored frame, payload 2, although the bus accepted neither
  // registration.
  EXPECT_EQ(stops[0].data, Bytes(Frame(0x10, 2)));
}

TEST_F(NsmTest, PayloadLongerThanAnyFrameIsRefusedBeforeTheBus) {
  canframe_t f = Frame(0x10, 1);
  f.len = 65;
  EXPECT_EQ(nsm.SendTxFrame("can0", f), StatusCode::InvalidParamValue);
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", f, 10), StatusCode::InvalidParamValue);
  EXPECT_EQ(nsm.UpdatePeriodicTxFrame("can0", f), StatusCode::InvalidParamValue);
  // Checked before the 64-byte send below, so it proves that all three refusals happened without a
  // dispatcher call.
  EXPECT_TRUE(dispatcher.Calls().empty());
  f.len = 64;
  EXPECT_EQ(nsm.SendTxFrame("can0", f), 0);
}

// ---------------------------------------------------------------------------------------
// Received frames

TEST_F(NsmTest, GetRxFrameChecksAgeThenTimestampSkew) {
  // The fake clock counts nanoseconds, while frame timestamps are in microseconds.
  const uint64_t nowUs = static_cast<uint64_t>(g_fakeNowNs.load() / 1000);
  struct Row {
    const char* what;
    int64_t ageMs;    // now - receive time
    int64_t skewUs;   // hardware - receive time
    uint32_t limitMs;
    int expected;
  };
  const Row rows[] = {
      {"fresh", 0, 0, 100, 0},
      {"age at the limit", 100, 0, 100, 0},
      {"150 ms old, limit 100", 150, 0, 100, StatusCode::CanMessageStale},
      {"11 ms skew", 0, 11000, 100, StatusCode::HwTimestampOutOfSync},
      {"11 ms skew the other way", 0, -11000, 100, StatusCode::HwTimestampOutOfSync},
      {"10.999 ms skew counts as 10", 0, 10999, 100, 0},
      {"old and skewed: age first", 150, 11000, 100, StatusCode::CanMessageStale},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    canframe_t f = Frame(0x77, 4);
    f.rxTimestampUs = nowUs - static_cast<uint64_t>(row.ageMs * 1000);
    // The sum is done in signed arithmetic so that a negative skew works: -11000 puts the hardware
    // time 11 ms before the receive time. Skew is judged in whole milliseconds, so 10999 us counts
    // as 10 and passes while 11000 us is refused.
    f.hwTimestampUs = static_cast<uint64_t>(static_cast<int64_t>(f.rxTimestampUs) + row.skewUs);
    dispatcher.received[0x77] = f;
    canframe_t out;
    EXPECT_EQ(nsm.GetRxFrame("can0", 0x77, out, row.limitMs), row.expected);
    EXPECT_TRUE(SameFrame(out, f));  // warnings keep the frame's data
  }
}

// The output starts with a payload and a timestamp, so the comparison shows that a time-out clears
// old data instead of leaving it to be taken for a new frame.
TEST_F(NsmTest, GetRxFrameWithoutAFrameAnswersRxTimeoutWithAZeroedFrame) {
  canframe_t out = Frame(0x99, 0x55);
  out.rxTimestampUs = 123;
  EXPECT_EQ(nsm.GetRxFrame("can0", 0x99, out, 100), StatusCode::RxTimeout);
  EXPECT_TRUE(SameFrame(out, canframe_t{}));
  EXPECT_TRUE(dispatcher.Calls(Kind::Receive)[0].announce);
}

TEST_F(NsmTest, WaitForRxFrames) {
  EXPECT_EQ(nsm.WaitForRxFrames("can0", {}, 10), StatusCode::InvalidParamValue);
  dispatcher.waitStatus = StatusCode::RxTimeout;
  EXPECT_EQ(nsm.WaitForRxFrames("can0", {1, 2}, 10), StatusCode::RxTimeout);
  dispatcher.waitStatus = 0;
  EXPECT_EQ(nsm.WaitForRxFrames("", {1}, 10), 0);
  const auto waits = dispatcher.Calls(Kind::Wait);
  // Three calls but two waits: the empty id list was refused before it reached the dispatcher.
  ASSERT_EQ(waits.size(), 2u);
  // The empty bus name was replaced by the default bus before the dispatcher saw it.
  EXPECT_EQ(waits[1].bus, "can0");
  EXPECT_EQ(waits[1].periodMs, 10);  // the time-out
}

}  // namespace
}  // namespace kyvo::test
