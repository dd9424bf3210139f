#include "closed_loop.h"

#include <algorithm>
#include <cmath>

namespace kyvo::simdevices::standins {

const SlotGains& GainsOf(const MotorConfig& config, int32_t slot) noexcept {
  return config.slots[static_cast<size_t>(std::clamp(slot, 0, 2))];
}

LoopTerms ClosedLoopStep(const ClosedLoop& r, const Axis& measured, const SlotGains& gains, LoopState& state,
                         double dt) {
  const double error = r.target - (r.kind == LoopKind::Position ? measured.position : measured.velocity);
  if (r.kind != state.kind || r.slot != state.slot) {
    state = LoopState{r.kind, r.slot, 0.0, error, 0.0};
  }
  if (dt > 0.0) {
    state.integral += error * dt;
    state.derivative = (error - state.lastError) / dt;
    state.lastError = error;
  }
  LoopTerms t;
  t.reference = r.target;
  t.referenceSlope = r.targetSlope;
  t.error = error;
  t.proportional = gains.kP * error;
  t.integrated = gains.kI * state.integral;
  t.derivative = gains.kD * state.derivative;
  t.feedForward = gains.kG + r.feedForward;
  if (error != 0.0) t.feedForward += std::copysign(gains.kS, error);
  if (r.kind == LoopKind::Velocity) t.feedForward += gains.kV * r.target;
  const double out = t.proportional + t.integrated + t.derivative + t.feedForward;
  t.output = std::isfinite(out) ? out : 0.0;
  return t;
}

}  // namespace kyvo::simdevices::standins
