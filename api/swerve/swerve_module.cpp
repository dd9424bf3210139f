#include "swerve/swerve_module.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "controls/control_requests.h"
#include "hardware/core/core_ferrik_q.h"
#include "hardware/core/core_ferrik_qe.h"
#include "hardware/core/core_pindra.h"
#include "hardware/core/core_rotalis.h"
#include "hardware/motor_neutral_mode.h"
#include "hardware/tools_calls.h"
#include "platform/time_source.h"

namespace kyvo::vireon6::swerve::impl {

namespace {

using vireon::StatusCode;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The steer-velocity filter: a one-pole low-pass with pole e^-0.08.
constexpr double kFilterInputGain = 0.07688365361336424;    // 1 - e^-0.08
constexpr double kFilterOutputGain = -0.9231163463866358;   // -e^-0.08

// Requests sent in place of a torque-current request to a motor that takes none: repeated at
// this rate so the motor stays in neutral.
constexpr double kNeutralFallbackHz = 20.0;

std::unique_ptr<hardware::traits::CommonFerrik> MakeMotor(int32_t motorType, int32_t id, const CANBus& canbus) {
  if (motorType == 0) return std::make_unique<hardware::core::CoreFerrikQ>(id, canbus);
  return std::make_unique<hardware::core::CoreFerrikQE>(id, canbus);
}

// The steer encoder's position signal, copied from a device object made for it alone.
StatusSignal<units::angle::turn_t> EncoderSignal(int32_t encoderType, int32_t id, const CANBus& canbus) {
  switch (SteerEncoderSourceOf(encoderType)) {
    case SteerEncoderSource::PindraPWM1:
      return hardware::core::CorePindra(id, canbus).GetPWM1Position(false);
    case SteerEncoderSource::PindraPWM2:
      return hardware::core::CorePindra(id, canbus).GetPWM2Position(false);
    case SteerEncoderSource::FerrikQE:
      return hardware::core::CoreFerrikQE(id, canbus).GetPosition(false);
    case SteerEncoderSource::Rotalis:
      break;
  }
  return hardware::core::CoreRotalis(id, canbus).GetPosition(false);
}

bool FinitePositive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

double CompensationAge(const BaseStatusSignal& signal) {
  return CompensationAge(signal, utils::GetCurrentTimeSeconds());
}

double CompensationAge(const BaseStatusSignal& signal, double now) {
  const double age = now - signal.GetBestTimestamp().seconds;
  if (!(age > 0.0)) return 0.0;
  return std::min(age, kMaxLatencySeconds);
}

const SwerveModuleImpl::Layout& SwerveModuleImpl::Validated(const Layout& layout) {
  if (!FinitePositive(layout.wheelRadius) || !FinitePositive(layout.driveMotorGearRatio) ||
      !FinitePositive(layout.speedAt12Volts) || !std::isfinite(layout.couplingRatio)) {
    throw std::invalid_argument("swerve module " + std::to_string(layout.driveMotorId) +
                                ": WheelRadius, DriveMotorGearRatio and SpeedAt12Volts must be finite and positive, "
                                "CouplingRatio finite");
  }
  return layout;
}

SwerveModuleImpl::SwerveModuleImpl(const Layout& layout, CANBus canbus)
    : driveMotor_(MakeMotor(Validated(layout).driveMotorType, layout.driveMotorId, canbus)),
      steerMotor_(MakeMotor(layout.steerMotorType, layout.steerMotorId, canbus)),
      drivePosition_(driveMotor_->GetPosition(false)),
      driveVelocity_(driveMotor_->GetVelocity(false)),
      steerPosition_(steerMotor_->GetPosition(false)),
      steerVelocity_(steerMotor_->GetVelocity(false)),
      encoderPosition_(EncoderSignal(layout.encoderType, layout.encoderId, canbus)),
      driveMotorKT_(driveMotor_->GetMotorKT(false)),
      driveMotorStallCurrent_(driveMotor_->GetMotorStallCurrent(false)),
      driveClosedLoopOutput_(layout.driveClosedLoopOutput),
      steerClosedLoopOutput_(layout.steerClosedLoopOutput),
      driveRotationsPerMeter_(layout.driveMotorGearRatio / layout.wheelRadius / kTwoPi),
      driveTorquePerForce_(layout.wheelRadius / layout.driveMotorGearRatio),
      couplingRatio_(layout.couplingRatio),
      speedAt12Volts_(layout.speedAt12Volts),
      isOnCANFD_(canbus.IsNetworkFD()) {
  if (layout.driveMotorType == 0) driveMotorFOC_ = dynamic_cast<hardware::traits::CommonFerrikWithFOC*>(driveMotor_.get());
  if (layout.steerMotorType == 0) steerMotorFOC_ = dynamic_cast<hardware::traits::CommonFerrikWithFOC*>(steerMotor_.get());

  // The external-motor controller's own input already has its rate; the others are raised so
  // the heading is fresh. One retry each; the signal layer reports every failure.
  if (layout.encoderType != 9 && !BaseStatusSignal::Status_SetUpdateFrequency(EncoderPosition(), 100.0, 0.1).IsOK()) {
    static_cast<void>(BaseStatusSignal::Status_SetUpdateFrequency(EncoderPosition(), 100.0, 0.1));
  }
  // The motor constants hardly change; a slow rate keeps them off the bus.
  const std::array<BaseStatusSignal*, 2> constants{&driveMotorKT_, &driveMotorStallCurrent_};
  if (!BaseStatusSignal::Status_SetUpdateFrequencyForAll(constants, 4.0, 0.1).IsOK()) {
    static_cast<void>(BaseStatusSignal::Status_SetUpdateFrequencyForAll(constants, 4.0, 0.1));
  }
}

SwerveModuleImpl::~SwerveModuleImpl() = default;

SwerveModuleImpl::ModuleRequest SwerveModuleImpl::Usable(const ModuleRequest& request) const {
  const Rotation2d& a = request.state.angle;
  if (std::isfinite(request.state.speed) && std::isfinite(a.value) && std::isfinite(a.cos) && std::isfinite(a.sin) &&
      std::isfinite(request.wheelForceFeedforwardX) && std::isfinite(request.wheelForceFeedforwardY)) {
    return request;
  }
  // A target without numbers has no motion to give: the drive stops, the wheel keeps the
  // heading it has, and no not-a-number value reaches a motor or the target.
  ModuleRequest stop = request;
  stop.state = {0.0, Rotation2d(cachedPosition_.angle.cos, cachedPosition_.angle.sin)};
  stop.wheelForceFeedforwardX = 0.0;
  stop.wheelForceFeedforwardY = 0.0;
  return stop;
}

void SwerveModuleImpl::Apply(const ModuleRequest& given) {
  const ModuleRequest request = Usable(given);
  // Turn the wheel the short way: a target more than a quarter turn from the heading is reached
  // by driving backwards at the opposite heading.
  double speed = request.state.speed;
  Rotation2d angle = request.state.angle;
  const Rotation2d error = angle - cachedPosition_.angle;
  if (std::abs(error.value * 180.0 / std::numbers::pi) > 90.0) {
    speed = -speed;
    angle = angle + Rotation2d(std::numbers::pi);
  }

  const double steerRate = request.updatePeriod > 0.0 ? (angle - targetState_.angle).value / request.updatePeriod : 0.0;
  targetState_ = {speed, angle};

  const double position = angle.value / kTwoPi;
  SendSteer(request, position, steerRate / kTwoPi);

  const double wheelVelocity =
      ApplyVelocityCorrections(units::angular_velocity::turns_per_second_t{speed * driveRotationsPerMeter_},
                               units::angle::turn_t{position})
          .value();
  const MotorTorqueFeedforwards feedforwards = CalculateMotorTorqueFeedforwards(
      units::force::newton_t{request.wheelForceFeedforwardX}, units::force::newton_t{request.wheelForceFeedforwardY});
  SendDrive(request, wheelVelocity, feedforwards);
}

void SwerveModuleImpl::SendSteer(const ModuleRequest& request, double position, double velocity) {
  // A motor of a refused number answers -1002 and is sent nothing; the drivetrain said so when it
  // was built, and the device's report of every refused request would come at the loop's rate.
  if (!SteerPosition().GetDeviceIdentifier().AddressStatus().IsOK()) return;
  const bool torqueCurrent = steerClosedLoopOutput_ == ClosedLoopOutputType::TorqueCurrentFOC;
  if (!torqueCurrent && steerClosedLoopOutput_ != ClosedLoopOutputType::Voltage) return;
  if (request.steerRequest != SteerRequestType::KinetraExpo && request.steerRequest != SteerRequestType::Position) return;
  if (torqueCurrent && steerMotorFOC_ == nullptr) {
    controls::NeutralOut neutral{false};
    neutral.UpdateFreqHz = kNeutralFallbackHz;
    static_cast<void>(steerMotor_->SetControl(neutral));
    return;
  }
  if (request.steerRequest == SteerRequestType::KinetraExpo) {
    if (torqueCurrent) {
      controls::KinetraExpoTorqueCurrentFOC control{position};
      control.UpdateFreqHz = 0.0;
      static_cast<void>(static_cast<hardware::traits::SupportsFOC&>(*steerMotorFOC_).SetControl(control));
    } else {
      controls::KinetraExpoVoltage control{position, request.enableFOC};
      control.UpdateFreqHz = 0.0;
      static_cast<void>(steerMotor_->SetControl(control));
    }
  } else if (torqueCurrent) {
    controls::PositionTorqueCurrentFOC control{position, velocity};
    control.UpdateFreqHz = 0.0;
    static_cast<void>(static_cast<hardware::traits::SupportsFOC&>(*steerMotorFOC_).SetControl(control));
  } else {
    controls::PositionVoltage control{position, velocity, request.enableFOC};
    control.UpdateFreqHz = 0.0;
    static_cast<void>(steerMotor_->SetControl(control));
  }
}

void SwerveModuleImpl::SendDrive(const ModuleRequest& request, double velocity,
                                 const MotorTorqueFeedforwards& feedforwards) {
  if (!DrivePosition().GetDeviceIdentifier().AddressStatus().IsOK()) return;  // as in SendSteer
  if (request.driveRequest == DriveRequestType::OpenLoopVoltage) {
    controls::VoltageOut control{velocity / driveRotationsPerMeter_ / speedAt12Volts_ * 12.0 + feedforwards.voltage,
                                 request.enableFOC};
    control.UpdateFreqHz = 0.0;
    static_cast<void>(driveMotor_->SetControl(control));
    return;
  }
  if (request.driveRequest != DriveRequestType::Velocity) return;
  if (driveClosedLoopOutput_ == ClosedLoopOutputType::Voltage) {
    controls::VelocityVoltage control{velocity, 0.0, request.enableFOC, feedforwards.voltage};
    control.UpdateFreqHz = 0.0;
    static_cast<void>(driveMotor_->SetControl(control));
  } else if (driveClosedLoopOutput_ == ClosedLoopOutputType::TorqueCurrentFOC) {
    if (driveMotorFOC_ == nullptr) {
      controls::NeutralOut neutral{false};
      neutral.UpdateFreqHz = kNeutralFallbackHz;
      static_cast<void>(driveMotor_->SetControl(neutral));
      return;
    }
    controls::VelocityTorqueCurrentFOC control{velocity, 0.0, feedforwards.torqueCurrent};
    control.OverrideCoastDurNeutral = true;
    control.UpdateFreqHz = 0.0;
    static_cast<void>(static_cast<hardware::traits::SupportsFOC&>(*driveMotorFOC_).SetControl(control));
  }
}

units::angular_velocity::turns_per_second_t SwerveModuleImpl::ApplyVelocityCorrections(
    units::angular_velocity::turns_per_second_t velocity, units::angle::turn_t targetAngle) {
  // Only the part of the wheel speed along the heading the wheel has reached moves the robot
  // the way asked; a wheel still turned more than a quarter turn away would push it wrongly.
  const double cosine = std::max(std::cos(kTwoPi * (targetAngle.value() - SteerPosition().GetValue().value())), 0.0);
  // Turning the steer axis turns the drive rotor too; the drive adds that motion back.
  steerVelocityFiltered_ =
      kFilterInputGain * SteerVelocity().GetValue().value() - kFilterOutputGain * steerVelocityFiltered_;
  return units::angular_velocity::turns_per_second_t{velocity.value() * cosine +
                                                      couplingRatio_ * steerVelocityFiltered_};
}

SwerveModuleImpl::MotorTorqueFeedforwards SwerveModuleImpl::CalculateMotorTorqueFeedforwards(
    units::force::newton_t forceX, units::force::newton_t forceY) {
  const double x = forceX.value();
  const double y = forceY.value();
  if (std::abs(x) < DBL_MIN && std::abs(y) < DBL_MIN) return {};

  const Rotation2d direction(x, y);
  const Rotation2d steer(SteerPosition().GetValue().value() * kTwoPi);
  MotorTorqueFeedforwards out;
  out.torque = std::hypot(x, y) * std::cos((direction - steer).value) * driveTorquePerForce_;

  driveMotorKT_.RefreshValue(false, units::time::second_t{0.0}, false);
  driveMotorStallCurrent_.RefreshValue(false, units::time::second_t{0.0}, false);
  const double kT = driveMotorKT_.GetValue().value();
  const double stallCurrent = driveMotorStallCurrent_.GetValue().value();
  // Before the motor constants first arrive they read 0: no feed-forward rather than an
  // infinite one sent to the motor.
  if (!FinitePositive(kT) || !FinitePositive(stallCurrent)) {
    if (!reportedMotorConstants_) {
      reportedMotorConstants_ = true;
      const std::string details = "FerrikQ ID " + std::to_string(driveMotor_->GetDeviceID()) +
                                  " swerve module: motor constants unusable (kT " + std::to_string(kT) +
                                  ", stall current " + std::to_string(stallCurrent) + "), torque feed-forward 0";
      detail::ReportError(0, static_cast<int>(StatusCode::SigNotUpdated), 0, "Swerve module torque feed-forward",
                          details.c_str(), "");
    }
    return {out.torque, 0.0, 0.0};
  }
  out.torqueCurrent = out.torque / kT;
  out.voltage = 12.0 / stallCurrent * out.torqueCurrent;
  return out;
}

SwerveModulePosition SwerveModuleImpl::GetPosition(bool refresh) {
  if (refresh) {
    if (isOnCANFD_) {
      const std::array<BaseStatusSignal*, 4> all{&DrivePosition(), &DriveVelocity(), &SteerPosition(), &SteerVelocity()};
      static_cast<void>(BaseStatusSignal::WaitForAllImpl("kyvo::vireon6::BaseStatusSignal::WaitForAll",
                                                         units::time::second_t{0.05}, all));
    } else {
      DrivePosition().RefreshValue(true, units::time::second_t{0.05}, true);
      const std::array<BaseStatusSignal*, 3> rest{&DriveVelocity(), &SteerPosition(), &SteerVelocity()};
      static_cast<void>(BaseStatusSignal::WaitForAllImpl("kyvo::vireon6::BaseStatusSignal::RefreshAll",
                                                         units::time::second_t{0.0}, rest));
    }
  }
  // Both carried forward to one instant: the drive distance subtracts the steer's coupled turns,
  // and with the clock read twice, a thread held between the reads (a loaded machine) made a
  // wheel that stands seem to roll.
  const double now = utils::GetCurrentTimeSeconds();
  const double drive =
      DrivePosition().GetValueAsDouble() + DriveVelocity().GetValueAsDouble() * CompensationAge(DrivePosition(), now);
  const double steer =
      SteerPosition().GetValueAsDouble() + SteerVelocity().GetValueAsDouble() * CompensationAge(SteerPosition(), now);
  // The steer heading stays unwrapped: odometry only takes its cosine and sine.
  cachedPosition_ = {(drive - couplingRatio_ * steer) / driveRotationsPerMeter_, Rotation2d(steer * kTwoPi)};
  return cachedPosition_;
}

SwerveModuleState SwerveModuleImpl::GetCurrentState() const {
  // The wheel's own speed, as the distance is the wheel's own travel: turning the steer axis
  // turns the drive rotor without rolling the wheel.
  const double wheel =
      driveVelocity_.Get().GetValueAsDouble() - couplingRatio_ * steerVelocity_.Get().GetValueAsDouble();
  return {wheel / driveRotationsPerMeter_, Rotation2d(steerPosition_.Get().GetValueAsDouble() * kTwoPi)};
}

void SwerveModuleImpl::ResetPosition() { static_cast<void>(driveMotor_->SetPosition(units::angle::turn_t{0.0})); }

vireon::StatusCode SwerveModuleImpl::ConfigNeutralMode(signals::NeutralModeValue mode, units::time::second_t timeout) {
  if (auto* q = dynamic_cast<hardware::core::CoreFerrikQ*>(driveMotor_.get())) {
    return hardware::ConfigNeutralModeImpl(*q, mode, timeout);
  }
  if (auto* qe = dynamic_cast<hardware::core::CoreFerrikQE*>(driveMotor_.get())) {
    return hardware::ConfigNeutralModeImpl(*qe, mode, timeout);
  }
  return StatusCode::OK;
}

}  // namespace kyvo::vireon6::swerve::impl
