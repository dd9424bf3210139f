#pragma once
// What a swerve drivetrain and its modules are built from: the kinds of request a module takes
// and the constants of one module and of the drivetrain. Plain values, copied at construction.
#include <cstdint>
#include <string>

namespace kyvo::vireon6::configs {

// The configuration type of a module whose devices the program configures itself: it holds
// nothing, and nothing applies it.
struct EmptyConfiguration {};

}  // namespace kyvo::vireon6::configs

namespace kyvo::vireon6::swerve {

// How the drive motor is told the wheel speed.
enum class DriveRequestType : int32_t {
  OpenLoopVoltage = 0,  // VoltageOut scaled from SpeedAt12Volts
  Velocity = 1,         // closed-loop velocity on the drive motor
};

// How the steer motor is told the wheel heading.
enum class SteerRequestType : int32_t {
  KinetraExpo = 0,  // the motor's exponential-profile position control
  Position = 1,     // plain closed-loop position with a velocity feed-forward
};

// The output kind of a motor's closed loop.
enum class ClosedLoopOutputType : int32_t {
  Voltage = 0,
  TorqueCurrentFOC = 1,
};

// Which device and signal give a module's steer heading. Codes 0 to 2 and above 9 name the
// absolute encoder, the odd codes 3 to 7 the input module's first pulse-width channel, the even
// codes 4 to 8 its second, and 9 the external-motor controller's own sensor input.
enum class SteerEncoderSource { Rotalis, PindraPWM1, PindraPWM2, FerrikQE };

constexpr SteerEncoderSource SteerEncoderSourceOf(int32_t encoderType) noexcept {
  if (encoderType == 9) return SteerEncoderSource::FerrikQE;
  if (encoderType >= 3 && encoderType <= 8) {
    return encoderType % 2 == 1 ? SteerEncoderSource::PindraPWM1 : SteerEncoderSource::PindraPWM2;
  }
  return SteerEncoderSource::Rotalis;
}

// One module: its three devices, its gearing and where it sits on the robot. The configuration
// objects are stored for the program's own use; the library never applies or reads them.
template <typename DriveConfig, typename SteerConfig, typename EncoderConfig>
struct SwerveModuleConstants {
  int32_t SteerMotorId = 0;
  int32_t DriveMotorId = 0;
  int32_t EncoderId = 0;
  double LocationX = 0.0;            // metres
  double LocationY = 0.0;            // metres
  double DriveMotorGearRatio = 0.0;  // drive motor rotations per wheel rotation
  double CouplingRatio = 0.0;        // drive motor rotations per rotation of the steer axis
  double WheelRadius = 0.0;          // metres
  ClosedLoopOutputType SteerClosedLoopOutput = ClosedLoopOutputType::Voltage;
  ClosedLoopOutputType DriveClosedLoopOutput = ClosedLoopOutputType::Voltage;
  double SpeedAt12Volts = 0.0;  // metres per second at 12 V
  int32_t DriveMotorType = 0;   // 0: FerrikQ; any other value: FerrikQE
  int32_t SteerMotorType = 0;   // 0: FerrikQ; any other value: FerrikQE
  int32_t EncoderType = 0;      // SteerEncoderSourceOf
  DriveConfig DriveMotorInitialConfigs{};
  SteerConfig SteerMotorInitialConfigs{};
  EncoderConfig EncoderInitialConfigs{};
};

// The drivetrain's own constants: the bus of all its devices and its IMU.
struct SwerveDrivetrainConstants {
  std::string CANBusName;
  int32_t Ostrel2Id = 0;
};

}  // namespace kyvo::vireon6::swerve
