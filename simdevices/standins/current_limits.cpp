#include "current_limits.h"

#include <algorithm>
#include <cmath>

#include "motor_output.h"

namespace kyvo::simdevices::standins {

using motor_model::kResistanceOhm;

namespace {

// A current this close to the stator current limit is at it: a request the limit already bounds
// (a closed loop's output held to the limit) is held by the limit, whatever the rounding of the
// voltage that drives it.
constexpr double kAtLimitA = 1e-6;

// `volts` moved towards the back-EMF until the current through the windings is within the stator
// current limit, motoring or regenerating.
LimitedVoltage LimitStatorCurrent(double volts, double backEmf, double supply, const MotorConfig& config) noexcept {
  LimitedVoltage out{volts};
  const double stator = (volts - backEmf) / kResistanceOhm;
  const double limit = std::max(config.statorCurrentLimit, 0.0);
  if (!config.statorCurrentLimitEnable || stator == 0.0 || std::fabs(stator) < limit - kAtLimitA) return out;
  if (std::fabs(stator) > limit) {
    out.volts = std::clamp(backEmf + std::copysign(limit * kResistanceOhm, stator), -supply, supply);
  }
  out.statorLimited = true;
  return out;
}

}  // namespace

LimitedVoltage LimitCurrents(double volts, double backEmf, double supply, const MotorConfig& config,
                             SupplyLimitState& state, double dt) noexcept {
  LimitedVoltage out = LimitStatorCurrent(volts, backEmf, supply, config);
  if (!config.supplyCurrentLimitEnable || supply <= 0.0) {
    state = SupplyLimitState{};
    return out;
  }
  // The supply current the output would draw within the stator current limit (what the bridge
  // takes from the supply: the stator current times the duty cycle); only a drawn current is
  // limited.
  const double demand = out.volts * (out.volts - backEmf) / kResistanceOhm / supply;
  const double limit = std::max(config.supplyCurrentLimit, 0.0);
  // The lower limit (0: none) takes over once the demand has been over the limit for the lower
  // time, and holds until the demand is within it again.
  const double lower = config.supplyCurrentLowerLimit;
  if (demand > limit) {
    state.overLimitS += dt;
    if (lower > 0.0 && state.overLimitS >= config.supplyCurrentLowerTime) state.lowered = true;
  } else if (lower <= 0.0 || demand <= lower) {
    state = SupplyLimitState{};
  }
  const double inForce = state.lowered ? std::min(lower, limit) : limit;
  if (demand > inForce) {
    // The voltage v of the same sign whose draw v (v - e) / (R supply) is the limit. It lies
    // nearer the back-EMF than the voltage the stator current limit allows: the supply current
    // limit is what holds the current now.
    const double e = backEmf;
    const double root = std::sqrt(e * e + 4.0 * kResistanceOhm * inForce * supply);
    out.volts = out.volts > 0.0 ? (e + root) / 2.0 : (e - root) / 2.0;
    out.supplyLimited = true;
    out.statorLimited = false;
  }
  return out;
}

LimitedVoltage LimitBrakingCurrent(double backEmf, double supply, const MotorConfig& config) noexcept {
  // Shorted windings are 0 V across them. While the limit holds their current it flows back to
  // the supply: a regenerated current, which the supply current limit does not hold.
  return LimitStatorCurrent(0.0, backEmf, supply, config);
}

}  // namespace kyvo::simdevices::standins
