// What a stand-in motor controller makes of its feedback when a remote sensor's data can no
// longer be trusted (the sensor is not on the bus, stops sending, or is an encoder that sees no
// magnet), and how its acceleration and a synchronised position start from the rotor's motion as
// a robot program's simulation gives it: read through the device classes while the simulation
// states move the rotor and the encoder.
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "hardware/rotalis.h"
// Before the test support, whose enable feed it declares.
#include "platform/runtime_state.h"
#include "motor_test_support.h"
#include "platform/time_source.h"
#include "sim/sim_states.h"

// The test program is compiled as one translation unit: its own namespace keeps this file's
// names apart from its neighbours'.
namespace kyvo::test::remote_feedback {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using namespace units::literals;

// FeedbackSensorSource: the rotor; the encoder read as it reports, fused with the rotor,
// synchronised once.
constexpr int kRotorSensor = 0;
constexpr int kRemote = 1;
constexpr int kFused = 5;
constexpr int kSynced = 6;

units::angle::turn_t Turns(double value) { return units::angle::turn_t{value}; }
units::angular_velocity::turns_per_second_t Tps(double value) {
  return units::angular_velocity::turns_per_second_t{value};
}

// The kit's time, which the devices step by, in seconds.
double Now() { return static_cast<double>(vireon6::utils::GetTimeNs()) * 1e-9; }

class RemoteFeedback : public StandinMotors {
 protected:
  // True once a frame received after `since` (the kit's time, in seconds) carries the motor's
  // position within `tolerance` of `expected`, enable fed meanwhile: a frame sent before a
  // change cannot pass for one after it.
  static testing::AssertionResult PositionAfter(hw::FerrikQ& motor, double since, double expected,
                                                double tolerance) {
    double last = 0.0;
    bool fresh = false;
    if (WhileEnabled([&] {
          auto& signal = motor.GetPosition();
          last = signal.GetValue().value();
          fresh = signal.GetReceiveTimestamp().seconds > since;
          return fresh && std::fabs(last - expected) <= tolerance;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "reads " << last << (fresh ? "" : " (no frame since)") << ", expected "
                                       << expected;
  }
};

enum class Loss { NeverOnTheBus, StopsSending, MagnetInvalid };

TEST_F(RemoteFeedback, LostRemoteDataRaisesTheFaultAndRestsOnlyALoopOnTheRemoteItself) {
  struct Case {
    const char* name;
    int source;
    Loss loss;
  };
  const Case cases[] = {
      {"remote, never on the bus", kRemote, Loss::NeverOnTheBus},
      {"remote, stops sending", kRemote, Loss::StopsSending},
      {"remote, no magnet", kRemote, Loss::MagnetInvalid},
      {"fused, never on the bus", kFused, Loss::NeverOnTheBus},
      {"fused, stops sending", kFused, Loss::StopsSending},
      {"fused, no magnet", kFused, Loss::MagnetInvalid},
      {"synced, never on the bus", kSynced, Loss::NeverOnTheBus},
      {"synced, stops sending", kSynced, Loss::StopsSending},
      {"synced, no magnet", kSynced, Loss::MagnetInvalid},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int motorNumber = 1 + static_cast<int>(i);
    const int encoderNumber = 20 + static_cast<int>(i);
    Start(kFerrikQKind, motorNumber, "ferrik q");
    hw::FerrikQ motor{motorNumber, ""};
    // No device of any kind has the number of an encoder never on the bus (a device object would
    // bring its simulated twin).
    std::optional<hw::Rotalis> encoder;
    std::optional<sim::RotalisSimState> encoderState;
    if (c.loss != Loss::NeverOnTheBus) {
      Start(kRotalisKind, encoderNumber, "rotalis");
      encoder.emplace(encoderNumber, "");
      encoderState.emplace(*encoder, sim::ChassisReference::Aligned);
      ASSERT_EQ(encoderState->SetRawPosition(0.3_tr), StatusCode::OK);
    }
    // The fault flags every 10 ms, not every 250 ms: a read then never finds them stale.
    ASSERT_EQ(motor.GetFault_RemoteSensorDataInvalid(false).SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
    ASSERT_EQ(motor.GetStickyFault_RemoteSensorDataInvalid(false).SetUpdateFrequency(100_Hz, kAnswer),
              StatusCode::OK);
    configs::FeedbackConfigs feedback;
    feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{c.source};
    feedback.FeedbackRemoteSensorID = encoderNumber;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    configs::Slot0Configs gains;
    gains.kP = 10.0;
    ASSERT_EQ(motor.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
    const auto position = [&] { return motor.GetPosition().GetValue().value(); };
    const auto volts = [&] { return motor.GetMotorVoltage().GetValue().value(); };
    // Where the mechanism starts: the encoder's 0.3, or nothing heard (the rotor at 0).
    const double start = c.loss == Loss::NeverOnTheBus ? 0.0 : 0.3;
    ASSERT_TRUE(Reaches(position, start, 1e-3));

    // The encoder's data is lost; an encoder without its magnet still reports a position (which
    // moves here), one not to be trusted.
    if (c.loss == Loss::StopsSending) {
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, encoderNumber), 0);
    } else if (c.loss == Loss::MagnetInvalid) {
      ASSERT_EQ(encoderState->SetMagnetHealth(signals::MagnetHealthValue{0}), StatusCode::OK);
      ASSERT_EQ(encoderState->SetRawPosition(0.45_tr), StatusCode::OK);
    }
    EXPECT_TRUE(WaitUntil([&] {
      return motor.GetFault_RemoteSensorDataInvalid().GetValue() &&
             motor.GetStickyFault_RemoteSensorDataInvalid().GetValue();
    })) << "fault " << motor.GetFault_RemoteSensorDataInvalid().GetValue();

    // A closed loop: on the remote source it rests, the position held where the encoder was last
    // valid and the rotor still; on a fused or synchronised one it goes on with the rotor and
    // reaches its target.
    const double rotor = motor.GetRotorPosition().GetValue().value();
    ASSERT_EQ(motor.SetControl(controls::PositionVoltage{0.5}), StatusCode::OK);
    if (c.source == kRemote) {
      // What must not happen: a stretch of time that a loaded machine only lengthens.
      EnabledFor(0.3);
      EXPECT_EQ(volts(), 0.0);
      EXPECT_EQ(motor.GetClosedLoopOutput().GetValue(), 0.0);
      EXPECT_NEAR(motor.GetRotorPosition().GetValue().value(), rotor, 1e-3);
      EXPECT_NEAR(position(), start, 1e-3);
    } else {
      EXPECT_TRUE(Reaches(position, 0.5, 0.01));
    }
    // An open-loop request drives as asked, whatever the sensor.
    ASSERT_EQ(motor.SetControl(controls::VoltageOut{2.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches(volts, 2.0, 0.01));
    ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);

    // The magnet seen again: the fault goes, the sticky fault stays, and a remote source reads
    // the encoder again.
    if (c.loss == Loss::MagnetInvalid) {
      ASSERT_EQ(encoderState->SetMagnetHealth(signals::MagnetHealthValue{3}), StatusCode::OK);
      EXPECT_TRUE(WaitUntil([&] { return !motor.GetFault_RemoteSensorDataInvalid().GetValue(); }));
      EXPECT_TRUE(motor.GetStickyFault_RemoteSensorDataInvalid().GetValue());
      if (c.source == kRemote) {
        EXPECT_TRUE(Reaches(position, 0.45, 1e-3));
      }
    }
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(RemoteFeedback, TheAccelerationOfARotorGivenByPositionAndVelocityIsItsVelocitysChange) {
  // An encoder for the fused and synchronised sources, standing still.
  Start(kRotalisKind, 50, "rotalis");
  hw::Rotalis encoder{50, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  ASSERT_EQ(encoderState.SetRawPosition(0.3_tr), StatusCode::OK);
  constexpr double kSpinUp = 58.0;  // rotations per second², from rest
  struct Case {
    const char* name;
    int source;
    double sensorToMechanism, rotorToSensor;
    bool inverted;
    std::optional<double> given;  // an acceleration input, given once before the spin-up
    double spinningUp, steady;     // GetAcceleration then
  };
  const Case cases[] = {
      {"the rotor", kRotorSensor, 1.0, 1.0, false, std::nullopt, kSpinUp, 0.0},
      {"the rotor on a 2:1 mechanism", kRotorSensor, 2.0, 1.0, false, std::nullopt, kSpinUp / 2.0, 0.0},
      {"the rotor, the motor inverted", kRotorSensor, 1.0, 1.0, true, std::nullopt, -kSpinUp, 0.0},
      {"fused encoder geared 10:1", kFused, 1.0, 10.0, false, std::nullopt, kSpinUp / 10.0, 0.0},
      {"synced encoder geared 10:1", kSynced, 1.0, 10.0, false, std::nullopt, kSpinUp / 10.0, 0.0},
      // The simulation's own acceleration is what the motor reports, whatever the velocity does.
      {"an acceleration given", kRotorSensor, 1.0, 1.0, false, 12.0, 12.0, 12.0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int number = 1 + static_cast<int>(i);
    Start(kFerrikQKind, number, "ferrik q");
    hw::FerrikQ motor{number, ""};
    sim::FerrikQSimState state{motor, sim::ChassisReference::Aligned};
    configs::FeedbackConfigs feedback;
    feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{c.source};
    feedback.FeedbackRemoteSensorID = 50;
    feedback.SensorToMechanismRatio = c.sensorToMechanism;
    feedback.RotorToSensorRatio = c.rotorToSensor;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    configs::MotorOutputConfigs output;
    output.Inverted = signals::InvertedValue{c.inverted ? 1 : 0};
    ASSERT_EQ(motor.GetConfigurator().Apply(output, kAnswer), StatusCode::OK);
    if (c.given) {
      ASSERT_EQ(state.SetRotorAcceleration(units::angular_acceleration::turns_per_second_squared_t{*c.given}),
                StatusCode::OK);
    }
    // The program's simulation loop: every 20 ms of the kit's time it gives the rotor's position
    // and velocity, and no acceleration; first spinning up from rest, then at the speed reached.
    const double t0 = Now();
    double written = -1.0;
    double steadyFrom = -1.0;
    const auto simulate = [&] {
      const double now = Now();
      if (now - written < 0.02) return;
      written = now;
      const double t = steadyFrom < 0.0 ? now - t0 : steadyFrom - t0;
      const double reached = now - t0 - t;
      ASSERT_EQ(state.SetRawRotorPosition(Turns(kSpinUp * t * t / 2.0 + kSpinUp * t * reached)), StatusCode::OK);
      ASSERT_EQ(state.SetRotorVelocity(Tps(kSpinUp * t)), StatusCode::OK);
    };
    const auto acceleration = [&] {
      simulate();
      return motor.GetAcceleration().GetValue().value();
    };
    EXPECT_TRUE(Reaches(acceleration, c.spinningUp, 0.5)) << "spinning up";
    steadyFrom = Now();
    EXPECT_TRUE(Reaches(acceleration, c.steady, 0.125)) << "at a steady speed";
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(RemoteFeedback, TheRotorsFirstPositionIsWhereAFusedOrSynchronisedPositionStartsNotAMotion) {
  // The encoder has turned 8.3 times, geared 10:1 from the rotor: absolute position 0.3.
  Start(kRotalisKind, 51, "rotalis");
  hw::Rotalis encoder{51, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  ASSERT_EQ(encoderState.SetRawPosition(8.3_tr), StatusCode::OK);
  struct Case {
    const char* name;
    int source;
    bool velocityFirst;  // the simulation gives the rotor's velocity before its position
    double first;        // the rotor's first position
  };
  const Case cases[] = {
      {"synced, the rotor a little on", kSynced, false, 0.074},
      {"synced, the rotor turned on", kSynced, false, 83.0},
      {"synced, the velocity given first", kSynced, true, 0.074},
      {"fused, the rotor turned on", kFused, false, 83.0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int number = 11 + static_cast<int>(i);
    Start(kFerrikQKind, number, "ferrik q");
    hw::FerrikQ motor{number, ""};
    sim::FerrikQSimState state{motor, sim::ChassisReference::Aligned};
    const auto position = [&] { return motor.GetPosition().GetValue().value(); };
    // The configuration comes first, as in a robot program: the encoder's position is taken
    // before the simulation has said where the rotor is.
    configs::FeedbackConfigs feedback;
    feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{c.source};
    feedback.FeedbackRemoteSensorID = 51;
    feedback.RotorToSensorRatio = 10.0;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    ASSERT_TRUE(Reaches(position, 0.3, 1e-3));
    if (c.velocityFirst) {
      ASSERT_EQ(state.SetRotorVelocity(0_tps), StatusCode::OK);
    }
    // The device has taken a physics input when the call returns.
    ASSERT_EQ(state.SetRawRotorPosition(Turns(c.first)), StatusCode::OK);
    EXPECT_TRUE(PositionAfter(motor, vireon6::utils::GetCurrentTimeSeconds(), 0.3, 1e-3)) << "the first position";
    // From there the rotor's motion counts: ten turns of it, one of the encoder.
    ASSERT_EQ(state.SetRawRotorPosition(Turns(c.first + 10.0)), StatusCode::OK);
    EXPECT_TRUE(PositionAfter(motor, vireon6::utils::GetCurrentTimeSeconds(), 1.3, 1e-3)) << "a turn on";
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::remote_feedback
