#pragma once
// The plans of a stand-in motor controller's motion profiles: a short run of pieces, each a
// stretch of constant jerk or an exponential approach to a velocity, from where the profile
// starts to its goal within its limits. Planned when a profile starts or its goal or limits
// change, sampled every step.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::standins {

// Where a profile's reference stands: position (rotations), velocity (rotations per second) and
// acceleration (rotations per second²).
struct Motion {
  double position = 0.0;
  double velocity = 0.0;
  double acceleration = 0.0;
};

// One piece of a plan, from `start` for `duration` seconds: with a time constant, the velocity
// approaches `approach` exponentially (what a motor with the profile's kV and kA does under a
// constant voltage); without one, the acceleration changes at `jerk`.
struct ProfilePiece {
  double duration = 0.0;
  Motion start;
  double jerk = 0.0;
  double approach = 0.0;
  double timeConstant = 0.0;
};

struct ProfilePlan {
  // A change of velocity takes three pieces; a move two changes and a cruise between them.
  static constexpr int kMaxPieces = 8;
  std::array<ProfilePiece, kMaxPieces> pieces{};
  int count = 0;
  double duration = 0.0;
  // Where the plan ends: exactly its goal.
  Motion end;
};

// Where `plan` stands `t` seconds after its start; its end from its duration on.
Motion Sample(const ProfilePlan& plan, double t) noexcept;

// A move from `from` to rest at `target` that keeps the velocity within `cruise`, the
// acceleration within `acceleration` and, with a non-zero `jerk`, changes the acceleration no
// faster than that (an S-curve); without one the acceleration steps (a trapezoid). Each limit
// must be positive but the jerk.
ProfilePlan PlanMove(const Motion& from, double target, double cruise, double acceleration, double jerk) noexcept;

// A change from `from` to `velocity`, its acceleration within `acceleration` and, with a
// non-zero `jerk`, changing no faster than that.
ProfilePlan PlanVelocityChange(const Motion& from, double velocity, double acceleration, double jerk) noexcept;

// A move from `from` to rest at `target` as a motor with velocity constant kV and acceleration
// constant kA moves under the full voltage `volts` forwards, then backwards to stop: its
// velocity approaches `volts / kV` with the time constant kA / kV. A non-zero `cruise` holds the
// velocity within it. kV, kA and the volts must be positive.
ProfilePlan PlanExpoMove(const Motion& from, double target, double volts, double kV, double kA,
                         double cruise) noexcept;

}  // namespace kyvo::simdevices::standins
