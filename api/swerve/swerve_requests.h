#pragma once
// Swerve requests: each turns one drive command (drive at these velocities, hold the wheels in
// an X, point every wheel one way, ...) into one target per module and applies them, in module
// order. Plain values: a request keeps no state between calls. Apply answers OK (the device
// layer reports failed sends), except for a request whose speeds, rate, direction, forces,
// deadbands or centre of rotation are not finite: that one moves nothing (every module's drive
// stops, its wheel keeps the heading it has, and its target says so) and answers
// InvalidParamValue.
#include <memory>
#include <span>
#include <vector>

#include <units.h>

#include "platform/status_code.h"
#include "swerve/control_parameters.h"
#include "swerve/geometry.h"
#include "swerve/swerve_module.h"
#include "swerve/swerve_module_constants.h"

namespace kyvo::vireon6::swerve::requests {

using ModuleSpan = std::span<const std::unique_ptr<impl::SwerveModuleImpl>>;

// Whose axes the inputs of a field-relative request are given along.
enum class ForwardPerspectiveValue : int32_t {
  OperatorPerspective = 0,  // the operator's: rotated by the drivetrain's operator forward direction
  FieldFrame = 1,           // the field's, unrotated (any non-zero value acts the same)
};

class SwerveRequest {
 public:
  virtual ~SwerveRequest() = default;
  virtual vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) = 0;
};

// Sends nothing at all.
class Idle final : public SwerveRequest {
 public:
  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Stops every wheel pointing outward from the robot's centre, the wheels forming an X.
class SwerveDriveBrake final : public SwerveRequest {
 public:
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Drives at velocities along the field (or the operator's view of it).
class FieldCentric final : public SwerveRequest {
 public:
  double VelocityX = 0.0;           // m/s
  double VelocityY = 0.0;           // m/s
  double RotationalRate = 0.0;      // rad/s
  double Deadband = 0.0;            // m/s: a slower translation is taken as none
  double RotationalDeadband = 0.0;  // rad/s: a slower rotation is taken as none
  Translation2d CenterOfRotation;   // metres, robot frame
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;
  bool DesaturateWheelSpeeds = true;
  ForwardPerspectiveValue ForwardPerspective = ForwardPerspectiveValue::OperatorPerspective;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Drives at velocities along the robot's own axes.
class RobotCentric final : public SwerveRequest {
 public:
  double VelocityX = 0.0;
  double VelocityY = 0.0;
  double RotationalRate = 0.0;
  double Deadband = 0.0;
  double RotationalDeadband = 0.0;
  Translation2d CenterOfRotation;
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;
  bool DesaturateWheelSpeeds = true;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Stops every wheel pointing one way.
class PointWheelsAt final : public SwerveRequest {
 public:
  Rotation2d ModuleDirection;
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Drives at robot-relative chassis speeds, with an optional force per wheel.
class ApplyRobotSpeeds final : public SwerveRequest {
 public:
  ChassisSpeeds Speeds;
  std::vector<units::force::newton_t> WheelForceFeedforwardsX;
  std::vector<units::force::newton_t> WheelForceFeedforwardsY;
  Translation2d CenterOfRotation;
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;
  bool DesaturateWheelSpeeds = true;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

// Drives at field-relative chassis speeds, with an optional field-relative force per wheel.
class ApplyFieldSpeeds final : public SwerveRequest {
 public:
  ChassisSpeeds Speeds;
  std::vector<units::force::newton_t> WheelForceFeedforwardsX;
  std::vector<units::force::newton_t> WheelForceFeedforwardsY;
  Translation2d CenterOfRotation;
  DriveRequestType DriveRequest = DriveRequestType::OpenLoopVoltage;
  SteerRequestType SteerRequest = SteerRequestType::Position;
  bool DesaturateWheelSpeeds = true;
  ForwardPerspectiveValue ForwardPerspective = ForwardPerspectiveValue::OperatorPerspective;

  vireon::StatusCode Apply(const impl::ControlParameters& parameters, ModuleSpan modules) override;
};

}  // namespace kyvo::vireon6::swerve::requests
