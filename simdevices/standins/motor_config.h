#pragma once
// The configuration a stand-in motor controller runs with: each value the robot program wrote,
// and the factory value (the configuration schema's default) of every value it did not. Read
// once after each configuration write, so the 1 ms step reads plain fields.
#include <array>
#include <cstdint>
#include <map>
#include <span>

namespace kyvo::simdevices::standins {

// The gains and gain options of one closed-loop slot.
struct SlotGains {
  double kP = 0.0;
  double kI = 0.0;
  double kD = 0.0;
  double kS = 0.0;
  double kV = 0.0;
  double kA = 0.0;
  double kG = 0.0;
  int32_t gravityType = 0;              // GravityTypeValue: 0 Elevator_Static, 1 Arm_Cosine
  int32_t staticFeedforwardSign = 0;    // StaticFeedforwardSignValue: 0 UseVelocitySign, 1 UseClosedLoopSign
  double gravityArmPositionOffset = 0.0;  // rotations
};

// One limit switch: its type (0 normally open, 1 normally closed), the position it sets when it
// closes, whether it holds the output back, where it is read (0 the device's own pin) and the
// remote device that reads it.
struct HardLimitConfig {
  int32_t type = 0;
  bool autosetPositionEnable = false;
  double autosetPositionValue = 0.0;
  bool enable = true;
  int32_t source = 0;
  int32_t remoteSensorId = 0;
};

// Per output kind of a request: duty cycle, voltage, torque current.
enum class OutputKindIndex : uint8_t { DutyCycle = 0, Voltage = 1, TorqueCurrent = 2 };
using PerOutputKind = std::array<double, 3>;

struct MotorConfig {
  // Motor output.
  bool inverted = false;    // InvertedValue 1, Clockwise_Positive
  bool brakeNeutral = false;  // NeutralModeValue 1, Brake
  double dutyCycleNeutralDeadband = 0.0;
  double peakForwardDutyCycle = 1.0;
  double peakReverseDutyCycle = -1.0;
  // Current limits.
  double statorCurrentLimit = 120.0;
  bool statorCurrentLimitEnable = true;
  double supplyCurrentLimit = 70.0;
  bool supplyCurrentLimitEnable = true;
  double supplyCurrentLowerLimit = 40.0;
  double supplyCurrentLowerTime = 1.0;
  // Voltage and torque current.
  double supplyVoltageTimeConstant = 0.0;
  double peakForwardVoltage = 16.0;
  double peakReverseVoltage = -16.0;
  double peakForwardTorqueCurrent = 800.0;
  double peakReverseTorqueCurrent = -800.0;
  double torqueNeutralDeadband = 0.0;
  // Ramps, seconds from zero to full output (0 V to 12 V, 0 A to 300 A); 0 for none.
  PerOutputKind openLoopRampPeriod{};
  PerOutputKind closedLoopRampPeriod{};
  // Feedback (the integrated motor controller's, and the shared fields of the external one).
  double feedbackRotorOffset = 0.0;
  double sensorToMechanismRatio = 1.0;
  double rotorToSensorRatio = 1.0;
  int32_t feedbackSensorSource = 0;  // FeedbackSensorSourceValue (FerrikQ)
  int32_t feedbackRemoteSensorId = 0;
  double velocityFilterTimeConstant = 0.0;
  // The external motor controller's sensor on its data port.
  int32_t externalFeedbackSensorSource = 0;  // ExternalFeedbackSensorSourceValue (FerrikQE)
  double absoluteSensorOffset = 0.0;
  int32_t sensorPhase = 0;  // 0 aligned, 1 opposed
  int32_t quadratureEdgesPerRotation = 4096;
  double absoluteSensorDiscontinuityPoint = 0.5;
  // Differential sensors and limits.
  int32_t differentialSensorSource = 0;
  int32_t differentialFerrikQSensorId = 0;
  int32_t differentialRemoteSensorId = 0;
  double sensorToDifferentialRatio = 1.0;
  double peakDifferentialDutyCycle = 1.0;
  double peakDifferentialVoltage = 16.0;
  double peakDifferentialTorqueCurrent = 800.0;
  // Limit switches and soft limits.
  HardLimitConfig forwardLimit;
  HardLimitConfig reverseLimit;
  bool forwardSoftLimitEnable = false;
  bool reverseSoftLimitEnable = false;
  double forwardSoftLimitThreshold = 0.0;
  double reverseSoftLimitThreshold = 0.0;
  // Motion profiles.
  double kinetraCruiseVelocity = 0.0;
  double kinetraAcceleration = 0.0;
  double kinetraJerk = 0.0;
  double kinetraExpoKv = 0.12;
  double kinetraExpoKa = 0.1;
  // The external motor controller's motor: the arrangement it commutes (MotorArrangementValue,
  // 0 Disabled) and which two terminals a brushed motor's leads take (BrushedMotorWiringValue).
  int32_t motorArrangement = 0;
  int32_t brushedMotorWiring = 0;
  // Music: a tone plays while the robot is disabled too.
  bool allowMusicDurDisable = false;
  // Closed loop.
  bool continuousWrap = false;
  bool differentialContinuousWrap = false;
  std::array<SlotGains, 3> slots{};
};

// The configuration of `written` (raw values by signal number: single-precision patterns for
// real values, words for the others), factory values where it holds none.
MotorConfig ReadMotorConfig(const std::map<uint16_t, int32_t>& written);

// The motor that `config`'s arrangement connects (ConnectedMotorValue), or 0 (Unknown) when it
// selects none: Disabled, or an arrangement or brushed wiring the device does not name.
int32_t ArrangedMotor(const MotorConfig& config) noexcept;

// The factory value of a configuration value of the motor controllers, 0 for one the schema
// does not know.
double FactoryValue(uint16_t spn) noexcept;

// A configuration value of the schema (of any model): its factory value, and whether it is
// written as a real value (single-precision pattern) rather than as a word (an integer, a flag
// or an enumeration). Null for a signal number the schema does not know.
struct FactoryConfig {
  double value;
  bool real;
};
const FactoryConfig* FindFactoryConfig(uint16_t spn) noexcept;
// The raw record of a configuration value's factory value (0 for a number the schema does not
// know).
int32_t FactoryRaw(uint16_t spn) noexcept;

// The configuration values of simulation device kind `kind` (4..10): the signal numbers of its
// model's schema groups, in the schema's order; empty for another kind.
std::span<const uint16_t> ModelConfigs(int32_t kind);
bool IsModelConfig(int32_t kind, uint16_t spn);
// The settings every model keeps beside its configuration: how its LEDs signal (colours and
// times) and its lock, which the diagnostics write one by one.
bool IsDeviceSetting(uint16_t spn) noexcept;

// Whether a configuration value takes the raw record `raw`: its factory value, a real value
// within its range (NaN and the infinities are within none), an integer within its range, a
// flag 0 or 1, an enumeration within its range where the schema gives one, else one of its
// named values. True for a number the schema does not know.
bool ConfigValueTaken(uint16_t spn, int32_t raw) noexcept;

}  // namespace kyvo::simdevices::standins
