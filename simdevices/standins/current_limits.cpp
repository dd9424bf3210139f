#include "current_limits.h"

#include <algorithm>
#include <cmath>

#include "motor_output.h"

namespace kyvo::simdevices::standins {

using motor_model::kResistanceOhm;

LimitedVoltage LimitCurrents(double volts, double backEmf, double supply, const MotorConfig& config,
                             SupplyLimitState& state, double dt) noexcept {
  LimitedVoltage out{volts};
  // The stator current limit holds motoring and regenerative current alike: the voltage moves
  // towards the back-EMF until the current through the windings is the limit.
  const double stator = (volts - backEmf) / kResistanceOhm;
  const double statorLimit = std::max(config.statorCurrentLimit, 0.0);
  if (config.statorCurrentLimitEnable && std::fabs(stator) > statorLimit) {
    out.volts = std::clamp(backEmf + std::copysign(statorLimit * kResistanceOhm, stator), -supply, supply);
    out.statorLimited = true;
  }
  if (!config.supplyCurrentLimitEnable || supply <= 0.0) {
    state = SupplyLimitState{};
    return out;
  }
  // The supply current the output would draw (what the bridge takes from the supply: the stator
  // current times the duty cycle); only a drawn current is limited.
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
    // The voltage v of the same sign whose draw v (v - e) / (R supply) is the limit.
    const double e = backEmf;
    const double root = std::sqrt(e * e + 4.0 * kResistanceOhm * inForce * supply);
    out.volts = out.volts > 0.0 ? (e + root) / 2.0 : (e - root) / 2.0;
    out.supplyLimited = true;
  }
  return out;
}

}  // namespace kyvo::simdevices::standins
