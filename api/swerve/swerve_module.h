#pragma once
// One corner of a swerve drivetrain: a drive motor controller turning the wheel, a steer motor
// controller turning its heading, and an absolute steer encoder. The module owns the two motor
// controllers, keeps its own copies of the signals that odometry and control read, turns one
// wheel target into one steer and one drive control request, and reports the wheel's travelled
// distance and heading advanced over the age of their samples.
//
// The module writes no device configuration but the drive motor's neutral mode: the program
// configures its devices itself.
//
// No lock: the caller keeps Apply, GetPosition and the getters of one module from running at
// the same time (the drivetrain calls them under its state lock).
#include <array>
#include <memory>

#include "hardware/can_bus.h"
#include "hardware/traits/common_ferrik.h"
#include "platform/status_code.h"
#include "signals/status_signal.h"
#include "signals/units_compat.h"
#include "swerve/geometry.h"
#include "swerve/loop_signal.h"
#include "swerve/swerve_module_constants.h"

namespace kyvo::vireon6::swerve::impl {

// Longest age over which a sample is advanced by its rate.
inline constexpr double kMaxLatencySeconds = 0.3;

// Seconds since the signal's sample was taken (its best timestamp), held to [0, 0.3]: a sample
// stamped after now (another clock, a device clock running ahead) is taken as new rather than
// extrapolated backwards.
double CompensationAge(const BaseStatusSignal& signal);
// The same at `now` (seconds of the kit's clock): values compensated together take one instant.
double CompensationAge(const BaseStatusSignal& signal, double now);

class SwerveModuleImpl {
 public:
  // One wheel target with the way it is to be reached.
  struct ModuleRequest {
    SwerveModuleState state;              // wheel speed (m/s) and heading
    double wheelForceFeedforwardX = 0.0;  // newtons along the robot's x axis
    double wheelForceFeedforwardY = 0.0;  // newtons along the robot's y axis
    DriveRequestType driveRequest = DriveRequestType::OpenLoopVoltage;
    SteerRequestType steerRequest = SteerRequestType::Position;
    double updatePeriod = 0.0;  // seconds between requests; 0 or less: no steer velocity feed-forward
    bool enableFOC = true;
  };

  // The drive motor's share of a wheel force.
  struct MotorTorqueFeedforwards {
    double torque = 0.0;         // newton-metres at the drive rotor
    double torqueCurrent = 0.0;  // amperes
    double voltage = 0.0;        // volts
  };

  // Builds the devices the constants name on `canbus`. Throws std::invalid_argument when the
  // gearing or the speed scale is not finite and positive, or the coupling ratio not finite:
  // every request the module sends divides by them.
  template <typename DriveConfig, typename SteerConfig, typename EncoderConfig>
  SwerveModuleImpl(const SwerveModuleConstants<DriveConfig, SteerConfig, EncoderConfig>& constants, CANBus canbus)
      : SwerveModuleImpl(Layout::Of(constants), std::move(canbus)) {}
  ~SwerveModuleImpl();
  SwerveModuleImpl(const SwerveModuleImpl&) = delete;
  SwerveModuleImpl& operator=(const SwerveModuleImpl&) = delete;

  // Sends at most one steer request and one drive request for the target; their statuses are
  // left to the device layer, which reports failures. A target whose speed, heading or forces
  // are not finite is taken as a stop at the heading the wheel has.
  void Apply(const ModuleRequest& request);
  // The drive distance and steer heading, each advanced by its velocity over the age of its
  // sample (at most 0.3 s); refreshes the four signals first when asked. Also cached.
  SwerveModulePosition GetPosition(bool refresh);
  SwerveModulePosition GetCachedPosition() const { return cachedPosition_; }
  // The wheel speed and heading as last read, without refresh or age compensation. The speed
  // is the wheel's: the drive motion the steer motion couples in is taken off, as from the
  // distance.
  SwerveModuleState GetCurrentState() const;
  // The target last applied, after optimisation.
  SwerveModuleState GetTargetState() const { return targetState_; }
  // Sets the drive motor's position to 0; the steer motor and the encoder are left alone.
  void ResetPosition();
  // Sets the drive motor's neutral mode, keeping its other output settings.
  vireon::StatusCode ConfigNeutralMode(signals::NeutralModeValue mode, units::time::second_t timeout);

  // Helpers of Apply. The drive rotor velocity for `velocity` at the target heading: scaled by
  // the cosine of the steer error (0 beyond a quarter turn) plus the drive motion the steer
  // motion couples in. Steps the steer-velocity filter.
  units::angular_velocity::turns_per_second_t ApplyVelocityCorrections(units::angular_velocity::turns_per_second_t velocity,
                                                                       units::angle::turn_t targetAngle);
  // The drive motor's torque, current and voltage for a wheel force; refreshes the motor
  // constants when the force is not zero.
  MotorTorqueFeedforwards CalculateMotorTorqueFeedforwards(units::force::newton_t forceX, units::force::newton_t forceY);

  // The signals the drivetrain's odometry acquires together, as the module reads them now.
  StatusSignal<units::angle::turn_t>& DrivePosition() { return drivePosition_.Get(); }
  StatusSignal<units::angular_velocity::turns_per_second_t>& DriveVelocity() { return driveVelocity_.Get(); }
  StatusSignal<units::angle::turn_t>& SteerPosition() { return steerPosition_.Get(); }
  StatusSignal<units::angular_velocity::turns_per_second_t>& SteerVelocity() { return steerVelocity_.Get(); }
  StatusSignal<units::angle::turn_t>& EncoderPosition() { return encoderPosition_.Get(); }
  // The same with the copies the odometry loop fills (see LoopSignal): drive position and
  // velocity, steer position and velocity, then the encoder's position.
  std::array<LoopSignalBase*, 5> LoopSignals() {
    return {&drivePosition_, &driveVelocity_, &steerPosition_, &steerVelocity_, &encoderPosition_};
  }

  hardware::traits::CommonFerrik& GetDriveMotor() { return *driveMotor_; }
  hardware::traits::CommonFerrik& GetSteerMotor() { return *steerMotor_; }
  double GetDriveRotationsPerMeter() const { return driveRotationsPerMeter_; }

 private:
  // The constants the module reads, the same for every configuration type.
  struct Layout {
    int32_t steerMotorId;
    int32_t driveMotorId;
    int32_t encoderId;
    double driveMotorGearRatio;
    double couplingRatio;
    double wheelRadius;
    ClosedLoopOutputType steerClosedLoopOutput;
    ClosedLoopOutputType driveClosedLoopOutput;
    double speedAt12Volts;
    int32_t driveMotorType;
    int32_t steerMotorType;
    int32_t encoderType;

    template <typename C>
    static Layout Of(const C& c) {
      return {c.SteerMotorId,          c.DriveMotorId,          c.EncoderId,      c.DriveMotorGearRatio,
              c.CouplingRatio,         c.WheelRadius,           c.SteerClosedLoopOutput,
              c.DriveClosedLoopOutput, c.SpeedAt12Volts,        c.DriveMotorType, c.SteerMotorType,
              c.EncoderType};
    }
  };

  SwerveModuleImpl(const Layout& layout, CANBus canbus);
  static const Layout& Validated(const Layout& layout);
  // The request as Apply takes it: itself, or that stop when it holds a value not finite.
  ModuleRequest Usable(const ModuleRequest& request) const;
  void SendSteer(const ModuleRequest& request, double position, double velocity);
  void SendDrive(const ModuleRequest& request, double velocity, const MotorTorqueFeedforwards& feedforwards);

  std::unique_ptr<hardware::traits::CommonFerrik> driveMotor_;
  std::unique_ptr<hardware::traits::CommonFerrik> steerMotor_;
  // The same objects when they take torque-current requests, else null.
  hardware::traits::CommonFerrikWithFOC* driveMotorFOC_ = nullptr;
  hardware::traits::CommonFerrikWithFOC* steerMotorFOC_ = nullptr;

  LoopSignal<units::angle::turn_t> drivePosition_;
  LoopSignal<units::angular_velocity::turns_per_second_t> driveVelocity_;
  LoopSignal<units::angle::turn_t> steerPosition_;
  LoopSignal<units::angular_velocity::turns_per_second_t> steerVelocity_;
  LoopSignal<units::angle::turn_t> encoderPosition_;
  StatusSignal<newton_meters_per_ampere_t> driveMotorKT_;
  StatusSignal<units::current::ampere_t> driveMotorStallCurrent_;

  // One-pole low-pass of the steer velocity that the coupling compensation reads:
  // output = (1 - g) x + g previous, g = e^-0.08.
  double steerVelocityFiltered_ = 0.0;

  ClosedLoopOutputType driveClosedLoopOutput_;
  ClosedLoopOutputType steerClosedLoopOutput_;
  double driveRotationsPerMeter_;  // drive rotor rotations per metre of wheel travel
  double driveTorquePerForce_;     // rotor newton-metres per newton at the wheel
  double couplingRatio_;
  double speedAt12Volts_;
  bool isOnCANFD_;
  // Set once a motor constant read as unusable has been reported, so it is reported once.
  bool reportedMotorConstants_ = false;

  SwerveModulePosition cachedPosition_;
  SwerveModuleState targetState_;
};

}  // namespace kyvo::vireon6::swerve::impl
