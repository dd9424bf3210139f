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

// A loop's history: the loop it belongs to (a new kind, slot or output kind starts afresh), the
// integrated error, the error of the previous step and the derivative of the last step that took
// time.
struct LoopState {
  LoopKind kind = LoopKind::None;
  int32_t slot = -1;
  OutputRequest output = OutputRequest::Neutral;
  double integral = 0.0;
  double lastError = 0.0;
  double derivative = 0.0;
};

// What one step of the closed loop computed, in the request's output kind. `output` is what the
// loop asks of the output stage: the sum of the terms held to what that output can apply.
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

// Which loop of the device runs: the single loop (a differential request's average half too),
// which drives the motor's output, or the differential loop, which drives the pair's difference.
enum class LoopAxis : uint8_t { Single, Differential };

// The range a loop's output can be applied in, in its output kind.
struct OutputBounds {
  double low = 0.0;
  double high = 0.0;
};

// The range of a loop's output of kind `output` (DutyCycle, Voltage, TorqueCurrent): for the
// single loop the peaks of that kind (and ±1 for a duty cycle, the supply for volts, the stator
// current limit while enabled for amperes: the torque current is the stator current); for the
// differential loop the differential peak of that kind (and the same bounds of duty cycle and
// supply).
OutputBounds LoopOutputBounds(OutputRequest output, const MotorConfig& config, double supply, LoopAxis axis) noexcept;

// Whether the `axis` loop of a continuous mechanism goes the shorter way round to a position:
// `ContinuousWrap` for the single loop, `DifferentialContinuousWrap` for the differential one.
inline bool WrapsPosition(const MotorConfig& config, LoopAxis axis) noexcept {
  return axis == LoopAxis::Differential ? config.differentialContinuousWrap : config.continuousWrap;
}

// The slot a request names, held to the three the device has.
const SlotGains& GainsOf(const MotorConfig& config, int32_t slot) noexcept;

// The directions in which a limit holds the motor's output back in a step (forward: positive
// output). A loop's integrator gathers nothing in either: what it gathered there would drive
// nothing while the limit holds, and would drive out of the limit once it is left.
struct HeldDirections {
  bool forward = false;
  bool reverse = false;
};

// One step of `dt` seconds of the loop `r` (the `axis` loop of the device) on the axis
// `measured`, with the gains of its slot and the closed-loop options of `config`, at a supply
// of `supply` volts, with the limits holding the output back in the directions `held`.
LoopTerms ClosedLoopStep(const ClosedLoop& r, const Axis& measured, const MotorConfig& config, LoopAxis axis,
                         double supply, LoopState& state, double dt, HeldDirections held = {});

}  // namespace kyvo::simdevices::standins
