// The gain options of the stand-in motor controllers' closed loop, as a robot program sees them:
// gains and options applied through the configurator, the rotor held still by the simulation
// state so the loop's terms stand still, and the terms read through the device class. Each row
// sets what it needs and waits for the device's frames to carry what the loop computes.
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "motor_test_support.h"
#include "platform/time_source.h"
#include "sim/sim_states.h"

// The test program is compiled as one translation unit: its own namespace keeps this file's
// names apart from its neighbours'.
namespace kyvo::test::closed_loop_gains {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::StatusSignal;
using vireon6::hardware::FerrikQ;
using Dev = vireon6::hardware::core::CoreFerrikQ;
using namespace units::literals;

// The resolution of the loop's frames: feed-forward and output in volts, duty cycle, amperes.
constexpr double kVoltsFeedForward = 0.02;
constexpr double kVolts = 0.01;
constexpr double kDuty = 1.0 / 1024.0;
constexpr double kAmperesFeedForward = 0.2;
constexpr double kAmperes = 0.1;

class ClosedLoopGains : public StandinMotors {
 protected:
  // The rotor held by the simulation state at `position` rotations turning at `velocity`
  // rotations per second: the model no longer moves it.
  static void HoldRotor(sim::FerrikQSimState& state, double position, double velocity) {
    ASSERT_EQ(state.SetRawRotorPosition(units::angle::turn_t{position}), StatusCode::OK);
    ASSERT_EQ(state.SetRotorVelocity(units::angular_velocity::turns_per_second_t{velocity}), StatusCode::OK);
  }

  // Sends `request` and returns the time just after: the device has taken it by then (the
  // simulated bus hands it over within the call), so a frame received later carries what the
  // loop computes for it and not for the request before.
  template <typename Request>
  static double Send(FerrikQ& device, const Request& request) {
    EXPECT_EQ(device.SetControl(request), StatusCode::OK);
    return vireon6::utils::GetCurrentTimeSeconds();
  }

  // True once a frame received after `since` carries `getter`'s signal within `tolerance` of
  // `expected` (enable fed meanwhile); the message shows the last value read.
  static testing::AssertionResult Carries(FerrikQ& device, StatusSignal<double>& (Dev::*getter)(bool), double since,
                                          double expected, double tolerance) {
    double last = 0.0;
    bool fresh = false;
    if (WhileEnabled([&] {
          StatusSignal<double>& signal = (device.*getter)(true);
          last = signal.GetValue();
          fresh = signal.GetReceiveTimestamp().seconds > since;
          return fresh && std::fabs(last - expected) <= tolerance;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "reads " << last << (fresh ? "" : " (no frame since the request)")
                                       << ", expected " << expected << "; " << Terms(device);
  }

  // What the loop reports, for a failure's message.
  static std::string Terms(FerrikQ& device) {
    std::ostringstream out;
    out << "error " << device.GetClosedLoopError().GetValue() << ", P "
        << device.GetClosedLoopProportionalOutput().GetValue() << ", I "
        << device.GetClosedLoopIntegratedOutput().GetValue() << ", FF "
        << device.GetClosedLoopFeedForward().GetValue() << ", output " << device.GetClosedLoopOutput().GetValue();
    return out.str();
  }
};

TEST_F(ClosedLoopGains, ArmCosineScalesKgByTheArmsAngleFromItsOffsetHorizontal) {
  Start(kFerrikQKind, 31, "ferrik q");
  FerrikQ device{31, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  constexpr double kG = 2.0;
  const signals::GravityTypeValue elevator = signals::GravityTypeValue::Elevator_Static;
  const signals::GravityTypeValue arm = signals::GravityTypeValue::Arm_Cosine;
  struct Row {
    const char* name;
    signals::GravityTypeValue type;
    double position;  // mechanism rotations
    double offset;    // GravityArmPositionOffset
    double feedForward;
  };
  const std::vector<Row> rows = {
      {"an elevator is pulled the same anywhere", elevator, 0.5, 0.0, kG},
      {"an elevator ignores the offset", elevator, 0.25, 0.25, kG},
      {"arm horizontal at zero", arm, 0.0, 0.0, kG},
      {"arm an eighth up", arm, 0.125, 0.0, kG * std::sqrt(0.5)},
      {"arm upright", arm, 0.25, 0.0, 0.0},
      {"arm horizontal the other way", arm, 0.5, 0.0, -kG},
      {"arm an eighth below", arm, -0.125, 0.0, kG * std::sqrt(0.5)},
      {"arm a turn and a half on", arm, 1.5, 0.0, -kG},
      // The offset is where the horizontal lies from the mechanism's zero.
      {"horizontal a quarter up: arm there", arm, 0.25, 0.25, kG},
      {"horizontal an eighth up: arm there", arm, 0.125, 0.125, kG},
      {"horizontal an eighth up: arm an eighth above it", arm, 0.25, 0.125, kG * std::sqrt(0.5)},
      {"horizontal a quarter down: arm at zero upright", arm, 0.0, -0.25, 0.0},
      {"horizontal an eighth down: arm an eighth up upright", arm, 0.125, -0.125, 0.0},
      {"horizontal an eighth down: arm three eighths up the other way", arm, 0.375, -0.125, -kG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configs::Slot0Configs slot;
    slot.kG = kG;
    slot.GravityType = row.type;
    slot.GravityArmPositionOffset = row.offset;
    ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
    HoldRotor(state, row.position, 0.0);
    // The target is where the arm is: no error, so the output is the gravity term alone.
    const double sent = Send(device, controls::PositionVoltage{row.position});
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopFeedForward, sent, row.feedForward, kVoltsFeedForward));
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopOutput, sent, row.feedForward, kVoltsFeedForward));
  }
}

TEST_F(ClosedLoopGains, KsPushesTheWayTheStaticFeedforwardSignSelects) {
  Start(kFerrikQKind, 32, "ferrik q");
  FerrikQ device{32, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  constexpr double kS = 1.0;
  const signals::StaticFeedforwardSignValue velocitySign = signals::StaticFeedforwardSignValue::UseVelocitySign;
  const signals::StaticFeedforwardSignValue errorSign = signals::StaticFeedforwardSignValue::UseClosedLoopSign;
  struct Row {
    const char* name;
    signals::StaticFeedforwardSignValue sign;
    bool velocityLoop;
    double target;  // rotations, or rotations per second in a velocity loop
    double velocity;  // a position request's velocity
    double rotorPosition, rotorVelocity;
    double feedForward;
  };
  // Every row but those at rest has the error and the reference's velocity pointing opposite
  // ways, so the row shows which of them kS follows.
  const std::vector<Row> rows = {
      {"position, velocity sign, moving forward", velocitySign, false, 0.0, 2.0, 1.0, 0.0, kS},
      {"position, velocity sign, moving back", velocitySign, false, 0.0, -2.0, -1.0, 0.0, -kS},
      {"position, velocity sign, a reference at rest is not pushed", velocitySign, false, 0.0, 0.0, -1.0, 0.0, 0.0},
      {"position, closed-loop sign, error forward", errorSign, false, 0.0, -2.0, -1.0, 0.0, kS},
      {"position, closed-loop sign, error back", errorSign, false, 0.0, 2.0, 1.0, 0.0, -kS},
      {"position, closed-loop sign, error forward with the reference at rest", errorSign, false, 0.0, 0.0, -1.0, 0.0,
       kS},
      {"position, closed-loop sign, on target", errorSign, false, 0.5, 2.0, 0.5, 0.0, 0.0},
      // The option concerns position loops; a velocity loop pushes the way its target turns.
      {"velocity, velocity sign, turning forward", velocitySign, true, 3.0, 0.0, 0.0, 5.0, kS},
      {"velocity, velocity sign, turning back", velocitySign, true, -3.0, 0.0, 0.0, -5.0, -kS},
      {"velocity, closed-loop sign, turning back", errorSign, true, -3.0, 0.0, 0.0, -5.0, -kS},
      {"velocity, closed-loop sign, at rest", errorSign, true, 0.0, 0.0, 0.0, 2.0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configs::Slot0Configs slot;
    slot.kS = kS;
    slot.StaticFeedforwardSign = row.sign;
    ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
    HoldRotor(state, row.rotorPosition, row.rotorVelocity);
    const double sent = row.velocityLoop ? Send(device, controls::VelocityVoltage{row.target})
                                         : Send(device, controls::PositionVoltage{row.target, row.velocity});
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopFeedForward, sent, row.feedForward, kVoltsFeedForward));
  }
}

TEST_F(ClosedLoopGains, KvAndKaFeedTheReferencesVelocityAndAcceleration) {
  Start(kFerrikQKind, 33, "ferrik q");
  FerrikQ device{33, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  // On the position target and at the velocity target: no error, the output is feed-forward.
  HoldRotor(state, 1.0, 4.0);
  struct Row {
    const char* name;
    std::function<double(FerrikQ&)> send;
    double kV, kA;
    double feedForward;
    double resolution;
  };
  const std::vector<Row> rows = {
      {"a position request's velocity forward",
       [](FerrikQ& d) { return Send(d, controls::PositionVoltage{1.0, 2.0}); }, 0.5, 0.0, 1.0, kVoltsFeedForward},
      {"a position request's velocity back",
       [](FerrikQ& d) { return Send(d, controls::PositionVoltage{1.0, -3.0}); }, 0.5, 0.0, -1.5, kVoltsFeedForward},
      {"a position request's velocity, duty cycle",
       [](FerrikQ& d) { return Send(d, controls::PositionDutyCycle{1.0, 4.0}); }, 0.02, 0.0, 0.08, kDuty},
      {"a velocity request's acceleration",
       [](FerrikQ& d) { return Send(d, controls::VelocityVoltage{4.0, 5.0}); }, 0.0, 0.2, 1.0, kVoltsFeedForward},
      {"a velocity request's deceleration",
       [](FerrikQ& d) { return Send(d, controls::VelocityVoltage{4.0, -10.0}); }, 0.0, 0.2, -2.0, kVoltsFeedForward},
      {"a velocity request's velocity and acceleration",
       [](FerrikQ& d) { return Send(d, controls::VelocityVoltage{4.0, 5.0}); }, 0.1, 0.2, 1.4, kVoltsFeedForward},
      {"a velocity request's acceleration, torque current",
       [](FerrikQ& d) { return Send(d, controls::VelocityTorqueCurrentFOC{4.0, 8.0}); }, 0.0, 1.5, 12.0,
       kAmperesFeedForward},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configs::Slot0Configs slot;
    slot.kV = row.kV;
    slot.kA = row.kA;
    ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
    const double sent = row.send(device);
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopFeedForward, sent, row.feedForward, row.resolution));
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopOutput, sent, row.feedForward, row.resolution));
  }
}

TEST_F(ClosedLoopGains, ContinuousWrapTakesTheShorterWayRound) {
  Start(kFerrikQKind, 34, "ferrik q");
  FerrikQ device{34, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  constexpr double kP = 2.0;
  configs::Slot0Configs slot;
  slot.kP = kP;
  ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
  struct Row {
    const char* name;
    bool wrap;
    double target, position;
    double error;
  };
  // The request's position resolution is 1/2048 rotation.
  constexpr double kPositionResolution = 1.0 / 2048.0;
  const std::vector<Row> rows = {
      {"just past the turn's start from just before it", true, 0.1, 0.9, 0.2},
      {"just before the turn's start from just past it", true, 0.9, 0.1, -0.2},
      {"a target turns away", true, 3.2, 0.1, 0.1},
      {"within half a turn", true, 0.25, 0.0, 0.25},
      {"half a turn on is half a turn back", true, 0.5, 0.0, -0.5},
      {"half a turn back", true, -0.5, 0.0, -0.5},
      {"without the wrap the long way", false, 0.1, 0.9, -0.8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configs::ClosedLoopGeneralConfigs general;
    general.ContinuousWrap = row.wrap;
    ASSERT_EQ(device.GetConfigurator().Apply(general, kAnswer), StatusCode::OK);
    HoldRotor(state, row.position, 0.0);
    const double sent = Send(device, controls::PositionVoltage{row.target});
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopError, sent, row.error, kPositionResolution));
    const double proportionalTolerance = kP * kPositionResolution + kVolts;
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopProportionalOutput, sent, kP * row.error, proportionalTolerance));
  }
}

TEST_F(ClosedLoopGains, ASaturatedLoopStopsIntegratingAndReportsTheOutputItApplies) {
  Start(kFerrikQKind, 35, "ferrik q");
  FerrikQ device{35, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  // The rotor held at rest: a velocity request's error stays its target.
  HoldRotor(state, 0.0, 0.0);
  const configs::MotorOutputConfigs dutyCycle;
  const configs::VoltageConfigs voltage;
  const configs::TorqueCurrentConfigs torqueCurrent;
  const auto dutyPeaks = [](double forward, double reverse) {
    configs::MotorOutputConfigs c;
    c.PeakForwardDutyCycle = forward;
    c.PeakReverseDutyCycle = reverse;
    return c;
  };
  const auto voltPeaks = [](double forward, double reverse) {
    configs::VoltageConfigs c;
    c.PeakForwardVoltage = forward;
    c.PeakReverseVoltage = reverse;
    return c;
  };
  const auto amperePeaks = [](double forward, double reverse) {
    configs::TorqueCurrentConfigs c;
    c.PeakForwardTorqueCurrent = forward;
    c.PeakReverseTorqueCurrent = reverse;
    return c;
  };
  using Request = std::function<double(FerrikQ&)>;
  const Request volts = [](FerrikQ& d) { return Send(d, controls::VelocityVoltage{50.0}); };
  const Request voltsBack = [](FerrikQ& d) { return Send(d, controls::VelocityVoltage{-50.0}); };
  const Request duty = [](FerrikQ& d) { return Send(d, controls::VelocityDutyCycle{50.0}); };
  const Request dutyBack = [](FerrikQ& d) { return Send(d, controls::VelocityDutyCycle{-50.0}); };
  const Request amperes = [](FerrikQ& d) { return Send(d, controls::VelocityTorqueCurrentFOC{50.0}); };
  const Request amperesBack = [](FerrikQ& d) { return Send(d, controls::VelocityTorqueCurrentFOC{-50.0}); };
  struct Row {
    const char* name;
    Request send;
    double kP, kI;
    double supply;
    configs::MotorOutputConfigs dutyCycle;
    configs::VoltageConfigs voltage;
    configs::TorqueCurrentConfigs torqueCurrent;
    double bound;       // what the output can apply
    double resolution;  // of the frames in the request's output kind
  };
  // The first rows saturate on kP alone, so the integrator never grows; the last ones on kI,
  // whose integrator stops where the output meets the bound.
  const std::vector<Row> rows = {
      {"volts, the supply", volts, 1.0, 2.0, 12.0, dutyCycle, voltage, torqueCurrent, 12.0, kVolts},
      {"volts, a low supply", volts, 1.0, 2.0, 9.0, dutyCycle, voltage, torqueCurrent, 9.0, kVolts},
      {"volts, the forward peak", volts, 1.0, 2.0, 12.0, dutyCycle, voltPeaks(4.0, -16.0), torqueCurrent, 4.0, kVolts},
      {"volts, the reverse peak", voltsBack, 1.0, 2.0, 12.0, dutyCycle, voltPeaks(16.0, -6.0), torqueCurrent, -6.0,
       kVolts},
      {"duty cycle, full", duty, 0.1, 0.2, 12.0, dutyCycle, voltage, torqueCurrent, 1.0, kDuty},
      {"duty cycle, the forward peak", duty, 0.1, 0.2, 12.0, dutyPeaks(0.3, -1.0), voltage, torqueCurrent, 0.3, kDuty},
      {"duty cycle, the reverse peak", dutyBack, 0.1, 0.2, 12.0, dutyPeaks(1.0, -0.4), voltage, torqueCurrent, -0.4,
       kDuty},
      {"amperes, the forward peak", amperes, 10.0, 20.0, 12.0, dutyCycle, voltage, amperePeaks(40.0, -800.0), 40.0,
       kAmperes},
      {"amperes, the reverse peak", amperesBack, 100.0, 20.0, 12.0, dutyCycle, voltage, amperePeaks(800.0, -90.0),
       -90.0, kAmperes},
      // The torque current is the stator current: the factory limit holds it at 120 A.
      {"amperes, the stator current limit", amperesBack, 100.0, 20.0, 12.0, dutyCycle, voltage, torqueCurrent,
       -120.0, kAmperes},
      {"volts, integrated to the supply", volts, 0.0, 1.0, 12.0, dutyCycle, voltage, torqueCurrent, 12.0, kVolts},
      {"volts, integrated back to the reverse peak", voltsBack, 0.0, 1.0, 12.0, dutyCycle, voltPeaks(16.0, -5.0),
       torqueCurrent, -5.0, kVolts},
      {"duty cycle, integrated to the forward peak", duty, 0.0, 0.01, 12.0, dutyPeaks(0.3, -1.0), voltage,
       torqueCurrent, 0.3, kDuty},
      {"amperes, integrated to the forward peak", amperes, 0.0, 10.0, 12.0, dutyCycle, voltage,
       amperePeaks(40.0, -800.0), 40.0, kAmperes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A loop that starts afresh: a step without a loop leaves nothing integrated.
    ASSERT_TRUE(Carries(device, &Dev::GetClosedLoopOutput, Send(device, controls::NeutralOut{}), 0.0, 0.0));
    configs::Slot0Configs slot;
    slot.kP = row.kP;
    slot.kI = row.kI;
    ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
    ASSERT_EQ(device.GetConfigurator().Apply(row.dutyCycle, kAnswer), StatusCode::OK);
    ASSERT_EQ(device.GetConfigurator().Apply(row.voltage, kAnswer), StatusCode::OK);
    ASSERT_EQ(device.GetConfigurator().Apply(row.torqueCurrent, kAnswer), StatusCode::OK);
    ASSERT_EQ(state.SetSupplyVoltage(units::voltage::volt_t{row.supply}), StatusCode::OK);
    const double sent = row.send(device);
    const double tolerance = row.resolution;
    EXPECT_TRUE(Carries(device, &Dev::GetClosedLoopOutput, sent, row.bound, tolerance));
    // Saturated, the loop holds still: what it integrated stays within the bound and grows no more.
    const double integrated = device.GetClosedLoopIntegratedOutput().GetValue();
    EXPECT_LE(std::fabs(integrated), std::fabs(row.bound) + tolerance) << "beyond the bound; " << Terms(device);
    EnabledFor(0.3);
    EXPECT_NEAR(device.GetClosedLoopIntegratedOutput().GetValue(), integrated, tolerance)
        << "the integrator kept growing; " << Terms(device);
    EXPECT_NEAR(device.GetClosedLoopOutput().GetValue(), row.bound, tolerance) << Terms(device);
  }
}

}  // namespace
}  // namespace kyvo::test::closed_loop_gains
