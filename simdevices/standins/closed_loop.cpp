#include "closed_loop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kyvo::simdevices::standins {

namespace {

// `value` taken the shorter way round one rotation: into [-0.5, +0.5).
double Wrapped(double value) noexcept { return value - std::floor(value + 0.5); }

double Sign(double value) noexcept { return value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0); }

// The direction kS pushes in. A velocity loop pushes the way its reference turns; a position
// loop as its slot's static feedforward sign selects: the way its reference moves (none while
// the reference stands still, so kS never pushes a mechanism meant to be at rest), or the way
// its error points.
double StaticDirection(const ClosedLoop& r, const SlotGains& gains, double error) noexcept {
  if (r.kind == LoopKind::Velocity) return Sign(r.target);
  constexpr int32_t kUseClosedLoopSign = 1;
  return Sign(gains.staticFeedforwardSign == kUseClosedLoopSign ? error : r.targetSlope);
}

// kG: constant for an elevator; for an arm scaled by the cosine of its angle above its
// horizontal, which lies at the slot's offset from the mechanism's zero.
double Gravity(const SlotGains& gains, double position) noexcept {
  constexpr int32_t kArmCosine = 1;
  if (gains.gravityType != kArmCosine) return gains.kG;
  return gains.kG * std::cos(2.0 * std::numbers::pi * (position - gains.gravityArmPositionOffset));
}

}  // namespace

OutputBounds LoopOutputBounds(OutputRequest output, const MotorConfig& config, double supply, LoopAxis axis) noexcept {
  const bool differential = axis == LoopAxis::Differential;
  OutputBounds b;
  switch (output) {
    case OutputRequest::DutyCycle:
      b = differential ? OutputBounds{-config.peakDifferentialDutyCycle, config.peakDifferentialDutyCycle}
                       : OutputBounds{config.peakReverseDutyCycle, config.peakForwardDutyCycle};
      b = {std::max(b.low, -1.0), std::min(b.high, 1.0)};
      break;
    case OutputRequest::Voltage:
      b = differential ? OutputBounds{-config.peakDifferentialVoltage, config.peakDifferentialVoltage}
                       : OutputBounds{config.peakReverseVoltage, config.peakForwardVoltage};
      b = {std::max(b.low, -supply), std::min(b.high, supply)};
      break;
    case OutputRequest::TorqueCurrent:
      b = differential ? OutputBounds{-config.peakDifferentialTorqueCurrent, config.peakDifferentialTorqueCurrent}
                       : OutputBounds{config.peakReverseTorqueCurrent, config.peakForwardTorqueCurrent};
      if (!differential && config.statorCurrentLimitEnable) {
        const double limit = std::max(config.statorCurrentLimit, 0.0);
        b = {std::max(b.low, -limit), std::min(b.high, limit)};
      }
      break;
    default:
      break;
  }
  return b;
}

const SlotGains& GainsOf(const MotorConfig& config, int32_t slot) noexcept {
  return config.slots[static_cast<size_t>(std::clamp(slot, 0, 2))];
}

LoopTerms ClosedLoopStep(const ClosedLoop& r, const Axis& measured, const MotorConfig& config, LoopAxis axis,
                         double supply, LoopState& state, double dt, HeldDirections held) {
  const SlotGains& gains = GainsOf(config, r.slot);
  const bool position = r.kind == LoopKind::Position;
  // A continuous mechanism's position loop goes the shorter way round.
  const bool wrap = position && WrapsPosition(config, axis);
  double error = r.target - (position ? measured.position : measured.velocity);
  if (wrap) error = Wrapped(error);
  if (r.kind != state.kind || r.slot != state.slot || r.output != state.output) {
    state = LoopState{r.kind, r.slot, r.output, 0.0, error, 0.0};
  }
  if (dt > 0.0) {
    const double change = error - state.lastError;
    state.derivative = (wrap ? Wrapped(change) : change) / dt;
    state.lastError = error;
  }
  LoopTerms t;
  t.reference = r.target;
  t.referenceSlope = r.targetSlope;
  t.error = error;
  t.proportional = gains.kP * error;
  t.derivative = gains.kD * state.derivative;
  // Feed-forward: gravity, static friction, the reference's velocity and acceleration, and the
  // request's own.
  t.feedForward = Gravity(gains, measured.position) + gains.kS * StaticDirection(r, gains, error) +
                  gains.kV * (position ? r.targetSlope : r.target) + gains.kA * r.targetAcceleration + r.feedForward;
  const OutputBounds bounds = LoopOutputBounds(r.output, config, supply, axis);
  const double others = t.proportional + t.derivative + t.feedForward;
  // The integrator grows no further than the output can apply: beyond, it would only have to
  // unwind once the error turns. It stops where the output meets its bound (it keeps what it
  // holds should the other terms alone reach past it), and always unwinds. In a direction a limit
  // holds back the output can apply nothing: there the bound is 0.
  const double high = held.forward ? std::min(bounds.high, 0.0) : bounds.high;
  const double low = held.reverse ? std::max(bounds.low, 0.0) : bounds.low;
  if (dt > 0.0) {
    const double grown = state.integral + error * dt;
    const double wanted = others + gains.kI * grown;
    if (wanted > high && error > 0.0) {
      if (gains.kI > 0.0) state.integral = std::max(state.integral, (high - others) / gains.kI);
    } else if (wanted < low && error < 0.0) {
      if (gains.kI > 0.0) state.integral = std::min(state.integral, (low - others) / gains.kI);
    } else {
      state.integral = grown;
    }
  }
  t.integrated = gains.kI * state.integral;
  const double out = others + t.integrated;
  t.output = std::isfinite(out) ? std::max(bounds.low, std::min(out, bounds.high)) : 0.0;
  return t;
}

}  // namespace kyvo::simdevices::standins
