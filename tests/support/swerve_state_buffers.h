#pragma once
// A drivetrain state for the C exports with the module arrays of a four-module drivetrain wired
// in, as get_state wants them.
#include "swerve/swerve_c_style.h"

namespace kyvo::test {

struct SwerveStateBuffers {
  _swerve_module_state_t states[4]{};
  _swerve_module_state_t targets[4]{};
  _swerve_module_position_t positions[4]{};
  _swerve_drive_state_t state{};

  SwerveStateBuffers() {
    state.ModuleStates = states;
    state.ModuleTargets = targets;
    state.ModulePositions = positions;
  }
  // The state points into this object.
  SwerveStateBuffers(const SwerveStateBuffers&) = delete;
  SwerveStateBuffers& operator=(const SwerveStateBuffers&) = delete;
};

}  // namespace kyvo::test
