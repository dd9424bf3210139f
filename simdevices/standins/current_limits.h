#pragma once
// The current limits of a stand-in motor controller's output stage: the stator current limit and
// the supply current limit (which drops to its lower limit once the supply current has been over
// it for the configured time), each met by lowering the voltage the bridge applies, as a real
// bridge lowers its duty cycle.
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// What the supply current limit keeps between steps.
struct SupplyLimitState {
  double overLimitS = 0.0;  // how long the supply current has asked for more than the limit
  bool lowered = false;     // the lower limit applies
};

struct LimitedVoltage {
  double volts = 0.0;
  bool statorLimited = false;
  bool supplyLimited = false;
};

// The voltage the bridge applies of `volts` (the motor's own direction) on a motor whose
// back-EMF is `backEmf` volts, from a supply of `supply` volts, after `dt` seconds more.
LimitedVoltage LimitCurrents(double volts, double backEmf, double supply, const MotorConfig& config,
                             SupplyLimitState& state, double dt) noexcept;

}  // namespace kyvo::simdevices::standins
