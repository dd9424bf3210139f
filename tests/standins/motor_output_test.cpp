// The output stage and the rotor of the stand-in motor model, stepped by the test: the ramps'
// exact rate, the supply current's lower limit at its time, what the bridge reports it does, and
// a rotor whose braking, coasting and driving follow one set of motor constants.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motor_output.h"

namespace kyvo::simdevices::standins {
namespace {

using namespace motor_model;

// An output stage on a 12 V supply with the factory configuration, and the rotor it drives.
struct Stage {
  MotorConfig config = ReadMotorConfig({});
  OutputStageState state;
  Rotor rotor;
  AppliedOutput out;

  // `ms` steps of 1 ms of `drive`; the rotor turns unless held.
  void Run(const Drive& drive, int ms, const DriveOptions& options = {}) {
    for (int i = 0; i < ms; ++i) {
      out = ApplyOutput(drive, options, LimitState{}, config, true, 12.0, rotor.velocity, state, 0.001);
      StepRotor(rotor, out, 1.0, 0.001);
    }
  }
};

TEST(MotorOutputStage, RampsMoveAtTheirRateAndGoOnFromTheOutputAppliedAcrossKinds) {
  Stage s;
  s.config.statorCurrentLimitEnable = false;
  s.config.supplyCurrentLimitEnable = false;
  s.config.openLoopRampPeriod = {0.5, 1.0, 0.0};  // 2 per second, 12 V per second
  s.rotor.external = true;                        // held still
  struct Step {
    const char* name;
    Drive drive;
    int ms;
    double volts;
  };
  const Step steps[] = {
      {"a quarter of the voltage ramp", {OutputRequest::Voltage, 12.0}, 250, 3.0},
      {"the rest of it", {OutputRequest::Voltage, 12.0}, 750, 12.0},
      {"a duty-cycle request goes on from the 12 V applied", {OutputRequest::DutyCycle, 0.25}, 100, 9.6},
      {"down to its own output", {OutputRequest::DutyCycle, 0.25}, 300, 3.0},
      {"neutral output ends the ramp", {OutputRequest::Neutral, 0.0}, 1, 0.0},
      {"the next ramp starts from zero", {OutputRequest::DutyCycle, -1.0}, 100, -2.4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    s.Run(step.drive, step.ms);
    EXPECT_NEAR(s.out.volts, step.volts, 1e-6);
  }
}

TEST(MotorOutputStage, TheSupplyLimitDropsToItsLowerLimitAfterItsTimeAndLetsGoBelowIt) {
  Stage s;
  s.config.statorCurrentLimitEnable = false;
  s.config.supplyCurrentLimit = 60.0;
  s.config.supplyCurrentLowerLimit = 30.0;
  s.config.supplyCurrentLowerTime = 0.5;
  s.rotor.external = true;  // held still: 12 V would draw 400 A from the supply
  struct Step {
    const char* name;
    double volts;
    int ms;
    double supply;
    bool limited;
  };
  const Step steps[] = {
      {"over the limit", 12.0, 498, 60.0, true},
      {"over it for the lower time", 12.0, 3, 30.0, true},
      {"between the lower limit and the limit", 4.0, 100, 30.0, true},  // 44.4 A asked
      {"within the lower limit", 3.0, 1, 25.0, false},
      {"over the limit again", 12.0, 100, 60.0, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    s.Run({OutputRequest::Voltage, step.volts}, step.ms);
    EXPECT_NEAR(s.out.supplyCurrent, step.supply, 1e-6);
    EXPECT_EQ(s.out.supplyLimited, step.limited);
  }
}

TEST(MotorOutputStage, TheStatusSaysWhatTheBridgeDoes) {
  struct Case {
    const char* name;
    Drive drive;
    bool brakeNeutral;
    OutputStatus status;
  };
  // The rotor turns forward at 50 rps: 6 V of back-EMF.
  const Case cases[] = {
      {"driving faster", {OutputRequest::Voltage, 8.0}, false, OutputStatus::Motoring},
      {"driving slower than it turns: the current flows back", {OutputRequest::Voltage, 3.0}, false,
       OutputStatus::RegenBraking},
      {"driving against the rotation", {OutputRequest::Voltage, -1.0}, false, OutputStatus::DiscordantMotoring},
      {"neutral, coast", {OutputRequest::Neutral, 0.0}, false, OutputStatus::Off},
      {"neutral, brake", {OutputRequest::Neutral, 0.0}, true, OutputStatus::StaticBraking},
      {"zero duty cycle, brake", {OutputRequest::DutyCycle, 0.0}, true, OutputStatus::StaticBraking},
      {"coast request, brake", {OutputRequest::Coast, 0.0}, true, OutputStatus::Off},
      {"static brake, coast", {OutputRequest::StaticBrake, 0.0}, false, OutputStatus::StaticBraking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotorConfig config = ReadMotorConfig({});
    config.brakeNeutral = c.brakeNeutral;
    // Without current limits, which would turn a drive against the rotation into regeneration.
    config.statorCurrentLimitEnable = false;
    config.supplyCurrentLimitEnable = false;
    OutputStageState state;
    const AppliedOutput out = ApplyOutput(c.drive, {}, LimitState{}, config, true, 12.0, 50.0, state, 0.001);
    EXPECT_EQ(out.status, c.status);
    if (c.status == OutputStatus::RegenBraking) {
      EXPECT_LT(out.supplyCurrent, 0.0);
    }
    if (c.status == OutputStatus::StaticBraking) {
      EXPECT_EQ(out.volts, 0.0);
      EXPECT_NEAR(out.statorCurrent, -6.0 / kResistanceOhm, 1e-9) << "the back-EMF through the windings";
    }
  }
}

TEST(MotorRotor, ShortedWindingsBrakeAsZeroVoltsDoAndEveryStepLengthGivesOneMotion) {
  // Shorted windings are 0 V across them: the same current, the same deceleration.
  AppliedOutput brake;
  brake.braking = true;
  AppliedOutput zero;
  zero.driving = true;
  Rotor braked{0.0, 50.0};
  Rotor driven{0.0, 50.0};
  Rotor coasting{0.0, 50.0};
  for (int i = 0; i < 300; ++i) {
    StepRotor(braked, brake, 1.0, 0.001);
    StepRotor(driven, zero, 1.0, 0.001);
    StepRotor(coasting, AppliedOutput{}, 1.0, 0.001);
  }
  EXPECT_DOUBLE_EQ(braked.velocity, driven.velocity);
  EXPECT_LT(braked.velocity, 50.0 * std::exp(-0.3 / kElectricalTimeConstantS));
  EXPECT_NEAR(coasting.velocity, 50.0 * std::exp(-0.3 / kCoastTimeConstantS), 1e-9);

  // One long step (a stalled engine thread) moves the rotor as the short steps would, in the
  // direction of the mounting for an inverted motor.
  struct Case {
    const char* name;
    double volts;
    double polarity;
    double start;
  };
  for (const Case& c : {Case{"driven from rest", 6.0, 1.0, 0.0}, Case{"inverted, driven", 6.0, -1.0, 0.0},
                        Case{"inverted, reversing", 6.0, -1.0, 30.0}}) {
    SCOPED_TRACE(c.name);
    AppliedOutput out;
    out.driving = true;
    out.volts = c.volts;
    Rotor once{0.0, c.start};
    Rotor often{0.0, c.start};
    StepRotor(once, out, c.polarity, 0.25);
    for (int i = 0; i < 250; ++i) StepRotor(often, out, c.polarity, 0.001);
    EXPECT_NEAR(once.velocity, often.velocity, 1e-9);
    EXPECT_NEAR(once.position, often.position, 1e-9);
    // Towards the free speed of 6 V, less friction, in the mounting's direction.
    const double free = c.polarity * 6.0 * kKvRpsPerVolt * kCoastTimeConstantS /
                        (kCoastTimeConstantS + kElectricalTimeConstantS);
    EXPECT_LT(std::fabs(once.velocity - free), std::fabs(c.start - free));
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins
