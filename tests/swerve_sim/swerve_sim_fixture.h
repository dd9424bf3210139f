#pragma once
// Swerve modules on stand-in devices of the simulation build: the fixture starts the motor
// controllers and encoders a module names and builds modules on them; signal values that a case
// needs exact are scripted (ScriptedReader), everything else comes from the simulated bus.
#include <memory>
#include <numbers>
#include <string>
#include <typeinfo>
#include <vector>

#include "controls/control_requests.h"
#include "device_api_sim/device_api_fixture.h"
#include "swerve/swerve_module.h"

namespace kyvo::test::swerve_sim {

namespace swerve = vireon6::swerve;
namespace controls = vireon6::controls;
using Module = swerve::impl::SwerveModuleImpl;
using ModuleConstants = swerve::SwerveModuleConstants<vireon6::configs::EmptyConfiguration,
                                                      vireon6::configs::EmptyConfiguration,
                                                      vireon6::configs::EmptyConfiguration>;

inline constexpr int32_t kPindraKind = 9;
inline constexpr uint16_t kMotorPosition = 1790;
inline constexpr uint16_t kMotorVelocity = 1789;
inline constexpr uint16_t kMotorKT = 1874;
inline constexpr uint16_t kMotorStallCurrent = 1876;
inline constexpr double kGearRatio = 6.75;
inline constexpr double kWheelRadius = 0.05;
inline constexpr double kSpeedAt12Volts = 4.0;
// Drive rotor rotations per metre of the constants above.
inline const double kRotationsPerMeter = kGearRatio / kWheelRadius / (2.0 * std::numbers::pi);

inline const char* MotorModel(int32_t motorType) { return motorType == 0 ? "ferrik q" : "ferrik qe"; }

// A module with device ids drive, steer, encoder and the test's gearing.
inline ModuleConstants MakeModuleConstants(int drive, int steer, int encoder, int32_t driveType = 0,
                                           int32_t steerType = 0, int32_t encoderType = 0) {
  ModuleConstants c;
  c.DriveMotorId = drive;
  c.SteerMotorId = steer;
  c.EncoderId = encoder;
  c.DriveMotorGearRatio = kGearRatio;
  c.WheelRadius = kWheelRadius;
  c.SpeedAt12Volts = kSpeedAt12Volts;
  c.DriveMotorType = driveType;
  c.SteerMotorType = steerType;
  c.EncoderType = encoderType;
  return c;
}

class SwerveSim : public DeviceApiSim {
 protected:
  // Starts the stand-ins a module's constants name (both motor models when asked).
  static void StartModuleDevices(int drive, int steer, int encoder, bool bothModels) {
    for (const int32_t kind : bothModels ? std::vector<int32_t>{kFerrikQKind, kFerrikQEKind}
                                         : std::vector<int32_t>{kFerrikQKind}) {
      const char* model = kind == kFerrikQKind ? "ferrik q" : "ferrik qe";
      Start(kind, drive, model);
      Start(kind, steer, model);
    }
    Start(kRotalisKind, encoder, "rotalis");
  }
  static uint32_t MotorHash(int id, int32_t motorType) { return Hash(id, MotorModel(motorType)); }
  static void Script(int id, int32_t motorType, uint16_t spn, ScriptedReader::Answer answer) {
    ScriptedReader::Set(MotorHash(id, motorType), spn, answer);
  }
};

// The control request a motor holds as applied, as text; "" when nothing was ever sent.
inline std::string Applied(vireon6::hardware::traits::CommonFerrik& motor) {
  const auto applied = motor.GetAppliedControl();
  if (typeid(*applied) == typeid(controls::EmptyControl)) return "";
  return applied->ToString();
}

}  // namespace kyvo::test::swerve_sim
