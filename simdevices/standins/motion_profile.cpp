#include "motion_profile.h"

#include <cmath>

namespace kyvo::simdevices::standins {

namespace {

// The device takes a limit's magnitude; one that is not a number is none.
double Magnitude(double v) noexcept { return std::isfinite(v) ? std::fabs(v) : 0.0; }

// Whether a profile of `kind` has a way to move within `limits` at `supply` volts: not a position
// profile without cruise velocity or acceleration, a velocity profile without acceleration, an
// exponential one without kV, kA or supply.
bool Moves(ProfileKind kind, const ProfileLimits& limits, double supply) noexcept {
  switch (kind) {
    case ProfileKind::Trapezoid: return limits.cruiseVelocity > 0.0 && limits.acceleration > 0.0;
    case ProfileKind::Velocity: return limits.acceleration > 0.0;
    case ProfileKind::Expo: return limits.kV > 0.0 && limits.kA > 0.0 && supply > 0.0;
    case ProfileKind::None: break;
  }
  return false;
}

// Plans the profile of `r` from `from` to `goal` within `limits`. A profile the limits leave no
// way to move holds where it was: a position at rest, or the velocity it had.
void Plan(ProfileState& state, const ClosedLoop& r, const Motion& from, double goal, const ProfileLimits& limits,
          double supply) noexcept {
  state.kind = r.profile.kind;
  state.target = r.target;
  state.limits = limits;
  state.elapsed = 0.0;
  state.plan = ProfilePlan{};
  state.moves = Moves(r.profile.kind, limits, supply);
  if (state.moves) {
    switch (r.profile.kind) {
      case ProfileKind::Trapezoid:
        state.plan = PlanMove(from, goal, limits.cruiseVelocity, limits.acceleration, limits.jerk);
        break;
      case ProfileKind::Velocity:
        state.plan = PlanVelocityChange(from, goal, limits.acceleration, limits.jerk);
        break;
      case ProfileKind::Expo:
        state.plan = PlanExpoMove(from, goal, supply, limits.kV, limits.kA, limits.cruiseVelocity);
        break;
      case ProfileKind::None:
        break;
    }
  }
  state.reference = from;
  if (!state.moves && r.kind == LoopKind::Position) state.reference = {from.position, 0.0, 0.0};
  if (!state.moves && r.kind == LoopKind::Velocity) state.reference = {from.position, from.velocity, 0.0};
}

}  // namespace

ProfileLimits LimitsOf(const ClosedLoop& r, const MotorConfig& config) noexcept {
  const ProfileRequest& p = r.profile;
  ProfileLimits l;
  switch (p.kind) {
    case ProfileKind::Trapezoid:
      l.cruiseVelocity = p.dynamic ? p.cruiseVelocity : config.kinetraCruiseVelocity;
      l.acceleration = p.dynamic ? p.acceleration : config.kinetraAcceleration;
      l.jerk = p.dynamic ? p.jerk : config.kinetraJerk;
      break;
    case ProfileKind::Velocity:
      l.acceleration = p.acceleration != 0.0 ? p.acceleration : config.kinetraAcceleration;
      l.jerk = config.kinetraJerk;
      break;
    case ProfileKind::Expo:
      l.cruiseVelocity = p.dynamic ? p.cruiseVelocity : config.kinetraCruiseVelocity;
      l.kV = p.dynamic ? p.kV : config.kinetraExpoKv;
      l.kA = p.dynamic ? p.kA : config.kinetraExpoKa;
      break;
    case ProfileKind::None:
      break;
  }
  return {Magnitude(l.cruiseVelocity), Magnitude(l.acceleration), Magnitude(l.jerk), Magnitude(l.kV),
          Magnitude(l.kA)};
}

ClosedLoop StepProfile(const ClosedLoop& r, const Axis& measured, const MotorConfig& config, LoopAxis axis,
                       ProfileState& state, double supply, double dt) noexcept {
  if (r.profile.kind == ProfileKind::None) {
    EndProfile(state);
    return r;
  }
  const ProfileLimits limits = LimitsOf(r, config);
  const bool starts = state.kind != r.profile.kind;
  // A profile that had no way to move plans again once it has one (an exponential one once the
  // supply returns).
  const bool canMoveNow = !starts && !state.moves && Moves(r.profile.kind, limits, supply);
  if (starts || r.target != state.target || limits != state.limits || canMoveNow) {
    // A profile on its way goes on from its reference, without a jump; else from the mechanism.
    const Motion from =
        !starts && state.running ? state.reference : Motion{measured.position, measured.velocity, 0.0};
    // The loop takes its error the shorter way round: so does the profile, to the target less
    // the whole rotations that put it nearest where it starts, however many they are.
    const bool wraps = r.kind == LoopKind::Position && WrapsPosition(config, axis);
    const double goal = wraps ? r.target - std::floor(r.target - from.position + 0.5) : r.target;
    Plan(state, r, from, goal, limits, supply);
  }
  state.elapsed += dt;
  if (state.moves) state.reference = Sample(state.plan, state.elapsed);
  state.running = state.moves && state.elapsed < state.plan.duration;
  state.atTarget = state.moves && !state.running;

  ClosedLoop out = r;
  if (r.kind == LoopKind::Velocity) {
    out.target = state.reference.velocity;
    out.targetSlope = state.reference.acceleration;
  } else {
    out.target = state.reference.position;
    out.targetSlope = state.reference.velocity;
  }
  out.targetAcceleration = state.reference.acceleration;
  return out;
}

void MoveProfile(ProfileState& state, double by) noexcept {
  if (state.kind == ProfileKind::None || !std::isfinite(by)) return;
  state.reference.position += by;
  for (int i = 0; i < state.plan.count; ++i) state.plan.pieces[static_cast<size_t>(i)].start.position += by;
  state.plan.end.position += by;
}

}  // namespace kyvo::simdevices::standins
