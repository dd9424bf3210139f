#pragma once
#include <vector>

#include "swerve/geometry.h"
#include "swerve/swerve_drive_kinematics.h"

namespace kyvo::vireon6::swerve::impl {

// Dead-reckons the robot's pose from the modules' travelled positions and the IMU heading.
// The heading comes from the IMU alone (plus an offset that the rotation resets move); the
// wheels supply only the translation, integrated along an arc.
//
// Not synchronised: used under its drivetrain's lock.
class SwerveDriveOdometry {
 public:
  // `kinematics` must outlive the odometry.
  SwerveDriveOdometry(const SwerveDriveKinematics& kinematics, const Rotation2d& gyroAngle,
                      std::vector<SwerveModulePosition> modulePositions, const Pose2d& initialPose);

  // Integrates the wheels' motion since the previous update with the IMU heading given.
  // Positions beyond the module count are ignored; missing modules contribute no motion.
  // Allocates nothing while the number of positions stays the same.
  const Pose2d& Update(const Rotation2d& gyroAngle, const std::vector<SwerveModulePosition>& modulePositions);

  const Pose2d& GetPose() const { return pose_; }

  void ResetWithPositions(const Rotation2d& gyroAngle, const std::vector<SwerveModulePosition>& modulePositions,
                          const Pose2d& pose);
  // The next update still integrates only the wheels' motion since the last update.
  void ResetPose(const Pose2d& pose);
  void ResetTranslation(const Translation2d& translation);
  void ResetRotation(const Rotation2d& rotation);

 private:
  const SwerveDriveKinematics& kinematics_;
  Pose2d pose_;
  std::vector<SwerveModulePosition> previousModulePositions_;
  Rotation2d previousAngle_;
  Rotation2d gyroOffset_;
  // The per-update wheel increments, sized once so an update does not allocate.
  std::vector<SwerveModulePosition> increments_;
};

}  // namespace kyvo::vireon6::swerve::impl
