#pragma once
// The current limits of a stand-in motor controller's output stage: the stator current limit and
// the supply current limit (which drops to its lower limit once the supply current has been over
// it for the configured time), each met by moving the voltage the bridge applies towards the
// back-EMF, as a real bridge moves its duty cycle. The stator current limit holds motoring and
// regenerated current alike, the braking current of shorted windings included.
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// What the supply current limit keeps between steps.
struct SupplyLimitState {
  double overLimitS = 0.0;  // how long the supply current has asked for more than the limit
  bool lowered = false;     // the lower limit applies
};

// The voltage applied, and which limit holds the current (at most one: the one that lowered the
// voltage the most).
struct LimitedVoltage {
  double volts = 0.0;
  bool statorLimited = false;
  bool supplyLimited = false;
};

// The voltage the bridge applies of `volts` (the motor's own direction) on a motor whose
// back-EMF is `backEmf` volts, from a supply of `supply` volts, after `dt` seconds more.
LimitedVoltage LimitCurrents(double volts, double backEmf, double supply, const MotorConfig& config,
                             SupplyLimitState& state, double dt) noexcept;

// What shorted windings have across them on a motor whose back-EMF is `backEmf` volts: 0 V, or,
// while the back-EMF would drive more than the stator current limit through them, the voltage
// that holds the braking current to the limit (the bridge opens the short for part of each
// period, and the current flows back to the supply meanwhile).
LimitedVoltage LimitBrakingCurrent(double backEmf, double supply, const MotorConfig& config) noexcept;

}  // namespace kyvo::simdevices::standins
