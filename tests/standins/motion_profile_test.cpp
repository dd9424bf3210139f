// The motion profiles of the stand-in motor controllers, stepped tick by tick as the device's
// 1 ms step runs them: the reference each profiled request gives (position, velocity and
// acceleration of a position profile; velocity and acceleration of a velocity profile) and its
// status at known times of its course, and what a change of target or limits on the way does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "capi/control_catalogue.h"
#include "capi/control_layouts.h"
#include "model_traits.h"
#include "motion_profile.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins::profile_test {
namespace {

constexpr double kDt = 0.001;
constexpr double kSupply = 12.0;

int Tick(double t) { return static_cast<int>(std::lround(t / kDt)); }

// The device's motion-profile configuration.
struct Configured {
  double cruise = 0.0, acceleration = 0.0, jerk = 0.0, kV = 0.12, kA = 0.1;
};

MotorConfig ConfigOf(const Configured& c) {
  MotorConfig config;
  config.kinetraCruiseVelocity = c.cruise;
  config.kinetraAcceleration = c.acceleration;
  config.kinetraJerk = c.jerk;
  config.kinetraExpoKv = c.kV;
  config.kinetraExpoKa = c.kA;
  return config;
}

ClosedLoop Profiled(LoopKind loop, ProfileKind kind, double target) {
  ClosedLoop r;
  r.kind = loop;
  r.target = target;
  r.output = OutputRequest::Voltage;
  r.profile.kind = kind;
  return r;
}
ClosedLoop Kinetra(double position) { return Profiled(LoopKind::Position, ProfileKind::Trapezoid, position); }
ClosedLoop KinetraExpo(double position) { return Profiled(LoopKind::Position, ProfileKind::Expo, position); }
ClosedLoop KinetraVelocity(double velocity, double acceleration) {
  ClosedLoop r = Profiled(LoopKind::Velocity, ProfileKind::Velocity, velocity);
  r.profile.acceleration = acceleration;
  return r;
}
ClosedLoop DynamicKinetra(double position, double cruise, double acceleration, double jerk) {
  ClosedLoop r = Kinetra(position);
  r.profile.dynamic = true;
  r.profile.cruiseVelocity = cruise;
  r.profile.acceleration = acceleration;
  r.profile.jerk = jerk;
  return r;
}
ClosedLoop DynamicKinetraExpo(double position, double cruise, double kV, double kA) {
  ClosedLoop r = KinetraExpo(position);
  r.profile.dynamic = true;
  r.profile.cruiseVelocity = cruise;
  r.profile.kV = kV;
  r.profile.kA = kA;
  return r;
}

// What the loop runs `t` seconds after the profile started: its target, slope and the
// reference's acceleration, and the profile's status.
struct At {
  double t;
  double target, slope, acceleration;
  bool running, atTarget;
};

// An exponential move from rest at 0 to `distance`, with no cruise limit: full voltage forwards
// (the velocity approaches `top` with time constant `tau`) until the point from which full voltage
// backwards stops it on the target.
At ExpoFromRest(double top, double tau, double distance, double t) {
  const double peak = top * std::sqrt(1.0 - std::exp(-distance / (top * tau)));
  const double up = tau * std::log(top / (top - peak));
  const double down = tau * std::log((peak + top) / top);
  if (t < up) {
    const double v = top * (1.0 - std::exp(-t / tau));
    return {t, top * t - tau * v, v, (top - v) / tau, true, false};
  }
  if (t < up + down) {
    const double u = t - up;
    const double v = -top + (peak + top) * std::exp(-u / tau);
    return {t, top * up - tau * peak - top * u + tau * (peak - v), v, (-top - v) / tau, true, false};
  }
  return {t, distance, 0.0, 0.0, false, true};
}

struct Case {
  std::string name;
  ClosedLoop request;
  Configured configured;
  Axis start;  // where the mechanism is (and stays: the profile reads it only when it starts)
  std::vector<At> expected;
  double supply = kSupply;
  // A new target from this time on (none at 0).
  double changeAt = 0.0;
  double changedTarget = 0.0;
};

TEST(MotionProfile, EachProfileGivesItsShapeTickByTick) {
  const Configured trapezoid{10.0, 20.0};
  // The change on the way: from the cruise at 5 rotations and 10 rps towards 6, behind where it
  // can stop (7.5): it slows at 20 rps² through 0 to -sqrt(30) rps, then back to rest on 6.
  const double back = std::sqrt(30.0);
  const double turn = (10.0 + back) / 20.0;
  const auto returning = [&](double u) {
    const double w = u - turn;
    return At{0.75 + u, 6.75 - back * w + 10.0 * w * w, -back + 20.0 * w, 20.0, true, false};
  };
  // Exponential moves: 12 V over kV 1.2 gives 10 rps, kA 0.6 a time constant of 0.5 s.
  const Configured expo{0.0, 0.0, 0.0, 1.2, 0.6};
  const auto expoAt = [](double top, double t) { return ExpoFromRest(top, 0.5, 10.0, t); };
  // Capped at 5 rps: up in 0.5 ln 2 s, down in 0.5 ln 1.5 s, cruising between.
  const double capUp = 0.5 * std::log(2.0);
  const double capUpDistance = 10.0 * capUp - 0.5 * 5.0;
  const double capDown = 0.5 * std::log(1.5);
  const double capDownDistance = -10.0 * capDown + 0.5 * 5.0;
  const double capCruise = (10.0 - capUpDistance - capDownDistance) / 5.0;
  const double capEnd = capUp + capCruise + capDown;
  const double shortPeak = std::sqrt(40.0);

  const std::vector<Case> cases = {
      {"Kinetra: 0.5 s up to 10 rps, 0.5 s cruise, 0.5 s down to 10 rotations",
       Kinetra(10.0),
       trapezoid,
       {},
       {{0.25, 0.625, 5.0, 20.0, true, false},
        {0.75, 5.0, 10.0, 0.0, true, false},
        {1.25, 9.375, 5.0, -20.0, true, false},
        {1.6, 10.0, 0.0, 0.0, false, true},
        {3.0, 10.0, 0.0, 0.0, false, true}}},
      {"Kinetra backwards from 2 to -8",
       Kinetra(-8.0),
       trapezoid,
       {2.0, 0.0},
       {{0.25, 1.375, -5.0, -20.0, true, false}, {1.25, -7.375, -5.0, 20.0, true, false},
        {1.6, -8.0, 0.0, 0.0, false, true}}},
      {"Kinetra too short to cruise: peaks at sqrt(40) rps",
       Kinetra(2.0),
       trapezoid,
       {},
       {{0.2, 0.4, 4.0, 20.0, true, false},
        {0.5, 2.0 - 10.0 * std::pow(shortPeak / 20.0 * 2.0 - 0.5, 2.0), 20.0 * (shortPeak / 10.0 - 0.5), -20.0,
         true, false},
        {0.7, 2.0, 0.0, 0.0, false, true}}},
      {"Kinetra from a mechanism at 5 rps: 0.25 s up, 0.5625 s cruise, 0.5 s down",
       Kinetra(10.0),
       trapezoid,
       {0.0, 5.0},
       {{0.125, 0.78125, 7.5, 20.0, true, false},
        {1.1, 10.0 - 10.0 * 0.2125 * 0.2125, 4.25, -20.0, true, false},
        {1.4, 10.0, 0.0, 0.0, false, true}}},
      {"Kinetra with jerk: an S-curve, 0.75 s to 10 rps, 0.25 s cruise",
       Kinetra(10.0),
       {10.0, 20.0, 80.0},
       {},
       {{0.125, 80.0 * std::pow(0.125, 3) / 6.0, 0.625, 10.0, true, false},
        {0.375, 5.0 / 24.0 + 2.5 * 0.125 + 10.0 * 0.125 * 0.125, 5.0, 20.0, true, false},
        {0.875, 5.0, 10.0, 0.0, true, false},
        {1.375, 10.0 - (5.0 / 24.0 + 2.5 * 0.125 + 10.0 * 0.125 * 0.125), 5.0, -20.0, true, false},
        {1.625, 10.0 - 80.0 * std::pow(0.125, 3) / 6.0, 0.625, -10.0, true, false},
        {1.8, 10.0, 0.0, 0.0, false, true}}},
      {"DynamicKinetra with its own limits, not the configuration's",
       DynamicKinetra(10.0, 5.0, 10.0, 0.0),
       trapezoid,
       {},
       {{0.25, 0.3125, 2.5, 10.0, true, false},
        {1.0, 3.75, 5.0, 0.0, true, false},
        {2.6, 10.0, 0.0, 0.0, false, true}}},
      {"DynamicKinetra with its own jerk",
       DynamicKinetra(10.0, 10.0, 20.0, 80.0),
       {},
       {},
       {{0.375, 5.0 / 24.0 + 2.5 * 0.125 + 10.0 * 0.125 * 0.125, 5.0, 20.0, true, false},
        {1.8, 10.0, 0.0, 0.0, false, true}}},
      {"Kinetra with its target changed on the way goes on from its reference",
       Kinetra(10.0),
       trapezoid,
       {},
       {{0.75, 5.0, 10.0, 0.0, true, false},
        {0.751, 5.0 + 0.01 - 10.0 * 1e-6, 10.0 - 0.02, -20.0, true, false},
        {1.0, 6.875, 5.0, -20.0, true, false},
        {1.35, 7.4, -2.0, -20.0, true, false},
        returning(0.9),
        {1.8, 6.0, 0.0, 0.0, false, true}},
       kSupply,
       0.75,
       6.0},
      {"Kinetra without cruise velocity (the factory's) holds where the mechanism was",
       Kinetra(10.0),
       {0.0, 20.0},
       {3.0, 2.0},
       {{0.5, 3.0, 0.0, 0.0, false, false}, {2.0, 3.0, 0.0, 0.0, false, false}}},
      {"Kinetra without acceleration holds too",
       Kinetra(10.0),
       {10.0, 0.0},
       {3.0, 0.0},
       {{0.5, 3.0, 0.0, 0.0, false, false}}},
      {"KinetraVelocity with the configured acceleration when the request gives none",
       KinetraVelocity(10.0, 0.0),
       trapezoid,
       {},
       {{0.25, 5.0, 20.0, 20.0, true, false}, {0.6, 10.0, 0.0, 0.0, false, true}}},
      {"KinetraVelocity with its own acceleration",
       KinetraVelocity(10.0, 40.0),
       trapezoid,
       {},
       {{0.125, 5.0, 40.0, 40.0, true, false}, {0.3, 10.0, 0.0, 0.0, false, true}}},
      {"KinetraVelocity with the configured jerk",
       KinetraVelocity(10.0, 0.0),
       {10.0, 20.0, 80.0},
       {},
       {{0.125, 0.625, 10.0, 10.0, true, false},
        {0.375, 5.0, 20.0, 20.0, true, false},
        {0.625, 9.375, 10.0, 10.0, true, false},
        {0.8, 10.0, 0.0, 0.0, false, true}}},
      {"KinetraVelocity from a mechanism at 12 rps down to 2",
       KinetraVelocity(2.0, 0.0),
       trapezoid,
       {0.0, 12.0},
       {{0.25, 7.0, -20.0, -20.0, true, false}, {0.6, 2.0, 0.0, 0.0, false, true}}},
      {"KinetraVelocity without acceleration holds the mechanism's velocity",
       KinetraVelocity(10.0, 0.0),
       {},
       {0.0, 4.0},
       {{0.5, 4.0, 0.0, 0.0, false, false}}},
      {"KinetraExpo: 12 V over kV 1.2 and kA 0.6",
       KinetraExpo(10.0),
       expo,
       {},
       {expoAt(10.0, 0.5), expoAt(10.0, 1.5), expoAt(10.0, 1.7)}},
      {"KinetraExpo at 6 V: half the top velocity",
       KinetraExpo(10.0),
       expo,
       {},
       {expoAt(5.0, 0.5), expoAt(5.0, 2.5), expoAt(5.0, 3.5)},
       6.0},
      {"DynamicKinetraExpo with its own gains and cruise velocity",
       DynamicKinetraExpo(10.0, 5.0, 1.2, 0.6),
       {},
       {},
       {{0.2, 2.0 - 0.5 * 10.0 * (1.0 - std::exp(-0.4)), 10.0 * (1.0 - std::exp(-0.4)),
         20.0 * std::exp(-0.4), true, false},
        {1.0, capUpDistance + 5.0 * (1.0 - capUp), 5.0, 0.0, true, false},
        {capEnd + 0.05, 10.0, 0.0, 0.0, false, true}}},
      {"DynamicKinetraExpo without kV holds",
       DynamicKinetraExpo(10.0, 0.0, 0.0, 0.6),
       expo,
       {1.0, 0.0},
       {{0.5, 1.0, 0.0, 0.0, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotorConfig config = ConfigOf(c.configured);
    ProfileState state;
    ClosedLoop r = c.request;
    size_t next = 0;
    for (int k = 1; next < c.expected.size(); ++k) {
      if (c.changeAt > 0.0 && k == Tick(c.changeAt) + 1) r.target = c.changedTarget;
      const ClosedLoop out = StepProfile(r, c.start, config, LoopAxis::Single, state, c.supply, kDt);
      EXPECT_EQ(out.kind, r.kind);
      EXPECT_EQ(out.output, r.output);
      if (k != Tick(c.expected[next].t)) continue;
      const At& e = c.expected[next++];
      SCOPED_TRACE(testing::Message() << "at " << e.t << " s");
      EXPECT_NEAR(out.target, e.target, 1e-9);
      EXPECT_NEAR(out.targetSlope, e.slope, 1e-9);
      EXPECT_NEAR(out.targetAcceleration, e.acceleration, 1e-9);
      EXPECT_EQ(state.running, e.running);
      EXPECT_EQ(state.atTarget, e.atTarget);
    }
  }
}

TEST(MotionProfile, ARequestWithoutProfileRunsAsItIsAndEndsTheProfile) {
  const MotorConfig config = ConfigOf({10.0, 20.0});
  ProfileState state;
  StepProfile(Kinetra(10.0), {}, config, LoopAxis::Single, state, kSupply, kDt);
  ASSERT_TRUE(state.running);
  ClosedLoop plain;
  plain.kind = LoopKind::Position;
  plain.target = 4.0;
  plain.targetSlope = 1.5;
  const ClosedLoop out = StepProfile(plain, {}, config, LoopAxis::Single, state, kSupply, kDt);
  EXPECT_EQ(out.target, 4.0);
  EXPECT_EQ(out.targetSlope, 1.5);
  EXPECT_FALSE(state.running);
  EXPECT_FALSE(state.atTarget);
  // The next profile starts afresh, from where the mechanism is.
  const ClosedLoop again = StepProfile(Kinetra(10.0), {4.0, 0.0}, config, LoopAxis::Single, state, kSupply, kDt);
  EXPECT_NEAR(again.target, 4.0 + 10.0 * kDt * kDt, 1e-12);
}

// Whatever changes on the way (an S-curve's acceleration included), the reference goes on
// without a jump, within its limits, and comes to rest on the new target.
TEST(MotionProfile, AChangeOnTheWayGoesOnSmoothlyWithinTheLimitsToTheNewTarget) {
  struct Change {
    std::string name;
    ClosedLoop request;
    Configured before, after;
    double changeAt;
    double target;
  };
  const Configured trapezoid{10.0, 20.0};
  const Configured scurve{10.0, 20.0, 80.0};
  const Configured expo{4.0, 0.0, 0.0, 1.2, 0.6};
  std::vector<Change> changes;
  for (const double at : {0.1, 0.2, 0.3, 0.6, 0.9, 1.2, 1.3, 1.5}) {
    for (const double target : {-5.0, 2.0, 6.0, 9.0, 10.5, 30.0}) {
      const std::string when = " at " + std::to_string(at) + " s to " + std::to_string(target);
      changes.push_back({"trapezoid" + when, Kinetra(10.0), trapezoid, trapezoid, at, target});
      changes.push_back({"S-curve" + when, Kinetra(10.0), scurve, scurve, at, target});
      changes.push_back({"exponential" + when, KinetraExpo(10.0), expo, expo, at, target});
    }
    // New limits: the cruise lowered below the velocity it has, the acceleration halved.
    changes.push_back({"trapezoid's limits at " + std::to_string(at), Kinetra(10.0), trapezoid, {4.0, 10.0}, at, 10.0});
    changes.push_back(
        {"S-curve's limits at " + std::to_string(at), Kinetra(10.0), scurve, {4.0, 10.0, 40.0}, at, 10.0});
    changes.push_back({"exponential limits at " + std::to_string(at), KinetraExpo(10.0), expo,
                       {2.0, 0.0, 0.0, 2.4, 0.6}, at, 10.0});
  }
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const MotorConfig before = ConfigOf(c.before);
    const MotorConfig after = ConfigOf(c.after);
    const bool exponential = c.request.profile.kind == ProfileKind::Expo;
    // What bounds the acceleration: the limits, or for an exponential move the full voltage
    // against the fastest velocity it has (kSupply / kV): 2 kSupply / kA.
    const double acceleration = exponential ? 2.0 * kSupply / std::min(c.before.kA, c.after.kA)
                                            : std::max(c.before.acceleration, c.after.acceleration);
    const double jerk = std::max(c.before.jerk, c.after.jerk);
    ProfileState state;
    ClosedLoop r = c.request;
    Motion last;
    // The fastest it may go: the cruise, and after the change the velocity it has then or on
    // taking its acceleration to 0 if that is faster (it only slows down to a lowered cruise).
    double fastest = c.before.cruise;
    bool changed = false;
    for (int k = 1; k < 20000 && !(changed && state.atTarget); ++k) {
      // The mechanism follows the reference: a profile that stopped starts again from there.
      const ClosedLoop out = StepProfile(r, {last.position, last.velocity}, changed ? after : before,
                                         LoopAxis::Single, state, kSupply, kDt);
      const Motion m{out.target, out.targetSlope, out.targetAcceleration};
      SCOPED_TRACE(testing::Message() << "tick " << k);
      const double speed = std::max(std::fabs(last.velocity), std::fabs(m.velocity));
      EXPECT_LE(std::fabs(m.position - last.position), speed * kDt + acceleration * kDt * kDt);
      EXPECT_LE(std::fabs(m.velocity - last.velocity), acceleration * kDt + 1e-9);
      EXPECT_LE(std::fabs(m.velocity), fastest + 1e-9);
      if (!exponential) {
        EXPECT_LE(std::fabs(m.acceleration), acceleration + 1e-9);
      }
      if (jerk > 0.0) {
        EXPECT_LE(std::fabs(m.acceleration - last.acceleration), jerk * kDt + 1e-9);
      }
      last = m;
      if (!changed && k == Tick(c.changeAt)) {
        changed = true;
        r.target = c.target;
        const double coasted =
            c.after.jerk > 0.0 ? m.acceleration * std::fabs(m.acceleration) / (2.0 * c.after.jerk) : 0.0;
        fastest = std::max({c.after.cruise, std::fabs(m.velocity), std::fabs(m.velocity + coasted)});
      }
    }
    ASSERT_TRUE(state.atTarget);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(last.position, c.target);
    EXPECT_EQ(last.velocity, 0.0);
    EXPECT_EQ(last.acceleration, 0.0);
  }
}

// A loop that takes its position error the shorter way round (the single loop with
// ContinuousWrap, the differential one with DifferentialContinuousWrap) has its position profile
// go that way too: to the target's equivalent nearest where the mechanism stands, however many
// rotations lie between them, and never past either end. A loop that does not wrap, and a
// velocity profile, go where they are asked.
TEST(MotionProfile, AWrappedLoopsProfileGoesTheShorterWayRound) {
  struct Case {
    std::string name;
    ClosedLoop request;
    LoopAxis axis;
    bool wrap, differentialWrap;
    Axis start;
    double end;  // the reference at the end: a position, a velocity profile's velocity
  };
  constexpr LoopAxis kSingle = LoopAxis::Single;
  constexpr LoopAxis kDifferential = LoopAxis::Differential;
  const std::vector<Case> cases = {
      {"trapezoid across half a turn", Kinetra(-0.45), kSingle, true, false, {0.45, 0.0}, 0.55},
      {"trapezoid back across", Kinetra(0.45), kSingle, true, false, {-0.45, 0.0}, -0.55},
      {"on the target three rotations on", Kinetra(0.45), kSingle, true, false, {3.45, 0.0}, 3.45},
      {"from beyond two rotations back", Kinetra(0.4), kSingle, true, false, {-2.3, 0.0}, -2.6},
      {"a target five rotations on", Kinetra(5.1), kSingle, true, false, {0.2, 0.0}, 0.1},
      {"exponential", KinetraExpo(-0.45), kSingle, true, false, {0.45, 0.0}, 0.55},
      {"dynamic exponential", DynamicKinetraExpo(0.0, 0.0, 1.2, 0.6), kSingle, true, false, {1.2, 0.0}, 1.0},
      {"differential loop", Kinetra(-0.45), kDifferential, false, true, {0.45, 0.0}, 0.55},
      {"differential loop, only the single loop wraps", Kinetra(-0.45), kDifferential, true, false, {0.45, 0.0},
       -0.45},
      {"single loop, only the differential loop wraps", Kinetra(-0.45), kSingle, false, true, {0.45, 0.0}, -0.45},
      {"no wrap", Kinetra(-0.45), kSingle, false, false, {0.45, 0.0}, -0.45},
      {"velocity profile", KinetraVelocity(0.9, 20.0), kSingle, true, true, {0.0, 0.0}, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotorConfig config = ConfigOf({10.0, 20.0});
    config.continuousWrap = c.wrap;
    config.differentialContinuousWrap = c.differentialWrap;
    const double start = c.request.kind == LoopKind::Velocity ? c.start.velocity : c.start.position;
    ProfileState state;
    double reference = start;
    for (int k = 0; k < 20000 && !state.atTarget; ++k) {
      reference = StepProfile(c.request, c.start, config, c.axis, state, kSupply, kDt).target;
      ASSERT_GE(reference, std::min(start, c.end) - 1e-9) << "tick " << k;
      ASSERT_LE(reference, std::max(start, c.end) + 1e-9) << "tick " << k;
    }
    EXPECT_TRUE(state.atTarget);
    EXPECT_NEAR(reference, c.end, 1e-9);
  }
}

// The world changes under a profile. One asked while the supply reads 0 cannot move (an
// exponential profile's velocity is what the supply gives): it holds, and plans again from where
// the mechanism is once the supply returns. One whose position was set anew (a position write, an
// autoset) goes on in the new coordinates exactly as it would have in the old.
TEST(MotionProfile, AProfileThatCouldNotMovePlansAgainOnceItCan) {
  for (const ClosedLoop& r : {KinetraExpo(2.0), DynamicKinetraExpo(2.0, 0.0, 1.2, 0.6)}) {
    SCOPED_TRACE(r.profile.dynamic ? "dynamic" : "configured");
    const MotorConfig config = ConfigOf({});
    ProfileState state;
    for (int k = 0; k < 100; ++k) {
      const ClosedLoop out = StepProfile(r, {0.5, 0.0}, config, LoopAxis::Single, state, 0.0, kDt);
      ASSERT_EQ(out.target, 0.5);
      ASSERT_FALSE(state.running);
      ASSERT_FALSE(state.atTarget);
    }
    double reference = 0.0;
    for (int k = 0; k < 20000 && !state.atTarget; ++k) {
      reference = StepProfile(r, {0.7, 0.0}, config, LoopAxis::Single, state, kSupply, kDt).target;
      if (k == 0) {
        EXPECT_TRUE(state.running);
        EXPECT_NEAR(reference, 0.7, 1e-3) << "from where the mechanism is";
      }
    }
    EXPECT_TRUE(state.atTarget);
    EXPECT_EQ(reference, 2.0);
  }
}

TEST(MotionProfile, AMovedProfileGoesOnInTheNewCoordinates) {
  const MotorConfig config = ConfigOf({10.0, 20.0, 80.0});
  for (const ClosedLoop& r : {Kinetra(20.0), KinetraExpo(20.0), KinetraVelocity(10.0, 20.0)}) {
    SCOPED_TRACE(static_cast<int>(r.profile.kind));
    ProfileState moved;
    ProfileState twin;
    constexpr double kBy = -5.0;
    for (int k = 1; k < 20000 && !(moved.atTarget && twin.atTarget); ++k) {
      // The mechanism is read only as the profiles start.
      const ClosedLoop out = StepProfile(r, {}, config, LoopAxis::Single, moved, kSupply, kDt);
      const ClosedLoop expected = StepProfile(r, {}, config, LoopAxis::Single, twin, kSupply, kDt);
      if (k == 300) MoveProfile(moved, kBy);
      if (k <= 300) continue;
      SCOPED_TRACE(testing::Message() << "tick " << k);
      ASSERT_EQ(moved.running, twin.running);
      if (r.kind == LoopKind::Velocity) {
        ASSERT_EQ(out.target, expected.target);
      } else {
        ASSERT_NEAR(out.target, expected.target + kBy, 1e-9);
      }
      ASSERT_EQ(out.targetSlope, expected.targetSlope);
    }
    EXPECT_TRUE(moved.atTarget);
    // Holding on its target, it moves as well.
    MoveProfile(moved, 3.0);
    MoveProfile(twin, 3.0 + kBy);
    const ClosedLoop held = StepProfile(r, {}, config, LoopAxis::Single, moved, kSupply, kDt);
    const ClosedLoop expected = StepProfile(r, {}, config, LoopAxis::Single, twin, kSupply, kDt);
    EXPECT_NEAR(held.target, expected.target, 1e-9);
    EXPECT_TRUE(moved.atTarget);
  }
}

using Fields = stepped::RequestFields;

// A Dynamic request shares its control id with its plain twin: the device tells them apart by
// the limits the Dynamic one carries after its word, and reports the twin's control mode.
TEST(MotionProfile, ADynamicRequestIsReadWithTheLimitsItCarries) {
  namespace capi = vireon6::capi;
  namespace layouts = capi::layouts;
  using capi::OutputKind;
  struct Read {
    const char* request;
    const char* twin;  // whose control mode it reports
    Fields fields;
    uint8_t (*fill)(uint8_t*, const Fields&);
    ProfileRequest profile;
  };
  const auto fill = []<class Layout>(Layout) {
    return +[](uint8_t* data, const Fields& f) {
      Layout::Fill(data, f);
      return Layout::kLength;
    };
  };
  const std::vector<Read> reads = {
      {"KinetraVoltage", "KinetraVoltage", {.Position = 10.0}, fill(layouts::Kinetra<OutputKind::V>{}),
       {ProfileKind::Trapezoid}},
      {"DynamicKinetraVoltage", "KinetraVoltage",
       {.Position = 10.0, .Velocity = 5.0, .Acceleration = 10.0, .Jerk = 80.0},
       fill(layouts::DynamicKinetra<OutputKind::V>{}), {ProfileKind::Trapezoid, true, 5.0, 10.0, 80.0}},
      {"DynamicKinetraTorqueCurrentFOC", "KinetraTorqueCurrentFOC",
       {.Position = -3.0, .Velocity = 2.0, .Acceleration = 4.0}, fill(layouts::DynamicKinetra<OutputKind::TC>{}),
       {ProfileKind::Trapezoid, true, 2.0, 4.0, 0.0}},
      {"KinetraExpoDutyCycle", "KinetraExpoDutyCycle", {.Position = 10.0}, fill(layouts::Kinetra<OutputKind::DC>{}),
       {ProfileKind::Expo}},
      {"DynamicKinetraExpoDutyCycle", "KinetraExpoDutyCycle", {.Position = 10.0, .Velocity = 5.0, .kV = 1.2, .kA = 0.6},
       fill(layouts::DynamicKinetraExpo<OutputKind::DC>{}), {ProfileKind::Expo, true, 5.0, 0.0, 0.0, 1.2f, 0.6f}},
      {"KinetraVelocityVoltage", "KinetraVelocityVoltage", {.Velocity = 10.0, .Acceleration = 40.0},
       fill(layouts::KinetraVelocity<OutputKind::V>{}), {ProfileKind::Velocity, false, 0.0, 40.0}},
  };
  const uint8_t model = FindModelTraits(4)->controlModel;
  for (const Read& r : reads) {
    SCOPED_TRACE(r.request);
    const capi::ControlRequestInfo* info = capi::FindControlRequest(r.request);
    const capi::ControlRequestInfo* twin = capi::FindControlRequest(r.twin);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(twin, nullptr);
    uint8_t data[64] = {};
    const uint8_t length = r.fill(data, r.fields);
    AppliedControl out;
    ASSERT_TRUE(ReadControlFrame(info->controlId, data, length, model, out));
    EXPECT_EQ(out.controlMode, twin->controlMode);
    const ProfileRequest& p = out.loop.profile;
    EXPECT_EQ(p.kind, r.profile.kind);
    EXPECT_EQ(p.dynamic, r.profile.dynamic);
    EXPECT_NEAR(p.cruiseVelocity, r.profile.cruiseVelocity, 1e-6);
    EXPECT_NEAR(p.acceleration, r.profile.acceleration, 1e-6);
    EXPECT_NEAR(p.jerk, r.profile.jerk, 1e-6);
    EXPECT_NEAR(p.kV, r.profile.kV, 1e-6);
    EXPECT_NEAR(p.kA, r.profile.kA, 1e-6);
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins::profile_test
