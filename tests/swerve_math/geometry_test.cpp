#include "swerve/geometry.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "swerve_math/swerve_test_support.h"

namespace kyvo::vireon6::swerve {
namespace {

using test::ExpectPoseNear;
using test::kPi;

TEST(SwerveRotation, FromComponents) {
  struct Case {
    double x, y;
    double value, cos, sin;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, 1.0, 0.0},    // zero vector: identity
      {1e-7, 1e-7, 0.0, 1.0, 0.0},  // about 1.4e-7 long: identity
      {1e-6, 0.0, 0.0, 1.0, 0.0},   // exactly the limit: identity
      {3.0, 4.0, 0.9272952180016122, 0.6, 0.8},
      {-1.0, 0.0, kPi, -1.0, 0.0},
      {0.0, -2.0, -kPi / 2, 0.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    const Rotation2d r(c.x, c.y);
    EXPECT_NEAR(r.value, c.value, 1e-15);
    EXPECT_NEAR(r.cos, c.cos, 1e-15);
    EXPECT_NEAR(r.sin, c.sin, 1e-15);
  }
}

TEST(SwerveRotation, RadiansAreKeptWhileSumsWrap) {
  const Rotation2d four(4.0);
  EXPECT_EQ(four.value, 4.0);
  EXPECT_DOUBLE_EQ(four.cos, std::cos(4.0));
  EXPECT_DOUBLE_EQ(four.sin, std::sin(4.0));

  const Rotation2d sum = Rotation2d(3.0) + Rotation2d(1.0);
  EXPECT_NEAR(sum.value, 4.0 - 2 * kPi, 1e-12);

  const Rotation2d negated = -Rotation2d(4.0);
  EXPECT_EQ(negated.value, -4.0);
  // A difference wraps: 3.1 - (-3.1) is a small negative turn, not 6.2.
  EXPECT_NEAR((Rotation2d(3.1) - Rotation2d(-3.1)).value, 6.2 - 2 * kPi, 1e-12);
}

TEST(SwerveTranslation, EqualityWithinOneNanometre) {
  const Translation2d a{1.0, 2.0};
  EXPECT_TRUE(a == (Translation2d{1.0 + 5e-10, 2.0 - 5e-10}));
  EXPECT_FALSE(a == (Translation2d{1.0 + 2e-9, 2.0}));
  EXPECT_FALSE(a == (Translation2d{1.0, 2.0 - 2e-9}));
  // A point rotated a quarter turn to the left.
  const Translation2d r = Translation2d{1.0, 0.0}.Rotated(Rotation2d(kPi / 2));
  EXPECT_NEAR(r.x, 0.0, 1e-15);
  EXPECT_NEAR(r.y, 1.0, 1e-15);
}

TEST(SwervePoseExp, QuarterCircleAndStraightSteps) {
  // A quarter of a 1 m circle to the left ends one metre ahead and one to the left, facing left.
  ExpectPoseNear(Pose2d{}.Exp({kPi / 2, 0.0, kPi / 2}), 1.0, 1.0, kPi / 2, 1e-15);
  // From a pose facing +y, the same arc curls towards -x.
  ExpectPoseNear(Pose2d{{2.0, 0.0}, Rotation2d(kPi / 2)}.Exp({kPi / 2, 0.0, kPi / 2}), 1.0, 1.0, kPi, 1e-15);
  // A turn below 1e-9 is a straight step along the heading (up to the series terms).
  const Pose2d start{{1.0, 1.0}, Rotation2d(kPi / 2)};
  ExpectPoseNear(start.Exp({0.5, 0.25, 1e-12}), 1.0 - 0.25, 1.0 + 0.5, kPi / 2 + 1e-12, 1e-12);
}

TEST(SwervePoseExp, ZeroTwistWrapsTheHeadingOnly) {
  const Pose2d start{{1.5, -2.0}, Rotation2d(4.0)};
  const Pose2d end = start.Exp({});
  EXPECT_EQ(end.translation.x, 1.5);
  EXPECT_EQ(end.translation.y, -2.0);
  EXPECT_NEAR(end.rotation.value, 4.0 - 2 * kPi, 1e-12);
  EXPECT_NEAR(end.rotation.cos, start.rotation.cos, 1e-15);
  EXPECT_NEAR(end.rotation.sin, start.rotation.sin, 1e-15);
}

TEST(SwervePoseLog, ToItselfIsZeroAndQuarterCircleIsRecovered) {
  const Pose2d p{{0.3, -0.7}, Rotation2d(1.1)};
  const Twist2d zero = p.Log(p);
  EXPECT_NEAR(zero.dx, 0.0, 1e-15);
  EXPECT_NEAR(zero.dy, 0.0, 1e-15);
  EXPECT_NEAR(zero.dtheta, 0.0, 1e-15);

  const Twist2d arc = Pose2d{}.Log({{1.0, 1.0}, Rotation2d(kPi / 2)});
  EXPECT_NEAR(arc.dx, kPi / 2, 1e-14);
  EXPECT_NEAR(arc.dy, 0.0, 1e-14);
  EXPECT_NEAR(arc.dtheta, kPi / 2, 1e-14);
}

// Exp undoes Log and a pose plus the transform to another gives the other, for any pair.
TEST(SwervePose, LogExpAndTransformRoundTrip) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> coord(-5.0, 5.0);
  std::uniform_real_distribution<double> angle(-3.1, 3.1);
  for (int i = 0; i < 500; ++i) {
    const Pose2d a{{coord(rng), coord(rng)}, Rotation2d(angle(rng))};
    const Pose2d b{{coord(rng), coord(rng)}, Rotation2d(angle(rng))};
    SCOPED_TRACE(i);
    // Log divides by (cos - 1), which keeps only a few digits for small turns: the round
    // trip of a few metres with a turn of 5e-4 rad is good to about 2e-9.
    const Pose2d viaTwist = a.Exp(a.Log(b));
    ExpectPoseNear(viaTwist, b.translation.x, b.translation.y, b.rotation.value, 1e-8);
    const Pose2d viaTransform = a + Transform2d(a, b);
    ExpectPoseNear(viaTransform, b.translation.x, b.translation.y, b.rotation.value, 1e-12);
  }
}

TEST(SwerveTransform, SumAppliesTheFirstThenTheSecond) {
  const Transform2d forward({1.0, 0.0}, Rotation2d(kPi / 2));
  const Transform2d again({1.0, 0.0}, Rotation2d(kPi / 2));
  // One metre ahead, turn left, one metre ahead (now along +y), turn left.
  const Transform2d both = forward + again;
  EXPECT_NEAR(both.translation.x, 1.0, 1e-15);
  EXPECT_NEAR(both.translation.y, 1.0, 1e-15);
  EXPECT_NEAR(both.rotation.value, kPi, 1e-15);

  const Pose2d start{{2.0, 3.0}, Rotation2d(-kPi / 2)};
  const Pose2d stepwise = (start + forward) + again;
  const Pose2d once = start + both;
  ExpectPoseNear(once, stepwise.translation.x, stepwise.translation.y, stepwise.rotation.value, 1e-12);

  const Twist2d scaled = Twist2d{1.0, -2.0, 0.5} * 0.5;
  EXPECT_EQ(scaled.dx, 0.5);
  EXPECT_EQ(scaled.dy, -1.0);
  EXPECT_EQ(scaled.dtheta, 0.25);
}

}  // namespace
}  // namespace kyvo::vireon6::swerve
