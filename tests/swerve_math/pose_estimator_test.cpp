#include "swerve/swerve_drive_pose_estimator.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "swerve_math/swerve_test_support.h"

namespace kyvo::vireon6::swerve::impl {
namespace {

using test::ExpectPoseNear;
using test::kPi;
using test::Roll;
using test::SquareLayout;
using test::WheelIncrements;
using units::time::second_t;

// State 0.1 and vision 0.9 standard deviations: a gain of 0.01 / (0.01 + 0.09) = 0.1 per axis.
class SwervePoseEstimator : public testing::Test {
 protected:
  // One odometry pass at time t after the chassis moved (dx, dy, dtheta) in its own frame.
  void Pass(double t, double dx = 0.0, double dy = 0.0, double dtheta = 0.0) {
    Roll(wheels_, WheelIncrements(SquareLayout(), dx, dy, dtheta));
    imu_ += dtheta;
    estimator_.Update(second_t{t}, Rotation2d(imu_), wheels_);
  }
  // Passes every dt seconds from t = 0 to t = end, driving straight ahead at 1 m/s.
  void DriveAhead(double end, double dt) {
    Pass(0.0);
    const int passes = static_cast<int>(std::lround(end / dt));
    for (int k = 1; k <= passes; ++k) Pass(k * dt, dt);
  }

  SwerveDriveKinematics kinematics_{SquareLayout()};
  std::vector<SwerveModulePosition> wheels_ = std::vector<SwerveModulePosition>(4);
  double imu_ = 0.0;
  SwerveDrivePoseEstimator estimator_{kinematics_, Rotation2d(), wheels_, Pose2d{}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}};
};

TEST_F(SwervePoseEstimator, NothingToBlendIntoBeforeTheFirstPass) {
  estimator_.AddVisionMeasurement({{1.0, 1.0}, Rotation2d(1.0)}, second_t{0.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 0.0, 0.0, 0.0, 0.0);
  EXPECT_FALSE(estimator_.SampleAt(second_t{0.0}).has_value());
}

// 51 passes at 1 m/s along x; a vision pose 1 m ahead of the estimate at t = 0.5 moves it
// by the gain (0.1 m), and the correction rides along with every later pass.
TEST_F(SwervePoseEstimator, DelayedVisionIsBlendedAndCarriedForward) {
  DriveAhead(1.0, 0.02);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.0, 0.0, 1e-12);
  estimator_.AddVisionMeasurement({{1.5, 0.0}, Rotation2d()}, second_t{0.5});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.1, 0.0, 0.0, 1e-9);
  Pass(1.02, 0.02);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.12, 0.0, 0.0, 1e-9);

  struct Sample {
    double t, x;
  };
  // Before the measurement: odometry; after it: corrected; outside: the nearest end.
  const Sample samples[] = {{0.25, 0.25}, {0.75, 0.85}, {-3.0, 0.0}, {7.0, 1.12}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.t);
    const std::optional<Pose2d> p = estimator_.SampleAt(second_t{s.t});
    ASSERT_TRUE(p.has_value());
    ExpectPoseNear(*p, s.x, 0.0, 0.0, 1e-9);
  }
}

TEST_F(SwervePoseEstimator, GainFollowsTheStandardDeviations) {
  struct Case {
    const char* name;
    std::array<double, 3> state, vision;
    double x;
  };
  // Vision 1 m ahead at t = 0.5, estimate read at t = 1.
  const Case cases[] = {
      {"state 0: vision switched off", {0, 0, 0}, {0.9, 0.9, 0.9}, 1.0},
      {"vision 0: vision trusted fully", {0.1, 0.1, 0.1}, {0, 0, 0}, 2.0},
      {"equal: halfway", {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwerveDrivePoseEstimator e(kinematics_, Rotation2d(), std::vector<SwerveModulePosition>(4), {}, c.state, c.vision);
    for (int k = 0; k <= 4; ++k) {
      e.Update(second_t{k * 0.25}, Rotation2d(), std::vector<SwerveModulePosition>(4, {k * 0.25, Rotation2d()}));
    }
    e.AddVisionMeasurement({{1.5, 0.0}, Rotation2d()}, second_t{0.5});
    ExpectPoseNear(e.GetEstimatedPose(), c.x, 0.0, 0.0, 1e-12);
  }
}

// A heading error of 0.2 rad at t = 0.5 turns the estimate by 0.02 there; the half metre
// driven since then follows the corrected heading: (0.5 + 0.5 cos 0.02, 0.5 sin 0.02).
TEST_F(SwervePoseEstimator, HeadingCorrectionIsCarriedForward) {
  DriveAhead(1.0, 0.02);
  estimator_.AddVisionMeasurement({{0.5, 0.0}, Rotation2d(0.2)}, second_t{0.5});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 0.9999000033332889, 0.00999933334666654, 0.02, 1e-9);
}

// The gains act in the robot's frame at the measurement's time: facing +y, an error along
// the field's y axis is the robot's x error, which only the x gain corrects.
TEST_F(SwervePoseEstimator, GainsActInTheRobotFrame) {
  SwerveDrivePoseEstimator e(kinematics_, Rotation2d(), wheels_, {{}, Rotation2d(kPi / 2)}, {0.1, 0.0, 0.0},
                             {0.9, 0.9, 0.9});
  e.Update(second_t{0.0}, Rotation2d(), wheels_);
  e.Update(second_t{1.0}, Rotation2d(), wheels_);
  e.AddVisionMeasurement({{0.0, 1.0}, Rotation2d(kPi / 2)}, second_t{0.5});
  ExpectPoseNear(e.GetEstimatedPose(), 0.0, 0.1, kPi / 2, 1e-12);
  // Now 1 m off along the field's x axis (the robot's y: not corrected) and 0.1 m back
  // along the field's y axis (the robot's x: corrected by a tenth).
  e.AddVisionMeasurement({{1.0, 0.0}, Rotation2d(kPi / 2)}, second_t{0.6});
  ExpectPoseNear(e.GetEstimatedPose(), 0.0, 0.09, kPi / 2, 1e-12);
}

// A measurement newer than the newest pass uses the newest samples but keeps its own time:
// passes before that time are not corrected by it.
TEST_F(SwervePoseEstimator, MeasurementAfterTheNewestPassKeepsItsTime) {
  DriveAhead(1.0, 0.25);
  estimator_.AddVisionMeasurement({{2.0, 0.0}, Rotation2d()}, second_t{1.5});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.1, 0.0, 0.0, 1e-12);
  Pass(1.25, 0.25);
  Pass(1.5, 0.25);
  ExpectPoseNear(*estimator_.SampleAt(second_t{1.25}), 1.25, 0.0, 0.0, 1e-12);
  ExpectPoseNear(*estimator_.SampleAt(second_t{1.5}), 1.6, 0.0, 0.0, 1e-12);
}

TEST_F(SwervePoseEstimator, OldMeasurementsUseTheOldestPassOrAreIgnored) {
  DriveAhead(3.0, 0.25);  // the history now spans 1.5 s to 3 s
  // Up to 1.5 s older than the oldest pass: blended against the oldest samples (x = 1.5).
  estimator_.AddVisionMeasurement({{2.5, 0.0}, Rotation2d()}, second_t{0.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 3.1, 0.0, 0.0, 1e-12);
  // Older still: ignored.
  estimator_.AddVisionMeasurement({{9.0, 0.0}, Rotation2d()}, second_t{-0.25});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 3.1, 0.0, 0.0, 1e-12);
}

// Measurements at 10 s and 12 s, then one at 11 s: the 12 s correction was made on an
// estimate the 11 s one changes, so it is dropped. Worked by hand with the gain 0.1:
//   10 s (vision (12, 0)) against the oldest samples (11, 0): corrected pose (11.1, 0)
//   12 s (vision (13, 0.5)) against (12.1, 0): corrected pose (12.19, 0.05)
//   11 s (vision (11.5, -1)) against (11.1, 0): corrected pose (11.14, -0.1)
// and the estimate at 12.5 s is (11.14 + 1.5, -0.1).
TEST_F(SwervePoseEstimator, LateMeasurementDiscardsLaterCorrections) {
  DriveAhead(12.5, 0.25);
  estimator_.AddVisionMeasurement({{12.0, 0.0}, Rotation2d()}, second_t{10.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 12.6, 0.0, 0.0, 1e-9);
  estimator_.AddVisionMeasurement({{13.0, 0.5}, Rotation2d()}, second_t{12.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 12.69, 0.05, 0.0, 1e-9);
  estimator_.AddVisionMeasurement({{11.5, -1.0}, Rotation2d()}, second_t{11.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 12.64, -0.1, 0.0, 1e-9);
  // After 12 s the 11 s correction applies, not the dropped 12 s one.
  ExpectPoseNear(*estimator_.SampleAt(second_t{12.25}), 12.39, -0.1, 0.0, 1e-9);
  Pass(12.75, 0.25);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 12.89, -0.1, 0.0, 1e-9);
}

// Between two passes the sample lies on the arc that joins them: one pass along a quarter
// circle of radius 1, sampled halfway, is at (sin 45deg, 1 - cos 45deg) facing 45 degrees.
TEST_F(SwervePoseEstimator, SampleAtInterpolatesAlongTheArc) {
  Pass(0.0);
  Pass(1.0, kPi / 2, 0.0, kPi / 2);
  const std::optional<Pose2d> mid = estimator_.SampleAt(second_t{0.5});
  ASSERT_TRUE(mid.has_value());
  ExpectPoseNear(*mid, std::sqrt(0.5), 1.0 - std::sqrt(0.5), kPi / 4, 1e-12);
  // A time that is not a number lies nowhere in the history; infinities clamp to its ends.
  EXPECT_FALSE(estimator_.SampleAt(second_t{std::numeric_limits<double>::quiet_NaN()}).has_value());
  ExpectPoseNear(*estimator_.SampleAt(second_t{std::numeric_limits<double>::infinity()}), 1.0, 1.0, kPi / 2, 1e-12);
}

TEST_F(SwervePoseEstimator, TranslationResetKeepsTheHeadingCorrection) {
  DriveAhead(1.0, 0.25);
  estimator_.AddVisionMeasurement({{0.5, 0.0}, Rotation2d(0.2)}, second_t{0.5});
  // Corrected at 0.5 s to (0.5, 0, 0.02). The reset lands on the translation given and
  // keeps the heading correction; the history starts again at the next pass.
  estimator_.ResetTranslation({3.0, 4.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 3.0, 4.0, 0.02, 1e-12);
  EXPECT_FALSE(estimator_.SampleAt(second_t{1.0}).has_value());
  Pass(1.25, 0.25);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 3.0 + 0.25 * std::cos(0.02), 4.0 + 0.25 * std::sin(0.02), 0.02,
                 1e-12);
}

TEST_F(SwervePoseEstimator, RotationResetKeepsTheTranslationalCorrection) {
  DriveAhead(1.0, 0.25);
  estimator_.AddVisionMeasurement({{1.5, 0.0}, Rotation2d()}, second_t{0.5});
  estimator_.ResetRotation(Rotation2d(0.7));
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.1, 0.0, 0.7, 1e-12);
  EXPECT_FALSE(estimator_.SampleAt(second_t{1.0}).has_value());
  Pass(1.25, 0.25);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.1 + 0.25 * std::cos(0.7), 0.25 * std::sin(0.7), 0.7, 1e-12);
}

TEST_F(SwervePoseEstimator, PoseResetDropsEveryCorrection) {
  DriveAhead(1.0, 0.25);
  estimator_.AddVisionMeasurement({{1.5, 0.0}, Rotation2d(0.2)}, second_t{0.5});
  estimator_.ResetPose({{1.0, 2.0}, Rotation2d(0.5)});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 2.0, 0.5, 1e-12);
  EXPECT_FALSE(estimator_.SampleAt(second_t{1.0}).has_value());
  Pass(1.25, 0.25);
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0 + 0.25 * std::cos(0.5), 2.0 + 0.25 * std::sin(0.5), 0.5, 1e-12);
}

TEST_F(SwervePoseEstimator, ResetWithPositionsDropsEveryCorrection) {
  DriveAhead(1.0, 0.25);
  estimator_.AddVisionMeasurement({{1.5, 0.0}, Rotation2d(0.2)}, second_t{0.5});
  // The IMU now reads 0.3 and the wheels are counted anew from 0.
  std::vector<SwerveModulePosition> fresh(4);
  estimator_.ResetWithPositions(Rotation2d(0.3), fresh, {{-1.0, 0.0}, Rotation2d()});
  ExpectPoseNear(estimator_.GetEstimatedPose(), -1.0, 0.0, 0.0, 1e-12);
  EXPECT_FALSE(estimator_.SampleAt(second_t{1.0}).has_value());
  Roll(fresh, WheelIncrements(SquareLayout(), 0.5, 0.0, 0.0));
  estimator_.Update(second_t{2.0}, Rotation2d(0.3), fresh);
  ExpectPoseNear(estimator_.GetEstimatedPose(), -0.5, 0.0, 0.0, 1e-12);
}

// Measurements that cannot be placed or carry no numbers are ignored as a whole: a future
// time from another clock would pile up corrections that are never cleaned up, and a NaN
// would poison every later estimate.
TEST_F(SwervePoseEstimator, UnplaceableMeasurementsAreIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Pose2d pose;
    double t;
  };
  const Case cases[] = {
      {"more than the history length after the newest pass", {{2.0, 0.0}, Rotation2d()}, 2.51},
      {"seconds since the epoch", {{2.0, 0.0}, Rotation2d()}, 1.7e9},
      {"NaN time", {{2.0, 0.0}, Rotation2d()}, nan},
      {"infinite time", {{2.0, 0.0}, Rotation2d()}, inf},
      {"NaN x", {{nan, 0.0}, Rotation2d()}, 0.5},
      {"infinite heading", {{2.0, 0.0}, Rotation2d(inf)}, 0.5},
  };
  DriveAhead(1.0, 0.25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    estimator_.AddVisionMeasurement(c.pose, second_t{c.t});
    ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.0, 0.0, 0.0);
  }
  estimator_.AddVisionMeasurement({{2.0, 0.0}, Rotation2d()}, second_t{0.5}, {nan, 0.9, 0.9});
  estimator_.SetVisionMeasurementStdDevs({0.9, inf, 0.9});
  estimator_.SetStateStdDevs({nan, 0.1, 0.1});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.0, 0.0, 0.0);
  // The gains are still the constructor's, and a measurement just within the future limit counts.
  estimator_.AddVisionMeasurement({{3.5, 0.0}, Rotation2d()}, second_t{2.5});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.25, 0.0, 0.0, 1e-12);
  // Its own deviations stay in force: 0 trusts vision fully.
  estimator_.AddVisionMeasurement({{1.0, 0.5}, Rotation2d()}, second_t{1.0}, {0.0, 0.0, 0.0});
  ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.5, 0.0, 1e-12);
}

// A reset to a pose without numbers is ignored as a whole: a not-finite heading would enter
// the gyro offset, and every later heading, even after a sound reset, would stay NaN.
TEST_F(SwervePoseEstimator, ResetsWithoutNumbersAreIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    void (*reset)(SwerveDrivePoseEstimator&, double);
  };
  const Case cases[] = {
      {"pose x", [](SwerveDrivePoseEstimator& e, double v) { e.ResetPose({{v, 0.0}, Rotation2d()}); }},
      {"pose heading", [](SwerveDrivePoseEstimator& e, double v) { e.ResetPose({{0.0, 0.0}, Rotation2d(v)}); }},
      {"translation", [](SwerveDrivePoseEstimator& e, double v) { e.ResetTranslation({0.0, v}); }},
      {"rotation", [](SwerveDrivePoseEstimator& e, double v) { e.ResetRotation(Rotation2d(v)); }},
      {"with positions", [](SwerveDrivePoseEstimator& e, double v) {
         e.ResetWithPositions(Rotation2d(), std::vector<SwerveModulePosition>(4), {{0.0, 0.0}, Rotation2d(v)});
       }},
  };
  DriveAhead(1.0, 0.25);
  double t = 1.0;
  for (const Case& c : cases) {
    for (const double bad : {nan, inf}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << bad);
      estimator_.ResetPose({{1.0, 0.0}, Rotation2d(0.5)});
      c.reset(estimator_, bad);
      ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.0, 0.5, 1e-12);
      t += 0.25;
      Pass(t);
      ExpectPoseNear(estimator_.GetEstimatedPose(), 1.0, 0.0, 0.5, 1e-12);
    }
  }
}

// After the history has filled once, a pass and a delayed measurement reuse the storage.
TEST_F(SwervePoseEstimator, SteadyPassesAndMeasurementsDoNotAllocate) {
  uint64_t allocations = 0;
  for (int k = 0; k <= 400; ++k) {
    const double t = k * 0.02;
    std::vector<SwerveModulePosition> next = wheels_;
    Roll(next, WheelIncrements(SquareLayout(), k == 0 ? 0.0 : 0.02, 0.0, 0.001));
    wheels_ = next;
    imu_ += 0.001;
    kyvo::test::AllocationScope scope;
    estimator_.Update(second_t{t}, Rotation2d(imu_), std::move(next));
    if (k % 5 == 0) {
      estimator_.AddVisionMeasurement({{t, 0.05}, Rotation2d(imu_)}, second_t{t - 0.3});
    }
    if (t > 3.0) allocations += scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
}

// A loop slowed at its start (a loaded machine) fills the history once with fewer samples than
// it holds later at its full rate; the history reserved for the rate takes the rise without an
// allocation, where one sized by filling once grows in a pass long after the start.
TEST_F(SwervePoseEstimator, AHistoryReservedForTheRateTakesARisingRateWithoutAllocating) {
  const auto allocationsAfterTheStart = [&](SwerveDrivePoseEstimator& estimator) {
    uint64_t allocations = 0;
    double t = 0.0;
    for (const auto& [rate, seconds] : {std::pair{150.0, 2.0}, std::pair{250.0, 2.0}, std::pair{480.0, 2.0}}) {
      for (int k = 0; k < static_cast<int>(rate * seconds); ++k) {
        t += 1.0 / rate;
        Roll(wheels_, WheelIncrements(SquareLayout(), 0.01, 0.0, 0.0));
        kyvo::test::AllocationScope scope;
        estimator.Update(second_t{t}, Rotation2d(imu_), wheels_);
        if (t > 2.0) allocations += scope.Count();
      }
    }
    return allocations;
  };
  estimator_.ReserveHistory(500.0);
  EXPECT_EQ(allocationsAfterTheStart(estimator_), 0u);
  SwerveDrivePoseEstimator unreserved{kinematics_, Rotation2d(), wheels_, Pose2d{}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}};
  EXPECT_GT(allocationsAfterTheStart(unreserved), 0u) << "the schedule makes an unreserved history grow";
}

TEST(SwerveTimeInterpolatableBuffer, InsertsInOrderAndReplacesEqualTimes) {
  TimeInterpolatableBuffer<double> buffer(second_t{1.5}, [](const double& a, const double& b, double f) {
    return a + (b - a) * f;
  });
  EXPECT_FALSE(buffer.Lookup(second_t{0.0}).has_value());
  buffer.Insert(second_t{1.0}, 10.0);
  EXPECT_EQ(*buffer.Lookup(second_t{5.0}), 10.0);  // a single entry answers every time
  buffer.Insert(second_t{2.0}, 20.0);
  buffer.Insert(second_t{1.5}, 0.0);  // out of order: goes between
  EXPECT_EQ(*buffer.Lookup(second_t{1.25}), 5.0);
  buffer.Insert(second_t{1.5}, 16.0);  // equal to an inner entry: replaces it
  EXPECT_EQ(*buffer.Lookup(second_t{1.75}), 18.0);
  // Equal to the oldest entry: replaces it too. Keeping both would leave the stale sample
  // in front, answering every lookup at that time.
  buffer.Insert(second_t{1.0}, 12.0);
  EXPECT_EQ(buffer.GetInternalBuffer().size(), 3u);
  EXPECT_EQ(*buffer.Lookup(second_t{1.0}), 12.0);
  EXPECT_EQ(*buffer.Lookup(second_t{0.0}), 12.0);
  EXPECT_EQ(*buffer.Lookup(second_t{9.0}), 20.0);
  // Entries older than the window before the inserted time go.
  buffer.Insert(second_t{3.25}, 30.0);
  ASSERT_EQ(buffer.GetInternalBuffer().size(), 2u);
  EXPECT_EQ(buffer.GetInternalBuffer().front().first.value(), 2.0);
  buffer.Clear();
  EXPECT_FALSE(buffer.Lookup(second_t{2.0}).has_value());
}

}  // namespace
}  // namespace kyvo::vireon6::swerve::impl
