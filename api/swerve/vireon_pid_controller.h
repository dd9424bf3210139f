#pragma once
#include <limits>

#include <units.h>

namespace kyvo::vireon6::swerve {

// A PID controller for robot programs that takes the time of each sample: the period is the
// time since the previous Calculate. Supports a continuous (wrapping) input range such as an
// angle, an integration zone, limits on the integral term and position and velocity
// tolerances. Units are the caller's. One instance belongs to one control loop.
class VireonPIDController {
 public:
  // Negative (or NaN) gains are reported and replaced by 0 for all three.
  VireonPIDController(double Kp, double Ki, double Kd);

  void SetPID(double Kp, double Ki, double Kd);
  void SetP(double Kp) { kP_ = Kp; }
  void SetI(double Ki) { kI_ = Ki; }
  void SetD(double Kd) { kD_ = Kd; }
  double GetP() const { return kP_; }
  double GetI() const { return kI_; }
  double GetD() const { return kD_; }

  // The integral accumulates only while abs(position error) is at most the zone. A
  // negative (or NaN) zone is reported and kept, and keeps the integral at 0.
  void SetIZone(double iZone);
  double GetIZone() const { return iZone_; }

  // Limits kI times the accumulated error.
  void SetIntegratorRange(double minimumIntegral, double maximumIntegral);

  // Wraps the error into half the range each side. A range that is empty or inverted has
  // nothing to wrap into and leaves the error as it is.
  void EnableContinuousInput(double minimumInput, double maximumInput);
  void DisableContinuousInput() { continuous_ = false; }
  bool IsContinuousInputEnabled() const { return continuous_; }

  void SetTolerance(double positionTolerance, double velocityTolerance);
  double GetPositionTolerance() const { return positionTolerance_; }
  double GetVelocityTolerance() const { return velocityTolerance_; }

  // The output for this sample. The first call after construction or Reset, and a call
  // whose period is not a positive finite time, has no period: its velocity error is 0 and
  // it adds nothing to the integral.
  double Calculate(double measurement, double setpoint, units::time::second_t currentTimestamp);

  bool AtSetpoint() const;
  double GetSetpoint() const { return setpoint_; }
  double GetPositionError() const { return positionError_; }
  double GetVelocityError() const { return velocityError_; }
  double GetLastAppliedOutput() const { return lastAppliedOutput_; }

  // Clears the errors and the accumulated error; gains, ranges, tolerances and the setpoint stay.
  void Reset();

 private:
  double kP_;
  double kI_;
  double kD_;
  double iZone_ = std::numeric_limits<double>::infinity();
  double maximumIntegral_ = 1.0;
  double minimumIntegral_ = -1.0;
  double maximumInput_ = 0.0;
  double minimumInput_ = 0.0;
  bool continuous_ = false;
  double positionError_ = 0.0;
  double velocityError_ = 0.0;
  double prevError_ = 0.0;
  double totalError_ = 0.0;
  double positionTolerance_ = 0.05;
  double velocityTolerance_ = std::numeric_limits<double>::infinity();
  double setpoint_ = 0.0;
  double measurement_ = 0.0;
  bool haveSetpoint_ = false;
  bool haveMeasurement_ = false;
  double lastAppliedOutput_ = 0.0;
  units::time::second_t lastTimestamp_{0.0};
};

}  // namespace kyvo::vireon6::swerve
