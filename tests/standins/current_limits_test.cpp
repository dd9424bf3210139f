// The current limits of the stand-in output stage, one step at a time: which limit holds the
// current (and so raises its fault) motoring, regenerating and braking, the braking current of
// shorted windings held to the stator current limit on every way to neutral output.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "motor_output.h"

namespace kyvo::simdevices::standins {
namespace {

using namespace motor_model;

TEST(CurrentLimitsStep, OnlyTheLimitThatHoldsTheCurrentIsReportedAndBrakingIsHeldToTheStatorLimit) {
  struct Case {
    const char* name;
    Drive drive;
    double rotorRps;  // 98 rps: 11.76 V of back-EMF
    double statorLimit;  // below 0: the stator current limit disabled
    double supplyLimit;
    bool brakeNeutral;
    bool enabled;
    LimitState limits;
    double volts;
    double stator;
    double supply;
    bool statorLimited;
    bool supplyLimited;
    OutputStatus status;
  };
  constexpr auto kMotoring = OutputStatus::Motoring;
  constexpr auto kRegen = OutputStatus::RegenBraking;
  constexpr auto kBraking = OutputStatus::StaticBraking;
  const Drive neutral{OutputRequest::Neutral, 0.0};
  // Held to 40 A at 98 rps, shorted windings have 10.56 V across them and return 35.2 A.
  const Case cases[] = {
      {"stalled at 12 V, 200 A stator, 30 A supply: the supply limit", {OutputRequest::Voltage, 12.0}, 0.0, 200.0,
       30.0, false, true, {}, std::sqrt(30.0 * kResistanceOhm * 12.0), 109.5445, 30.0, false, true, kMotoring},
      {"12 V at 80 rps, 60 A stator, 30 A supply: the supply limit", {OutputRequest::Voltage, 12.0}, 80.0, 60.0, 30.0,
       false, true, {}, 10.6172, 33.9072, 30.0, false, true, kMotoring},
      {"12 V stalled, 40 A stator, 30 A supply: the stator limit", {OutputRequest::Voltage, 12.0}, 0.0, 40.0, 30.0,
       false, true, {}, 1.2, 40.0, 4.0, true, false, kMotoring},
      {"40 A of torque current at 60 rps, 40 A stator: at the limit", {OutputRequest::TorqueCurrent, 40.0}, 60.0, 40.0,
       70.0, false, true, {}, 8.4, 40.0, 28.0, true, false, kMotoring},
      {"-40 A of torque current at 98 rps, 40 A stator: regenerating at the limit",
       {OutputRequest::TorqueCurrent, -40.0}, 98.0, 40.0, 70.0, false, true, {}, 10.56, -40.0, -35.2, true, false,
       kRegen},
      {"30 A of torque current at 60 rps, 40 A stator: within it", {OutputRequest::TorqueCurrent, 30.0}, 60.0, 40.0,
       70.0, false, true, {}, 8.1, 30.0, 20.25, false, false, kMotoring},
      {"1 V at 98 rps, 40 A stator: regenerating past the limit", {OutputRequest::Voltage, 1.0}, 98.0, 40.0, 70.0,
       false, true, {}, 10.56, -40.0, -35.2, true, false, kRegen},
      {"neutral at 98 rps, brake, 40 A stator", neutral, 98.0, 40.0, 70.0, true, true, {}, 10.56, -40.0, -35.2, true,
       false, kBraking},
      {"neutral at -98 rps, brake, 40 A stator", neutral, -98.0, 40.0, 70.0, true, true, {}, -10.56, 40.0, -35.2, true,
       false, kBraking},
      {"static brake at 98 rps, coast, 40 A stator", {OutputRequest::StaticBrake, 0.0}, 98.0, 40.0, 70.0, false, true,
       {}, 10.56, -40.0, -35.2, true, false, kBraking},
      {"disabled at 98 rps, brake, 40 A stator", {OutputRequest::Voltage, 6.0}, 98.0, 40.0, 70.0, true, false, {},
       10.56, -40.0, -35.2, true, false, kBraking},
      {"a duty cycle within the deadband at 98 rps, brake, 40 A stator", {OutputRequest::DutyCycle, 0.03}, 98.0, 40.0,
       70.0, true, true, {}, 10.56, -40.0, -35.2, true, false, kBraking},
      {"a drive the forward limit holds back at 98 rps, brake, 40 A stator", {OutputRequest::Voltage, 6.0}, 98.0,
       40.0, 70.0, true, true, {true, false}, 10.56, -40.0, -35.2, true, false, kBraking},
      {"neutral at 20 rps, brake, 120 A stator: within it", neutral, 20.0, 120.0, 70.0, true, true, {}, 0.0, -80.0,
       0.0, false, false, kBraking},
      {"neutral at 98 rps, brake, the stator limit off", neutral, 98.0, -1.0, 70.0, true, true, {}, 0.0, -392.0, 0.0,
       false, false, kBraking},
      {"neutral at rest, brake, a 0 A stator limit: nothing to hold", neutral, 0.0, 0.0, 70.0, true, true, {},
       0.0, 0.0, 0.0, false, false, kBraking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotorConfig config = ReadMotorConfig({});
    config.statorCurrentLimitEnable = c.statorLimit >= 0.0;
    config.statorCurrentLimit = c.statorLimit;
    config.supplyCurrentLimit = c.supplyLimit;
    config.supplyCurrentLowerLimit = 0.0;
    config.brakeNeutral = c.brakeNeutral;
    config.dutyCycleNeutralDeadband = 0.05;
    OutputStageState state;
    const AppliedOutput out =
        ApplyOutput(c.drive, {}, c.limits, config, c.enabled, 12.0, c.rotorRps, state, 0.001);
    EXPECT_NEAR(out.volts, c.volts, 1e-4);
    EXPECT_NEAR(out.statorCurrent, c.stator, 1e-3);
    EXPECT_NEAR(out.supplyCurrent, c.supply, 1e-3);
    EXPECT_EQ(out.statorLimited, c.statorLimited);
    EXPECT_EQ(out.supplyLimited, c.supplyLimited);
    EXPECT_EQ(out.status, c.status);
    EXPECT_NEAR(out.dutyCycle, c.volts / 12.0, 1e-4);
  }
}

// Shorted windings held to the stator current limit brake the rotor at the limit's torque while
// the back-EMF would drive more through them, with the whole short once it drives less, whatever
// the length of the step.
TEST(CurrentLimitsStep, ABrakeHeldToTheStatorLimitSlowsTheRotorAtTheLimitsTorque) {
  MotorConfig config = ReadMotorConfig({});
  config.statorCurrentLimit = 40.0;
  config.brakeNeutral = true;
  OutputStageState state;
  Rotor rotor{0.0, 98.0};
  // 40 A gives KT 40 / J of deceleration, in rotations per second squared, with the friction.
  const double limitRate = kKtNmPerAmpere * 40.0 / kInertiaKgM2 / (2.0 * std::numbers::pi);
  AppliedOutput out;
  for (int i = 0; i < 500; ++i) {
    const double before = rotor.velocity;
    out = ApplyOutput({OutputRequest::Neutral, 0.0}, {}, LimitState{}, config, true, 12.0, rotor.velocity, state,
                      0.001);
    StepRotor(rotor, out, 1.0, 0.001);
    ASSERT_TRUE(out.braking);
    ASSERT_TRUE(out.statorLimited) << "at " << before << " rps";
    EXPECT_NEAR(out.statorCurrent, -40.0, 1e-9);
    EXPECT_NEAR(rotor.acceleration, -limitRate - before / kCoastTimeConstantS, 0.02 * limitRate);
  }
  // 98 - 0.5 s of about 110 rps²: still above the 10 rps where 40 A no longer needs holding.
  EXPECT_GT(rotor.velocity, 30.0);
  EXPECT_LT(rotor.velocity, 50.0);

  // One long step (a stalled engine thread) brakes the rotor as the short steps do: held to the
  // limit, then, below 10 rps, the whole short.
  for (const double seconds : {0.3, 1.2}) {
    SCOPED_TRACE(testing::Message() << seconds << " s");
    Rotor once{0.0, 98.0};
    Rotor often{0.0, 98.0};
    const Drive drive{OutputRequest::Neutral, 0.0};
    StepRotor(once, ApplyOutput(drive, {}, LimitState{}, config, true, 12.0, once.velocity, state, seconds), 1.0,
              seconds);
    for (int i = 0; i < static_cast<int>(seconds * 1000.0); ++i) {
      StepRotor(often, ApplyOutput(drive, {}, LimitState{}, config, true, 12.0, often.velocity, state, 0.001), 1.0,
                0.001);
    }
    EXPECT_NEAR(once.velocity, often.velocity, 1e-6);
    EXPECT_NEAR(once.position, often.position, 1e-6);
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins
