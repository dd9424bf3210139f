#include "swerve/swerve_drive_odometry.h"

#include <cmath>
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

class SwerveOdometry : public testing::Test {
 protected:
  SwerveDriveKinematics kinematics_{SquareLayout()};
  std::vector<SwerveModulePosition> wheels_ = std::vector<SwerveModulePosition>(4);
};

TEST_F(SwerveOdometry, StraightLineFollowsTheHeading) {
  struct Case {
    const char* name;
    double initialHeading;
    double endX, endY;
  };
  // The IMU reads 0 throughout; the initial pose's heading becomes the offset.
  const Case cases[] = {{"facing +x", 0.0, 1.0, 0.0}, {"facing +y through the offset", kPi / 2, 0.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SwerveModulePosition> wheels(4);
    SwerveDriveOdometry odometry(kinematics_, Rotation2d(), wheels, {{}, Rotation2d(c.initialHeading)});
    for (int i = 0; i < 50; ++i) {
      Roll(wheels, WheelIncrements(SquareLayout(), 0.02, 0.0, 0.0));
      odometry.Update(Rotation2d(), wheels);
    }
    ExpectPoseNear(odometry.GetPose(), c.endX, c.endY, c.initialHeading, 1e-12);
  }
}

// A quarter circle of radius 1 in five steps lands exactly on (1, 1, pi/2): the steps are
// integrated along arcs. Straight (Euler) steps would end near (1.149, 0.835).
TEST_F(SwerveOdometry, ArcIsIntegratedExactly) {
  SwerveDriveOdometry odometry(kinematics_, Rotation2d(), wheels_, {});
  const double dt = kPi / 10;
  for (int i = 1; i <= 5; ++i) {
    Roll(wheels_, WheelIncrements(SquareLayout(), dt, 0.0, dt));
    odometry.Update(Rotation2d(i * dt), wheels_);
  }
  ExpectPoseNear(odometry.GetPose(), 1.0, 1.0, kPi / 2, 1e-9);
}

TEST_F(SwerveOdometry, HeadingComesFromTheImuAlone) {
  SwerveDriveOdometry odometry(kinematics_, Rotation2d(3.1), wheels_, {{}, Rotation2d(3.1)});
  // The wheels say nothing turned; the IMU turns across the +-pi seam: +0.0831853 rad, not -6.2.
  odometry.Update(Rotation2d(-3.1), wheels_);
  EXPECT_NEAR((odometry.GetPose().rotation - Rotation2d(3.1)).value, 0.08318530717958605, 1e-12);
  ExpectPoseNear(odometry.GetPose(), 0.0, 0.0, -3.1, 1e-12);

  // The wheels report a spin the IMU does not see: the IMU wins and the wheels' straight
  // motion is still taken.
  SwerveDriveOdometry other(kinematics_, Rotation2d(), wheels_, {});
  Roll(wheels_, WheelIncrements(SquareLayout(), 0.0, 0.0, 0.1));
  other.Update(Rotation2d(0.1), wheels_);
  ExpectPoseNear(other.GetPose(), 0.0, 0.0, 0.1, 1e-12);
}

TEST_F(SwerveOdometry, RotationResetsMoveTheOffsetNotTheWheelHistory) {
  const Rotation2d imu(30.0 * kPi / 180);
  SwerveDriveOdometry odometry(kinematics_, Rotation2d(), wheels_, {});
  odometry.Update(imu, wheels_);
  ExpectPoseNear(odometry.GetPose(), 0.0, 0.0, imu.value, 1e-12);
  // The robot is declared to face 0 while the IMU reads 30 degrees.
  odometry.ResetRotation(Rotation2d());
  odometry.Update(imu, wheels_);
  ExpectPoseNear(odometry.GetPose(), 0.0, 0.0, 0.0, 1e-12);

  // Wheels roll 0.5 m, no update; then the pose is reset: the next update integrates only
  // what rolled since the last update, so the 0.5 m shows up on top of the new pose.
  Roll(wheels_, WheelIncrements(SquareLayout(), 0.5, 0.0, 0.0));
  odometry.ResetPose({{2.0, 1.0}, Rotation2d(kPi / 2)});
  odometry.Update(imu, wheels_);
  ExpectPoseNear(odometry.GetPose(), 2.0, 1.5, kPi / 2, 1e-12);

  odometry.ResetTranslation({-1.0, 0.0});
  odometry.Update(imu, wheels_);
  ExpectPoseNear(odometry.GetPose(), -1.0, 0.0, kPi / 2, 1e-12);

  // With new positions as well: nothing rolled since the reset, the IMU now reads 0.
  odometry.ResetWithPositions(Rotation2d(), wheels_, {{0.0, 0.0}, Rotation2d(1.0)});
  odometry.Update(Rotation2d(0.25), wheels_);
  ExpectPoseNear(odometry.GetPose(), 0.0, 0.0, 1.25, 1e-12);
}

TEST_F(SwerveOdometry, MissingModulesContributeNoMotion) {
  SwerveDriveOdometry odometry(kinematics_, Rotation2d(), wheels_, {});
  // Only the two front wheels report, each 1 m ahead: the least-squares chassis motion is
  // the mean over four wheels, 0.5 m, without a turn.
  odometry.Update(Rotation2d(), {{1.0, Rotation2d()}, {1.0, Rotation2d()}});
  ExpectPoseNear(odometry.GetPose(), 0.5, 0.0, 0.0, 1e-12);
}

TEST_F(SwerveOdometry, UpdateTakingOverTheVectorDoesNotAllocate) {
  SwerveDriveOdometry odometry(kinematics_, Rotation2d(), wheels_, {});
  std::vector<SwerveModulePosition> next = wheels_;
  Roll(next, WheelIncrements(SquareLayout(), 0.02, 0.01, 0.0));
  kyvo::test::AllocationScope scope;
  odometry.Update(Rotation2d(), std::move(next));
  EXPECT_EQ(scope.Count(), 0u);
  ExpectPoseNear(odometry.GetPose(), 0.02, 0.01, 0.0, 1e-12);
}

}  // namespace
}  // namespace kyvo::vireon6::swerve::impl
