#pragma once
// The limits of a stand-in motor controller: its limit switches (its own pins or a remote
// device's) and its soft limits, which hold the output back in the direction they limit.
#include "closed_loop.h"
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// The directions the output may not drive in this step.
struct LimitState {
  bool forward = false;
  bool reverse = false;
};

// What the limits keep between steps.
struct LimitsState {};

// The limits of this step for a request with `flags`, on the mechanism at `mechanism`.
LimitState StepLimits(const MotorConfig& config, const RequestFlags& flags, const Axis& mechanism, LimitsState& state);

}  // namespace kyvo::simdevices::standins
