#include "profile_plan.h"

#include <algorithm>
#include <cmath>

namespace kyvo::simdevices::standins {

namespace {

// Halvings of the search for a move's peak velocity: down to the last bit of a double.
constexpr int kSearchSteps = 64;
// An exponential approach never reaches its velocity: a move without a cruise limit peaks just
// below it.
constexpr double kBelowApproach = 1.0 - 1e-9;

Motion At(const ProfilePiece& p, double t) noexcept {
  if (p.timeConstant > 0.0) {
    const double decay = std::exp(-t / p.timeConstant);
    const double gap = p.start.velocity - p.approach;
    return {p.start.position + p.approach * t + p.timeConstant * gap * (1.0 - decay), p.approach + gap * decay,
            -gap * decay / p.timeConstant};
  }
  const Motion& s = p.start;
  return {s.position + t * (s.velocity + t * (s.acceleration / 2.0 + t * p.jerk / 6.0)),
          s.velocity + t * (s.acceleration + t * p.jerk / 2.0), s.acceleration + t * p.jerk};
}

// Lays pieces end to end from a start.
class Builder {
 public:
  explicit Builder(const Motion& from) noexcept : at_(from) {}

  const Motion& Now() const noexcept { return at_; }

  // `duration` seconds from here at constant `jerk`, starting with `acceleration` (a trapezoid
  // steps its acceleration, an S-curve carries it on).
  void Add(double duration, double acceleration, double jerk) noexcept {
    at_.acceleration = acceleration;
    if (duration > 0.0) Append({duration, at_, jerk, 0.0, 0.0});
  }
  // `duration` seconds from here of the velocity approaching `approach` with `timeConstant`.
  void AddApproach(double duration, double approach, double timeConstant) noexcept {
    if (duration > 0.0) Append({duration, at_, 0.0, approach, timeConstant});
  }
  // A change of velocity ends on its velocity at no acceleration, whatever the rounding.
  void Settle(double velocity) noexcept {
    at_.velocity = velocity;
    at_.acceleration = 0.0;
  }
  ProfilePlan Finish(const Motion& goal) const noexcept {
    ProfilePlan plan = plan_;
    plan.end = goal;
    return plan;
  }

 private:
  void Append(const ProfilePiece& piece) noexcept {
    if (plan_.count == ProfilePlan::kMaxPieces) return;
    plan_.pieces[static_cast<size_t>(plan_.count++)] = piece;
    plan_.duration += piece.duration;
    at_ = At(piece, piece.duration);
  }

  ProfilePlan plan_;
  Motion at_;
};

// From where `b` stands to `velocity` at no acceleration: the acceleration steps to
// ±`acceleration` without a jerk; with one it ramps to a peak within `acceleration`, holds and
// ramps back to 0.
void ChangeVelocity(Builder& b, double velocity, double acceleration, double jerk) noexcept {
  const Motion m = b.Now();
  if (!(jerk > 0.0)) {
    const double change = velocity - m.velocity;
    if (change != 0.0) b.Add(std::fabs(change) / acceleration, std::copysign(acceleration, change), 0.0);
    b.Settle(velocity);
    return;
  }
  // The velocity it comes to by taking its acceleration to 0 at once: the change goes the
  // way the target lies from there.
  const double a = m.acceleration;
  const double coasted = m.velocity + a * std::fabs(a) / (2.0 * jerk);
  if (velocity == coasted) {
    b.Add(std::fabs(a) / jerk, a, -std::copysign(jerk, a));
    b.Settle(velocity);
    return;
  }
  // In the change's own direction: from a0 up (or down) to the peak, held, back to 0.
  const double s = velocity > coasted ? 1.0 : -1.0;
  const double a0 = s * a;
  const double change = s * (velocity - m.velocity);
  const double peak = std::min(std::sqrt(std::max(jerk * change + a0 * a0 / 2.0, 0.0)), acceleration);
  // The velocity the ramp from a0 to the peak gains (it loses some while a0 is below 0).
  const double ramped = (peak >= a0 ? peak * peak - a0 * a0 : a0 * a0 - peak * peak) / (2.0 * jerk);
  const double hold = peak > 0.0 ? std::max((change - ramped - peak * peak / (2.0 * jerk)) / peak, 0.0) : 0.0;
  b.Add(std::fabs(peak - a0) / jerk, a, peak >= a0 ? s * jerk : -s * jerk);
  b.Add(hold, s * peak, 0.0);
  b.Add(peak / jerk, s * peak, -s * jerk);
  b.Settle(velocity);
}

// A move to rest at `target`: a change to a peak velocity (within `highest`), a cruise there,
// and a change to rest, the peak chosen so the move ends on the target. `change(b, v)` lays a
// change of velocity.
template <class Change>
ProfilePlan Move(const Motion& from, double target, double highest, Change change) noexcept {
  // Where it comes to rest stopping now; the target lies on one side of that.
  Builder stop(from);
  change(stop, 0.0);
  const double rest = stop.Now().position;
  const Motion goal{target, 0.0, 0.0};
  if (target == rest) return stop.Finish(goal);
  const double s = target > rest ? 1.0 : -1.0;
  const double distance = s * (target - from.position);
  // The distance a move that peaks at `peak` covers without cruising: from the stop's (at 0)
  // up, without bound as the peak nears what an exponential approach tends to.
  const auto covered = [&](double peak) {
    Builder b(from);
    change(b, s * peak);
    change(b, 0.0);
    return s * (b.Now().position - from.position);
  };
  double peak = highest;
  double without = covered(peak);
  if (without > distance) {
    double lo = 0.0;
    double hi = highest;
    for (int i = 0; i < kSearchSteps && lo < hi; ++i) {
      const double mid = (lo + hi) / 2.0;
      (covered(mid) > distance ? hi : lo) = mid;
    }
    peak = lo;
    without = covered(peak);
  }
  Builder b(from);
  change(b, s * peak);
  if (peak > 0.0) b.Add(std::max(distance - without, 0.0) / peak, 0.0, 0.0);
  change(b, 0.0);
  return b.Finish(goal);
}

}  // namespace

Motion Sample(const ProfilePlan& plan, double t) noexcept {
  if (t >= plan.duration) return plan.end;
  for (int i = 0; i < plan.count; ++i) {
    const ProfilePiece& piece = plan.pieces[static_cast<size_t>(i)];
    if (t < piece.duration) return At(piece, t);
    t -= piece.duration;
  }
  return plan.end;
}

ProfilePlan PlanMove(const Motion& from, double target, double cruise, double acceleration, double jerk) noexcept {
  return Move(from, target, cruise,
              [&](Builder& b, double velocity) { ChangeVelocity(b, velocity, acceleration, jerk); });
}

ProfilePlan PlanVelocityChange(const Motion& from, double velocity, double acceleration, double jerk) noexcept {
  Builder b(from);
  ChangeVelocity(b, velocity, acceleration, jerk);
  return b.Finish({b.Now().position, velocity, 0.0});
}

ProfilePlan PlanExpoMove(const Motion& from, double target, double volts, double kV, double kA,
                         double cruise) noexcept {
  const double top = volts / kV;
  const double timeConstant = kA / kV;
  const double highest = cruise > 0.0 && cruise < top ? cruise : top * kBelowApproach;
  // Its acceleration is what the voltage gives at its velocity, not a state it carries.
  const Motion start{from.position, from.velocity, 0.0};
  return Move(start, target, highest, [&](Builder& b, double velocity) {
    const double v = b.Now().velocity;
    if (velocity == v) return;
    // Full voltage forwards to speed up, backwards to slow down.
    const double approach = velocity > v ? top : -top;
    b.AddApproach(timeConstant * std::log((approach - v) / (approach - velocity)), approach, timeConstant);
    b.Settle(velocity);
  });
}

}  // namespace kyvo::simdevices::standins
