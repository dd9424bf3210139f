#pragma once
// The motion profiles of a stand-in motor controller's profiled requests: the reference the
// closed loop follows on its way to the request's target, and whether the profile runs and has
// reached its target.
#include "closed_loop.h"
#include "control_reader.h"
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// What a profile keeps between steps.
struct ProfileState {
  bool running = false;
  bool atTarget = false;
};

// The loop the closed loop runs this step for request `r`: `r` itself for a request without a
// profile; for a profiled one, the profile's reference (its position and velocity) after `dt`
// seconds from where it stood, starting from `measured` when the profile starts.
ClosedLoop StepProfile(const ClosedLoop& r, const Axis& measured, const MotorConfig& config, ProfileState& state,
                       double dt);

}  // namespace kyvo::simdevices::standins
