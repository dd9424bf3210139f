/*
 * Advances the pose by one arc per update: the wheel increments give the translation through the
 * kinematics' least-squares solve, and the gyro angle plus a stored offset gives the heading.
 * After an update or a reset, the pose's rotation and the previous angle are equal, and the offset
 * ties both to the gyro's reading.
 */
#include "swerve/swerve_drive_odometry.h"

#include <algorithm>
#include <utility>

namespace kyvo::vireon6::swerve::impl {

SwerveDriveOdometry::SwerveDriveOdometry(const SwerveDriveKinematics& kinematics, const Rotation2d& gyroAngle,
                                         std::vector<SwerveModulePosition> modulePositions,
                                         const Pose2d& initialPose)
    : kinematics_(kinematics),
      pose_(initialPose),
      previousModulePositions_(std::move(modulePositions)),
      previousAngle_(initialPose.rotation),
      gyroOffset_(initialPose.rotation - gyroAngle),
      increments_(kinematics.GetNumModules()) {}

const Pose2d& SwerveDriveOdometry::Update(const Rotation2d& gyroAngle,
                                          const std::vector<SwerveModulePosition>& modulePositions) {
  const Rotation2d angle = gyroAngle + gyroOffset_;

  const size_t n = increments_.size();
  // Bounded by the shortest list: with 4 modules but 3 previous positions, the last module gets a
  // zero increment.
  const size_t moved = std::min({n, modulePositions.size(), previousModulePositions_.size()});
  for (size_t i = 0; i < n; ++i) {
    increments_[i] = i < moved ? SwerveModulePosition{modulePositions[i].distance - previousModulePositions_[i].distance,
                                                      modulePositions[i].angle}
                               : SwerveModulePosition{};
  }

  Twist2d twist = kinematics_.ToTwist2d(increments_);
  // The IMU alone says how far the robot turned; the wrap through the rotation sum makes a
  // step from 3.1 to -3.1 rad a small positive turn.
  twist.dtheta = (angle - previousAngle_).value;
  const Pose2d next = pose_.Exp(twist);

  previousAngle_ = angle;
  previousModulePositions_ = modulePositions;  // same size: the storage is reused
  // The heading is the gyro sum, not the integrated twist, so rounding does not build up.
  pose_ = {next.translation, angle};
  return pose_;
}

void SwerveDriveOdometry::ResetWithPositions(const Rotation2d& gyroAngle,
                                             const std::vector<SwerveModulePosition>& modulePositions,
                                             const Pose2d& pose) {
  // Copied before any member changes, so a failed allocation leaves the odometry as it was.
  std::vector<SwerveModulePosition> copy(modulePositions);
  pose_ = pose;
  previousAngle_ = pose.rotation;
  gyroOffset_ = pose.rotation - gyroAngle;
  previousModulePositions_ = std::move(copy);
}

void SwerveDriveOdometry::ResetPose(const Pose2d& pose) {
  // Needs the old rotation, so it precedes the overwrite. With gyro 0.5, offset 0.2 and heading
  // 0.7 rad, a reset to 1.0 makes the offset 0.5.
  gyroOffset_ = gyroOffset_ + (pose.rotation - pose_.rotation);
  pose_ = pose;
  previousAngle_ = pose.rotation;
}

void SwerveDriveOdometry::ResetTranslation(const Translation2d& translation) { pose_.translation = translation; }

void SwerveDriveOdometry::ResetRotation(const Rotation2d& rotation) {
  gyroOffset_ = gyroOffset_ + (rotation - pose_.rotation);
  pose_.rotation = rotation;
  // Otherwise the next update would take the jump for a turn and bend its arc.
  previousAngle_ = rotation;
}

}  // namespace kyvo::vireon6::swerve::impl
