#include "swerve/swerve_requests.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kyvo::vireon6::swerve::requests {

namespace {

using vireon::StatusCode;
using ModuleRequest = impl::SwerveModuleImpl::ModuleRequest;

// A vector given from the operator's view, turned onto the field's axes.
Translation2d FromOperator(double x, double y, const Rotation2d& forward) {
  return Translation2d{x, y}.Rotated(forward);
}

// A field-relative vector in the frame of the robot at `pose`.
Translation2d FieldToRobot(Translation2d v, const Pose2d& pose) {
  const double theta = pose.rotation.value;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return {v.x * c + v.y * s, -v.x * s + v.y * c};
}

bool UsesOperatorPerspective(ForwardPerspectiveValue perspective) {
  return perspective == ForwardPerspectiveValue::OperatorPerspective;
}

// The constant speeds that, held over one period, end exactly at the pose the robot would reach
// by moving and turning at once. Without a usable period the speeds stay as they are: a zero
// period would divide by zero and send not-a-number speeds to every motor.
ChassisSpeeds Discretize(const ChassisSpeeds& speeds, double dt) {
  if (!(dt > 0.0) || !std::isfinite(dt)) return speeds;
  const Pose2d end{{speeds.vx * dt, speeds.vy * dt}, Rotation2d(speeds.omega * dt)};
  const Twist2d twist = Pose2d{}.Log(end);
  return {twist.dx / dt, twist.dy / dt, twist.dtheta / dt};
}

// One state per module for the speeds about `center`, scaled down to the slowest module's top
// speed when asked and known. The list is the calling thread's, kept from call to call so a
// request applied every odometry pass does not allocate; it holds until the thread's next call.
const std::vector<SwerveModuleState>& ModuleStates(const impl::ControlParameters& parameters,
                                                   const ChassisSpeeds& speeds, const Translation2d& center,
                                                   bool desaturate) {
  thread_local std::vector<SwerveModuleState> states;
  parameters.kinematics->ToSwerveModuleStates(speeds, center, states);
  if (desaturate && parameters.kMaxSpeed.value() > 0.0) {
    impl::SwerveDriveKinematics::DesaturateWheelSpeeds(&states, parameters.kMaxSpeed);
  }
  return states;
}

ModuleRequest BaseRequest(const impl::ControlParameters& parameters, DriveRequestType drive, SteerRequestType steer) {
  ModuleRequest request;
  request.driveRequest = drive;
  request.steerRequest = steer;
  request.updatePeriod = parameters.updatePeriod.value();
  request.enableFOC = true;
  return request;
}

// Applies state i to module i, for every module that has a state.
void ApplyStates(ModuleRequest request, const std::vector<SwerveModuleState>& states, ModuleSpan modules) {
  const size_t count = std::min(states.size(), modules.size());
  for (size_t i = 0; i < count; ++i) {
    request.state = states[i];
    modules[i]->Apply(request);
  }
}

// The same with a force per module: module i takes entry i of both force lists when both have
// one. The request is one object for all modules, so a module beyond either list keeps the
// force last written (that of the last module that had one, else none).
template <typename ForceOf>
void ApplyStatesWithForces(ModuleRequest request, const std::vector<SwerveModuleState>& states, ModuleSpan modules,
                           const std::vector<units::force::newton_t>& forcesX,
                           const std::vector<units::force::newton_t>& forcesY, ForceOf forceOf) {
  const size_t count = std::min(states.size(), modules.size());
  for (size_t i = 0; i < count; ++i) {
    if (i < forcesX.size() && i < forcesY.size()) {
      const Translation2d force = forceOf(forcesX[i].value(), forcesY[i].value());
      request.wheelForceFeedforwardX = force.x;
      request.wheelForceFeedforwardY = force.y;
    }
    request.state = states[i];
    modules[i]->Apply(request);
  }
}

// Translation below `deadband` is none; rotation below `rotationalDeadband` is none.
ChassisSpeeds WithDeadbands(double vx, double vy, double omega, double deadband, double rotationalDeadband) {
  if (std::hypot(vx, vy) < deadband) vx = vy = 0.0;
  if (std::abs(omega) < rotationalDeadband) omega = 0.0;
  return {vx, vy, omega};
}

// Stops every module at its own heading.
template <typename HeadingOf>
void ApplyStopped(const impl::ControlParameters& parameters, ModuleSpan modules, DriveRequestType drive,
                  SteerRequestType steer, HeadingOf headingOf) {
  ModuleRequest request = BaseRequest(parameters, drive, steer);
  for (size_t i = 0; i < modules.size(); ++i) {
    request.state = {0.0, headingOf(i)};
    modules[i]->Apply(request);
  }
}

bool Finite(const Translation2d& t) { return std::isfinite(t.x) && std::isfinite(t.y); }
bool Finite(const Rotation2d& r) { return std::isfinite(r.value) && std::isfinite(r.cos) && std::isfinite(r.sin); }
bool Finite(const ChassisSpeeds& s) { return std::isfinite(s.vx) && std::isfinite(s.vy) && std::isfinite(s.omega); }
bool Finite(const std::vector<units::force::newton_t>& forces) {
  return std::all_of(forces.begin(), forces.end(), [](units::force::newton_t f) { return std::isfinite(f.value()); });
}
bool Finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A request with a value that is not a number (or is infinite) has no motion to give: one part
// of it read as 0 would drive the robot somewhere nobody asked, and the rest would send
// not-a-number targets to the motors. Every module's drive stops and its wheel keeps the
// heading it has (wrapped, as every target is); the targets show exactly that.
StatusCode Refuse(const impl::ControlParameters& parameters, ModuleSpan modules, DriveRequestType drive,
                  SteerRequestType steer) {
  ApplyStopped(parameters, modules, drive, steer, [&](size_t i) {
    const Rotation2d heading = modules[i]->GetCachedPosition().angle;
    return Rotation2d(heading.cos, heading.sin);
  });
  return StatusCode::InvalidParamValue;
}

}  // namespace

StatusCode Idle::Apply(const impl::ControlParameters&, ModuleSpan) { return StatusCode::OK; }

StatusCode SwerveDriveBrake::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  ApplyStopped(parameters, modules, DriveRequest, SteerRequest, [&](size_t i) {
    const Translation2d& location = parameters.moduleLocations[i];
    return Rotation2d(location.x, location.y);
  });
  return StatusCode::OK;
}

StatusCode PointWheelsAt::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  if (!Finite(ModuleDirection)) return Refuse(parameters, modules, DriveRequest, SteerRequest);
  ApplyStopped(parameters, modules, DriveRequest, SteerRequest, [&](size_t) { return ModuleDirection; });
  return StatusCode::OK;
}

StatusCode RobotCentric::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  if (!Finite({VelocityX, VelocityY, RotationalRate, Deadband, RotationalDeadband}) || !Finite(CenterOfRotation)) {
    return Refuse(parameters, modules, DriveRequest, SteerRequest);
  }
  const ChassisSpeeds speeds = WithDeadbands(VelocityX, VelocityY, RotationalRate, Deadband, RotationalDeadband);
  ApplyStates(BaseRequest(parameters, DriveRequest, SteerRequest),
              ModuleStates(parameters, speeds, CenterOfRotation, DesaturateWheelSpeeds), modules);
  return StatusCode::OK;
}

StatusCode FieldCentric::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  if (!Finite({VelocityX, VelocityY, RotationalRate, Deadband, RotationalDeadband}) || !Finite(CenterOfRotation)) {
    return Refuse(parameters, modules, DriveRequest, SteerRequest);
  }
  Translation2d v{VelocityX, VelocityY};
  if (UsesOperatorPerspective(ForwardPerspective)) v = FromOperator(v.x, v.y, parameters.operatorForwardDirection);
  const ChassisSpeeds field = WithDeadbands(v.x, v.y, RotationalRate, Deadband, RotationalDeadband);
  const Translation2d robot = FieldToRobot({field.vx, field.vy}, parameters.currentPose);
  const ChassisSpeeds speeds = Discretize({robot.x, robot.y, field.omega}, parameters.updatePeriod.value());
  ApplyStates(BaseRequest(parameters, DriveRequest, SteerRequest),
              ModuleStates(parameters, speeds, CenterOfRotation, DesaturateWheelSpeeds), modules);
  return StatusCode::OK;
}

StatusCode ApplyRobotSpeeds::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  if (!Finite(Speeds) || !Finite(WheelForceFeedforwardsX) || !Finite(WheelForceFeedforwardsY) ||
      !Finite(CenterOfRotation)) {
    return Refuse(parameters, modules, DriveRequest, SteerRequest);
  }
  ApplyStatesWithForces(BaseRequest(parameters, DriveRequest, SteerRequest),
                        ModuleStates(parameters, Speeds, CenterOfRotation, DesaturateWheelSpeeds), modules,
                        WheelForceFeedforwardsX, WheelForceFeedforwardsY,
                        [](double x, double y) { return Translation2d{x, y}; });
  return StatusCode::OK;
}

StatusCode ApplyFieldSpeeds::Apply(const impl::ControlParameters& parameters, ModuleSpan modules) {
  if (!Finite(Speeds) || !Finite(WheelForceFeedforwardsX) || !Finite(WheelForceFeedforwardsY) ||
      !Finite(CenterOfRotation)) {
    return Refuse(parameters, modules, DriveRequest, SteerRequest);
  }
  const bool operatorView = UsesOperatorPerspective(ForwardPerspective);
  // Field-relative vectors (speeds and forces alike) in the robot's frame.
  const auto toRobot = [&](double x, double y) {
    const Translation2d field = operatorView ? FromOperator(x, y, parameters.operatorForwardDirection)
                                             : Translation2d{x, y};
    return FieldToRobot(field, parameters.currentPose);
  };
  const Translation2d robot = toRobot(Speeds.vx, Speeds.vy);
  const ChassisSpeeds speeds = Discretize({robot.x, robot.y, Speeds.omega}, parameters.updatePeriod.value());
  ApplyStatesWithForces(BaseRequest(parameters, DriveRequest, SteerRequest),
                        ModuleStates(parameters, speeds, CenterOfRotation, DesaturateWheelSpeeds), modules,
                        WheelForceFeedforwardsX, WheelForceFeedforwardsY, toRobot);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon6::swerve::requests
