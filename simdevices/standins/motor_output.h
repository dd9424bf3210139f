#pragma once
// The output stage of a stand-in motor controller and the motor it drives: from the output a
// request asks for (duty cycle, volts or amperes, in the motor's own direction) to the voltage
// the bridge applies and the currents that flow, and the rotor that voltage turns.
//
// The stage clamps the request to its peaks, ramps it, gives neutral output at zero (within the
// deadbands), in a direction the limits hold back, while disabled and for the neutral requests,
// with the neutral mode that applies (the windings shorted or the bridge off), and moves the
// voltage towards the back-EMF while a current limit would be exceeded (the braking current of
// shorted windings included).
#include <cstdint>
#include <numbers>

#include "control_reader.h"
#include "current_limits.h"
#include "motor_config.h"
#include "motor_limits.h"

namespace kyvo::simdevices::standins {

// The motor model: a brushless motor of 500 rpm per volt with its winding resistance, turning a
// rotor (with what it drives) of one inertia against viscous friction.
namespace motor_model {
inline constexpr double kKvRpmPerVolt = 500.0;
inline constexpr double kKvRpsPerVolt = kKvRpmPerVolt / 60.0;
// Torque per ampere, N·m/A: the reciprocal of the speed constant in radians per second per volt.
inline constexpr double kKtNmPerAmpere = 1.0 / (2.0 * std::numbers::pi * kKvRpsPerVolt);
inline constexpr double kResistanceOhm = 0.03;
// The current of a rotor held still at 12 V.
inline constexpr double kStallCurrentA = 12.0 / kResistanceOhm;
// Inertia of the rotor and its load, kg·m².
inline constexpr double kInertiaKgM2 = 1.2e-3;
// How fast the rotor's speed settles under a voltage, or with its windings shorted: the current
// the difference of the voltage and the back-EMF drives through the windings gives the torque,
// so the time constant is J R / KT² (about 0.1 s).
inline constexpr double kElectricalTimeConstantS =
    kInertiaKgM2 * kResistanceOhm / (kKtNmPerAmpere * kKtNmPerAmpere);
// How fast a coasting rotor loses its speed to friction: J over the friction per rad/s. The same
// friction keeps a driven rotor's speed a little below the free speed of its voltage (by a
// factor kCoast / (kCoast + kElectrical), 0.98).
inline constexpr double kCoastTimeConstantS = 5.0;
// What a ramp's period ramps over: 100 % duty cycle, 12 V, 300 A.
inline constexpr double kRampFullDutyCycle = 1.0;
inline constexpr double kRampFullVolts = 12.0;
inline constexpr double kRampFullAmperes = 300.0;
}  // namespace motor_model

// An output of one kind (DutyCycle, Voltage or TorqueCurrent), or a request that drives nothing
// (Neutral, Coast, StaticBrake; Other rests in neutral).
struct Drive {
  OutputRequest request = OutputRequest::Neutral;
  double output = 0.0;
};

// What the request asks of the output stage besides its output: which ramps apply, whether its
// zero output overrides the neutral mode (a static brake for duty-cycle and voltage requests, a
// coast for torque-current ones), and a torque-current request's duty-cycle bound and deadband.
struct DriveOptions {
  bool closedLoop = false;
  bool overrideNeutral = false;
  double maxAbsDutyCycle = 1.0;
  double torqueDeadband = 0.0;
};

// The options of `control`'s request, whose output a closed loop computes when `closedLoop`.
DriveOptions OptionsOf(const AppliedControl& control, bool closedLoop) noexcept;

// The motor output states a device reports (MotorOutputStatusValue).
enum class OutputStatus : uint8_t { Unknown, Off, StaticBraking, Motoring, DiscordantMotoring, RegenBraking };

// What the bridge does (BridgeOutputValue): its windings open, shorted, driven by trapezoidal or
// field-oriented commutation (a torque-current output, or a duty cycle or voltage), or a tone.
enum class BridgeState : uint8_t { Coast = 0, Brake = 1, Trapezoidal = 6, FocTorque = 7, MusicTone = 8, FocEasy = 9 };

// What the bridge applies in one step, in the motor's own direction.
struct AppliedOutput {
  // The output the stage drives, in the request's kind, after its peaks and ramp and before the
  // current limits (which each device applies for itself): what a follower of this device
  // drives. 0 while the stage rests.
  double output = 0.0;
  double volts = 0.0;
  double dutyCycle = 0.0;
  double statorCurrent = 0.0;
  double supplyCurrent = 0.0;
  bool driving = false;  // the bridge drives the motor
  bool braking = false;  // the bridge shorts the motor's windings
  bool tone = false;     // the bridge plays a music tone (the rotor coasts)
  OutputStatus status = OutputStatus::Off;
  // The current limit that holds the current this step (it lowered the voltage, or the output
  // was at it already); shorted windings too are held to the stator current limit.
  bool statorLimited = false;
  bool supplyLimited = false;
  // The stator current limit shorted windings are held to (amperes) while statorLimited: where
  // the back-EMF exceeds the supply by more than the limit drives, the bridge can hold the
  // current only once the rotor has slowed.
  double brakeLimit = 0.0;
};

// What the output stage keeps between steps: the ramped output and its kind, what the bridge
// applied last (volts, and the current a torque-current request asked for) and the state of the
// supply current limit.
struct OutputStageState {
  OutputRequest rampKind = OutputRequest::Neutral;  // Neutral: nothing ramped (the ramp starts at 0)
  double ramped = 0.0;
  double lastVolts = 0.0;
  double lastCurrent = 0.0;
  SupplyLimitState supplyLimit;
};

// The output the bridge applies for `drive` with `options` and `config`, for a rotor turning at
// `rotorVelocity` (the motor's own direction); `limits` the directions the limits hold back this
// step.
AppliedOutput ApplyOutput(const Drive& drive, const DriveOptions& options, const LimitState& limits,
                          const MotorConfig& config, bool enabled, double supply, double rotorVelocity,
                          OutputStageState& state, double dt);

// The bridge's state for `out`, whose output is of `kind` (DutyCycle, Voltage or TorqueCurrent
// while it drives), commutated field-oriented when `foc`.
BridgeState BridgeOf(const AppliedOutput& out, OutputRequest kind, bool foc) noexcept;

// A differential request's difference within the configured peak for its output kind.
double LimitDifference(double difference, OutputRequest kind, const MotorConfig& config) noexcept;

// The rotor, in the direction of its mounting (as the simulation sees it).
struct Rotor {
  double position = 0.0;
  double velocity = 0.0;
  double acceleration = 0.0;
  bool external = false;  // moved by the simulation's physics inputs, not by the motor model
  // Which physics inputs have given it what: its position (set or moved), its acceleration, and
  // its velocity.
  bool positionGiven = false;
  bool accelerationGiven = false;
  bool velocityGiven = false;
  // The velocity given at the start of the device's current acceleration sample, and when.
  double sampledVelocity = 0.0;
  int64_t sampledNs = 0;
};

// How far apart in time two velocities the device derives an acceleration from lie at least:
// its own sampling of the velocity, not the time between two physics inputs (a program may give
// the velocity twice within one of its loops, microseconds apart).
inline constexpr int64_t kAccelerationSampleNs = 10'000'000;

// The rotor's velocity as a physics input gives it at `nowNs` (the kit's time). Its acceleration,
// unless an acceleration input gives that, is the velocity's change over the device's sample: from
// the velocity given at the start of the sample to the first one given kAccelerationSampleNs or
// more later, over the time between (0 at the first); a velocity given within the sample changes
// the velocity, and the acceleration at the end of the sample. A simulation that gives the
// position and the velocity only still sees the acceleration of its motion.
void GiveRotorVelocity(Rotor& rotor, double velocity, int64_t nowNs) noexcept;

// One step of `dt` seconds of a rotor the motor model moves under `out` (its volts in the motor's
// own direction: `polarity` is -1 for a motor that calls the other direction of its mounting
// positive). A driven rotor sees `out`'s voltage over the whole step; a braked one what the short
// does as the rotor slows within the step, so a long step ends where short ones would.
void StepRotor(Rotor& rotor, const AppliedOutput& out, double polarity, double dt);

}  // namespace kyvo::simdevices::standins
