// The engine's own thread on a clock the test moves: one step on every whole millisecond of
// the clock, however the clock moves and however late the thread wakes; a late step carries
// the milliseconds since the one before.
#include <algorithm>
#include <memory>
#include <vector>

#include "sim/sim_test_fixture.h"
#include "support/driven_sim_clock.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;

class SimClockTest : public SimTest {
 protected:
  static constexpr int64_t kStartNs = 1000 * kMs;
  // A thread wakes a little after the time it asked for.
  static constexpr int64_t kLateNs = 130'000;

  void TearDown() override {
    Engine().Clear();  // stops the thread before its clock goes away
    SimTest::TearDown();
  }

  // A fresh engine and a new clock at the start time, whose thread wakes `lateNs` late.
  DrivenSimClock& NewClock(int64_t lateNs) {
    Engine().Clear();
    EchoPlugin<0>::ResetState();
    RecordStepParts<0>();
    clock_ = std::make_unique<DrivenSimClock>(kStartNs, lateNs);
    return *clock_;
  }

  // The thread on `clock` with echo device 1, after its first step (dt 0) at the start time.
  static void StartOn(DrivenSimClock& clock) {
    Engine().SetClock(&clock);
    clock.AlsoTimeSource();
    Engine().SetThreadEnabled(true);
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
    ASSERT_EQ(clock.DeadlineNs(), kStartNs + kMs) << "the first step comes at the next whole millisecond";
    ASSERT_TRUE(clock.MoveToDeadline());
    ASSERT_EQ(Dts(), std::vector<uint16_t>{0});
  }
  // The dt of every step so far (a late one comes in parts); read while the thread sleeps.
  static std::vector<uint16_t> Dts() { return StepDts(*EchoPlugin<0>::Device(1)); }

 private:
  std::unique_ptr<DrivenSimClock> clock_;
};

TEST_F(SimClockTest, TheThreadStepsOnEveryWholeMillisecondOfItsClock) {
  struct Case {
    int64_t moveNs;  // 0: to the time the thread sleeps until
    const char* why;
  } const cases[] = {
      {0, "moved to each time the thread asks for"},
      {kMs / 4, "moved by quarter milliseconds"},
      {kMs * 7 / 10, "moved by 0.7 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DrivenSimClock& clock = NewClock(kLateNs);
    StartOn(clock);
    (void)DrainRobotQueue();
    // One second of the clock after the first step.
    const int64_t endNs = kStartNs + 1001 * kMs;
    while (clock.NowNs() < endNs) ASSERT_TRUE(c.moveNs == 0 ? clock.MoveToDeadline() : clock.MoveBy(c.moveNs));
    const std::vector<uint16_t> dts = Dts();
    ASSERT_EQ(dts.size(), 1001u) << "1000 steps after the first";
    EXPECT_EQ(std::count(dts.begin() + 1, dts.end(), 1), 1000) << "each carries one millisecond";
    const std::vector<canframe_t> frames = DrainRobotQueue();
    ASSERT_EQ(frames.size(), 1000u);
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto ms = static_cast<int64_t>(frames[i].rxTimestampUs / 1000);
      ASSERT_EQ(ms, kStartNs / kMs + 2 + static_cast<int64_t>(i)) << "step " << i << " in its own millisecond";
    }
  }
}

TEST_F(SimClockTest, ALateStepCarriesTheMillisecondsSinceThePreviousOneAndTheNextFallsOnTheNextMillisecond) {
  struct Case {
    int64_t lateNs;  // after the time the thread sleeps until
    uint16_t dt;
    const char* why;
  } const cases[] = {
      {kMs / 2, 1, "half a millisecond late: still that millisecond"},
      {2 * kMs + kMs / 2, 3, "2.5 ms late"},
      {100 * kMs + 300'000, 101, "100.3 ms late"},
      {499 * kMs, 500, "499 ms late"},
      {700 * kMs, 500, "700 ms late: capped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DrivenSimClock& clock = NewClock(0);
    StartOn(clock);
    ASSERT_TRUE(clock.MoveToDeadline());
    const int64_t due = clock.DeadlineNs();
    ASSERT_TRUE(clock.MoveTo(due + c.lateNs));
    // The late step's dt reaches the devices in parts (the engine steps every device through each).
    EXPECT_EQ(Dts(), (std::vector<uint16_t>{0, 1, c.dt})) << "one step, no burst of steps to catch up";
    EXPECT_EQ(clock.DeadlineNs(), ((due + c.lateNs) / kMs + 1) * kMs);
    ASSERT_TRUE(clock.MoveToDeadline());
    EXPECT_EQ(Dts().back(), 1);
  }
}

}  // namespace
}  // namespace kyvo::test
