// Shorted windings whose back-EMF exceeds the supply by more than the stator current limit drives:
// the bridge cannot hold the current at the limit until the rotor has slowed, so the current
// follows the back-EMF meanwhile; one long step (an engine step run late) ends where the short
// steps end. And the acceleration a velocity input gives, taken over the device's own sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "motor_output.h"

namespace kyvo::simdevices::standins {
namespace {

using namespace motor_model;

TEST(BrakingAboveTheSupply, OneLongStepEndsWhereShortStepsEndAndTheCurrentFollowsTheBackEmf) {
  struct Case {
    const char* name;
    double rps;  // in the direction of the mounting
    double limit;
    double supply;
    double polarity;
    double after;            // where 0.5 s of 1 ms steps leaves the rotor, within 0.05 rps
    bool heldAtTheEnd;       // the limit holds the current then (else the short alone does)
  };
  const Case cases[] = {
      {"95 rps, 40 A, 8 V", 95.0, 40.0, 8.0, 1.0, 31.1, true},
      {"200 rps, 40 A, 12 V", 200.0, 40.0, 12.0, 1.0, 75.0, true},
      {"95 rps, 40 A, 8 V, inverted", -95.0, 40.0, 8.0, -1.0, -31.1, true},
      {"95 rps, 40 A, no supply", 95.0, 40.0, 0.0, 1.0, 0.54, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotorConfig config = ReadMotorConfig({});
    config.statorCurrentLimit = c.limit;
    const Drive brake{OutputRequest::StaticBrake, 0.0};
    const auto apply = [&](const Rotor& rotor, OutputStageState& state, double dt) {
      return ApplyOutput(brake, {}, LimitState{}, config, true, c.supply, c.polarity * rotor.velocity, state, dt);
    };
    // 1 ms steps, the engine's own.
    Rotor often{0.0, c.rps};
    OutputStageState oftenState;
    const AppliedOutput first = apply(often, oftenState, 0.001);
    ASSERT_TRUE(first.braking && first.statorLimited);
    // The back-EMF against the whole supply drives more than the limit.
    const double backEmf = std::fabs(c.rps) / kKvRpsPerVolt;
    EXPECT_NEAR(std::fabs(first.statorCurrent), (backEmf - c.supply) / kResistanceOhm, 1e-6);
    AppliedOutput last = first;
    for (int i = 0; i < 500; ++i) {
      last = apply(often, oftenState, 0.001);
      StepRotor(often, last, c.polarity, 0.001);
    }
    // The limit holds the current once the rotor has slowed.
    if (c.heldAtTheEnd) {
      EXPECT_NEAR(std::fabs(last.statorCurrent), c.limit, 1e-6);
    }
    EXPECT_LT(std::fabs(last.statorCurrent), c.limit + 1e-6);
    EXPECT_NEAR(often.velocity, c.after, 0.05);

    // One step of 0.5 s, and the steps of a loaded engine: 100 ms, then 400 ms.
    Rotor once{0.0, c.rps};
    OutputStageState onceState;
    StepRotor(once, apply(once, onceState, 0.5), c.polarity, 0.5);
    Rotor late{0.0, c.rps};
    OutputStageState lateState;
    for (const double dt : {0.1, 0.4}) StepRotor(late, apply(late, lateState, dt), c.polarity, dt);
    for (const Rotor* r : {&once, &late}) {
      EXPECT_NEAR(r->velocity, often.velocity, 1e-6);
      EXPECT_NEAR(r->position, often.position, 1e-6);
    }
  }
}

TEST(RotorAcceleration, AVelocityInputGivesTheAccelerationOverTheDevicesSampling) {
  constexpr int64_t kMs = 1'000'000;
  struct Input {
    int64_t atNs;
    double rps;
    double acceleration;  // read after the input
  };
  struct Case {
    const char* name;
    std::vector<Input> inputs;
  };
  const Case cases[] = {
      // A robot loop of 20 ms gives two velocities of its physics microseconds apart, 0.5 rps
      // apart, of a motion at 50 rps².
      {"two inputs a loop",
       {{0, 0.0, 0.0},
        {5'000, 0.5, 0.0},
        {20 * kMs, 1.0, 50.0},
        {20 * kMs + 5'000, 1.5, 50.0},
        {40 * kMs, 2.0, 50.0},
        {40 * kMs + 5'000, 2.5, 50.0}}},
      // Inputs every millisecond: the change over each sample.
      {"an input every step",
       {{0, 0.0, 0.0}, {1 * kMs, 0.05, 0.0}, {9 * kMs, 0.45, 0.0}, {10 * kMs, 0.5, 50.0}, {15 * kMs, 0.75, 50.0},
        {20 * kMs, 1.5, 100.0}}},
      {"one loop", {{0, 2.0, 0.0}, {20 * kMs, 1.0, -50.0}, {40 * kMs, 1.0, 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rotor rotor;
    for (const Input& in : c.inputs) {
      SCOPED_TRACE(testing::Message() << "at " << in.atNs << " ns");
      GiveRotorVelocity(rotor, in.rps, in.atNs);
      EXPECT_EQ(rotor.velocity, in.rps);
      EXPECT_NEAR(rotor.acceleration, in.acceleration, 1e-9);
    }
  }
  // An acceleration the simulation gives is what the device reports.
  Rotor given;
  given.accelerationGiven = true;
  given.acceleration = 3.0;
  GiveRotorVelocity(given, 1.0, 0);
  GiveRotorVelocity(given, 2.0, 20 * kMs);
  EXPECT_EQ(given.acceleration, 3.0);
}

}  // namespace
}  // namespace kyvo::simdevices::standins
