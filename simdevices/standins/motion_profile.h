#pragma once
// The motion profiles of a stand-in motor controller's profiled requests: the reference the
// closed loop follows on its way to the request's target, and whether the profile runs and has
// reached its target.
#include <cstdint>

#include "closed_loop.h"
#include "control_reader.h"
#include "motor_config.h"
#include "profile_plan.h"

namespace kyvo::simdevices::standins {

namespace motor {
// Whether the profile's reference has reached its target, and whether it is on its way there.
inline constexpr uint16_t kKinetraAtTarget = 1805;
inline constexpr uint16_t kKinetraIsRunning = 1806;
}  // namespace motor

// The limits a profile runs with: from the request for a Dynamic one, else from the device's
// motion-profile configuration (a velocity profile takes its request's acceleration when it
// gives one).
struct ProfileLimits {
  double cruiseVelocity = 0.0;
  double acceleration = 0.0;
  double jerk = 0.0;
  double kV = 0.0;
  double kA = 0.0;
  bool operator==(const ProfileLimits&) const = default;
};

// What a profile keeps between steps: the profile it runs, the target (as the request gives it)
// and limits it was planned for, its plan and how far along it is, and the reference of the last
// step.
struct ProfileState {
  bool running = false;
  bool atTarget = false;
  ProfileKind kind = ProfileKind::None;
  double target = 0.0;
  ProfileLimits limits;
  // False while the limits leave the profile no way to move: it holds where it was.
  bool moves = false;
  double elapsed = 0.0;
  Motion reference;
  ProfilePlan plan;
};

// No profile runs: the next one starts afresh.
inline void EndProfile(ProfileState& state) noexcept {
  // Most steps of most motors run no profile: the state is cleared once.
  if (state.kind != ProfileKind::None) state = ProfileState{};
}

// The limits request `r`'s profile runs with under `config`.
ProfileLimits LimitsOf(const ClosedLoop& r, const MotorConfig& config) noexcept;

// The loop the closed loop runs this step for request `r` (the `axis` loop of the device): `r`
// itself for a request without a profile; for a profiled one, the profile's reference (its
// position, velocity and acceleration for a position profile; its velocity and acceleration for
// a velocity profile) `dt` seconds on from where it stood. A profile starts from `measured` (with
// no acceleration) when the request starts, when its target or limits change once it has
// stopped, and once a profile that had no way to move has one; while it runs, a new target or
// new limits take it on from its reference. An exponential profile's top velocity is what
// `supply` volts give. A position profile of a loop that wraps goes to the target's equivalent
// nearest where it starts: the shorter way round.
ClosedLoop StepProfile(const ClosedLoop& r, const Axis& measured, const MotorConfig& config, LoopAxis axis,
                       ProfileState& state, double supply, double dt) noexcept;

// The position the profile runs on was set `by` rotations on (a position write, a limit switch's
// autoset): the profile, on its way or holding, moves with it, so a change of coordinates moves
// nothing.
void MoveProfile(ProfileState& state, double by) noexcept;

}  // namespace kyvo::simdevices::standins
