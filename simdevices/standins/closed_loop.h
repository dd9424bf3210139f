#pragma once
// One step of a stand-in motor controller's closed loop: the output, in the request's output
// kind, from the error between the loop's reference and where the mechanism is, with the gains
// and gain options of the slot the request names.
#include <cstdint>

#include "control_reader.h"
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// Position and velocity of one axis, in rotations and rotations per second.
struct Axis {
  double position = 0.0;
  double velocity = 0.0;
};

// A loop's history: the loop it belongs to (a new kind or slot starts afresh), the integrated
// error, the error of the previous step and the derivative of the last step that took time.
struct LoopState {
  LoopKind kind = LoopKind::None;
  int32_t slot = -1;
  double integral = 0.0;
  double lastError = 0.0;
  double derivative = 0.0;
};

// What one step of the closed loop computed, in the request's output kind.
struct LoopTerms {
  double reference = 0.0;
  double referenceSlope = 0.0;
  double error = 0.0;
  double proportional = 0.0;
  double integrated = 0.0;
  double derivative = 0.0;
  double feedForward = 0.0;
  double output = 0.0;
};

// The slot a request names, held to the three the device has.
const SlotGains& GainsOf(const MotorConfig& config, int32_t slot) noexcept;

// One step of `dt` seconds of the loop `r` on the axis `measured`, with `gains`.
LoopTerms ClosedLoopStep(const ClosedLoop& r, const Axis& measured, const SlotGains& gains, LoopState& state,
                         double dt);

}  // namespace kyvo::simdevices::standins
