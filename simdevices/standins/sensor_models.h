#pragma once
// What the stand-in sensors and the LED controller derive from their physics inputs and their
// configuration, as the devices do: the encoder's position and absolute position and the input
// module's absolute positions (direction, offset, discontinuity point), the input module's
// closed states and quadrature position and velocity (edges per rotation, direction), the
// distance sensor's detection (threshold and hysteresis) and measurement figures, the inertial
// unit's orientation with its mount pose (quaternion, gravity vector, accelerations, accumulated
// gyro, up-time) and the LED controller's battery output.
#include <array>
#include <cstdint>
#include <map>

#include "led_state.h"
#include "status_frames.h"

namespace kyvo::simdevices::standins {

// Where the physics inputs of a model with derived signals are kept (PhysicsOp::Input): the
// world as the simulation sets it, before the device's configuration acts on it.
namespace input {
// Rotalis: the angle its magnet sensor sees, in rotations, and the velocity of the mechanism.
inline constexpr uint16_t kRotalisAngle = 0;
inline constexpr uint16_t kRotalisVelocity = 1;
// Ostrel2: the orientation of the unit itself, in degrees.
inline constexpr uint16_t kOstrel2Yaw = 0;
inline constexpr uint16_t kOstrel2Pitch = 1;
inline constexpr uint16_t kOstrel2Roll = 2;
// Pindra: the pulse-width sensors' angles and velocities, the levels of S1 and S2, and the edges
// the quadrature sensor counted and counts per second.
inline constexpr uint16_t kPindraPwm1Position = 0;
inline constexpr uint16_t kPindraPwm2Position = 1;
inline constexpr uint16_t kPindraPwm1Velocity = 2;
inline constexpr uint16_t kPindraPwm2Velocity = 3;
inline constexpr uint16_t kPindraS1Level = 4;
inline constexpr uint16_t kPindraS2Level = 5;
inline constexpr uint16_t kPindraQuadratureEdges = 6;
inline constexpr uint16_t kPindraQuadratureEdgeRate = 7;
// Farsel: the distance to the nearest object, in metres.
inline constexpr uint16_t kFarselDistance = 0;
}  // namespace input

// The faults every model derives from the supply, rail and temperature its physics inputs feed:
// each raised while its input is beyond its threshold (with its sticky fault, the signal after
// it), whatever the device drives meanwhile.
namespace thresholds {
// Fault_Undervoltage, every model: a supply below this.
inline constexpr double kUndervoltageV = 6.5;
// Fault_OverSupplyV of the motor controllers, Fault_Overvoltage of the LED controller: a supply
// above this.
inline constexpr double kOverSupplyV = 28.0;
// The LED controller's Fault_5VTooLow and Fault_5VTooHigh: a 5 V rail outside these.
inline constexpr double kRailLowV = 4.5;
inline constexpr double kRailHighV = 5.5;
// The LED controller's Fault_Thermal: a device temperature above this, in degrees Celsius.
inline constexpr double kThermalC = 85.0;
}  // namespace thresholds

// What a sensor keeps between steps.
struct SensorState {
  static constexpr uint16_t kInputs = 8;
  std::array<double, kInputs> inputs{};
  double upTimeS = 0.0;
  bool detected = false;
  // The last level each digital input was driven to, for an input that keeps it when floating.
  std::array<double, 2> keptLevel{};
};

// What the derivation reads of the device that holds the sensor.
struct SensorSources {
  int32_t kind;                                // simulation device kind
  const std::map<uint16_t, int32_t>& configs;  // configuration values written, raw
  const std::map<uint16_t, double>& offsets;   // what one-value writes added to a signal
  bool enabled;                                // the robot program feeds enable
  const LedControllerState& leds;
};

// Sets the derived signals of the model after `dtS` seconds: the faults of its thresholds (every
// model, the motor controllers included) and its own (nothing more for a model without any).
void DeriveSensorSignals(const SensorSources& device, SensorState& state, SignalStore& signals, double dtS);

// An angle as a sensor that knows one rotation reports it: within [d - 1, d), for the
// discontinuity point d.
double WithinOneRotation(double angle, double discontinuity);

}  // namespace kyvo::simdevices::standins
