// The two motor controllers of a differential mechanism and the sensor of its differential axis,
// as a robot program sees them through the device classes and the simulation states: a
// differential follower drives what its leader's output stage applied, less twice the
// difference the leader added, so the leader's peaks, ramp and limits reach it as they reach a
// plain follower; the leader hears its partner among both motor-controller models, and measures
// the difference from the remote sensor its source names (an encoder, an inertial unit's angle,
// an input module's input), raising the remote-sensor fault while that sensor is not heard.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "controls/compound_requests.h"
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

namespace kyvo::test::differential_pairs {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using vireon6::hardware::traits::CommonFerrik;
using namespace units::literals;

constexpr int32_t kOstrel2Kind = 6;
constexpr int32_t kPindraKind = 9;
// No device of any kind has this number.
constexpr int kAbsent = 45;

units::angle::turn_t Turns(double value) { return units::angle::turn_t{value}; }
units::angular_velocity::turns_per_second_t Tps(double value) {
  return units::angular_velocity::turns_per_second_t{value};
}

class DifferentialPairs : public StandinMotors {};

// The leader's average and difference, both open loop, in volts.
controls::compound::Diff_VoltageOut_Open AverageAndDifference(double average, double difference,
                                                               bool limitForward = false) {
  controls::VoltageOut averageRequest{average};
  averageRequest.LimitForwardMotion = limitForward;
  return {averageRequest, controls::VoltageOut{difference}};
}

// A leader with its configuration and limit switch, and a differential follower of it, each with
// its rotor held still and no current limit: what each applies is what it drives.
TEST_F(DifferentialPairs, ADifferentialFollowerTakesWhatTheLeadersOutputStageApplied) {
  using Whole = configs::FerrikQConfiguration;
  struct Case {
    const char* name;
    std::function<void(Whole&)> configure;  // the leader's
    bool forwardSwitch;                      // the leader's forward limit switch closed
    controls::compound::Diff_VoltageOut_Open request;
    double leader, follower;  // the volts each applies
    double rampSeconds;       // no sooner than this after the request (0: no ramp)
  };
  const auto none = [](Whole&) {};
  const auto peak = [](Whole& w) { w.Voltage.PeakForwardVoltage = 4.0; };
  const auto ramp = [](Whole& w) { w.OpenLoopRamps.VoltageOpenLoopRampPeriod = 1.0; };
  // The rotor rests at 0, beyond a forward soft limit at -1.
  const auto softLimit = [](Whole& w) {
    w.SoftwareLimitSwitch.ForwardSoftLimitEnable = true;
    w.SoftwareLimitSwitch.ForwardSoftLimitThreshold = -1.0;
  };
  const std::vector<Case> cases = {
      {"average 3, difference 1", none, false, AverageAndDifference(3.0, 1.0), 4.0, 2.0, 0.0},
      // The leader's zero output is no rest: the follower still drives the difference.
      {"average 1, difference -1", none, false, AverageAndDifference(1.0, -1.0), 0.0, 2.0, 0.0},
      // The follower keeps the difference of the pair out of what the peak left of the average.
      {"the leader's forward peak 4 V", peak, false, AverageAndDifference(10.0, 1.0), 4.0, 2.0, 0.0},
      {"the leader's forward peak, reverse", peak, false, AverageAndDifference(-10.0, 1.0), -9.0, -11.0, 0.0},
      // 12 V a second: 10 V after 0.83 s, on the leader as on its follower.
      {"the leader's ramp", ramp, false, AverageAndDifference(10.0, 0.0), 10.0, 10.0, 10.0 / 12.0},
      {"the leader's forward limit switch", none, true, AverageAndDifference(3.0, 1.0), 0.0, 0.0, 0.0},
      {"the leader's forward limit switch, reverse", none, true, AverageAndDifference(-3.0, 1.0), -2.0, -4.0, 0.0},
      {"the leader's forward soft limit", softLimit, false, AverageAndDifference(3.0, 1.0), 0.0, 0.0, 0.0},
      {"the leader's LimitForwardMotion", none, false, AverageAndDifference(3.0, 1.0, true), 0.0, 0.0, 0.0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int leaderId = ++number;
    const int followerId = ++number;
    Start(kFerrikQKind, leaderId, "ferrik q");
    Start(kFerrikQEKind, followerId, "ferrik qe");
    hw::FerrikQ leader{leaderId, ""};
    hw::FerrikQE follower{followerId, ""};
    sim::FerrikQSimState leaderState{leader, sim::ChassisReference::Aligned};
    sim::FerrikQESimState followerState{follower, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned};
    Whole leaderConfig;
    leaderConfig.CurrentLimits.StatorCurrentLimitEnable = false;
    leaderConfig.CurrentLimits.SupplyCurrentLimitEnable = false;
    c.configure(leaderConfig);
    ASSERT_EQ(leader.GetConfigurator().Apply(leaderConfig, kAnswer), StatusCode::OK);
    configs::CurrentLimitsConfigs followerLimits;
    followerLimits.StatorCurrentLimitEnable = false;
    followerLimits.SupplyCurrentLimitEnable = false;
    ASSERT_EQ(follower.GetConfigurator().Apply(followerLimits, kAnswer), StatusCode::OK);
    ASSERT_EQ(follower.GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
    ASSERT_EQ(leaderState.SetRawRotorPosition(0_tr), StatusCode::OK);
    ASSERT_EQ(leaderState.SetRotorVelocity(0_tps), StatusCode::OK);
    ASSERT_EQ(followerState.SetRawRotorPosition(0_tr), StatusCode::OK);
    ASSERT_EQ(followerState.SetRotorVelocity(0_tps), StatusCode::OK);
    ASSERT_EQ(leaderState.SetForwardLimit(c.forwardSwitch), StatusCode::OK);
    ASSERT_EQ(follower.SetControl(controls::DifferentialFollower{leaderId, signals::MotorAlignmentValue::Aligned}),
              StatusCode::OK);

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(leader.SetControl(c.request), StatusCode::OK);
    // The leader runs the request (an output the limits hold back reads 0 before as after).
    ASSERT_TRUE(WhileEnabled([&] {
      const auto mode = leader.GetControlMode().GetValue();
      return mode != signals::ControlModeValue::DisabledOutput && mode != signals::ControlModeValue::NeutralOut;
    }));
    const auto leaderVolts = [&] { return leader.GetMotorVoltage().GetValue().value(); };
    const auto followerVolts = [&] { return follower.GetMotorVoltage().GetValue().value(); };
    EXPECT_TRUE(Reaches(followerVolts, c.follower, 0.05)) << "the follower";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(elapsed, 0.97 * c.rampSeconds) << "the follower's output came sooner than the leader's ramp allows";
    EXPECT_TRUE(Reaches(leaderVolts, c.leader, 0.05)) << "the leader";
    // And both stay there. Read while enable is fed: a test thread the machine held back past the
    // enable time-out reads a rested output.
    EnabledFor(0.1);
    EXPECT_TRUE(Reaches(followerVolts, c.follower, 0.05)) << "the follower";
    EXPECT_TRUE(Reaches(leaderVolts, c.leader, 0.05)) << "the leader";
    EXPECT_TRUE(
        WhileEnabled([&] { return follower.GetControlMode().GetValue() == signals::ControlModeValue::Follower; }));
    ASSERT_EQ(leader.SetControl(controls::NeutralOut{}), StatusCode::OK);
    ASSERT_EQ(follower.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// One motor controller of either model with its simulation state.
class Motor {
 public:
  Motor(bool external, int number) : id(number) {
    if (external) {
      qe_ = std::make_unique<hw::FerrikQE>(number, "");
      qeState_ = std::make_unique<sim::FerrikQESimState>(*qe_, sim::ChassisReference::Aligned,
                                                          sim::ChassisReference::Aligned);
    } else {
      q_ = std::make_unique<hw::FerrikQ>(number, "");
      qState_ = std::make_unique<sim::FerrikQSimState>(*q_, sim::ChassisReference::Aligned);
    }
  }
  CommonFerrik& Device() {
    if (q_) return *q_;
    return *qe_;
  }
  StatusCode Apply(const configs::DifferentialSensorsConfigs& group) {
    return q_ ? q_->GetConfigurator().Apply(group, kAnswer) : qe_->GetConfigurator().Apply(group, kAnswer);
  }
  // Holds the rotor at `turns`, turning at `rps` (the sensor of both models' factory feedback).
  StatusCode HoldRotor(double turns, double rps) {
    const StatusCode position =
        q_ ? qState_->SetRawRotorPosition(Turns(turns)) : qeState_->SetRawRotorPosition(Turns(turns));
    if (position != StatusCode::OK) return position;
    return q_ ? qState_->SetRotorVelocity(Tps(rps)) : qeState_->SetRotorVelocity(Tps(rps));
  }
  const int id;

 private:
  std::unique_ptr<hw::FerrikQ> q_;
  std::unique_ptr<hw::FerrikQE> qe_;
  std::unique_ptr<sim::FerrikQSimState> qState_;
  std::unique_ptr<sim::FerrikQESimState> qeState_;
};

// The leader's differential axis from the source its configuration names: half the difference
// of the pair's sensors whichever model the partner is, or the remote sensor's own position
// (degrees as rotations) with the average the motor's own, each divided by the sensor to
// differential ratio; a sensor that is not on the bus raises its fault.
TEST_F(DifferentialPairs, TheLeaderMeasuresTheDifferenceFromItsPartnerOfEitherModelOrItsRemoteSensor) {
  Start(kFerrikQKind, 21, "ferrik q");
  Start(kFerrikQEKind, 22, "ferrik qe");
  Start(kFerrikQKind, 23, "ferrik q");
  Start(kFerrikQEKind, 24, "ferrik qe");
  Start(kRotalisKind, 25, "rotalis");
  Start(kOstrel2Kind, 26, "ostrel 2");
  Start(kPindraKind, 27, "pindra");
  Motor q21{false, 21};
  Motor qe22{true, 22};
  Motor q23{false, 23};
  Motor qe24{true, 24};
  hw::Rotalis encoder{25, ""};
  hw::Ostrel2 imu{26, ""};
  hw::Pindra inputs{27, ""};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  sim::Ostrel2SimState imuState{imu};
  sim::PindraSimState inputState{inputs, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                                 sim::ChassisReference::Aligned};
  ASSERT_EQ(q21.HoldRotor(3.0, 2.0), StatusCode::OK);
  ASSERT_EQ(qe22.HoldRotor(-1.0, 6.0), StatusCode::OK);
  ASSERT_EQ(q23.HoldRotor(1.0, 1.0), StatusCode::OK);
  ASSERT_EQ(qe24.HoldRotor(5.0, -4.0), StatusCode::OK);
  ASSERT_EQ(encoderState.SetRawPosition(0.3_tr), StatusCode::OK);
  ASSERT_EQ(encoderState.SetVelocity(1.5_tps), StatusCode::OK);
  ASSERT_EQ(imuState.SetRawYaw(90_deg), StatusCode::OK);
  ASSERT_EQ(imuState.SetAngularVelocityZ(units::angular_velocity::degrees_per_second_t{36.0}), StatusCode::OK);
  ASSERT_EQ(imuState.SetPitch(-36_deg), StatusCode::OK);
  ASSERT_EQ(imuState.SetAngularVelocityY(units::angular_velocity::degrees_per_second_t{-18.0}), StatusCode::OK);
  ASSERT_EQ(imuState.SetRoll(72_deg), StatusCode::OK);
  ASSERT_EQ(imuState.SetAngularVelocityX(units::angular_velocity::degrees_per_second_t{72.0}), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm1Position(0.4_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm1Velocity(-2_tps), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm2Position(-0.125_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetPwm2Velocity(0.5_tps), StatusCode::OK);
  ASSERT_EQ(inputState.SetRawQuadraturePosition(2.5_tr), StatusCode::OK);
  ASSERT_EQ(inputState.SetQuadratureVelocity(3_tps), StatusCode::OK);

  using Source = signals::DifferentialSensorSourceValue;
  struct Case {
    const char* name;
    Motor* leader;
    Source source;
    int id;  // the partner's or the remote sensor's
    double ratio;
    double average, averageVelocity, difference, differenceVelocity;
    bool missingPartner, remoteInvalid;
  };
  const std::vector<Case> cases = {
      {"FerrikQ with a FerrikQ", &q21, Source::RemoteFerrikQ_HalfDiff, 23, 1.0, 2.0, 1.5, 1.0, 0.5, false, false},
      {"FerrikQ with a FerrikQE", &q21, Source::RemoteFerrikQ_HalfDiff, 22, 2.0, 1.0, 4.0, 1.0, -1.0, false, false},
      {"FerrikQE with a FerrikQ", &qe22, Source::RemoteFerrikQ_HalfDiff, 21, 1.0, 1.0, 4.0, -2.0, 2.0, false, false},
      {"FerrikQE with a FerrikQE", &qe22, Source::RemoteFerrikQ_HalfDiff, 24, 0.5, 2.0, 1.0, -6.0, 10.0, false,
       false},
      {"a partner not on the bus", &q21, Source::RemoteFerrikQ_HalfDiff, kAbsent, 1.0, 3.0, 2.0, 0.0, 0.0, true,
       false},
      {"an encoder", &q21, Source::RemoteRotalis, 25, 1.0, 3.0, 2.0, 0.3, 1.5, false, false},
      {"an encoder, ratio 2, on a FerrikQE", &qe22, Source::RemoteRotalis, 25, 2.0, -1.0, 6.0, 0.15, 0.75, false,
       false},
      {"an inertial unit's yaw", &q21, Source::RemoteOstrel2Yaw, 26, 1.0, 3.0, 2.0, 0.25, 0.1, false, false},
      {"an inertial unit's pitch, ratio 0.5", &q21, Source::RemoteOstrel2Pitch, 26, 0.5, 3.0, 2.0, -0.2, -0.1, false,
       false},
      {"an inertial unit's roll, on a FerrikQE", &qe22, Source::RemoteOstrel2Roll, 26, 1.0, -1.0, 6.0, 0.2, 0.2, false,
       false},
      {"an input module's pulse width 1", &q21, Source::RemotePindraPWM1, 27, 1.0, 3.0, 2.0, 0.4, -2.0, false, false},
      {"an input module's pulse width 2", &qe22, Source::RemotePindraPWM2, 27, 1.0, -1.0, 6.0, -0.125, 0.5, false,
       false},
      {"an input module's quadrature, ratio -2", &q21, Source::RemotePindraQuadrature, 27, -2.0, 3.0, 2.0, -1.25,
       -1.5, false, false},
      {"an encoder not on the bus", &q21, Source::RemoteRotalis, kAbsent, 1.0, 3.0, 2.0, 0.0, 0.0, false, true},
      {"an inertial unit not on the bus", &qe22, Source::RemoteOstrel2Yaw, kAbsent, 1.0, -1.0, 6.0, 0.0, 0.0, false,
       true},
      {"an input module not on the bus", &q21, Source::RemotePindraPWM1, kAbsent, 1.0, 3.0, 2.0, 0.0, 0.0, false,
       true},
      // A motor controller has the number the source names, no encoder has.
      {"an encoder, the partner's number elsewhere", &q21, Source::RemoteRotalis, 23, 1.0, 3.0, 2.0, 0.0, 0.0, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configs::DifferentialSensorsConfigs sensors;
    sensors.DifferentialSensorSource = c.source;
    sensors.SensorToDifferentialRatio = c.ratio;
    if (c.source == Source::RemoteFerrikQ_HalfDiff) {
      sensors.DifferentialFerrikQSensorID = c.id;
      sensors.DifferentialRemoteSensorID = 25;  // an encoder, which this source does not take
    } else {
      sensors.DifferentialRemoteSensorID = c.id;
      sensors.DifferentialFerrikQSensorID = 23;  // a motor controller, which this source does not take
    }
    ASSERT_EQ(c.leader->Apply(sensors), StatusCode::OK);
    CommonFerrik& leader = c.leader->Device();
    EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialDifferencePosition().GetValue().value(); }, c.difference,
                        1e-3))
        << "difference";
    EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialDifferenceVelocity().GetValue().value(); },
                        c.differenceVelocity, 4e-3))
        << "difference velocity";
    EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialAveragePosition().GetValue().value(); }, c.average, 1e-3))
        << "average";
    EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialAverageVelocity().GetValue().value(); },
                        c.averageVelocity, 4e-3))
        << "average velocity";
    // The sticky fault stays from the rows before; it is set with a fault that holds.
    EXPECT_TRUE(WhileEnabled([&] {
      return leader.GetFault_MissingDifferentialFerrikQ().GetValue() == c.missingPartner &&
             leader.GetFault_RemoteSensorDataInvalid().GetValue() == c.remoteInvalid &&
             (!c.remoteInvalid || leader.GetStickyFault_RemoteSensorDataInvalid().GetValue());
    })) << "missing partner " << leader.GetFault_MissingDifferentialFerrikQ().GetValue() << ", remote invalid "
        << leader.GetFault_RemoteSensorDataInvalid().GetValue();
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A differential loop closes on what the remote sensor measures; one that stops being heard
// holds the difference where it was last heard, not moving, and raises the fault while it is
// away, and the loop rests rather than chase that difference.
TEST_F(DifferentialPairs, ADifferentialLoopRunsOnTheRemoteSensorAndItsLastReadingWhileItIsAway) {
  Start(kFerrikQKind, 31, "ferrik q");
  Start(kRotalisKind, 32, "rotalis");
  hw::FerrikQ leader{31, ""};
  hw::Rotalis encoder{32, ""};
  sim::FerrikQSimState leaderState{leader, sim::ChassisReference::Aligned};
  sim::RotalisSimState encoderState{encoder, sim::ChassisReference::Aligned};
  ASSERT_EQ(leaderState.SetRawRotorPosition(0_tr), StatusCode::OK);
  ASSERT_EQ(leaderState.SetRotorVelocity(0_tps), StatusCode::OK);
  ASSERT_EQ(encoderState.SetRawPosition(0.6_tr), StatusCode::OK);
  ASSERT_EQ(encoderState.SetVelocity(0.5_tps), StatusCode::OK);
  configs::DifferentialSensorsConfigs sensors;
  sensors.DifferentialSensorSource = signals::DifferentialSensorSourceValue::RemoteRotalis;
  sensors.DifferentialRemoteSensorID = 32;
  sensors.SensorToDifferentialRatio = 2.0;
  ASSERT_EQ(leader.GetConfigurator().Apply(sensors, kAnswer), StatusCode::OK);
  configs::Slot1Configs gains;
  gains.kP = 5.0;
  ASSERT_EQ(leader.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
  // No average output; the difference held at 0.5 is 0.2 short of the encoder's 0.3: -1 V.
  ASSERT_EQ(leader.SetControl(controls::DifferentialVoltage{0.0, 0.5}), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialClosedLoopError().GetValue(); }, 0.2, 1e-3));
  EXPECT_TRUE(Reaches([&] { return leader.GetMotorVoltage().GetValue().value(); }, 1.0, 0.01));

  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, 32), 0);
  EXPECT_TRUE(WhileEnabled([&] { return leader.GetFault_RemoteSensorDataInvalid().GetValue(); }));
  EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialDifferencePosition().GetValue().value(); }, 0.3, 1e-3));
  EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialDifferenceVelocity().GetValue().value(); }, 0.0, 1e-3));
  EXPECT_TRUE(Reaches([&] { return leader.GetMotorVoltage().GetValue().value(); }, 0.0, 1e-3));
  // Back on the bus: the fault goes, the sticky fault stays, the difference is the encoder's again.
  Start(kRotalisKind, 32, "rotalis");
  ASSERT_EQ(encoderState.SetRawPosition(-0.4_tr), StatusCode::OK);
  EXPECT_TRUE(WhileEnabled([&] { return !leader.GetFault_RemoteSensorDataInvalid().GetValue(); }));
  EXPECT_TRUE(leader.GetStickyFault_RemoteSensorDataInvalid().GetValue());
  EXPECT_TRUE(Reaches([&] { return leader.GetDifferentialDifferencePosition().GetValue().value(); }, -0.2, 1e-3));
  // And the loop drives on it again: 0.7 short, 3.5 V.
  EXPECT_TRUE(Reaches([&] { return leader.GetMotorVoltage().GetValue().value(); }, 3.5, 0.01));
  ASSERT_EQ(leader.SetControl(controls::NeutralOut{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::differential_pairs
