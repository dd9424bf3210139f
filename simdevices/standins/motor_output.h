#pragma once
// The output stage of a stand-in motor controller and the motor it drives: from the output a
// request asks for (duty cycle, volts or amperes, in the motor's own direction) to the voltage
// the bridge applies and the currents that flow, and the rotor that voltage turns.
#include <cstdint>

#include "control_reader.h"
#include "motor_config.h"
#include "motor_limits.h"

namespace kyvo::simdevices::standins {

// The motor model: speed constant, winding resistance and the time constants of the rotor's
// speed when driven, coasting and braking.
namespace motor_model {
inline constexpr double kKvRpsPerVolt = 500.0 / 60.0;
inline constexpr double kResistanceOhm = 0.03;
inline constexpr double kDrivenTimeConstantS = 0.1;
inline constexpr double kCoastTimeConstantS = 1.0;
inline constexpr double kBrakeTimeConstantS = 0.05;
inline constexpr double kMaxCurrentA = 327.0;
}  // namespace motor_model

// An output of one kind (DutyCycle, Voltage or TorqueCurrent; anything else drives nothing).
struct Drive {
  OutputRequest request = OutputRequest::Neutral;
  double output = 0.0;
};

// What the bridge applies in one step, in the motor's own direction.
struct AppliedOutput {
  double volts = 0.0;
  double dutyCycle = 0.0;
  double statorCurrent = 0.0;
  double supplyCurrent = 0.0;
  bool driving = false;  // the bridge drives the motor
  bool braking = false;  // the bridge shorts the motor's windings
};

// What the output stage keeps between steps.
struct OutputStageState {};

// The output the bridge applies for `drive` with `config`, for a rotor turning at
// `rotorVelocity` (the motor's own direction); `brake` when the request asks for a static brake;
// `limits` the directions the limits hold back this step.
AppliedOutput ApplyOutput(const Drive& drive, bool brake, const LimitState& limits, const MotorConfig& config,
                          bool enabled, double supply, double rotorVelocity, OutputStageState& state, double dt);

// The rotor, in the direction of its mounting (as the simulation sees it).
struct Rotor {
  double position = 0.0;
  double velocity = 0.0;
  double acceleration = 0.0;
  bool external = false;  // moved by the simulation's physics inputs, not by the motor model
};

// One step of `dt` seconds of a rotor the motor model moves under `out` (its volts in the
// mounting direction: `polarity` is -1 for a motor that calls the other direction positive).
void StepRotor(Rotor& rotor, const AppliedOutput& out, double polarity, double dt);

}  // namespace kyvo::simdevices::standins
