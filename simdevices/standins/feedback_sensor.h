#pragma once
// Where a stand-in motor controller's mechanism is, as its feedback sensor reports it: the
// position and velocity its closed loops, limits and status signals use.
#include "closed_loop.h"
#include "motor_config.h"

namespace kyvo::simdevices::standins {

// The mechanism's axis from the rotor's (in the motor's own direction) under `config`, plus
// `positionOffset`, what position writes added.
Axis MeasureMechanism(const MotorConfig& config, const Axis& rotor, double positionOffset);

}  // namespace kyvo::simdevices::standins
