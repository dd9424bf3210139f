// The motion profiles of the stand-in motor controllers as a robot program sees them: a profiled
// request sent through the device class, and the closed loop's reference, its slope and the
// profile's status read back with the device's timestamps, against the profile's own timing.
// The profile's start is found from the samples themselves (the start that fits them best), so
// a loaded machine only stretches the waits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "motor_test_support.h"

namespace kyvo::test::profiles {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
using vireon6::BaseStatusSignal;
using vireon6::hardware::FerrikQ;
using namespace units::literals;

// A reference and its slope.
struct Point {
  double reference = 0.0;
  double slope = 0.0;
};

// A profile's expected course from its start: the reference and slope `tau` seconds in (its start
// before 0, its target from `duration` on).
struct Shape {
  double duration = 0.0;
  std::function<Point(double)> at;
};

// A stretch of constant jerk, with the acceleration it starts with.
struct Piece {
  double duration, acceleration, jerk;
};

// Pieces laid end to end from `position` and `velocity` at rest acceleration: for a position
// profile the reference is the position and the slope the velocity; for a velocity profile the
// reference is the velocity and the slope the acceleration.
Shape Along(std::vector<Piece> pieces, double position, double velocity, bool velocityProfile) {
  double duration = 0.0;
  for (const Piece& p : pieces) duration += p.duration;
  return {duration, [=](double tau) {
            double x = position;
            double v = velocity;
            for (const Piece& p : pieces) {
              if (tau < 0.0) break;
              const double t = std::min(tau, p.duration);
              x += v * t + p.acceleration * t * t / 2.0 + p.jerk * t * t * t / 6.0;
              v += p.acceleration * t + p.jerk * t * t / 2.0;
              if (tau < p.duration) return velocityProfile ? Point{v, p.acceleration + p.jerk * t} : Point{x, v};
              tau -= p.duration;
            }
            // Before its start and after its end, at rest (a velocity profile at its velocity).
            return velocityProfile ? Point{v, 0.0} : Point{x, 0.0};
          }};
}

// A trapezoid from rest at 0 to rest at `distance` (forwards) cruising at `cruise`.
Shape Trapezoid(double distance, double cruise, double acceleration) {
  const double up = cruise / acceleration;
  return Along({{up, acceleration, 0.0}, {distance / cruise - up, 0.0, 0.0}, {up, -acceleration, 0.0}}, 0.0, 0.0,
               false);
}

// An S-curve from rest at 0 to rest at `distance` that reaches its acceleration and its cruise.
Shape SCurve(double distance, double cruise, double acceleration, double jerk) {
  const double ramp = acceleration / jerk;
  const double hold = cruise / acceleration - ramp;
  const double cruising = distance / cruise - (2.0 * ramp + hold);
  return Along({{ramp, 0.0, jerk},
                {hold, acceleration, 0.0},
                {ramp, acceleration, -jerk},
                {cruising, 0.0, 0.0},
                {ramp, 0.0, -jerk},
                {hold, -acceleration, 0.0},
                {ramp, -acceleration, jerk}},
               0.0, 0.0, false);
}

// An exponential move from rest at 0 to `distance`: under full voltage the velocity approaches
// `top` with time constant `tau`, forwards up to `cruise` (none at 0) and backwards to stop.
Shape Expo(double distance, double top, double tau, double cruise) {
  // The velocity it turns back at, or cruises at: with no cruise, where the distance up and the
  // distance down add up to the move (top tau ln(top² / (top² - peak²))).
  const double uncapped = top * std::sqrt(1.0 - std::exp(-distance / (top * tau)));
  const double peak = cruise > 0.0 ? std::min(cruise, uncapped) : uncapped;
  const double up = tau * std::log(top / (top - peak));
  const double upDistance = top * up - tau * peak;
  const double down = tau * std::log((peak + top) / top);
  const double downDistance = -top * down + tau * peak;
  const double cruising = (distance - upDistance - downDistance) / peak;
  const double duration = up + cruising + down;
  return {duration, [=](double t) {
            if (t <= 0.0) return Point{0.0, 0.0};
            if (t < up) {
              const double v = top * (1.0 - std::exp(-t / tau));
              return Point{top * t - tau * v, v};
            }
            if (t < up + cruising) return Point{upDistance + peak * (t - up), peak};
            if (t < duration) {
              const double u = t - up - cruising;
              const double v = -top + (peak + top) * std::exp(-u / tau);
              return Point{upDistance + peak * cruising - top * u + tau * (peak - v), v};
            }
            return Point{distance, 0.0};
          }};
}

// What the program reads at one frame of the device.
struct Sample {
  double t;
  Point point;
  double velocity;
  bool running, atTarget;
};

// A frame is stamped when it is sent, after the step whose values it carries: on a loaded
// machine the engine's thread can be held back that long within a step (17 ms has been seen
// under the sanitizers beside busy loops). A sample's values are never later than its stamp.
constexpr double kLateStamp = 0.03;

// The largest difference of the samples' references from `shape` started at `t0`.
double Misfit(const std::vector<Sample>& samples, const Shape& shape, double t0) {
  double worst = 0.0;
  for (const Sample& s : samples) worst = std::max(worst, std::fabs(s.point.reference - shape.at(s.t - t0).reference));
  return worst;
}

// The summed distance of the samples' references from `shape` started at `t0`, each taken at
// the time from kLateStamp before its stamp to `ahead` after it that fits it best: what is left
// is the course's shape, not the frames' jitter.
double ShapeMisfit(const std::vector<Sample>& samples, const Shape& shape, double t0, double ahead = 0.005) {
  double sum = 0.0;
  for (const Sample& s : samples) {
    double best = 1e9;
    double before = shape.at(s.t - t0 - kLateStamp).reference - s.point.reference;
    for (double d = -kLateStamp; d <= ahead + 1e-9 && best > 0.0; d += 0.0002) {
      const double off = shape.at(s.t - t0 + d).reference - s.point.reference;
      // The course passes the sample's reference between two of these times.
      best = off * before <= 0.0 ? 0.0 : std::min(best, std::fabs(off));
      before = off;
    }
    sum += best;
  }
  return sum;
}

// The start in [from, to] that fits the samples best: by 0.25 ms the one their stamps fit best;
// then, within kLateStamp of it by 0.25 ms, the latest that fits them with each sample's values
// taken at its stamp or before it. That first fit alone is pulled off the course by a few late
// stamps (by half of how late they are), which puts the samples stamped on time ahead of it; a
// sample's values are never later than its stamp, so the latest start they all fit is the one
// of the samples stamped on time.
double BestStart(const std::vector<Sample>& samples, const Shape& shape, double from, double to) {
  double best = from;
  double bestMisfit = Misfit(samples, shape, from);
  for (double t0 = from; t0 <= to; t0 += 0.00025) {
    const double misfit = Misfit(samples, shape, t0);
    if (misfit < bestMisfit) {
      best = t0;
      bestMisfit = misfit;
    }
  }
  const double coarse = best;
  double least = 1e9;
  for (double t0 = coarse - kLateStamp; t0 <= coarse + kLateStamp; t0 += 0.00025) {
    const double misfit = ShapeMisfit(samples, shape, t0, 0.0);
    if (misfit <= least + 1e-12) {
      least = std::min(least, misfit);
      best = t0;
    }
  }
  return best;
}

// The sample lies on the course at a time from kLateStamp before `tau` to a few milliseconds
// after it: its reference to float precision, its slope to the signal's resolution.
bool OnCourse(const Sample& s, const Shape& shape, double tau) {
  for (double d = -kLateStamp; d <= 0.005; d += 0.00001) {
    const Point e = shape.at(tau + d);
    if (std::fabs(s.point.reference - e.reference) <= 1e-3 && std::fabs(s.point.slope - e.slope) <= 0.02) return true;
  }
  return false;
}

struct Configured {
  double cruise = 0.0, acceleration = 0.0, jerk = 0.0, kV = 0.12, kA = 0.1;
};

struct Case {
  std::string name;
  Configured configured;
  std::function<StatusCode(FerrikQ&)> send;
  Shape shape;
  double target;
  // A new request once the reference passes `changePast`, and the course it takes from where
  // the first one stood (reference and slope) then.
  std::function<StatusCode(FerrikQ&)> change = nullptr;
  double changePast = 0.0;
  std::function<Shape(Point)> changed = nullptr;
};

// A whole course is read without a lapse of enable (which ends a profile: the next one starts
// afresh). On a loaded machine a lapse can come from a step of the engine delayed past the
// enable time-out, which no feed prevents: a course it spoiled is run again on a fresh device.
constexpr int kAttempts = 5;

class Profiles : public StandinMotors {
 protected:
  // The motion-profile configuration `configured`, and gains that follow a position (or
  // velocity) reference closely.
  static testing::AssertionResult Configure(FerrikQ& motor, const Configured& configured, bool velocityProfile) {
    configs::KinetraConfigs profile;
    profile.KinetraCruiseVelocity = configured.cruise;
    profile.KinetraAcceleration = configured.acceleration;
    profile.KinetraJerk = configured.jerk;
    profile.KinetraExpo_kV = configured.kV;
    profile.KinetraExpo_kA = configured.kA;
    configs::Slot0Configs gains;
    gains.kP = velocityProfile ? 0.5 : 4.0;
    gains.kD = velocityProfile ? 0.0 : 0.3;
    gains.kV = velocityProfile ? 0.12 : 0.0;
    if (motor.GetConfigurator().Apply(profile, kAnswer) != StatusCode::OK ||
        motor.GetConfigurator().Apply(gains, kAnswer) != StatusCode::OK) {
      return testing::AssertionFailure() << "configuration not taken";
    }
    return testing::AssertionSuccess();
  }

  // Sends `c`'s request and samples the device's frames (feeding enable) until the profile has
  // held its target for 0.2 s of the device's time, or for `holdFor` seconds when given. The
  // change, when the row has one, goes out once the reference passes its mark; `changeAt` is the
  // index of the first sample read after it. `ended` is false when the profile never reached its
  // target (a lapse of enable only delays that).
  static testing::AssertionResult Record(FerrikQ& motor, const Case& c, double holdFor, std::vector<Sample>& samples,
                                         size_t& changeAt, bool& ended) {
    ended = true;
    auto& reference = motor.GetClosedLoopReference(false);
    auto& slope = motor.GetClosedLoopReferenceSlope(false);
    auto& running = motor.GetKinetraIsRunning(false);
    auto& atTarget = motor.GetKinetraAtTarget(false);
    auto& velocity = motor.GetVelocity(false);
    samples.clear();
    changeAt = SIZE_MAX;
    FeedEnable();
    if (c.send(motor) != StatusCode::OK) return testing::AssertionFailure() << "request not sent";
    double atTargetSince = -1.0;
    bool changeRefused = false;
    const auto done = [&] {
      if (BaseStatusSignal::RefreshAll(reference, slope, running, atTarget, velocity) != StatusCode::OK) return false;
      const double t = reference.GetDeviceTimestamp().seconds;
      // One frame carries them all; a read that straddled two frames is read again.
      for (const BaseStatusSignal* s : std::initializer_list<const BaseStatusSignal*>{&slope, &running, &atTarget}) {
        if (s->GetDeviceTimestamp().seconds != t) return false;
      }
      if (!samples.empty() && t <= samples.back().t) return false;
      samples.push_back({t, {reference.GetValue(), slope.GetValue()}, velocity.GetValue().value(), running.GetValue(),
                         atTarget.GetValue()});
      if (c.change && changeAt == SIZE_MAX && samples.back().point.reference >= c.changePast) {
        changeRefused = c.change(motor) != StatusCode::OK;
        changeAt = samples.size();
      }
      if (holdFor > 0.0) return t - samples.front().t >= holdFor;
      if (!samples.back().atTarget || (c.change && changeAt == SIZE_MAX)) {
        atTargetSince = -1.0;
        return false;
      }
      if (atTargetSince < 0.0) atTargetSince = t;
      return t - atTargetSince >= 0.2;
    };
    // The longest course takes 3 s of the device's time, which runs with the wall clock; the
    // bound is far beyond what a loaded machine adds to it.
    const bool finished = WhileEnabled(done, std::chrono::seconds(60));
    if (changeRefused) return testing::AssertionFailure() << "change not sent";
    if (!finished) {
      ended = false;
      return testing::AssertionFailure() << "no end in " << samples.size() << " samples";
    }
    if (samples.size() < 20) return testing::AssertionFailure() << "only " << samples.size() << " samples";
    return testing::AssertionSuccess();
  }

  // The course the samples took: its start found from the samples (the one that fits best),
  // and with a change, the moment the change took it over (within a second of the last sample
  // before it). Then every sample lies on the course, the status says whether it is on its way
  // or at its target, and there are samples at a quarter, half and three quarters of it.
  static testing::AssertionResult OnItsCourse(const Case& c, const std::vector<Sample>& samples, size_t changeAt) {
    const std::vector<Sample> before(samples.begin(),
                                     samples.begin() + static_cast<std::ptrdiff_t>(std::min(changeAt, samples.size())));
    const double t0 = BestStart(before, c.shape, samples.front().t - 0.1, before.back().t);
    Shape whole = c.shape;
    if (c.change) {
      // By 0.25 ms, then by 0.02 ms within 2 ms of the best by the course's shape alone: where
      // it turns depends on it.
      const auto combined = [&](double tau) {
        const Shape after = c.changed(c.shape.at(tau));
        return Shape{tau + after.duration, [=](double t) { return t < tau ? c.shape.at(t) : after.at(t - tau); }};
      };
      const double last = before.back().t - t0;
      double coarse = last;
      double bestMisfit = 1e9;
      for (double tau = last; tau < last + 1.0; tau += 0.00025) {
        const double misfit = Misfit(samples, combined(tau), t0);
        if (misfit < bestMisfit) {
          bestMisfit = misfit;
          coarse = tau;
        }
      }
      bestMisfit = 1e9;
      for (double tau = coarse - 0.002; tau <= coarse + 0.002; tau += 0.00002) {
        const Shape candidate = combined(tau);
        const double misfit = ShapeMisfit(samples, candidate, t0);
        if (misfit < bestMisfit) {
          bestMisfit = misfit;
          whole = candidate;
        }
      }
    }
    bool fractions[3] = {false, false, false};
    size_t moving = 0;
    for (const Sample& s : samples) {
      const double tau = s.t - t0;
      const auto failure = [&] {
        return testing::AssertionFailure() << tau << " s into a course of " << whole.duration << " s: reference "
                                           << s.point.reference << ", slope " << s.point.slope << ", running "
                                           << s.running << ", at target " << s.atTarget << "; the course's "
                                           << whole.at(tau).reference << ", " << whole.at(tau).slope;
      };
      if (!OnCourse(s, whole, tau)) return failure() << ": off the course";
      for (int i = 0; i < 3; ++i) {
        fractions[i] = fractions[i] || std::fabs(tau / whole.duration - 0.25 * (i + 1)) < 0.05;
      }
      if (tau > kLateStamp && tau < whole.duration - 0.01) {
        if (!s.running || s.atTarget) return failure() << ": not running on its way";
        ++moving;
      } else if (tau > whole.duration + kLateStamp) {
        if (s.running || !s.atTarget) return failure() << ": not at its target";
        if (std::fabs(s.point.reference - c.target) > 1e-4 || s.point.slope != 0.0) return failure() << ": not held";
      } else if (tau < -0.01 && (s.running || s.atTarget)) {
        return failure() << ": running before the request";
      }
    }
    if (moving < 10 || !fractions[0] || !fractions[1] || !fractions[2]) {
      return testing::AssertionFailure() << "too few samples on the way: " << moving;
    }
    return testing::AssertionSuccess();
  }
};

TEST_F(Profiles, TheReferenceFollowsTheProfileAndItsStatusTellsRunningAndAtTarget) {
  const Configured trapezoid{10.0, 20.0};
  const Configured expo{0.0, 0.0, 0.0, 1.2, 0.6};
  // The change on the way: towards 1 from where it stands (p, v), behind where it can stop:
  // slowing at 20 rps² through 0 to -peak, then back to rest on 1.
  const auto back = [](Point from) {
    const double peak = std::sqrt(20.0 * (from.reference - 1.0) + from.slope * from.slope / 2.0);
    return Along({{(from.slope + peak) / 20.0, -20.0, 0.0}, {peak / 20.0, 20.0, 0.0}}, from.reference, from.slope,
                 false);
  };
  const std::vector<Case> cases = {
      {"KinetraVoltage 10, cruise 10 rps, 20 rps²: 1.5 s", trapezoid,
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{10.0}); }, Trapezoid(10.0, 10.0, 20.0), 10.0},
      {"KinetraVoltage with jerk: an S-curve", {10.0, 20.0, 80.0},
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{10.0}); }, SCurve(10.0, 10.0, 20.0, 80.0), 10.0},
      {"KinetraVelocityVoltage 10 at the configured 20 rps²", trapezoid,
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVelocityVoltage{10.0}); },
       Along({{0.5, 20.0, 0.0}}, 0.0, 0.0, true), 10.0},
      {"KinetraVelocityVoltage 10 at its own 40 rps² with the configured jerk", {10.0, 20.0, 160.0},
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVelocityVoltage{10.0, 40.0}); },
       Along({{0.25, 0.0, 160.0}, {0.0, 40.0, 0.0}, {0.25, 40.0, -160.0}}, 0.0, 0.0, true), 10.0},
      {"KinetraExpoVoltage: 12 V over kV 1.2, kA 0.6", expo,
       [](FerrikQ& m) { return m.SetControl(controls::KinetraExpoVoltage{10.0}); }, Expo(10.0, 10.0, 0.5, 0.0), 10.0},
      {"DynamicKinetraVoltage with its own limits", trapezoid,
       [](FerrikQ& m) { return m.SetControl(controls::DynamicKinetraVoltage{10.0, 5.0, 10.0}); },
       Trapezoid(10.0, 5.0, 10.0), 10.0},
      {"DynamicKinetraExpoVoltage with its own gains and cruise", {},
       [](FerrikQ& m) { return m.SetControl(controls::DynamicKinetraExpoVoltage{10.0, 1.2, 0.6, 5.0}); },
       Expo(10.0, 10.0, 0.5, 5.0), 10.0},
      {"DifferentialKinetraVoltage on the average axis", trapezoid,
       [](FerrikQ& m) { return m.SetControl(controls::DifferentialKinetraVoltage{10.0, 0.0}); },
       Trapezoid(10.0, 10.0, 20.0), 10.0},
      {"KinetraVoltage 50 changed to 1 on the way", trapezoid,
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{50.0}); }, Trapezoid(50.0, 10.0, 20.0), 1.0,
       [](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{1.0}); }, 3.0, back},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool velocityProfile = c.name.find("Velocity") != std::string::npos;
    testing::AssertionResult result = testing::AssertionFailure();
    std::string attempts;
    bool ended = true;
    for (int attempt = 0; attempt < kAttempts && !result && ended; ++attempt) {
      Start(kFerrikQKind, number, "ferrik q");
      FerrikQ motor{number++, ""};
      std::vector<Sample> samples;
      size_t changeAt = 0;
      result = Configure(motor, c.configured, velocityProfile);
      if (result) result = Record(motor, c, 0.0, samples, changeAt, ended);
      if (result) result = OnItsCourse(c, samples, changeAt);
      // The mechanism follows: never far above the cruise velocity (a loaded machine's longer
      // steps shake the loop a little; a reference that jumps to its target drives it past 70).
      double fastest = 0.0;
      for (const Sample& s : samples) fastest = std::max(fastest, s.velocity);
      if (result && !velocityProfile && fastest > 15.0) {
        result = testing::AssertionFailure() << "the mechanism reached " << fastest << " rps";
      }
      if (!result) attempts += std::string(result.message()) + "\n";
      static_cast<void>(motor.SetControl(controls::NeutralOut{}));
    }
    EXPECT_TRUE(result) << attempts;
  }
}

TEST_F(Profiles, AProfileItsLimitsLeaveNoWayToMoveHoldsWhereTheMechanismIs) {
  const auto kinetra = [](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{10.0}); };
  const std::vector<Case> holds = {
      // The factory configuration: no cruise velocity, no acceleration.
      {"KinetraVoltage", {}, kinetra, {}, 0.0},
      {"KinetraVoltage without acceleration", {10.0, 0.0}, kinetra, {}, 0.0},
      {"KinetraVelocityVoltage", {}, [](FerrikQ& m) { return m.SetControl(controls::KinetraVelocityVoltage{10.0}); },
       {}, 0.0},
  };
  int number = 1;
  for (const Case& c : holds) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, number, "ferrik q");
    FerrikQ motor{number++, ""};
    ASSERT_TRUE(Configure(motor, c.configured, false));
    std::vector<Sample> samples;
    size_t changeAt = 0;
    // Half a second of the device's time after the request: it holds where the mechanism is.
    bool ended = true;
    ASSERT_TRUE(Record(motor, c, 0.5, samples, changeAt, ended));
    for (const Sample& s : samples) {
      SCOPED_TRACE(testing::Message() << "at " << s.t - samples.front().t << " s");
      EXPECT_EQ(s.point.reference, 0.0);
      EXPECT_EQ(s.point.slope, 0.0);
      EXPECT_FALSE(s.running);
      EXPECT_FALSE(s.atTarget);
    }
    ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }
}

}  // namespace
}  // namespace kyvo::test::profiles
