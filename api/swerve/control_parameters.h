#pragma once
// What the drivetrain hands its active swerve request on every control pass.
#include <units.h>

#include "swerve/geometry.h"
#include "swerve/swerve_drive_kinematics.h"

namespace kyvo::vireon6::swerve::impl {

struct ControlParameters {
  SwerveDriveKinematics* kinematics = nullptr;       // the drivetrain's kinematics
  const Translation2d* moduleLocations = nullptr;    // one per module, module order
  units::velocity::meters_per_second_t kMaxSpeed{0.0};  // the least SpeedAt12Volts of the modules
  Rotation2d operatorForwardDirection;               // the direction the operator calls forward
  ChassisSpeeds currentChassisSpeed;                 // robot-relative speeds measured this pass
  Pose2d currentPose;                                // pose estimate of this pass
  units::time::second_t timestamp{0.0};              // time of this pass
  units::time::second_t updatePeriod{0.0};           // 1 / odometry frequency
};

}  // namespace kyvo::vireon6::swerve::impl
