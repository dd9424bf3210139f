// Frames the bus can never take: they are not kept for later registration, and they never
// hold up the other frames of their network.
#include "nsm_fixture.h"

namespace kyvo::test {
namespace {

using Kind = DispatcherCall::Kind;
using vireon::StatusCode;

std::vector<std::pair<int, uint32_t>> PeriodicSends(const std::map<int, std::vector<DispatcherCall>>& perTick) {
  std::vector<std::pair<int, uint32_t>> got;
  for (const auto& [t, calls] : perTick)
    for (const auto& c : calls)
      if (c.kind == Kind::SendPeriodic) got.emplace_back(t, c.arbId);
  return got;
}

TEST_F(NsmTest, FrameTheBusRefusesForGoodIsNotKept) {
  // 12 bytes on a classic bus: the bus manager answers InvalidSize.
  dispatcher.periodicStatusById[0x100] = StatusCode::InvalidSize;
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1, 12), 10), StatusCode::TxFailed);
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x100, out), StatusCode::TxFailed) << "no record to register again";
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);

  dispatcher.ClearCalls();
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(50);
  EXPECT_EQ(PeriodicSends(perTick), (std::vector<std::pair<int, uint32_t>>{{41, 0x200}}));
}

TEST_F(NsmTest, UpdateTheBusRefusesForGoodKeepsTheFrameTheBusStillSends) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1), 10), 0);
  dispatcher.periodicStatusById[0x100] = StatusCode::InvalidSize;
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 2, 12), 20), StatusCode::TxFailed);
  canframe_t out;
  ASSERT_EQ(nsm.GetLastTx("can0", 0x100, out), 0);
  EXPECT_TRUE(SameFrame(out, Frame(0x100, 1)));
  EXPECT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(0x100, 3, 12)), StatusCode::TxFailed);
  ASSERT_EQ(nsm.GetLastTx("can0", 0x100, out), 0);
  EXPECT_TRUE(SameFrame(out, Frame(0x100, 1)));
  // The kept record is registered again with its own period after a reset.
  dispatcher.periodicStatusById.clear();
  dispatcher.ClearCalls();
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(45);
  const auto sent = dispatcher.Calls(Kind::SendPeriodic);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, Bytes(Frame(0x100, 1)));
  EXPECT_EQ(sent[0].periodMs, 10);
}

// The bus comes back from a reset as a classic bus: the 12-byte frame registered while it
// was CAN FD can no longer go out. It is dropped at its first refusal, and the control frame
// registered after it is registered the next tick, and nothing is retried for ever after.
TEST_F(NsmTest, RecoveryDropsAFrameTheBusNowRefusesAndGoesOnWithTheRest) {
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x100, 1, 12), 10), 0);
  ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x200, 2), 10), 0);
  dispatcher.periodicStatusById[0x100] = StatusCode::InvalidSize;
  dispatcher.ClearCalls();
  dispatcher.pollAnswers["can0"] = {-1, 0, 0, -1};  // losses at the polls of ticks 21 and 84
  Ticks(110);
  EXPECT_EQ(PeriodicSends(perTick),
            (std::vector<std::pair<int, uint32_t>>{{41, 0x100}, {42, 0x200}, {104, 0x200}}));
  canframe_t out;
  EXPECT_EQ(nsm.GetLastTx("can0", 0x100, out), StatusCode::TxFailed);
}

TEST_F(NsmTest, FramesAFailingIdDoesNotHoldUpAreAllRegisteredInTurn) {
  for (uint32_t id : {0x100u, 0x200u, 0x300u, 0x400u}) ASSERT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(id, 1), 10), 0);
  dispatcher.failingPeriodicIds = {0x100, 0x300};  // away for now: retried, after the others
  dispatcher.ClearCalls();
  dispatcher.pollAnswers["can0"] = {-1};
  Ticks(44);
  EXPECT_EQ(PeriodicSends(perTick), (std::vector<std::pair<int, uint32_t>>{
                                        {41, 0x100}, {42, 0x200}, {43, 0x300}, {44, 0x400}}));
  dispatcher.failingPeriodicIds.clear();
  Ticks(3);
  const auto all = PeriodicSends(perTick);
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>(all.begin() + 4, all.end())),
            (std::vector<std::pair<int, uint32_t>>{{45, 0x100}, {46, 0x300}}));
}

// Bits above 29 would reach the wire as flag bits (remote, error, extended frame).
TEST_F(NsmTest, IdsAboveTwentyNineBitsAreRefusedAndNothingIsSentOrKept) {
  for (uint32_t id : {0x20000000u, 0x40000000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(nsm.SendTxFrame("can0", Frame(id, 1)), StatusCode::InvalidParamValue);
    EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(id, 1), 10), StatusCode::InvalidParamValue);
    EXPECT_EQ(nsm.UpdatePeriodicTxFrame("can0", Frame(id, 1)), StatusCode::InvalidParamValue);
    canframe_t out;
    EXPECT_EQ(nsm.GetLastTx("can0", id, out), StatusCode::TxFailed);
  }
  EXPECT_TRUE(dispatcher.Calls().empty());
  EXPECT_EQ(nsm.SendPeriodicTxFrame("can0", Frame(0x1FFFFFFF, 1), 10), 0) << "29 bits is the largest id";
}

}  // namespace
}  // namespace kyvo::test
