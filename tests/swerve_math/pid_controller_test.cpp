#include "swerve/vireon_pid_controller.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/time_source.h"
#include "swerve_math/swerve_test_support.h"

namespace kyvo::vireon6::swerve {
namespace {

using test::kPi;
using units::time::second_t;

// Reports with the same details text within 3 s are dropped; a clock that jumps 10 s per
// reading lets every report of a test through.
std::atomic<int64_t> g_fakeNs{0};
int64_t JumpingClock() { return g_fakeNs.fetch_add(10'000'000'000) + 10'000'000'000; }

class SwervePidReports : public testing::Test {
 protected:
  void SetUp() override { kyvo::vireon6::utils::SetTimeSource(&JumpingClock); }
  void TearDown() override { kyvo::vireon6::utils::SetTimeSource(nullptr); }
};

TEST_F(SwervePidReports, NegativeGainsAreReportedAndZeroed) {
  testing::internal::CaptureStderr();
  VireonPIDController pid(-1.0, 0.5, 0.25);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Kp must be a non-negative number, got -1.000000!\n\tVireonPIDController\n"
            "PID gains defaulted to 0.\n\tVireonPIDController\n");
  EXPECT_EQ(pid.GetP(), 0.0);
  EXPECT_EQ(pid.GetI(), 0.0);
  EXPECT_EQ(pid.GetD(), 0.0);
  EXPECT_EQ(pid.Calculate(0.0, 5.0, second_t{0.0}), 0.0);
  EXPECT_EQ(pid.Calculate(1.0, 5.0, second_t{0.1}), 0.0);
}

TEST_F(SwervePidReports, EveryBadGainIsReportedInOrder) {
  testing::internal::CaptureStderr();
  VireonPIDController pid(1.0, std::numeric_limits<double>::quiet_NaN(), -2.5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Ki must be a non-negative number, got nan!\n\tVireonPIDController\n"
            "Kd must be a non-negative number, got -2.500000!\n\tVireonPIDController\n"
            "PID gains defaulted to 0.\n\tVireonPIDController\n");
  EXPECT_EQ(pid.GetP(), 0.0);

  testing::internal::CaptureStderr();
  VireonPIDController zeros(0.0, -0.0, 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SwervePidReports, NegativeIZoneIsReportedKeptAndStopsTheIntegral) {
  VireonPIDController pid(0.0, 1.0, 0.0);
  testing::internal::CaptureStderr();
  pid.SetIZone(-1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "IZone must be a non-negative number, got -1.000000!\n\tVireonPIDController\n");
  EXPECT_EQ(pid.GetIZone(), -1.0);
  pid.Calculate(0.0, 0.5, second_t{0.0});
  EXPECT_EQ(pid.Calculate(0.0, 0.5, second_t{1.0}), 0.0);
  EXPECT_EQ(pid.Calculate(0.0, 0.5, second_t{2.0}), 0.0);
}

TEST(SwervePid, ProportionalIntegralDerivative) {
  VireonPIDController pid(2.0, 0.5, 0.1);
  // The first sample has no period: no derivative, no integral step.
  EXPECT_DOUBLE_EQ(pid.Calculate(0.0, 1.0, second_t{10.0}), 2.0);
  // e = 0.5 after 0.5 s: P 1.0, integral 0.5 * 0.25, derivative 0.1 * (0.5 - 1) / 0.5.
  EXPECT_DOUBLE_EQ(pid.Calculate(0.5, 1.0, second_t{10.5}), 1.0 + 0.125 - 0.1);
  EXPECT_DOUBLE_EQ(pid.GetVelocityError(), -1.0);
  EXPECT_DOUBLE_EQ(pid.GetLastAppliedOutput(), 1.025);
  EXPECT_EQ(pid.GetSetpoint(), 1.0);
}

TEST(SwervePid, ContinuousInputWrapsIntoHalfTheRange) {
  struct Case {
    double measurement, setpoint, error;
  };
  const Case cases[] = {
      {-3.0, 3.0, 6.0 - 2 * kPi},  // the short way round
      {0.0, kPi, kPi},             // exactly half the range stays +half
      {kPi, 0.0, kPi},             // and exactly -half comes out +half
      {0.5, -0.25, -0.75},
      {-7.0, 7.0, 14.0 - 4 * kPi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.measurement << " -> " << c.setpoint);
    VireonPIDController pid(1.0, 0.0, 0.0);
    pid.EnableContinuousInput(-kPi, kPi);
    EXPECT_NEAR(pid.Calculate(c.measurement, c.setpoint, second_t{0.0}), c.error, 1e-12);
    EXPECT_NEAR(pid.GetPositionError(), c.error, 1e-12);
  }
  VireonPIDController pid(1.0, 0.0, 0.0);
  pid.EnableContinuousInput(-kPi, kPi);
  EXPECT_TRUE(pid.IsContinuousInputEnabled());
  pid.DisableContinuousInput();
  EXPECT_FALSE(pid.IsContinuousInputEnabled());
  EXPECT_DOUBLE_EQ(pid.Calculate(-3.0, 3.0, second_t{0.0}), 6.0);
}

// A range with nothing to wrap into leaves the error alone, and errors far beyond the
// range still wrap without an integer conversion that could overflow.
TEST(SwervePid, ContinuousInputOutsideItsDomain) {
  struct Case {
    const char* name;
    double min, max, measurement, setpoint, error;
  };
  const Case cases[] = {
      {"empty range", 1.0, 1.0, 0.0, 5.0, 5.0},
      {"inverted range", 1.0, -1.0, 0.0, 5.0, 5.0},
      {"huge error", -1.0, 1.0, 0.0, 1e30, std::remainder(1e30, 2.0)},
      {"error past the int32 range", -0.5, 0.5, 0.0, 5e9 + 0.25, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VireonPIDController pid(1.0, 0.0, 0.0);
    pid.EnableContinuousInput(c.min, c.max);
    const double out = pid.Calculate(c.measurement, c.setpoint, second_t{0.0});
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_NEAR(out, c.error, 1e-6);
  }
}

TEST(SwervePid, IntegrationZoneAndIntegratorRange) {
  VireonPIDController zone(0.0, 1.0, 0.0);
  zone.SetIZone(1.0);
  zone.Calculate(0.0, 1.0, second_t{0.0});
  EXPECT_DOUBLE_EQ(zone.Calculate(0.0, 1.0, second_t{0.5}), 0.5);  // error 1 = zone: integrates
  EXPECT_EQ(zone.Calculate(0.0, 2.0, second_t{1.0}), 0.0);         // error 2: cleared, no integral
  EXPECT_DOUBLE_EQ(zone.Calculate(0.0, 1.0, second_t{1.5}), 0.5);

  // kI 0.5 and the default range -1..1: the accumulated error stops at +-2.
  VireonPIDController range(0.0, 0.5, 0.0);
  range.Calculate(0.0, 10.0, second_t{0.0});
  EXPECT_DOUBLE_EQ(range.Calculate(0.0, 10.0, second_t{1.0}), 1.0);
  EXPECT_NEAR(range.Calculate(0.0, -10.0, second_t{1.1}), 0.5 * (2.0 - 1.0), 1e-12);
  EXPECT_DOUBLE_EQ(range.Calculate(0.0, -10.0, second_t{5.0}), -1.0);
  range.SetIntegratorRange(-0.25, 3.0);
  EXPECT_DOUBLE_EQ(range.Calculate(0.0, -10.0, second_t{6.0}), -0.25);
}

// A sample without a usable period (the first after construction or Reset, the same time
// twice, time running backwards) adds nothing to the integral and has no derivative, so
// the output stays finite.
TEST(SwervePid, SamplesWithoutAPeriod) {
  struct Case {
    const char* name;
    double t0, t1;
  };
  const Case cases[] = {
      {"same time twice", 1.0, 1.0},
      {"time running backwards", 1.0, 0.5},
      {"NaN time", 1.0, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VireonPIDController pid(1.0, 1.0, 1.0);
    pid.Calculate(0.0, 1.0, second_t{c.t0});
    const double out = pid.Calculate(0.0, 3.0, second_t{c.t1});
    EXPECT_EQ(out, 3.0);
    EXPECT_EQ(pid.GetVelocityError(), 0.0);
  }
  // The first sample after construction has no period even at a large time.
  VireonPIDController pid(1.0, 1.0, 1.0);
  EXPECT_EQ(pid.Calculate(0.0, 1.0, second_t{1e6}), 1.0);
  // Nor has the first after Reset, however long ago the last one was.
  pid.Reset();
  EXPECT_EQ(pid.Calculate(0.0, 2.0, second_t{2e6}), 2.0);
  EXPECT_DOUBLE_EQ(pid.Calculate(0.0, 2.0, second_t{2e6 + 0.5}), 2.0 + 1.0);
}

TEST(SwervePid, AtSetpoint) {
  VireonPIDController pid(1.0, 0.0, 0.0);
  EXPECT_FALSE(pid.AtSetpoint());  // nothing measured yet
  pid.Calculate(0.96, 1.0, second_t{0.0});
  EXPECT_TRUE(pid.AtSetpoint());
  pid.Calculate(0.95, 1.0, second_t{0.1});
  EXPECT_FALSE(pid.AtSetpoint());  // 0.05 is not below the tolerance
  pid.Calculate(1.0, 1.0, second_t{0.2});
  EXPECT_TRUE(pid.AtSetpoint());
  pid.Reset();
  EXPECT_FALSE(pid.AtSetpoint());
  EXPECT_EQ(pid.GetSetpoint(), 1.0);

  pid.SetTolerance(0.5, 1.0);
  EXPECT_EQ(pid.GetPositionTolerance(), 0.5);
  EXPECT_EQ(pid.GetVelocityTolerance(), 1.0);
  pid.Calculate(0.8, 1.0, second_t{1.0});
  pid.Calculate(0.6, 1.0, second_t{1.1});  // error 0.4 but changing by 2 per second
  EXPECT_FALSE(pid.AtSetpoint());
}

}  // namespace
}  // namespace kyvo::vireon6::swerve
