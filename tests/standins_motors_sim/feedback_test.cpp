// Where a stand-in motor controller says its mechanism is: the feedback sensor its
// configuration chooses (the rotor, an encoder, an inertial unit's angle or an input module's
// inputs on the bus, fused with or synchronised to the rotor, or a sensor on the external
// controller's data port), with the ratios and offsets, as the program reads it through the
// device classes while the simulation states move the rotor and the sensors.
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
// Before the test support, whose enable feed it declares.
#include "platform/runtime_state.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

namespace kyvo::test::feedback_sensors {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using namespace units::literals;

constexpr int32_t kOstrel2Kind = 6;
constexpr int32_t kPindraKind = 9;

units::angle::turn_t Turns(double value) { return units::angle::turn_t{value}; }
units::angular_velocity::turns_per_second_t Tps(double value) {
  return units::angular_velocity::turns_per_second_t{value};
}

class FeedbackSensors : public StandinMotors {};

TEST_F(FeedbackSensors, TheMotorReportsWhereItsChosenSensorIsWithItsRatiosAndOffset) {
  Start(kFerrikQKind, 1, "ferrik q");
  Start(kRotalisKind, 5, "rotalis");
  Start(kOstrel2Kind, 12, "ostrel 2");
  Start(kPindraKind, 3, "pindra");
  hw::FerrikQ motor{1, ""};
  hw::Rotalis encoder{5, ""};
  hw::Ostrel2 imu{12, ""};
  hw::Pindra inputs{3, ""};
  sim::FerrikQSimState rotor{motor, sim::ChassisReference::Aligned};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  sim::Ostrel2SimState imuState{imu};
  sim::PindraSimState inputState{inputs, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                                 sim::ChassisReference::Aligned};
  // The rotor has turned 8.7 times at 20 rps; the encoder reads 0.3 at 1.5 rps; the inertial
  // unit has turned a quarter at 36 degrees a second; the input module's sensors read their own.
  ASSERT_EQ(rotor.SetRawRotorPosition(8.7_tr), StatusCode::OK);
  ASSERT_EQ(rotor.SetRotorVelocity(20_tps), StatusCode::OK);
  ASSERT_EQ(encoderState.SetRawPosition(0.3_tr), StatusCode::OK);
  ASSERT_EQ(encoderState.SetVelocity(1.5_tps), StatusCode::OK);
  ASSERT_EQ(imuState.SetRawYaw(90_deg), StatusCode::OK);
  ASSERT_EQ(imuState.SetAngularVelocityZ(units::angular_velocity::degrees_per_second_t{36.0}), StatusCode::OK);
  ASSERT_EQ(imuState.SetPitch(-36_deg), StatusCode::OK);
  ASSERT_EQ(imuState.SetAngularVelocityY(units::angular_velocity::degrees_per_second_t{-18.0}), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm1Position(0.4_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm1Velocity(-2_tps), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm2Position(-0.125_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm2Velocity(0.5_tps), StatusCode::OK);
  ASSERT_EQ(inputState.SetRawQuadraturePosition(2.5_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetQuadratureVelocity(3_tps), StatusCode::OK);

  using F = configs::FeedbackConfigs;
  struct Case {
    const char* name;
    std::function<void(F&)> source;
    double rotorOffset, sensorToMechanism, rotorToSensor;
    double position, velocity;
  };
  const auto none = [](F&) {};
  const std::vector<Case> cases = {
      {"rotor", none, 0.0, 1.0, 1.0, 8.7, 20.0},
      // The offset goes on the rotor before the ratio; the rotor to sensor ratio is for remotes.
      {"rotor with offset", none, 0.25, 2.0, 10.0, 4.475, 10.0},
      {"remote encoder", [&](F& f) { f.WithRemoteRotalis(encoder); }, 0.0, 1.0, 1.0, 0.3, 1.5},
      // The rotor's offset and the rotor to sensor ratio leave a remote sensor alone.
      {"remote encoder geared", [&](F& f) { f.WithRemoteRotalis(encoder); }, 0.25, 2.0, 10.0, 0.15, 0.75},
      {"inertial unit's yaw", [&](F& f) { f.WithRemoteOstrel2Yaw(imu); }, 0.0, 1.0, 1.0, 0.25, 0.1},
      {"inertial unit's pitch", [&](F& f) { f.WithRemoteOstrel2Pitch(imu); }, 0.0, 0.5, 1.0, -0.2, -0.1},
      {"pulse width 1", [&](F& f) { f.WithRemotePindraPWM1(inputs); }, 0.0, 1.0, 1.0, 0.4, -2.0},
      {"pulse width 2", [&](F& f) { f.WithRemotePindraPWM2(inputs); }, 0.0, 0.5, 1.0, -0.25, 1.0},
      {"quadrature", [&](F& f) { f.WithRemotePindraQuadrature(inputs); }, 0.0, 4.0, 1.0, 0.625, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F feedback;
    c.source(feedback);
    feedback.FeedbackRotorOffset = c.rotorOffset;
    feedback.SensorToMechanismRatio = c.sensorToMechanism;
    feedback.RotorToSensorRatio = c.rotorToSensor;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, c.position, 1e-3));
    EXPECT_TRUE(Reaches([&] { return motor.GetVelocity().GetValue().value(); }, c.velocity, 1e-3));
    // The rotor's own signals still report the rotor.
    EXPECT_NEAR(motor.GetRotorPosition().GetValue().value(), 8.7, 1e-3);
    EXPECT_FALSE(motor.GetFault_RemoteSensorDataInvalid().GetValue());
  }

  // A position write moves the reported position whatever the sensor, which then goes on from
  // there as the sensor moves.
  F remote;
  remote.WithRemoteRotalis(encoder);
  ASSERT_EQ(motor.GetConfigurator().Apply(remote, kAnswer), StatusCode::OK);
  ASSERT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, 0.3, 1e-3));
  ASSERT_EQ(motor.SetPosition(5_tr, kAnswer), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, 5.0, 1e-3));
  ASSERT_EQ(encoderState.SetRawPosition(0.45_tr), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, 5.15, 1e-3));
  EXPECT_NEAR(motor.GetRotorPosition().GetValue().value(), 8.7, 1e-3);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FeedbackSensors, FusedAndSynchronisedEncodersStartFromTheAbsolutePositionAndMoveWithTheRotor) {
  // Three motors on one encoder geared 10:1 from their rotors, on a 2:1 mechanism: one reads
  // the encoder, one fuses it with its rotor, one synchronises its rotor to it once.
  Start(kRotalisKind, 6, "rotalis");
  hw::Rotalis encoder{6, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  ASSERT_EQ(encoderState.SetRawPosition(8.3_tr), StatusCode::OK);  // absolute position 0.3
  ASSERT_EQ(encoderState.SetVelocity(0_tps), StatusCode::OK);
  struct Motor {
    const char* name;
    std::function<void(configs::FeedbackConfigs&, hw::Rotalis&)> source;
  };
  const Motor kinds[] = {
      {"remote", [](configs::FeedbackConfigs& f, hw::Rotalis& e) { f.WithRemoteRotalis(e); }},
      {"fused", [](configs::FeedbackConfigs& f, hw::Rotalis& e) { f.WithFusedRotalis(e); }},
      {"synced", [](configs::FeedbackConfigs& f, hw::Rotalis& e) { f.WithSyncRotalis(e); }},
  };
  std::vector<std::unique_ptr<hw::FerrikQ>> motors;
  std::vector<std::unique_ptr<sim::FerrikQSimState>> rotors;
  for (int i = 0; i < 3; ++i) {
    Start(kFerrikQKind, 21 + i, "ferrik q");
    motors.push_back(std::make_unique<hw::FerrikQ>(21 + i, ""));
    rotors.push_back(std::make_unique<sim::FerrikQSimState>(*motors.back(), sim::ChassisReference::Aligned));
    ASSERT_EQ(rotors.back()->SetRawRotorPosition(83_tr), StatusCode::OK);
    ASSERT_EQ(rotors.back()->SetRotorVelocity(20_tps), StatusCode::OK);
    configs::FeedbackConfigs feedback;
    kinds[i].source(feedback, encoder);
    feedback.SensorToMechanismRatio = 2.0;
    feedback.RotorToSensorRatio = 10.0;
    ASSERT_EQ(motors.back()->GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
  }
  // In order: each row moves the rotors and the encoder to where it says.
  struct Step {
    const char* name;
    double rotor, encoder;
    double remote, fused, synced;
  };
  const Step steps[] = {
      // The encoder has turned 8.3 times, which its absolute position cannot tell.
      {"start", 83.0, 8.3, 4.15, 0.15, 0.15},
      {"one turn of the encoder", 93.0, 9.3, 4.65, 0.65, 0.65},
      // The encoder moves without the rotor: the fused motor follows it, the synced one not.
      {"encoder alone", 93.0, 9.35, 4.675, 0.675, 0.65},
      // The rotor moves without the encoder: the fused motor stays with the encoder.
      {"rotor alone", 95.0, 9.35, 4.675, 0.675, 0.75},
      {"both back", 75.0, 7.35, 3.675, -0.325, -0.25},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (auto& r : rotors) ASSERT_EQ(r->SetRawRotorPosition(Turns(s.rotor)), StatusCode::OK);
    ASSERT_EQ(encoderState.SetRawPosition(Turns(s.encoder)), StatusCode::OK);
    const double expected[] = {s.remote, s.fused, s.synced};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(Reaches([&] { return motors[i]->GetPosition().GetValue().value(); }, expected[i], 1e-3))
          << kinds[i].name;
    }
  }
  // The encoder stands still and the rotors turn at 20 rps: the fused and synced motors take
  // their velocity from the rotor.
  const double velocities[] = {0.0, 1.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Reaches([&] { return motors[i]->GetVelocity().GetValue().value(); }, velocities[i], 1e-3))
        << kinds[i].name;
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FeedbackSensors, TheExternalControllerReadsTheSensorOnItsDataPortOrARemoteOne) {
  Start(kFerrikQEKind, 8, "ferrik qe");
  Start(kPindraKind, 9, "pindra");
  hw::FerrikQE motor{8, ""};
  hw::Pindra inputs{9, ""};
  sim::FerrikQESimState state{motor, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned};
  sim::PindraSimState inputState{inputs, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                                 sim::ChassisReference::Aligned};
  ASSERT_EQ(state.SetRawRotorPosition(-6_tr), StatusCode::OK);
  ASSERT_EQ(state.SetRotorVelocity(7_tps), StatusCode::OK);
  ASSERT_EQ(inputState.SetRawQuadraturePosition(-1.5_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetQuadratureVelocity(0.5_tps), StatusCode::OK);

  using E = configs::ExternalFeedbackConfigs;
  using Source = signals::ExternalFeedbackSensorSourceValue;
  constexpr double kSimEdges = 4096.0;  // the simulation state's edges per rotation
  struct Case {
    const char* name;
    int source;  // 0 commutation, 7 quadrature, 8 pulse width, 11 the input module's quadrature
    double edges;  // quadrature edges the port counted, and at what velocity
    double edgesPerSecond;
    int edgesPerRotation;
    double pulseWidth, pulseWidthVelocity;  // the pulse-width sensor's angle and velocity
    bool opposed;
    double offset, discontinuity, sensorToMechanism;
    double position, velocity;
  };
  const Case cases[] = {
      {"commutation", 0, 0, 0, 4096, 0, 0, false, 0, 0.5, 1.0, -6.0, 7.0},
      {"quadrature", 7, 10240, 4096, 4096, 0, 0, false, 0, 0.5, 1.0, 2.5, 1.0},
      {"quadrature, fewer edges", 7, 10240, 4096, 1024, 0, 0, false, 0, 0.5, 1.0, 10.0, 4.0},
      {"quadrature, opposed, geared", 7, 10240, -2048, 8192, 0, 0, true, 0, 0.5, 2.0, -0.625, 0.125},
      // The offset and the discontinuity point act on a pulse-width sensor only.
      {"quadrature, offset", 7, 2048, 2048, 4096, 0, 0, false, 0.25, 0.0, 1.0, 0.5, 0.5},
      {"pulse width", 8, 0, 0, 4096, 0.3, 1.5, false, 0, 0.5, 1.0, 0.3, 1.5},
      {"pulse width past its discontinuity", 8, 0, 0, 4096, 0.8, 1.5, false, 0, 0.5, 1.0, -0.2, 1.5},
      {"pulse width, offset", 8, 0, 0, 4096, 0.3, 1.5, false, 0.4, 0.5, 1.0, -0.3, 1.5},
      {"pulse width, offset, to 1", 8, 0, 0, 4096, 0.3, 1.5, false, 0.4, 1.0, 2.0, 0.35, 0.75},
      {"pulse width, opposed", 8, 0, 0, 4096, 0.3, 1.5, true, 0.1, 1.0, 1.0, 0.8, -1.5},
      {"input module's quadrature", 11, 0, 0, 4096, 0, 0, true, 0.4, 1.0, 0.5, -3.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(state.SetRawQuadraturePosition(Turns(c.edges / kSimEdges)), StatusCode::OK);
    ASSERT_EQ(state.SetQuadratureVelocity(Tps(c.edgesPerSecond / kSimEdges)), StatusCode::OK);
    ASSERT_EQ(state.SetPulseWidthPosition(Turns(c.pulseWidth)), StatusCode::OK);
    ASSERT_EQ(state.SetPulseWidthVelocity(Tps(c.pulseWidthVelocity)), StatusCode::OK);
    E feedback;
    if (c.source == 11) {
      feedback.WithRemotePindraQuadrature(inputs);
    } else {
      feedback.ExternalFeedbackSensorSource = Source{c.source};
    }
    feedback.QuadratureEdgesPerRotation = c.edgesPerRotation;
    feedback.SensorPhase = signals::SensorPhaseValue{c.opposed ? 1 : 0};
    feedback.AbsoluteSensorOffset = c.offset;
    feedback.AbsoluteSensorDiscontinuityPoint = c.discontinuity;
    feedback.SensorToMechanismRatio = c.sensorToMechanism;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, c.position, 1e-3));
    EXPECT_TRUE(Reaches([&] { return motor.GetVelocity().GetValue().value(); }, c.velocity, 1e-3));
    EXPECT_FALSE(motor.GetFault_RemoteSensorDataInvalid().GetValue());
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FeedbackSensors, ARemoteSensorNotHeardRaisesItsFaultAndThePositionHolds) {
  Start(kRotalisKind, 14, "rotalis");
  hw::Rotalis encoder{14, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  ASSERT_EQ(encoderState.SetRawPosition(0.4_tr), StatusCode::OK);
  // No device of any kind has number 15 (a device object would bring its simulated twin).
  struct Case {
    const char* name;
    int source;
    int id;
    bool missing;
  };
  const Case cases[] = {
      {"rotor", 0, 15, false},
      {"remote encoder", 1, 15, true},
      {"fused encoder", 5, 15, true},
      {"synced encoder", 6, 15, true},
      {"inertial unit", 2, 15, true},
      {"input module", 9, 15, true},
      {"the encoder on the bus", 1, 14, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int number = 30 + static_cast<int>(i);
    Start(kFerrikQKind, number, "ferrik q");
    hw::FerrikQ motor{number, ""};
    configs::FeedbackConfigs feedback;
    feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{c.source};
    feedback.FeedbackRemoteSensorID = c.id;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    EXPECT_TRUE(WaitUntil([&] {
      return motor.GetFault_RemoteSensorDataInvalid().GetValue() == c.missing &&
             motor.GetStickyFault_RemoteSensorDataInvalid().GetValue() == c.missing;
    })) << "fault " << motor.GetFault_RemoteSensorDataInvalid().GetValue() << ", sticky "
        << motor.GetStickyFault_RemoteSensorDataInvalid().GetValue();
  }

  // An encoder that stops sending: the fault comes, the sticky fault stays after it, and the
  // position holds where the encoder was last heard.
  hw::FerrikQ motor{36, ""};
  ASSERT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, 0.4, 1e-3));
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, 14), 0);
  EXPECT_TRUE(WaitUntil([&] { return motor.GetFault_RemoteSensorDataInvalid().GetValue(); }));
  EXPECT_TRUE(motor.GetStickyFault_RemoteSensorDataInvalid().GetValue());
  EXPECT_NEAR(motor.GetPosition().GetValue().value(), 0.4, 1e-3);
  EXPECT_NEAR(motor.GetVelocity().GetValue().value(), 0.0, 1e-3);
  // Back on the bus: the fault goes, the sticky fault stays.
  Start(kRotalisKind, 14, "rotalis");
  ASSERT_EQ(encoderState.SetRawPosition(-0.2_tr), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return !motor.GetFault_RemoteSensorDataInvalid().GetValue(); }));
  EXPECT_TRUE(motor.GetStickyFault_RemoteSensorDataInvalid().GetValue());
  EXPECT_TRUE(Reaches([&] { return motor.GetPosition().GetValue().value(); }, -0.2, 1e-3));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FeedbackSensors, AClosedLoopHoldsThePositionTheRemoteEncoderMeasures) {
  // The encoder sits on the mechanism after a 4:1 gearbox and reads 0.3 at the rotor's zero;
  // the program's simulation moves it with the rotor, as a robot program's simulation does.
  Start(kFerrikQKind, 40, "ferrik q");
  Start(kRotalisKind, 41, "rotalis");
  hw::FerrikQ motor{40, ""};
  hw::Rotalis encoder{41, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  const auto follow = [&] {
    const double rotorTurns = motor.GetRotorPosition().GetValue().value();
    encoderState.SetRawPosition(Turns(rotorTurns / 4.0 + 0.3));
    encoderState.SetVelocity(Tps(motor.GetRotorVelocity().GetValue().value() / 4.0));
  };
  follow();
  configs::FeedbackConfigs feedback;
  feedback.WithRemoteRotalis(encoder);
  ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
  configs::Slot0Configs gains;
  gains.kP = 2.0;
  ASSERT_EQ(motor.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
  ASSERT_EQ(motor.SetControl(controls::PositionVoltage{2.0}), StatusCode::OK);
  // The loop settles with the encoder at its target: the rotor 6.8 turns on.
  double position = 0.0, rotorTurns = 0.0, velocity = 0.0;
  EXPECT_TRUE(WhileEnabled([&] {
    follow();
    position = motor.GetPosition().GetValue().value();
    rotorTurns = motor.GetRotorPosition().GetValue().value();
    velocity = motor.GetVelocity().GetValue().value();
    return std::fabs(position - 2.0) < 0.01 && std::fabs(rotorTurns - 6.8) < 0.05 && std::fabs(velocity) < 0.02 &&
           std::fabs(encoder.GetPosition().GetValue().value() - 2.0) < 0.02;
  })) << "position " << position << ", rotor " << rotorTurns << ", velocity " << velocity;
  EXPECT_NEAR(motor.GetClosedLoopError().GetValue(), 0.0, 0.02);
  ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::feedback_sensors
