// One swerve module on stand-in motor controllers and encoders: the control requests its targets
// become (steer and drive tables, the neutral fallback), the short-way turn, the steer rate, the
// cosine and coupling corrections, the torque feed-forward, the age-compensated position, the
// encoder choice and the neutral-mode write.
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "configs/config_groups.h"
#include "configs/slot_configs.h"
#include "platform/runtime_state.h"
#include "support/enable_feed.h"
#include "support/float_constants.h"
#include "hardware/core/core_ferrik_q.h"
#include "hardware/core/core_ferrik_qe.h"
#include "swerve_sim/swerve_sim_fixture.h"

namespace kyvo::test::swerve_sim {
namespace swerve_module_test {

using swerve::ClosedLoopOutputType;
using swerve::DriveRequestType;
using swerve::SteerRequestType;
using Rotation2d = swerve::Rotation2d;
using namespace units::literals;
constexpr double kPi = std::numbers::pi;

// What a motor should hold after one Apply.
enum class Sent { Nothing, KinetraExpoVoltage, KinetraExpoTorque, PositionVoltage, PositionTorque, VoltageOut,
                  VelocityVoltage, VelocityTorque, Neutral };

// The request text for `sent` with the target fields a case computes: position p and velocity v
// (steer), velocity w, volts and feed-forward ff (drive). Every flag not named is false, slot 0,
// sent once.
std::string Expected(Sent sent, double p, double v, double w, double volts, double ff, bool foc) {
  // Each branch builds the request afresh from the arguments it needs and ignores the rest, so a
  // caller can pass both a velocity and a voltage and let `sent` decide which one counts.
  // UpdateFreqHz is set in each request because it has to match what the module sends.
  switch (sent) {
    case Sent::Nothing:
      return "";
    case Sent::KinetraExpoVoltage: {
      controls::KinetraExpoVoltage r{p, foc};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::KinetraExpoTorque: {
      // The torque-current requests take no FOC flag, so `foc` has no effect here or in the other
      // torque branches. A table run with both flag values expects the same text from them twice.
      controls::KinetraExpoTorqueCurrentFOC r{p};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::PositionVoltage: {
      controls::PositionVoltage r{p, v, foc};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::PositionTorque: {
      controls::PositionTorqueCurrentFOC r{p, v};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::VoltageOut: {
      controls::VoltageOut r{volts, foc};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::VelocityVoltage: {
      // The 0.0 between the velocity and the flag is a fixed argument: the drive cases expect the
      // module to leave it at zero and to pass the wheel force through `ff` instead.
      controls::VelocityVoltage r{w, 0.0, foc, ff};
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::VelocityTorque: {
      controls::VelocityTorqueCurrentFOC r{w, 0.0, ff};
      // Of the requests built here this is the one with the flag turned on. A module that left it
      // at its default would differ from the expected text in this branch alone.
      r.OverrideCoastDurNeutral = true;
      r.UpdateFreqHz = 0;
      return r.ToString();
    }
    case Sent::Neutral: {
      controls::NeutralOut r{false};
      // Neutral is the exception to the zero rate: it is expected at 20 Hz. None of the arguments
      // reach it, so the fallback looks the same for steer and drive.
      r.UpdateFreqHz = 20;
      return r.ToString();
    }
  }
  // All the enum's values return inside the switch, so this is reached just for a value outside
  // the enum. It keeps the function from running off its end.
  return "?";
}

// Adds nothing to the fixture. It gives these tests a suite name of their own, since GoogleTest
// names the suite after the class passed to TEST_F.
class SwerveModuleSim : public SwerveSim {};

// Runs the steer table: request kind, output and motor type go in, and the text of the request
// left on the steer motor is compared with the one Expected builds.
TEST_F(SwerveModuleSim, SteerRequestsByKindOutputAndMotorModel) {
  StartModuleDevices(1, 2, 3, true);
  struct Case {
    SteerRequestType request;
    ClosedLoopOutputType output;
    int32_t steerType;
    Sent sent;
  };
  // Values cast from plain integers stand for a request kind and an output that the module's
  // tables do not know. The rows using them expect no request at all, not the neutral fallback.
  const auto other = static_cast<SteerRequestType>(7);
  const auto badOutput = static_cast<ClosedLoopOutputType>(5);
  // Motor type 1 gets voltage requests as type 0 does, but torque-current output turns into
  // Neutral for it. An unknown output sends nothing for either type, as the last row with type 1
  // shows.
  const std::vector<Case> cases = {
      {SteerRequestType::KinetraExpo, ClosedLoopOutputType::Voltage, 0, Sent::KinetraExpoVoltage},
      {SteerRequestType::KinetraExpo, ClosedLoopOutputType::Voltage, 1, Sent::KinetraExpoVoltage},
      {SteerRequestType::KinetraExpo, ClosedLoopOutputType::TorqueCurrentFOC, 0, Sent::KinetraExpoTorque},
      {SteerRequestType::KinetraExpo, ClosedLoopOutputType::TorqueCurrentFOC, 1, Sent::Neutral},
      {SteerRequestType::Position, ClosedLoopOutputType::Voltage, 0, Sent::PositionVoltage},
      {SteerRequestType::Position, ClosedLoopOutputType::Voltage, 1, Sent::PositionVoltage},
      {SteerRequestType::Position, ClosedLoopOutputType::TorqueCurrentFOC, 0, Sent::PositionTorque},
      {SteerRequestType::Position, ClosedLoopOutputType::TorqueCurrentFOC, 1, Sent::Neutral},
      {other, ClosedLoopOutputType::Voltage, 0, Sent::Nothing},
      {SteerRequestType::Position, badOutput, 0, Sent::Nothing},
      {SteerRequestType::KinetraExpo, badOutput, 1, Sent::Nothing},
  };
  // The whole table runs once per flag value. The voltage rows must carry the flag through to the
  // request, while the torque, neutral and empty rows must come out the same both times.
  for (const bool foc : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "steer request " << static_cast<int>(c.request) << " output "
                                      << static_cast<int>(c.output) << " motor type " << c.steerType << " foc " << foc);
      ModuleConstants constants = MakeModuleConstants(1, 2, 3, 0, c.steerType);
      constants.SteerClosedLoopOutput = c.output;
      // A module per row keeps rows apart. With a shared one, a row that expects no request would
      // still find the request of the row before, and the steer rate would start from the previous
      // target.
      Module module{constants, ""};
      Module::ModuleRequest request;
      request.state = {1.0, Rotation2d(0.5)};
      request.steerRequest = c.request;
      request.updatePeriod = 0.02;
      request.enableFOC = foc;
      module.Apply(request);
      // The module takes radians and the motor takes rotations: 0.5 rad is about 0.0796 rotations.
      const double p = 0.5 / (2 * kPi);
      // The first target is measured against a heading of 0, so the whole 0.5 rad counts as
      // change: 0.5 / 0.02 = 25 rad/s, or about 3.98 rotations per second.
      const double v = 0.5 / 0.02 / (2 * kPi);
      EXPECT_EQ(Applied(module.GetSteerMotor()), Expected(c.sent, p, v, 0, 0, 0, foc));
    }
  }
}

// The drive counterpart of the steer table. It also checks that the target is stored whether or
// not a request goes out.
TEST_F(SwerveModuleSim, DriveRequestsByKindOutputAndMotorModel) {
  StartModuleDevices(1, 2, 3, true);
  struct Case {
    DriveRequestType request;
    ClosedLoopOutputType output;
    int32_t driveType;
    Sent sent;
  };
  const auto other = static_cast<DriveRequestType>(9);
  const auto badOutput = static_cast<ClosedLoopOutputType>(5);
  const std::vector<Case> cases = {
      // Open-loop voltage does not look at the closed-loop output.
      {DriveRequestType::OpenLoopVoltage, ClosedLoopOutputType::Voltage, 0, Sent::VoltageOut},
      {DriveRequestType::OpenLoopVoltage, ClosedLoopOutputType::TorqueCurrentFOC, 1, Sent::VoltageOut},
      {DriveRequestType::OpenLoopVoltage, badOutput, 0, Sent::VoltageOut},
      {DriveRequestType::Velocity, ClosedLoopOutputType::Voltage, 0, Sent::VelocityVoltage},
      {DriveRequestType::Velocity, ClosedLoopOutputType::Voltage, 1, Sent::VelocityVoltage},
      {DriveRequestType::Velocity, ClosedLoopOutputType::TorqueCurrentFOC, 0, Sent::VelocityTorque},
      {DriveRequestType::Velocity, ClosedLoopOutputType::TorqueCurrentFOC, 1, Sent::Neutral},
      {DriveRequestType::Velocity, badOutput, 0, Sent::Nothing},
      {other, ClosedLoopOutputType::Voltage, 0, Sent::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "drive request " << static_cast<int>(c.request) << " output "
                                    << static_cast<int>(c.output) << " motor type " << c.driveType);
    ModuleConstants constants = MakeModuleConstants(1, 2, 3, c.driveType, 0);
    constants.DriveClosedLoopOutput = c.output;
    Module module{constants, ""};
    Module::ModuleRequest request;
    // Target heading 0 matches the wheel, so the speed reaches the request without a flip or a
    // cosine factor. enableFOC is left alone, and the comparison below expects it to be true by
    // default.
    request.state = {2.0, Rotation2d(0.0)};
    request.driveRequest = c.request;
    module.Apply(request);
    // Steer at 0 and still: no cosine loss, no coupling; no wheel force.
    const double w = 2.0 * kRotationsPerMeter;
    // Both the velocity `w` and the open-loop voltage are passed for all rows, and Expected picks
    // the one its request uses. Open loop scales linearly: the speed as a share of the speed at 12
    // V, times 12.
    EXPECT_EQ(Applied(module.GetDriveMotor()), Expected(c.sent, 0, 0, w, 2.0 / kSpeedAt12Volts * 12.0, 0.0, true));
    // Holds for the rows that send Neutral or nothing too: the stored target says what was asked
    // for, not what the motor was given.
    EXPECT_EQ(module.GetTargetState().speed, 2.0);
  }
}

// Checks the choice between turning to the target and turning to its opposite with the speed
// negated, so the wheel never has to turn more than 90 degrees.
TEST_F(SwerveModuleSim, ATargetMoreThanAQuarterTurnAwayIsReachedBackwards) {
  StartModuleDevices(1, 2, 3, false);
  struct Case {
    double currentDegrees;  // heading of the last position read
    double targetDegrees;
    double speed;
    double appliedDegrees;
  };
  // From 0 to 91 degrees is over the limit, so the wheel goes to 91 - 180 = -89 and drives at -1.
  // Exactly 90 is not flipped. From -170 to 170 the short way is 20 degrees across the wrap, so
  // there is no flip either, although the plain difference is 340.
  const std::vector<Case> cases = {
      {0, 91, 1.0, -89},   {0, 90, 1.0, 90},    {0, -90, 1.0, -90}, {0, -91, 1.0, 89},
      {0, 180, 2.0, 0},    {90, 179, 1.0, 179}, {90, -90, 1.0, 90}, {-170, 170, 1.0, 170},
      {360, 91, 1.0, -89},  // the unwrapped heading of a wheel that turned once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.currentDegrees << " -> " << c.targetDegrees);
    Module module{MakeModuleConstants(1, 2, 3), ""};
    // The motor signal is in rotations, so 90 degrees is scripted as 0.25.
    Script(2, 0, kMotorPosition, {.value = c.currentDegrees / 360.0});
    Script(2, 0, kMotorVelocity, {.value = 0.0});
    FakeClock::Install(1.0);  // the scripted samples are 0 s old
    // Must come before Apply: this refresh stores the heading that the target is compared with.
    // Without it each row would be judged from the heading of a new module.
    module.GetPosition(true);
    Module::ModuleRequest request;
    request.state = {c.speed, Rotation2d(c.targetDegrees * kPi / 180.0)};
    module.Apply(request);
    // The expected sign comes from the table itself: if the applied heading differs from the
    // target, the wheel was reversed and the speed must be negated. For 0 to 180 that means
    // heading 0 at -2.
    const double flip = std::abs(c.appliedDegrees - c.targetDegrees) > 1e-9 ? -1.0 : 1.0;
    EXPECT_EQ(module.GetTargetState().speed, flip * c.speed);
    EXPECT_NEAR(module.GetTargetState().angle.value * 180.0 / kPi, c.appliedDegrees, 1e-9);
    FakeClock::Remove();
  }
}

// Applies two targets in a row and reads the velocity sent with the second, which should be the
// change between them divided by the period.
TEST_F(SwerveModuleSim, SteerVelocityFeedForwardIsTheTargetsRateOverThePeriod) {
  StartModuleDevices(1, 2, 3, false);
  struct Case {
    double period;
    double previous;  // radians
    double target;
    double velocity;  // rotations per second sent
  };
  // A zero or negative period gives velocity 0 instead of a division by zero or a reversed rate.
  // Going from 0 to 0.1 rad in 0.01 s is 10 rad/s, about 1.59 rotations per second. From 3.1 to
  // -3.1 the plain difference is -6.2 rad, but the short way is about +0.083 rad, which over 0.02
  // s gives about 0.66 rotations per second.
  const std::vector<Case> cases = {
      {0.0, 0.0, 0.1, 0.0},
      {-0.01, 0.0, 0.1, 0.0},
      {0.01, 0.0, 0.1, 10.0 / (2 * kPi)},
      {0.01, 0.2, 0.1, -10.0 / (2 * kPi)},
      // The difference is taken the short way round.
      {0.02, 3.1, -3.1, (2 * kPi - 6.2) / 0.02 / (2 * kPi)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.target << " over " << c.period);
    Module module{MakeModuleConstants(1, 2, 3), ""};
    Script(2, 0, kMotorPosition, {.value = c.previous / (2 * kPi)});
    FakeClock::Install(1.0);
    module.GetPosition(true);  // the wheel is at the previous target: no flip
    Module::ModuleRequest request;
    request.state = {0.0, Rotation2d(c.previous)};
    // The first Apply is there to store `previous` as the last target. The rate of the second one
    // is taken from that stored target, not from the measured heading.
    module.Apply(request);
    request.state = {0.0, Rotation2d(c.target)};
    request.updatePeriod = c.period;
    module.Apply(request);
    // The cast gives null if the motor holds another kind of request, so the ASSERT below must
    // stay ahead of the field reads. The steer request kind is not set here, so the test relies on
    // PositionVoltage being what the defaults lead to.
    const auto sent = std::dynamic_pointer_cast<const controls::PositionVoltage>(module.GetSteerMotor().GetAppliedControl());
    ASSERT_NE(sent, nullptr);
    EXPECT_NEAR(sent->Velocity, c.velocity, 1e-9);
    EXPECT_NEAR(sent->Position, module.GetTargetState().angle.value / (2 * kPi), 1e-15);
    FakeClock::Remove();
  }
}

// Checks the two corrections between the speed asked for and the drive velocity sent: a factor for
// the wheel not yet pointing at its target, and an added term for the rotor motion that steering
// causes.
TEST_F(SwerveModuleSim, DriveVelocityLosesTheCosineOfTheSteerErrorAndGainsTheCoupledSteerMotion) {
  StartModuleDevices(1, 2, 3, false);
  struct Case {
    double steerRotations;  // where the wheel points
    double steerVelocity;   // rotations per second
    double coupling;
    double expected;  // drive rotor rotations per second for 1 m/s at heading 0
  };
  // This is 1 - e^-0.08, about 0.0769. Each row uses a new module and calls Apply once, so the
  // filter has taken exactly one step from zero.
  const double g = 0.07688365361336424;  // first output of the steer-velocity filter per unit input
  // At 0.125 turns the error is 45 degrees and about 0.707 of the speed remains. At 0.3 turns it
  // is 108 degrees, whose cosine is negative, so the speed part is held at 0. With coupling 3.5
  // and 2 rotations per second of steer, 3.5 * 0.0769 * 2, about 0.54, is still sent.
  const std::vector<Case> cases = {
      {0.0, 0.0, 0.0, kRotationsPerMeter},
      {0.125, 0.0, 0.0, kRotationsPerMeter * std::cos(kPi / 4)},
      {0.25, 0.0, 0.0, kRotationsPerMeter * std::cos(kPi / 2)},
      // Beyond a quarter turn the wheel would push the wrong way: nothing but the coupling term.
      {0.3, 0.0, 0.0, 0.0},
      {0.3, 2.0, 3.5, 3.5 * g * 2.0},
      {0.0, -1.0, 2.0, kRotationsPerMeter + 2.0 * g * -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "steer at " << c.steerRotations << " turning " << c.steerVelocity);
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    constants.CouplingRatio = c.coupling;
    constants.DriveClosedLoopOutput = ClosedLoopOutputType::Voltage;
    Module module{constants, ""};
    // The wheel's own signals, read without moving the heading the target is compared with.
    Script(2, 0, kMotorPosition, {.value = c.steerRotations});
    Script(2, 0, kMotorVelocity, {.value = c.steerVelocity});
    // GetPosition is avoided on purpose: it would store 0.3 turns as the heading, Apply would then
    // reverse the target, and the rows beyond a quarter turn would no longer test the cosine
    // limit.
    module.SteerPosition().RefreshValue(false, 0_s, false);
    module.SteerVelocity().RefreshValue(false, 0_s, false);
    Module::ModuleRequest request;
    request.state = {1.0, Rotation2d(0.0)};
    request.driveRequest = DriveRequestType::Velocity;
    module.Apply(request);
    const auto sent = std::dynamic_pointer_cast<const controls::VelocityVoltage>(module.GetDriveMotor().GetAppliedControl());
    ASSERT_NE(sent, nullptr);
    EXPECT_NEAR(sent->Velocity, c.expected, 1e-12);
    // The stored target keeps the speed asked for, before the corrections.
    EXPECT_EQ(module.GetTargetState().speed, 1.0);
  }
}

// Calls the correction directly, without Apply, to watch the filter's output step by step.
TEST_F(SwerveModuleSim, SteerVelocityFilterIsOnePoleWithPoleEToTheMinus008) {
  StartModuleDevices(1, 2, 3, false);
  ModuleConstants constants = MakeModuleConstants(1, 2, 3);
  // With a ratio of 1 and a requested speed of 0 the coupling term is the whole result, so the
  // returned value is the filter output itself.
  constants.CouplingRatio = 1.0;
  Module module{constants, ""};
  Script(2, 0, kMotorVelocity, {.value = 1.0});
  module.SteerVelocity().RefreshValue(false, 0_s, false);
  double expected = 0.0;
  for (int step = 0; step < 5; ++step) {
    // Follows the same recurrence as the filter with a constant input of 1: about 0.077 after one
    // step, 0.148 after two and 0.330 after five. Each call to ApplyVelocityCorrections moves the
    // filter on by one step, so an extra call inside the loop would break the match.
    expected = (1 - std::exp(-0.08)) * 1.0 + std::exp(-0.08) * expected;
    EXPECT_NEAR(module.ApplyVelocityCorrections(0_tps, 0_tr).value(), expected, 1e-15) << step;
  }
}

// Checks the chain from a force on the wheel to torque, then to current and then to voltage, and
// what is left of it when the motor constants cannot be used.
TEST_F(SwerveModuleSim, WheelForceBecomesTorqueCurrentAndVoltageFeedForward) {
  StartModuleDevices(1, 2, 3, false);
  // Force times wheel radius is the torque at the wheel, and the gear ratio divides it down to the
  // torque at the motor.
  const double torquePerForce = kWheelRadius / kGearRatio;
  struct Case {
    double fx, fy;
    double kT, stall;
    double steerRotations;
    double torque, current, voltage;
  };
  const double t10 = 10 * torquePerForce;
  // The part of the force along the wheel's heading counts: (6, 8) at heading 0 gives 6, and (0,
  // 10) at a quarter turn gives the full 10. Current is torque / kT. Voltage is current times 12 V
  // over the stall current, here 12 / 300 = 0.04 V per ampere.
  const std::vector<Case> cases = {
      {0, 0, 0.02, 300, 0, 0, 0, 0},
      {10, 0, 0.02, 300, 0, t10, t10 / 0.02, 12.0 / 300 * t10 / 0.02},
      {0, 10, 0.02, 300, 0.25, t10, t10 / 0.02, 12.0 / 300 * t10 / 0.02},
      {-10, 0, 0.02, 300, 0, -t10, -t10 / 0.02, -12.0 / 300 * t10 / 0.02},
      {6, 8, 0.02, 300, 0.0, 6 * torquePerForce, 6 * torquePerForce / 0.02, 12.0 / 300 * 6 * torquePerForce / 0.02},
      // Motor constants not received yet (they read 0): no feed-forward rather than an infinite one.
      {10, 0, 0.0, 300, 0, t10, 0, 0},
      {10, 0, 0.02, 0.0, 0, t10, 0, 0},
      {10, 0, kNaN, 300, 0, t10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "force (" << c.fx << ", " << c.fy << ") kT " << c.kT << " stall " << c.stall);
    Module module{MakeModuleConstants(1, 2, 3), ""};
    Script(1, 0, kMotorKT, {.value = c.kT});
    Script(1, 0, kMotorStallCurrent, {.value = c.stall});
    Script(2, 0, kMotorPosition, {.value = c.steerRotations});
    // The force is split along the measured steer position, so the scripted value has to be in the
    // signal before the calculation.
    module.SteerPosition().RefreshValue(false, 0_s, false);
    const Module::MotorTorqueFeedforwards ff =
        module.CalculateMotorTorqueFeedforwards(units::force::newton_t{c.fx}, units::force::newton_t{c.fy});
    EXPECT_NEAR(ff.torque, c.torque, 1e-12);
    EXPECT_NEAR(ff.torqueCurrent, c.current, 1e-9);
    EXPECT_NEAR(ff.voltage, c.voltage, 1e-9);
    // A bad kT or stall current clears both the current and the voltage, while the torque, which
    // needs neither, stays. With a kT of 0 a plain division would give infinity here.
    EXPECT_TRUE(std::isfinite(ff.torqueCurrent) && std::isfinite(ff.voltage));
  }
  // Unusable constants are reported once per module, as a warning.
  const std::vector<Report> reports = ReportRecorder::Take();
  // Three rows have unusable constants: kT 0, stall current 0 and kT NaN. Each builds its own
  // module, so one report per module makes three. The rows with good constants must add none.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].isError, 0);
  EXPECT_NE(reports[0].details.find("motor constants unusable"), std::string::npos) << reports[0].details;
}

// Follows the force through Apply into the drive request, where the form it takes depends on the
// kind of control.
TEST_F(SwerveModuleSim, TheForceFeedForwardReachesTheDriveRequest) {
  StartModuleDevices(1, 2, 3, true);
  Script(1, 0, kMotorKT, {.value = 0.02});
  Script(1, 0, kMotorStallCurrent, {.value = 300});
  // The same conversion as in the test above, for a force of 10 along the wheel: torque at the
  // motor divided by kT, then 0.04 V per ampere for the voltage.
  const double current = 10 * kWheelRadius / kGearRatio / 0.02;
  const double voltage = 12.0 / 300 * current;
  const double w = kRotationsPerMeter;
  struct Case {
    DriveRequestType request;
    ClosedLoopOutputType output;
    Sent sent;
    double ff;
  };
  // A velocity request carries the feed-forward in its own field, in volts for voltage output and
  // in amperes for torque output. Open loop has no such field, so its row has 0 here and the
  // voltage shows up in the volts instead.
  for (const Case& c : std::vector<Case>{{DriveRequestType::OpenLoopVoltage, ClosedLoopOutputType::Voltage, Sent::VoltageOut, 0},
                                         {DriveRequestType::Velocity, ClosedLoopOutputType::Voltage, Sent::VelocityVoltage, voltage},
                                         {DriveRequestType::Velocity, ClosedLoopOutputType::TorqueCurrentFOC, Sent::VelocityTorque, current}}) {
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    constants.DriveClosedLoopOutput = c.output;
    Module module{constants, ""};
    Module::ModuleRequest request;
    request.state = {1.0, Rotation2d(0.0)};
    request.driveRequest = c.request;
    // The target heading and the wheel are both at 0, so a force in X lies wholly along the wheel
    // and none of it is lost in the projection.
    request.wheelForceFeedforwardX = 10;
    module.Apply(request);
    // Open loop adds the feed-forward voltage to the scaled speed.
    EXPECT_EQ(Applied(module.GetDriveMotor()), Expected(c.sent, 0, 0, w, 1.0 / kSpeedAt12Volts * 12.0 + voltage, c.ff, true))
        << static_cast<int>(c.request) << " " << static_cast<int>(c.output);
  }
}

// A sample is carried forward to the present by its velocity times its age, and the age is limited
// to between 0 and 0.3 s.
TEST_F(SwerveModuleSim, PositionIsAdvancedOverTheSampleAgeAtMostThreeTenthsOfASecond) {
  StartModuleDevices(1, 2, 3, false);
  struct Case {
    double age;  // seconds between the sample's timestamp and now
    double coupling;
    double steerRotations;
    double driveRotations;  // expected, after compensation
  };
  // At 5 rotations per second, 0.02 s adds 0.1 to the scripted 10. An age of 1 s counts as 0.3 and
  // adds 1.5, the same as the row that sits on the limit.
  const std::vector<Case> cases = {
      {0.02, 0.0, 0.0, 10.1},
      {1.0, 0.0, 0.0, 11.5},
      {0.3, 0.0, 0.0, 11.5},
      {0.0, 0.0, 0.0, 10.0},
      // A sample stamped after now is taken as new, not extrapolated backwards.
      {-0.5, 0.0, 0.0, 10.0},
      {0.02, 3.5, 0.25, 10.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.age << " coupling " << c.coupling);
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    constants.CouplingRatio = c.coupling;
    Module module{constants, ""};
    const double now = 100.0;
    FakeClock::Install(now);
    Script(1, 0, kMotorPosition, {.value = 10.0, .hardwareSeconds = now - c.age});
    Script(1, 0, kMotorVelocity, {.value = 5.0, .hardwareSeconds = now - c.age});
    Script(2, 0, kMotorPosition, {.value = c.steerRotations, .hardwareSeconds = now - c.age});
    // The steer axis stands still, so its position is the same at any age and the drive
    // compensation is tested by itself.
    Script(2, 0, kMotorVelocity, {.value = 0.0, .hardwareSeconds = now - c.age});
    const swerve::SwerveModulePosition position = module.GetPosition(true);
    // The coupling share is taken off before the conversion to metres. In the last row that is
    // 10.1 - 3.5 * 0.25 = 9.225 rotor rotations.
    EXPECT_NEAR(position.distance, (c.driveRotations - c.coupling * c.steerRotations) / kRotationsPerMeter, 1e-12);
    EXPECT_NEAR(position.angle.value, c.steerRotations * 2 * kPi, 1e-12);
    EXPECT_EQ(module.GetCachedPosition().distance, position.distance);
    FakeClock::Remove();
  }
}

// Covers which of two timestamps sets a sample's age, the separate ages of drive and steer, and
// the reuse of cached samples.
TEST_F(SwerveModuleSim, PositionPrefersTheDeviceTimestampAndKeepsTheHeadingUnwrapped) {
  StartModuleDevices(1, 2, 3, false);
  Module module{MakeModuleConstants(1, 2, 3), ""};
  FakeClock::Install(50.0);
  // Drive: device timestamp 0.1 s old, hardware timestamp 0.2 s old. Steer: 1.75 turns and
  // turning at 1 turn per second, its own sample 0.01 s old.
  Script(1, 0, kMotorPosition, {.value = 2.0, .hardwareSeconds = 49.8, .deviceSeconds = 49.9});
  Script(1, 0, kMotorVelocity, {.value = 1.0});
  Script(2, 0, kMotorPosition, {.value = 1.75, .hardwareSeconds = 49.99});
  Script(2, 0, kMotorVelocity, {.value = 1.0});
  const swerve::SwerveModulePosition position = module.GetPosition(true);
  // The device timestamp gives 2.0 + 1.0 * 0.1 = 2.1 rotations. Using the hardware timestamp would
  // give 2.2.
  EXPECT_NEAR(position.distance, 2.1 / kRotationsPerMeter, 1e-9);
  // The heading is 1.75 + 1.0 * 0.01 = 1.76 turns, about 11.06 rad. It must not be wrapped into
  // one turn, because the coupling correction multiplies the full steer position.
  EXPECT_NEAR(position.angle.value, 1.76 * 2 * kPi, 1e-9);
  EXPECT_NEAR(position.angle.cos, std::cos(1.76 * 2 * kPi), 1e-12);

  // Without refresh the cached samples are used again (at the new age); nothing is read.
  Script(1, 0, kMotorPosition, {.value = 99.0});
  FakeClock::Advance(0.05);
  // The cached sample is now 0.15 s old, so the same 2.0 rotations become 2.15. Had the new value
  // of 99 been read, the distance would be far off.
  EXPECT_NEAR(module.GetPosition(false).distance, 2.15 / kRotationsPerMeter, 1e-9);
  FakeClock::Remove();
}

// The samples are 0.2 s old and the steer axis turns at 1 rotation per second, so a compensated
// heading would be 0.325 turns. The state must report the 0.125 that was read, which is 45
// degrees.
TEST_F(SwerveModuleSim, CurrentStateIsTheCachedVelocityAndHeadingWithoutCompensation) {
  StartModuleDevices(1, 2, 3, false);
  Module module{MakeModuleConstants(1, 2, 3), ""};
  FakeClock::Install(10.0);
  Script(1, 0, kMotorVelocity, {.value = 2 * kRotationsPerMeter, .hardwareSeconds = 9.8});
  Script(2, 0, kMotorPosition, {.value = 0.125, .hardwareSeconds = 9.8});
  Script(2, 0, kMotorVelocity, {.value = 1.0, .hardwareSeconds = 9.8});
  module.GetPosition(true);
  const swerve::SwerveModuleState state = module.GetCurrentState();
  EXPECT_NEAR(state.speed, 2.0, 1e-12);
  EXPECT_NEAR(state.angle.value, kPi / 4, 1e-12);
  FakeClock::Remove();
}

// The measured speed is the wheel's, as the measured distance is: turning the steer axis turns
// the drive rotor by the coupling ratio without rolling the wheel. A module sampled twice, 10 ms
// apart, by a wheel rolling at `roll` while its steer turns at `steer`: the speed between the
// two samples is the rate of the distance.
TEST_F(SwerveModuleSim, MeasuredSpeedIsTheRateOfTheMeasuredDistance) {
  StartModuleDevices(1, 2, 3, false);
  struct Case {
    double coupling;
    double roll;   // m/s, the wheel on the ground
    double steer;  // rotations per second
  };
  // In the first row the rotor turns at 3.5 rotations per second while the wheel stands. Over 10
  // ms it advances by 0.035 rotations, and the coupling share of the steer motion is 3.5 * 0.01 =
  // 0.035 as well, so distance and speed both stay at zero.
  const std::vector<Case> cases = {
      {3.5, 0.0, 1.0},  // turned while standing: the drive rotor turns, the wheel does not roll
      {3.5, 0.0, -0.4},
      {3.5, 1.2, 0.3},
      {-2.0, 0.5, 0.7},
      {0.0, 0.8, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "coupling " << c.coupling << " roll " << c.roll << " steer " << c.steer);
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    constants.CouplingRatio = c.coupling;
    Module module{constants, ""};
    // Builds the rotor speed the motor would report: the rolling part plus what the steer axis
    // adds through the coupling. The module has to undo this sum to get back to `roll`.
    const double driveRate = c.roll * kRotationsPerMeter + c.coupling * c.steer;  // rotor rotations per second
    std::vector<double> distances;
    for (const double t : {20.0, 20.01}) {
      // The clock is set to the very time the samples are stamped with, so their age is 0 and no
      // extrapolation enters the difference between the two distances.
      FakeClock::Install(t);
      const double steerAt = 0.1 + c.steer * (t - 20.0);
      Script(1, 0, kMotorPosition, {.value = 5.0 + driveRate * (t - 20.0), .hardwareSeconds = t});
      Script(1, 0, kMotorVelocity, {.value = driveRate, .hardwareSeconds = t});
      Script(2, 0, kMotorPosition, {.value = steerAt, .hardwareSeconds = t});
      Script(2, 0, kMotorVelocity, {.value = c.steer, .hardwareSeconds = t});
      distances.push_back(module.GetPosition(true).distance);
      FakeClock::Remove();
    }
    const double rate = (distances[1] - distances[0]) / 0.01;
    EXPECT_NEAR(rate, c.roll, 1e-9);
    EXPECT_NEAR(module.GetCurrentState().speed, rate, 1e-9);
  }
}

// A target whose speed, heading or wheel force is not finite (as a caller of the module's own
// interface can give) is a stop: the drive gets 0 V and no force, the wheel keeps the heading it
// has, and the target says so.
TEST_F(SwerveModuleSim, ATargetWithAValueNotFiniteStopsTheDriveAtTheWheelsHeading) {
  StartModuleDevices(1, 2, 3, false);
  Script(1, 0, kMotorKT, {.value = 0.02});
  Script(1, 0, kMotorStallCurrent, {.value = 300});
  Script(2, 0, kMotorPosition, {.value = 1.3});  // whole turns round: the target is wrapped
  Script(2, 0, kMotorVelocity, {.value = 0.0});
  struct Case {
    const char* field;
    // The lambdas capture nothing, so they convert to a plain function pointer. Each one spoils a
    // single field and leaves the rest of the request usable.
    void (*set)(Module::ModuleRequest&, double);
  };
  const std::vector<Case> cases = {
      {"speed", [](Module::ModuleRequest& r, double v) { r.state.speed = v; }},
      {"angle", [](Module::ModuleRequest& r, double v) { r.state.angle = Rotation2d(v); }},
      {"force x", [](Module::ModuleRequest& r, double v) { r.wheelForceFeedforwardX = v; }},
      {"force y", [](Module::ModuleRequest& r, double v) { r.wheelForceFeedforwardY = v; }},
  };
  for (const DriveRequestType drive : {DriveRequestType::OpenLoopVoltage, DriveRequestType::Velocity}) {
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    constants.DriveClosedLoopOutput = ClosedLoopOutputType::Voltage;
    Module module{constants, ""};
    // Stores the wheel's heading, which the stop has to hold. Without this read the module would
    // not know that the wheel is at 1.3 turns.
    static_cast<void>(module.GetPosition(true));
    for (const Case& c : cases) {
      for (const double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(testing::Message() << c.field << " = " << bad << " drive " << static_cast<int>(drive));
        Module::ModuleRequest request;
        request.state = {1.0, Rotation2d(0.5)};
        request.wheelForceFeedforwardX = 20.0;
        request.driveRequest = drive;
        // A good request goes first in each round, so the stop is seen as a change from driving.
        // It also shows that the module recovers, since one module serves all the rows. The wheel
        // at 108 degrees is about 79 degrees from the target of 0.5 rad, so the speed stays
        // positive.
        module.Apply(request);
        ASSERT_EQ(module.GetTargetState().speed, 1.0) << "driving before";
        c.set(request, bad);
        module.Apply(request);
        EXPECT_EQ(module.GetTargetState().speed, 0.0);
        EXPECT_NEAR(module.GetTargetState().angle.value, 0.3 * 2 * kPi, 1e-12);
        // Velocity, volts and feed-forward must all be 0, although the request still holds a
        // finite force of 20 in most rows. One bad field cancels the others too.
        EXPECT_EQ(Applied(module.GetDriveMotor()),
                  Expected(drive == DriveRequestType::Velocity ? Sent::VelocityVoltage : Sent::VoltageOut, 0, 0, 0,
                           0, 0, true));
        const auto steer = std::dynamic_pointer_cast<const controls::PositionVoltage>(module.GetSteerMotor().GetAppliedControl());
        ASSERT_NE(steer, nullptr);
        EXPECT_NEAR(steer->Position, 0.3, 1e-12);
        EXPECT_EQ(steer->Velocity, 0.0);
      }
    }
  }
}

// Checks which device and signal each encoder type leads to, and whether the module changes the
// signal's update rate.
TEST_F(SwerveModuleSim, EncoderTypeChoosesTheDeviceAndSignalAndItsRate) {
  Start(kFerrikQKind, 1, "ferrik q");
  Start(kFerrikQKind, 2, "ferrik q");
  Start(kRotalisKind, 3, "rotalis");
  Start(kPindraKind, 3, "pindra");
  // Three kinds of encoder share ID 3, so the ID alone cannot show which one was chosen. The model
  // name and the signal number below tell them apart.
  Start(kFerrikQEKind, 3, "ferrik qe");
  struct Case {
    int32_t type;
    const char* model;
    uint16_t spn;
    bool raised;  // its rate set to 100 Hz
  };
  // Types without an entry of their own, such as 10 and -1, read the rotalis. The pindra types
  // split by signal: 3, 5 and 7 use one, and 4, 6 and 8 the other. Type 9 reads the ferrik qe's
  // motor position and leaves its rate alone.
  const std::vector<Case> cases = {
      {0, "rotalis", 1953, true},  {1, "rotalis", 1953, true},  {2, "rotalis", 1953, true},
      {10, "rotalis", 1953, true}, {-1, "rotalis", 1953, true}, {3, "pindra", 2434, true},
      {5, "pindra", 2434, true},   {7, "pindra", 2434, true},   {4, "pindra", 2438, true},
      {6, "pindra", 2438, true},   {8, "pindra", 2438, true},   {9, "ferrik qe", kMotorPosition, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    nw::ClearCustomFramePeriods();
    // The controller's own sensor input keeps the rate it has.
    vireon6::hardware::core::CoreFerrikQE external{3, ""};
    // Sets a rate other than the 100 Hz the module asks for, so a module that wrongly raised this
    // signal for type 9 would be noticed.
    ASSERT_EQ(external.GetPosition(false).SetUpdateFrequency(units::frequency::hertz_t{50.0}), StatusCode::OK);
    Module module{MakeModuleConstants(1, 2, 3, 0, 0, c.type), ""};
    vireon6::BaseStatusSignal& encoder = module.EncoderPosition();
    EXPECT_EQ(encoder.GetDeviceIdentifier().model, c.model);
    EXPECT_EQ(encoder.GetDeviceIdentifier().deviceID, 3);
    EXPECT_EQ(encoder.GetSpn(), c.spn);
    if (c.raised) {
      EXPECT_EQ(encoder.GetAppliedUpdateFrequency().value(), 100.0);
    } else {
      EXPECT_EQ(encoder.GetAppliedUpdateFrequency().value(), 50.0);
    }
  }
}

// Type 0 selects one model and the other values tried, including 2 and -1, select the second.
// Drive and steer are chosen independently, so all nine pairs are built.
TEST_F(SwerveModuleSim, MotorModelsFollowTheMotorTypes) {
  StartModuleDevices(1, 2, 3, true);
  for (const int32_t driveType : {0, 1, 2}) {
    for (const int32_t steerType : {0, 1, -1}) {
      Module module{MakeModuleConstants(1, 2, 3, driveType, steerType), ""};
      EXPECT_EQ(module.GetDriveMotor().GetDeviceHash(), MotorHash(1, driveType == 0 ? 0 : 1));
      EXPECT_EQ(module.GetSteerMotor().GetDeviceHash(), MotorHash(2, steerType == 0 ? 0 : 1));
      // The motor constants come at a slow rate.
      EXPECT_EQ(module.GetDriveMotor().GetMotorKT(false).GetAppliedUpdateFrequency().value(), 4.0);
    }
  }
}

// The constructor must throw for these constants, so that a bad divisor or factor is caught before
// any request is computed from it.
TEST_F(SwerveModuleSim, ConstantsThatWouldPutNonFiniteValuesInRequestsAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(ModuleConstants&);
  };
  const std::vector<Case> cases = {
      {"zero wheel radius", [](ModuleConstants& c) { c.WheelRadius = 0; }},
      {"negative gear ratio", [](ModuleConstants& c) { c.DriveMotorGearRatio = -1; }},
      {"zero speed at 12 V", [](ModuleConstants& c) { c.SpeedAt12Volts = 0; }},
      {"NaN wheel radius", [](ModuleConstants& c) { c.WheelRadius = kNaN; }},
      {"infinite coupling", [](ModuleConstants& c) { c.CouplingRatio = kInf; }},
  };
  for (const Case& c : cases) {
    ModuleConstants constants = MakeModuleConstants(1, 2, 3);
    // The constants are good apart from the one field changed here, so the exception can be put
    // down to that field.
    c.spoil(constants);
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the initializer would otherwise split the macro's arguments.
    EXPECT_THROW((Module{constants, ""}), std::invalid_argument) << c.name;
  }
}

// The neutral mode belongs to a larger configuration group, so the test checks that the other
// fields of that group survive the write.
TEST_F(SwerveModuleSim, NeutralModeChangesOnlyTheDriveMotorsNeutralMode) {
  StartModuleDevices(1, 2, 3, false);
  namespace cfg = vireon6::configs;
  vireon6::hardware::core::CoreFerrikQ drive{1, ""};
  vireon6::hardware::core::CoreFerrikQ steer{2, ""};
  cfg::MotorOutputConfigs output;
  output.Inverted = vireon6::signals::InvertedValue::Clockwise_Positive;
  // Sets fields that have nothing to do with the neutral mode. If the module wrote a group of
  // defaults with just the new mode in it, these would be lost and the comparison below would
  // fail.
  output.PeakForwardDutyCycle = 0.8;
  ASSERT_EQ(drive.GetConfigurator().Apply(output, 5_s), StatusCode::OK);

  Module module{MakeModuleConstants(1, 2, 3), ""};
  testing::internal::CaptureStdout();
  EXPECT_EQ(module.ConfigNeutralMode(vireon6::signals::NeutralModeValue::Brake, 5_s), StatusCode::OK);
  // A successful write must print nothing to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  cfg::MotorOutputConfigs driveBack;
  ASSERT_EQ(RefreshAskingAgainIfLost(drive.GetConfigurator(), driveBack, 5_s), StatusCode::OK);
  // The expected group is the one written before with a single field changed, so comparing the
  // texts covers the neutral mode and its neighbours together.
  output.NeutralMode = vireon6::signals::NeutralModeValue::Brake;
  EXPECT_EQ(driveBack.ToString(), output.ToString());
  cfg::MotorOutputConfigs steerBack;
  ASSERT_EQ(RefreshAskingAgainIfLost(steer.GetConfigurator(), steerBack, 5_s), StatusCode::OK);
  EXPECT_EQ(steerBack.NeutralMode, vireon6::signals::NeutralModeValue::Coast);
}

TEST_F(SwerveModuleSim, ResetPositionZeroesTheDriveMotorOnly) {
  StartModuleDevices(1, 2, 3, false);
  vireon6::hardware::core::CoreFerrikQ drive{1, ""};
  vireon6::hardware::core::CoreFerrikQ steer{2, ""};
  ASSERT_EQ(drive.SetPosition(4_tr), StatusCode::OK);
  ASSERT_EQ(steer.SetPosition(0.25_tr), StatusCode::OK);
  // A new position shows up in the signal some time after the call, so this polls until the motor
  // reports the value to within 0.001 rotations.
  const auto at = [](vireon6::hardware::core::CoreFerrikQ& motor, double value) {
    return WaitUntil([&] { return std::abs(motor.GetPosition(true).GetValue().value() - value) < 1e-3; });
  };
  // Both starting values must be seen before the reset. Otherwise a drive reading of 0 later on
  // might just be the position from before SetPosition.
  ASSERT_TRUE(at(drive, 4.0));
  ASSERT_TRUE(at(steer, 0.25));
  ModuleConstants constants = MakeModuleConstants(1, 2, 3);
  constants.CouplingRatio = 2.0;
  Module module{constants, ""};
  module.ResetPosition();
  EXPECT_TRUE(at(drive, 0.0));
  EXPECT_TRUE(at(steer, 0.25));
  // The next distance starts from the coupling share of the steer position.
  ASSERT_TRUE(WaitUntil([&] {
    // The drive is at 0 and the steer still at 0.25, so the distance is (0 - 2.0 * 0.25) = -0.5
    // rotor rotations turned into metres. After a reset the distance is therefore zero only if the
    // coupling share is zero.
    return std::abs(module.GetPosition(true).distance - (-2.0 * 0.25 / kRotationsPerMeter)) < 1e-3;
  }));
}

}  // namespace swerve_module_test
}  // namespace kyvo::test::swerve_sim

namespace kyvo::test::swerve_sim {
namespace swerve_module_test {

TEST_F(SwerveModuleSim, StandInMotorsReachTheTargetsThroughTheirClosedLoops) {
  StartModuleDevices(1, 2, 3, false);
  namespace cfg = vireon6::configs;
  vireon6::hardware::core::CoreFerrikQ drive{1, ""};
  vireon6::hardware::core::CoreFerrikQ steer{2, ""};
  cfg::Slot0Configs steerGains;
  steerGains.kP = 1.0;  // volts per rotation of error
  ASSERT_EQ(steer.GetConfigurator().Apply(steerGains, 5_s), StatusCode::OK);
  cfg::Slot0Configs driveGains;
  // 500 rpm per volt is about 8.33 rotations per second per volt, and its inverse is 0.12. This
  // term supplies nearly all of the voltage, and kP corrects what remains.
  driveGains.kV = 0.12;  // volts per rotation per second: the stand-in motor turns 500 rpm per volt
  driveGains.kP = 0.1;
  ASSERT_EQ(drive.GetConfigurator().Apply(driveGains, 5_s), StatusCode::OK);

  Module module{MakeModuleConstants(1, 2, 3), ""};
  Module::ModuleRequest request;
  request.state = {1.0, Rotation2d(0.5)};
  request.driveRequest = DriveRequestType::Velocity;
  request.steerRequest = SteerRequestType::Position;
  request.updatePeriod = 0.01;
  swerve::SwerveModuleState state;
  // Re-applied every pass, as the drivetrain does.
  EXPECT_TRUE(WhileEnabled([&] {
    // The refresh comes first so that Apply compares the target with the present heading, and
    // GetCurrentState then reports from the same samples.
    module.GetPosition(true);
    module.Apply(request);
    state = module.GetCurrentState();
    // Heading and speed must be within their limits in the same pass. `state` lives outside the
    // lambda so that the failure message can show the last values reached.
    return std::abs(state.angle.value - 0.5) < 0.01 && std::abs(state.speed - 1.0) < 0.02;
  })) << "heading " << state.angle.value << " speed " << state.speed;
  // Both motors are put in neutral at the end so that neither is left holding the velocity or
  // position target from the loop.
  controls::NeutralOut neutral{false};
  module.GetDriveMotor().SetControl(neutral);
  module.GetSteerMotor().SetControl(neutral);
}

}  // namespace swerve_module_test
}  // namespace kyvo::test::swerve_sim
