#pragma once
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <units.h>

#include "swerve/geometry.h"
#include "swerve/swerve_drive_kinematics.h"
#include "swerve/swerve_drive_odometry.h"
#include "swerve/time_interpolatable_buffer.h"

namespace kyvo::vireon6::swerve::impl {

// Fuses odometry with occasional, delayed vision poses. Every pass records the odometry pose
// in a 1.5 s history; a vision measurement is blended in at its own time with a fixed
// per-axis gain (in the robot's frame at that time), and the result is kept as a correction
// carried forward onto every later odometry pose. Times are seconds of the odometry clock.
//
// Not synchronised: used under its drivetrain's lock.
class SwerveDrivePoseEstimator {
 public:
  struct VisionUpdate {
    Pose2d visionPose;    // the corrected pose at the update's time
    Pose2d odometryPose;  // the odometry pose at that time

    // The odometry motion since the update, applied on top of the corrected pose.
    Pose2d Correct(const Pose2d& pose) const { return visionPose + Transform2d(odometryPose, pose); }
  };

  SwerveDrivePoseEstimator(const SwerveDriveKinematics& kinematics, const Rotation2d& gyroAngle,
                           std::vector<SwerveModulePosition> modulePositions, Pose2d initialPose,
                           const std::array<double, 3>& stateStdDevs, const std::array<double, 3>& visionStdDevs);

  // One odometry pass; returns the pose estimate.
  Pose2d Update(units::time::second_t timestamp, const Rotation2d& gyroAngle,
                const std::vector<SwerveModulePosition>& modulePositions);

  const Pose2d& GetEstimatedPose() const { return poseEstimate_; }

  // Makes room in the pose history for passes at up to `passesPerSecond`, so that an update
  // allocates nothing however the pass rate varies below it.
  void ReserveHistory(double passesPerSecond);

  // Blends a vision pose taken at `timestamp` into the estimate. Ignored before the first
  // pass, when older than the history by more than its length, when later than the newest
  // pass by more than that length (a foreign time base would otherwise pile up corrections
  // that are never cleaned up), and when the pose or the time is not finite.
  void AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp);
  // The same with the measurement's own standard deviations, which stay in force afterwards;
  // ignored as a whole when one of them is not finite.
  void AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp,
                            const std::array<double, 3>& visionMeasurementStdDevs);

  // Standard deviations (x and y in metres, heading in radians). A set with a value that
  // is not finite is ignored: the gains would become NaN and poison every later estimate.
  void SetVisionMeasurementStdDevs(const std::array<double, 3>& visionMeasurementStdDevs);
  void SetStateStdDevs(const std::array<double, 3>& stateStdDevs);

  // The estimated pose at `timestamp`, clamped into the history; nothing before the first pass
  // or for a time that is not a number.
  std::optional<Pose2d> SampleAt(units::time::second_t timestamp) const;

  // A reset to a pose or gyro angle that is not finite is ignored as a whole: the heading
  // would enter the gyro offset, and no later reset could bring it back from NaN.
  void ResetWithPositions(const Rotation2d& gyroAngle, const std::vector<SwerveModulePosition>& modulePositions,
                          const Pose2d& pose);
  void ResetPose(const Pose2d& pose);
  // Keeps the newest correction's rotational part and drops its translational part.
  void ResetTranslation(const Translation2d& translation);
  // Keeps the newest correction's translational part and drops its rotational part.
  void ResetRotation(const Rotation2d& rotation);

 private:
  using VisionEntry = std::pair<units::time::second_t, VisionUpdate>;

  void CleanUpVisionUpdates();
  void UpdateVisionMatrices();
  // Empties the history and keeps only the newest vision update, as `adjust` rewrites it.
  template <typename Adjust>
  void RestartKeepingNewestCorrection(Adjust adjust);
  // The newest vision update at or before `time`, or end() when there is none.
  std::vector<VisionEntry>::const_iterator NewestUpdateAtOrBefore(units::time::second_t time) const;

  SwerveDriveOdometry odometry_;
  std::array<double, 3> q_{};
  std::array<double, 3> r_{};
  std::unique_ptr<Eigen::Matrix3d> visionK_;
  TimeInterpolatableBuffer<Pose2d> odometryPoseBuffer_;
  // Ordered by time, oldest first; a sorted vector keeps the steady state free of allocation.
  std::vector<VisionEntry> visionUpdates_;
  Pose2d poseEstimate_;
};

}  // namespace kyvo::vireon6::swerve::impl
