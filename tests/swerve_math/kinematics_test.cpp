#include "swerve/swerve_drive_kinematics.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "swerve_math/swerve_test_support.h"

namespace kyvo::vireon6::swerve::impl {
namespace {

using test::kPi;
using test::SquareLayout;
using units::velocity::meters_per_second_t;

struct Wheel {
  double speed;
  double angle;
};

void ExpectWheels(const std::vector<SwerveModuleState>& states, const std::vector<Wheel>& expected) {
  ASSERT_EQ(states.size(), expected.size());
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "module " << i);
    EXPECT_NEAR(states[i].speed, expected[i].speed, 1e-12);
    EXPECT_NEAR(states[i].angle.value, expected[i].angle, 1e-12);
    EXPECT_NEAR(states[i].angle.cos, std::cos(expected[i].angle), 1e-12);
    EXPECT_NEAR(states[i].angle.sin, std::sin(expected[i].angle), 1e-12);
  }
}

TEST(SwerveKinematicsInverse, SpinInPlaceAndAboutAModule) {
  SwerveDriveKinematics k(SquareLayout());
  // Every contact point is 0.3 sqrt 2 from the centre and moves at right angles to it.
  const double r = 0.4242640687119285;
  ExpectWheels(k.ToSwerveModuleStates({0, 0, 1}, {}),
               {{r, 3 * kPi / 4}, {r, kPi / 4}, {r, -3 * kPi / 4}, {r, -kPi / 4}});

  // About module 0: it stands still (direction atan2(0, 0) = 0, kept as its heading), the
  // others are 0.6, 0.6 and 0.6 sqrt 2 away.
  ExpectWheels(k.ToSwerveModuleStates({0, 0, 1}, {0.3, 0.3}),
               {{0.0, 0.0}, {0.6, 0.0}, {0.6, -kPi / 2}, {0.848528137423857, -kPi / 4}});
  ExpectWheels(k.ToSwerveModuleStates({0, 0, 0}, {}), {{0, 0.0}, {0, 0.0}, {0, -kPi / 2}, {0, -kPi / 4}});
}

TEST(SwerveKinematicsInverse, ZeroSpeedsKeepTheLastDirections) {
  SwerveDriveKinematics k(SquareLayout());
  // Before any command: the identity direction.
  ExpectWheels(k.ToSwerveModuleStates({}, {}), {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  k.ToSwerveModuleStates({0.0, 1.0, 0.0}, {});
  ExpectWheels(k.ToSwerveModuleStates({}, {}), {{0, kPi / 2}, {0, kPi / 2}, {0, kPi / 2}, {0, kPi / 2}});
  // Only a magnitude below the smallest normal double counts as zero.
  const double tiny = std::numeric_limits<double>::min();
  const auto moving = k.ToSwerveModuleStates({tiny, 0.0, 0.0}, {});
  EXPECT_EQ(moving[0].angle.value, 0.0);
}

// A command without numbers has no direction to keep: the wheels of the next stop keep the
// last real one, not a NaN heading sent to the steer motors for as long as the robot stands.
TEST(SwerveKinematicsInverse, ACommandWithoutNumbersLeavesTheLastDirections) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ChassisSpeeds speeds;
    Translation2d centre;
  };
  const Case cases[] = {
      {"NaN vx", {nan, 0.0, 0.0}, {}},
      {"infinite vy and vx", {inf, inf, 0.0}, {}},
      {"NaN rate", {0.0, 0.0, nan}, {}},
      {"NaN centre", {0.0, 0.0, 1.0}, {nan, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwerveDriveKinematics k(SquareLayout());
    k.ToSwerveModuleStates({0.0, 1.0, 0.0}, {});
    k.ToSwerveModuleStates(c.speeds, c.centre);
    ExpectWheels(k.ToSwerveModuleStates({}, {}), {{0, kPi / 2}, {0, kPi / 2}, {0, kPi / 2}, {0, kPi / 2}});
  }
}

// A centre of rotation changes the following inverse calls only; the forward solve stays
// the origin-centred one.
TEST(SwerveKinematicsForward, CentreOfRotationNeverReachesTheForwardSolve) {
  SwerveDriveKinematics k(SquareLayout());
  const auto states = k.ToSwerveModuleStates({0.5, -0.25, 0.75}, {});
  k.ToSwerveModuleStates({0.0, 0.0, 2.0}, {1.0, -2.0});
  const ChassisSpeeds back = k.ToChassisSpeeds(states);
  EXPECT_NEAR(back.vx, 0.5, 1e-12);
  EXPECT_NEAR(back.vy, -0.25, 1e-12);
  EXPECT_NEAR(back.omega, 0.75, 1e-12);
}

// An asymmetric five-module layout: a symmetric one would hide sign and transposition errors.
TEST(SwerveKinematicsForward, AsymmetricRoundTrip) {
  SwerveDriveKinematics k({{0.35, 0.25}, {0.35, -0.25}, {-0.3, 0.2}, {-0.3, -0.3}, {0.0, 0.4}});
  const auto states = k.ToSwerveModuleStates({1.2, -0.7, 2.5}, {});
  // Module 1 at (0.35, -0.25): (1.2 + 2.5 * 0.25, -0.7 + 2.5 * 0.35) = (1.825, 0.175).
  EXPECT_NEAR(states[1].speed, 1.8333712117299104, 1e-12);
  EXPECT_NEAR(states[1].angle.value, 0.0955981186638404, 1e-12);
  const ChassisSpeeds s = k.ToChassisSpeeds(states);
  EXPECT_NEAR(s.vx, 1.2, 1e-12);
  EXPECT_NEAR(s.vy, -0.7, 1e-12);
  EXPECT_NEAR(s.omega, 2.5, 1e-12);
}

TEST(SwerveKinematicsForward, InconsistentWheelsGiveTheLeastSquaresSpeeds) {
  SwerveDriveKinematics k(SquareLayout());
  // All wheels straight ahead, the back-right one twice as fast. The normal equations give
  // vx = mean = 1.25 and omega = sum(-y_i * s_i) / sum(y_i^2) = 0.3 / 0.72; a plain mean of
  // the wheels would miss the turn.
  const ChassisSpeeds s = k.ToChassisSpeeds({{1, Rotation2d()}, {1, Rotation2d()}, {1, Rotation2d()}, {2, Rotation2d()}});
  EXPECT_NEAR(s.vx, 1.25, 1e-12);
  EXPECT_NEAR(s.vy, 0.0, 1e-12);
  EXPECT_NEAR(s.omega, 0.41666666666666674, 1e-12);
}

// Wheel speeds are resolved from the angle's value, wheel increments from its stored
// cosine and sine. The rotation below disagrees with itself to show which one is read.
TEST(SwerveKinematicsForward, StatesReadTheValueIncrementsTheStoredComponents) {
  SwerveDriveKinematics k(SquareLayout());
  Rotation2d odd;
  odd.value = 0.0;
  odd.cos = 0.0;
  odd.sin = 1.0;
  const ChassisSpeeds s = k.ToChassisSpeeds({{1, odd}, {1, odd}, {1, odd}, {1, odd}});
  EXPECT_NEAR(s.vx, 1.0, 1e-12);
  EXPECT_NEAR(s.vy, 0.0, 1e-12);
  const Twist2d t = k.ToTwist2d({{1, odd}, {1, odd}, {1, odd}, {1, odd}});
  EXPECT_NEAR(t.dx, 0.0, 1e-12);
  EXPECT_NEAR(t.dy, 1.0, 1e-12);
}

TEST(SwerveKinematicsForward, ShortAndLongVectors) {
  SwerveDriveKinematics k(SquareLayout());
  const Rotation2d ahead;
  // Extra entries are ignored.
  const Twist2d longer = k.ToTwist2d({{1, ahead}, {1, ahead}, {1, ahead}, {1, ahead}, {50, ahead}});
  EXPECT_NEAR(longer.dx, 1.0, 1e-12);
  // Missing entries are standing wheels: two of four wheels rolling 1 m give half a metre.
  const Twist2d shorter = k.ToTwist2d({{1, ahead}, {1, ahead}});
  EXPECT_NEAR(shorter.dx, 0.5, 1e-12);
  EXPECT_NEAR(shorter.dy, 0.0, 1e-12);
  EXPECT_NEAR(shorter.dtheta, 0.0, 1e-12);
}

// Layouts without a unique least-squares solution still give finite chassis motion (the
// minimum-norm one) that reproduces consistent wheel motion; no NaN can reach a pose.
TEST(SwerveKinematicsForward, DegenerateLayoutsStayFinite) {
  struct Case {
    const char* name;
    std::vector<Translation2d> layout;
  };
  const Case cases[] = {
      {"no modules", {}},
      {"one module", {{0.2, 0.1}}},
      {"three modules at one point", {{0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwerveDriveKinematics k(c.layout);
    const auto states = k.ToSwerveModuleStates({1.0, 0.5, 2.0}, {});
    ASSERT_EQ(states.size(), c.layout.size());
    const ChassisSpeeds s = k.ToChassisSpeeds(states);
    const Twist2d t = k.ToTwist2d(std::vector<SwerveModulePosition>(c.layout.size(), {0.3, Rotation2d(1.0)}));
    for (double v : {s.vx, s.vy, s.omega, t.dx, t.dy, t.dtheta}) {
      EXPECT_TRUE(std::isfinite(v));
    }
    // Driving with the solution reproduces every wheel's velocity.
    const auto again = k.ToSwerveModuleStates(s, {});
    for (size_t i = 0; i < states.size(); ++i) {
      EXPECT_NEAR(again[i].speed * again[i].angle.cos, states[i].speed * states[i].angle.cos, 1e-9);
      EXPECT_NEAR(again[i].speed * again[i].angle.sin, states[i].speed * states[i].angle.sin, 1e-9);
    }
  }
}

TEST(SwerveKinematicsForward, SolvesWithoutAllocating) {
  const SwerveDriveKinematics k(SquareLayout());
  const std::vector<SwerveModuleState> states(4, {1.0, Rotation2d(0.3)});
  const std::vector<SwerveModulePosition> deltas(4, {0.02, Rotation2d(0.3)});
  kyvo::test::AllocationScope scope;
  const ChassisSpeeds s = k.ToChassisSpeeds(states);
  const Twist2d t = k.ToTwist2d(deltas);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_NEAR(s.vx, std::cos(0.3), 1e-12);
  EXPECT_NEAR(t.dy, 0.02 * std::sin(0.3), 1e-12);
}

TEST(SwerveKinematics, CopiesAreIndependent) {
  SwerveDriveKinematics a(SquareLayout());
  a.ToSwerveModuleStates({0.0, 1.0, 0.0}, {});
  SwerveDriveKinematics b(a);
  b.ToSwerveModuleStates({1.0, 0.0, 0.0}, {});
  EXPECT_NEAR(a.ToSwerveModuleStates({}, {})[0].angle.value, kPi / 2, 1e-15);
  EXPECT_NEAR(b.ToSwerveModuleStates({}, {})[0].angle.value, 0.0, 1e-15);
  a = b;
  EXPECT_NEAR(a.ToSwerveModuleStates({}, {})[0].angle.value, 0.0, 1e-15);
}

TEST(SwerveKinematicsDesaturate, ScalesByOneFactor) {
  struct Case {
    const char* name;
    std::vector<double> speeds;
    double max;
    std::vector<double> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"too fast", {5, -6, 3}, 4, {10.0 / 3, -4, 2}},
      {"exactly attainable (strict comparison)", {5, -6, 3}, 6, {5, -6, 3}},
      {"slower", {1, -2}, 4, {1, -2}},
      {"empty", {}, 4, {}},
      {"zero maximum stops the wheels", {5, -6, 3}, 0, {0, 0, 0}},
      {"standing wheels and zero maximum", {0, 0}, 0, {0, 0}},
      // A negative maximum would reverse every wheel; NaN would poison them.
      {"negative maximum", {5, -6, 3}, -4, {5, -6, 3}},
      {"NaN maximum", {5, -6, 3}, nan, {5, -6, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SwerveModuleState> states;
    for (double s : c.speeds) states.push_back({s, Rotation2d(0.5)});
    SwerveDriveKinematics::DesaturateWheelSpeeds(&states, meters_per_second_t{c.max});
    ASSERT_EQ(states.size(), c.expected.size());
    for (size_t i = 0; i < states.size(); ++i) {
      EXPECT_NEAR(states[i].speed, c.expected[i], 1e-15);
      EXPECT_EQ(states[i].angle.value, 0.5);
    }
  }
}

}  // namespace
}  // namespace kyvo::vireon6::swerve::impl
