// The legacy closed loop, evaluated millisecond by millisecond as the device does.
#include <gtest/gtest.h>

#include <vector>

#include "legacy_firmware/closed_loop.h"

namespace legacy = kyvo::simdevices::legacy;

namespace {

// A gain of 1.0 makes each term equal to its input, so the expected outputs below can be read
// straight from errors and targets.
constexpr uint32_t kLoopOne = 1u << 22;

// The other gains keep their defaults, which leaves the proportional term as the only one that
// contributes.
legacy::ClosedLoopGains ProportionalGains(uint32_t kP = kLoopOne) {
  legacy::ClosedLoopGains g;
  g.kP = kP;
  return g;
}

TEST(ClosedLoop, LoopPeriodSkipsCallsBetweenEvaluations) {
  struct Case {
    uint8_t period;
    std::vector<int> evaluatedAtMs;  // 1-based
  };
  // A period of p skips p calls and evaluates on the next, so 3 evaluates at 4 and 8 ms.
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {1, {2, 4, 6, 8}},
      {3, {4, 8}},  // every fourth millisecond
      {7, {8}},
  };
  for (const auto& c : cases) {
    auto gains = ProportionalGains();
    gains.peakAndPeriod = legacy::ClosedLoopGains::Pack(0, c.period);
    legacy::ClosedLoop loop;
    loop.SetTarget(100);
    std::vector<int> evaluated;
    for (int ms = 1; ms <= 8; ++ms) {
      // The measurement changes every millisecond, so an evaluation shows in `measurement`.
      loop.Run(gains, ms, false, 0, 1, {});
      // A skipped call leaves the old measurement in place, so a match with the current
      // millisecond proves an evaluation.
      if (loop.measurement == ms) evaluated.push_back(ms);
    }
    EXPECT_EQ(evaluated, c.evaluatedAtMs) << "period " << int(c.period);
  }
}

TEST(ClosedLoop, OneCallOverSeveralMillisecondsCountsThePeriodPerMillisecond) {
  auto gains = ProportionalGains();
  gains.peakAndPeriod = legacy::ClosedLoopGains::Pack(0, 3);
  legacy::ClosedLoop loop;
  loop.SetTarget(50);
  // Three milliseconds in one call raise the counter to 3. The next millisecond evaluates, gives
  // 50 - 0 = 50 and sets the counter back to 0.
  loop.Run(gains, 0, false, 0, 3, {});
  EXPECT_EQ(loop.output, 0);  // three skipped calls
  EXPECT_EQ(loop.periodCounter, 3);
  loop.Run(gains, 0, false, 0, 1, {});
  EXPECT_EQ(loop.output, 50);
  EXPECT_EQ(loop.periodCounter, 0);
}

TEST(ClosedLoop, PeakLimitDirectionAndInversion) {
  struct Case {
    int32_t target;
    uint16_t peakField;
    int8_t direction;
    bool invert;
    int32_t rawOutput, output;
  };
  // The peak field holds the limit plus one, because 0 means no limit: 301 allows 300, and 1
  // allows 0. The raw output is taken after the direction restriction and the inversion but before
  // the peak limit, so 500 inverted under 301 gives -500 raw and -300 stored.
  const Case cases[] = {
      {500, 0, 0, false, 500, 500},      // no peak limit
      {500, 1, 0, false, 500, 0},        // peak field 1 holds the output at 0
      {-500, 1, 0, false, -500, 0},
      {500, 301, 0, false, 500, 300},
      {-500, 301, 0, false, -500, -300},
      {-500, 0, 1, false, 0, 0},         // forward only: a negative output is 0
      {500, 0, -1, false, 0, 0},         // reverse only
      {500, 0, 1, false, 500, 500},
      {-500, 0, 1, true, 0, 0},          // restriction before inversion
      {500, 0, 1, true, -500, -500},     // invert negates what is stored
      {500, 301, 0, true, -500, -300},
  };
  for (const auto& c : cases) {
    auto gains = ProportionalGains();
    gains.peakAndPeriod = legacy::ClosedLoopGains::Pack(c.peakField, 0);
    legacy::ClosedLoop loop;
    loop.SetTarget(c.target);
    loop.Run(gains, 0, c.invert, c.direction, 1, {});
    EXPECT_EQ(loop.rawOutput, c.rawOutput) << "target " << c.target << " peak " << c.peakField << " dir "
                                           << int(c.direction) << " inv " << c.invert;
    EXPECT_EQ(loop.output, c.output) << "target " << c.target << " peak " << c.peakField << " dir "
                                     << int(c.direction) << " inv " << c.invert;
  }
}

TEST(ClosedLoop, AllowableErrorLeavesOnlyFeedForward) {
  legacy::ClosedLoopGains gains = ProportionalGains();
  gains.kI = kLoopOne;
  gains.kF = static_cast<int32_t>(kLoopOne / 2);
  gains.allowableError = 10;
  legacy::ClosedLoop loop;
  loop.SetTrajectoryPoint(100, 40, 1);  // feed-forward input 40, arbitrary 15
  // The first evaluation does not add to the integral, so a second one is needed before there is
  // anything to clear.
  loop.Run(gains, 0, false, 0, 1, {});  // first evaluation: error 100
  loop.Run(gains, 0, false, 0, 1, {});  // integral 100
  EXPECT_EQ(loop.integral, 100);
  // Inside the allowable error the proportional, integral and derivative terms drop out. What
  // remains is 0.5 x 40 = 20, plus 15 for an arbitrary value of 1.
  loop.Run(gains, 95, false, 0, 1, {});  // error 5 < 10
  EXPECT_EQ(loop.integral, 0);
  EXPECT_EQ(loop.derivativeInput, 0);
  EXPECT_EQ(loop.output, 20 + 15);  // kF x 40 plus the arbitrary feed-forward
}

TEST(ClosedLoop, NegativeFeedForwardGainAndSign) {
  legacy::ClosedLoopGains gains;
  gains.kF = -static_cast<int32_t>(kLoopOne);
  legacy::ClosedLoop loop;
  // The target also serves as the feed-forward input, so -300 x -1.0 gives 300 although the error
  // is 0.
  loop.SetTarget(-300);
  loop.Run(gains, -300, false, 0, 1, {});
  EXPECT_EQ(loop.output, 300);
}

TEST(ClosedLoop, FirstEvaluationStartsWithoutHistory) {
  legacy::ClosedLoopGains gains;
  gains.kI = kLoopOne;
  gains.kD = kLoopOne;
  legacy::ClosedLoop loop;
  loop.SetTarget(10);
  loop.previousMeasurement = 1000;  // stale history must not count before the first evaluation
  loop.integral = 500;
  // The first evaluation discards the preset integral of 500 and ignores the old measurement. The
  // present output of 77 does not carry over into the result either.
  loop.Run(gains, 0, false, 0, 1, {.configFlagsByte = 0, .presentOutput = 77});
  EXPECT_EQ(loop.integral, 0);
  EXPECT_EQ(loop.derivativeInput, 0);
  EXPECT_EQ(loop.output, 0);
  EXPECT_TRUE(loop.flags & legacy::ClosedLoop::kHasRun);
  // Now there is history: the error of 10 enters the integral, and the unchanged measurement adds
  // no derivative.
  loop.Run(gains, 0, false, 0, 1, {});
  EXPECT_EQ(loop.integral, 10);
  EXPECT_EQ(loop.output, 10);
}

TEST(ClosedLoop, DerivativeOnTheMeasurementPerMillisecond) {
  struct Case {
    int32_t previous, measurement, elapsedMs;
    uint8_t configFlagsByte;
    int32_t derivativeInput;
  };
  // The input is previous minus current, divided by the elapsed time: (100 - 40) / 4 = 15. A
  // rising measurement therefore gives a negative value, and division truncates towards zero.
  const Case cases[] = {
      {100, 40, 1, 0x00, 60},
      {100, 40, 4, 0x00, 15},
      {100, 93, 2, 0x00, 3},     // truncates
      {40, 100, 4, 0x00, -15},
      {100, 40, 0, 0x00, 0},     // no time, no derivative
      {100, 40, 1, 0x10, 60 + 12},  // trajectory mode adds velocity / 100 back
      {100, 40, 1, 0x20, 60},
  };
  for (const auto& c : cases) {
    legacy::ClosedLoop loop;
    loop.SetTrajectoryPoint(0, 1234, 0);  // derivative offset 12
    // The flag is set by hand, or the call would count as the first evaluation and ignore the
    // previous measurement.
    loop.flags = legacy::ClosedLoop::kHasRun;
    loop.previousMeasurement = c.previous;
    loop.Run(legacy::ClosedLoopGains{}, c.measurement, false, 0, c.elapsedMs,
             {.configFlagsByte = c.configFlagsByte, .presentOutput = 0});
    EXPECT_EQ(loop.derivativeInput, c.derivativeInput) << c.previous << "->" << c.measurement << " over "
                                                       << c.elapsedMs;
  }
}

TEST(ClosedLoop, IntegralZoneAndLimit) {
  legacy::ClosedLoopGains gains;
  gains.kI = kLoopOne;
  gains.integralZone = 50;
  gains.integralLimit = 120;
  legacy::ClosedLoop loop;
  loop.SetTarget(40);
  // The first of the four evaluations adds nothing and the other three add 40 each, which ends
  // exactly on the limit of 120.
  loop.Run(gains, 0, false, 0, 4, {});  // 0, 40, 80, 120 ...
  EXPECT_EQ(loop.integral, 120);
  loop.Run(gains, 0, false, 0, 1, {});
  EXPECT_EQ(loop.integral, 120);  // held at the limit
  // An error of 60 exceeds the zone of 50, so the integral is emptied and not merely held.
  loop.SetTarget(60);  // outside the zone: the accumulator empties
  loop.Run(gains, 0, false, 0, 1, {});
  EXPECT_EQ(loop.integral, 0);
}

TEST(ClosedLoop, TargetsAndReset) {
  legacy::ClosedLoop loop;
  loop.SetTrajectoryPoint(-5000, -250, -128);
  EXPECT_EQ(loop.target, -5000);
  EXPECT_EQ(loop.feedForwardInput, -250);
  // The offset is the velocity divided by 100 and truncated towards zero: -250 gives -2, not -3.
  EXPECT_EQ(loop.derivativeOffset, -2);
  EXPECT_EQ(loop.arbitraryFeedForward, -1023);
  // A plain target must wipe what the trajectory point left behind, and it becomes the
  // feed-forward input itself.
  loop.SetTarget(7);
  EXPECT_EQ(loop.feedForwardInput, 7);
  EXPECT_EQ(loop.derivativeOffset, 0);
  EXPECT_EQ(loop.arbitraryFeedForward, 0);
  // Running once first gives Reset an output and a flag to clear. With the flag gone, the next
  // evaluation starts without history again.
  loop.Run(ProportionalGains(), 0, false, 0, 1, {});
  loop.Reset();
  EXPECT_EQ(loop.output, 0);
  EXPECT_EQ(loop.flags, 0);
  EXPECT_EQ(loop.target, 0);
}

}  // namespace
