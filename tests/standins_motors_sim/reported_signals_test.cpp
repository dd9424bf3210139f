// What the stand-ins report besides their motion, read as a robot program reads it: the polarity
// a motor controller drives with and what its bridge does (driving, braking, coasting, a tone,
// inverted, behind an opposed follower), the values of a working device (its integrated motor,
// its 5 V rail, its temperatures), the faults every model raises from the supply, rail and
// temperature the simulation feeds, and an acceleration derived over the device's own sampling
// when the simulation gives the velocity twice within one of its loops.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "motor_test_support.h"
#include "platform/time_source.h"
#include "sim/sim_states.h"

namespace kyvo::test::reported_signals {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using vireon6::hardware::traits::CommonFerrik;
using namespace units::literals;

configs::MotorOutputConfigs Inverted(bool inverted) {
  configs::MotorOutputConfigs c;
  c.Inverted =
      inverted ? signals::InvertedValue::Clockwise_Positive : signals::InvertedValue::CounterClockwise_Positive;
  return c;
}

// What a motor controller reports of its drive.
struct Drive {
  int polarity;  // AppliedRotorPolarityValue
  int bridge;    // BridgeOutputValue
  int status;    // MotorOutputStatusValue
  bool operator==(const Drive&) const = default;
};

Drive DriveOf(CommonFerrik& device) {
  return {device.GetAppliedRotorPolarity().GetValue().value, device.GetBridgeOutput().GetValue().value,
          device.GetMotorOutputStatus().GetValue().value};
}

std::string Text(const Drive& d) {
  return "polarity " + std::to_string(d.polarity) + ", bridge " + std::to_string(d.bridge) + ", status " +
         std::to_string(d.status);
}

class ReportedSignals : public StandinMotors {
 protected:
  // True once `device` reports `expected` while enable is fed.
  static testing::AssertionResult ReportsDrive(CommonFerrik& device, const Drive& expected) {
    Drive last{};
    if (WhileEnabled([&] { return (last = DriveOf(device)) == expected; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "reads " << Text(last) << ", expected " << Text(expected);
  }
};

using B = signals::BridgeOutputValue;
using S = signals::MotorOutputStatusValue;
using P = signals::AppliedRotorPolarityValue;

TEST_F(ReportedSignals, AMotorControllerReportsThePolarityItDrivesWithAndWhatItsBridgeDoes) {
  Start(kFerrikQKind, 50, "ferrik q");
  FerrikQ motor{50, ""};
  const controls::VoltageOut sixVolts{6.0};
  const controls::VoltageOut trapezoidal{6.0, false};
  const controls::TorqueCurrentFOC torque{5.0};
  const controls::StaticBrake brake;
  const controls::CoastOut coast;
  const controls::MusicTone tone{440.0};
  struct Case {
    const char* name;
    bool inverted;
    const controls::ControlRequest* request;
    Drive drive;
    signals::ControlModeValue mode;
  };
  const Case cases[] = {
      {"driving 6 V", false, &sixVolts, {P::PositiveIsCounterClockwise, B::BridgeReq_FOCEasy, S::Motoring},
       signals::ControlModeValue::VoltageFOC},
      {"driving 6 V, inverted", true, &sixVolts, {P::PositiveIsClockwise, B::BridgeReq_FOCEasy, S::Motoring},
       signals::ControlModeValue::VoltageFOC},
      {"driving 6 V without FOC", false, &trapezoidal,
       {P::PositiveIsCounterClockwise, B::BridgeReq_Trapez, S::Motoring}, signals::ControlModeValue::VoltageOut},
      {"a torque loop, inverted", true, &torque, {P::PositiveIsClockwise, B::BridgeReq_FOCTorque, S::Motoring},
       signals::ControlModeValue::TorqueCurrentFOC},
      {"braking", false, &brake, {P::PositiveIsCounterClockwise, B::BridgeReq_Brake, S::StaticBraking},
       signals::ControlModeValue::StaticBrake},
      {"coasting, inverted", true, &coast, {P::PositiveIsClockwise, B::BridgeReq_Coast, S::Off},
       signals::ControlModeValue::CoastOut},
      {"a music tone", false, &tone, {P::PositiveIsCounterClockwise, B::BridgeReq_MusicTone, S::Off},
       signals::ControlModeValue::MusicTone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(motor.GetConfigurator().Apply(Inverted(c.inverted), kAnswer), StatusCode::OK);
    ASSERT_EQ(motor.SetControl(*c.request), StatusCode::OK);
    EXPECT_TRUE(ReportsDrive(motor, c.drive));
    EXPECT_TRUE(WhileEnabled([&] { return motor.GetControlMode().GetValue() == c.mode; }))
        << "reads " << motor.GetControlMode().GetValue();
  }
  // Disabled, the bridge lets the motor coast.
  EXPECT_TRUE(WaitUntil([&] { return DriveOf(motor) == Drive{P::PositiveIsCounterClockwise, B::BridgeReq_Coast, S::Off}; }))
      << Text(DriveOf(motor));
  // Its motor is built in, and every temperature reads the room's.
  EXPECT_EQ(motor.GetConnectedMotor().GetValue(), signals::ConnectedMotorValue::Morvane500_Integrated);
  EXPECT_DOUBLE_EQ(motor.GetAncillaryDeviceTemp().GetValue().value(), motor.GetDeviceTemp().GetValue().value());
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(ReportedSignals, AFollowerDrivesWithItsLeadersPolarityReversedWhenOpposed) {
  Start(kFerrikQKind, 51, "ferrik q");
  Start(kFerrikQEKind, 52, "ferrik qe");
  FerrikQ leader{51, ""};
  FerrikQE follower{52, ""};
  ASSERT_EQ(follower.GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
  const controls::Follower opposed{51, signals::MotorAlignmentValue::Opposed};
  const controls::Follower aligned{51, signals::MotorAlignmentValue::Aligned};
  const controls::StrictFollower strict{51};
  struct Case {
    const char* name;
    bool leaderInverted;
    bool followerInverted;
    const controls::ControlRequest* follows;
    int polarity;  // the follower's
  };
  const Case cases[] = {
      {"opposed", false, false, &opposed, P::PositiveIsClockwise},
      {"opposed, leader inverted", true, false, &opposed, P::PositiveIsCounterClockwise},
      {"opposed, follower inverted", false, true, &opposed, P::PositiveIsClockwise},
      {"aligned, leader inverted", true, false, &aligned, P::PositiveIsClockwise},
      {"strict, follower inverted", false, true, &strict, P::PositiveIsClockwise},
      {"strict, leader inverted", true, false, &strict, P::PositiveIsCounterClockwise},
  };
  ASSERT_EQ(leader.SetControl(controls::VoltageOut{6.0}), StatusCode::OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(leader.GetConfigurator().Apply(Inverted(c.leaderInverted), kAnswer), StatusCode::OK);
    ASSERT_EQ(follower.GetConfigurator().Apply(Inverted(c.followerInverted), kAnswer), StatusCode::OK);
    ASSERT_EQ(follower.SetControl(*c.follows), StatusCode::OK);
    EXPECT_TRUE(ReportsDrive(follower, {c.polarity, B::BridgeReq_FOCEasy, S::Motoring}));
  }
  // A working device: its 5 V rail at 5 V, the room's temperature, no motor temperature sensor.
  EXPECT_NEAR(follower.GetFiveVRailVoltage().GetValue().value(), 5.0, 0.01);
  EXPECT_DOUBLE_EQ(follower.GetAncillaryDeviceTemp().GetValue().value(), follower.GetDeviceTemp().GetValue().value());
  EXPECT_EQ(follower.GetExternalMotorTempStatus().GetValue(), signals::ExternalMotorTempStatusValue::Disconnected);
  EXPECT_EQ(follower.GetConnectedMotor().GetValue(), signals::ConnectedMotorValue::Tavik_JST);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A fault and its sticky fault as a program reads them (signal numbers: every model's).
struct FaultReading {
  double fault = -1.0;
  double sticky = -1.0;
};

FaultReading ReadFault(uint32_t hash, uint16_t fault) {
  const nw::SignalRef requests[2] = {{hash, fault}, {hash, static_cast<uint16_t>(fault + 1)}};
  nw::SignalValue answers[2]{};
  if (c_kyvo_vireon6_get_signal(2, requests, answers, "", false, 0.0) != 0) return {};
  return {answers[0].value, answers[1].value};
}

TEST_F(ReportedSignals, EveryModelRaisesItsSupplyRailAndTemperatureFaultsAtTheirThresholds) {
  struct Model {
    int32_t kind;
    const char* text;
  };
  const Model models[] = {{4, "ferrik q"}, {5, "rotalis"}, {6, "ostrel 2"}, {7, "ferrik qe"},
                          {8, "farsel"},   {9, "pindra"},  {10, "glowen"}};
  constexpr int kNumber = 53;
  constexpr uint16_t kUndervoltage = 10010, kOverSupplyV = 10061, kOvervoltage = 10127, k5VTooHigh = 10130,
                     k5VTooLow = 10133, kThermal = 10136;
  struct Case {
    int32_t kind;
    const char* input;
    double value;
    uint16_t fault;
    bool raised;
  };
  std::vector<Case> cases;
  for (const Model& m : models) {
    cases.push_back({m.kind, "SupplyVoltage", 6.6, kUndervoltage, false});
    cases.push_back({m.kind, "SupplyVoltage", 6.4, kUndervoltage, true});
    cases.push_back({m.kind, "SupplyVoltage", 5.0, kUndervoltage, true});
    cases.push_back({m.kind, "SupplyVoltage", 12.0, kUndervoltage, false});
  }
  for (const int32_t kind : {4, 7}) {
    cases.push_back({kind, "SupplyVoltage", 27.5, kOverSupplyV, false});
    cases.push_back({kind, "SupplyVoltage", 30.0, kOverSupplyV, true});
    cases.push_back({kind, "SupplyVoltage", 12.0, kOverSupplyV, false});
  }
  const std::vector<Case> glowen = {
      {10, "SupplyVoltage", 27.5, kOvervoltage, false}, {10, "SupplyVoltage", 30.0, kOvervoltage, true},
      {10, "SupplyVoltage", 12.0, kOvervoltage, false}, {10, "FiveVRail", 4.6, k5VTooLow, false},
      {10, "FiveVRail", 4.0, k5VTooLow, true},          {10, "FiveVRail", 5.0, k5VTooLow, false},
      {10, "FiveVRail", 5.4, k5VTooHigh, false},        {10, "FiveVRail", 6.0, k5VTooHigh, true},
      {10, "FiveVRail", 5.0, k5VTooHigh, false},        {10, "Temperature", 80.0, kThermal, false},
      {10, "Temperature", 100.0, kThermal, true},       {10, "Temperature", 25.0, kThermal, false},
  };
  cases.insert(cases.end(), glowen.begin(), glowen.end());
  for (const Model& m : models) Start(m.kind, kNumber, m.text);
  // Every device starts at 12 V, a 5 V rail and room temperature: no fault.
  for (const Model& m : models) {
    const uint32_t hash = Hash(kNumber, m.text);
    for (const uint16_t fault : {kUndervoltage, kOverSupplyV, kOvervoltage, k5VTooLow, k5VTooHigh, kThermal}) {
      if (fault == kOverSupplyV && m.kind != 4 && m.kind != 7) continue;
      if (fault != kUndervoltage && fault != kOverSupplyV && m.kind != 10) continue;
      SCOPED_TRACE(testing::Message() << m.text << " fault " << fault << " at the start");
      FaultReading last;
      EXPECT_TRUE(WaitUntil([&] {
        last = ReadFault(hash, fault);
        return last.fault == 0.0 && last.sticky == 0.0;
      })) << "reads " << last.fault << ", sticky " << last.sticky;
    }
  }
  for (const Case& c : cases) {
    const Model& m = *std::find_if(std::begin(models), std::end(models), [&](const Model& x) { return x.kind == c.kind; });
    SCOPED_TRACE(testing::Message() << m.text << " " << c.input << " " << c.value);
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(c.kind, kNumber, c.input, c.value), 0);
    const uint32_t hash = Hash(kNumber, m.text);
    FaultReading last;
    // The sticky fault stays once raised.
    EXPECT_TRUE(WaitUntil([&] {
      last = ReadFault(hash, c.fault);
      return last.fault == (c.raised ? 1.0 : 0.0) && (!c.raised || last.sticky == 1.0);
    })) << "fault " << c.fault << " reads " << last.fault << ", sticky " << last.sticky;
  }
  // Back within every threshold, the sticky faults stay (until cleared, as every sticky fault).
  for (const Model& m : models) {
    SCOPED_TRACE(m.text);
    const uint32_t hash = Hash(kNumber, m.text);
    FaultReading last;
    EXPECT_TRUE(WaitUntil([&] {
      last = ReadFault(hash, kUndervoltage);
      return last.fault == 0.0 && last.sticky == 1.0;
    })) << "reads " << last.fault << ", sticky " << last.sticky;
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

double Now() { return static_cast<double>(vireon6::utils::GetTimeNs()) * 1e-9; }

TEST_F(ReportedSignals, AVelocityGivenTwiceWithinALoopGivesTheAccelerationOfTheMotion) {
  Start(kFerrikQKind, 54, "ferrik q");
  FerrikQ motor{54, ""};
  sim::FerrikQSimState state{motor, sim::ChassisReference::Aligned};
  // The program's simulation loop: every 20 ms it works out the rotor's velocity over two half
  // steps of its physics and gives both, microseconds apart: a motion at 50 rps², each input
  // 0.5 rps on from the one before.
  constexpr double kTrue = 50.0;
  const double t0 = Now();
  double written = -1.0;
  double highest = 0.0;
  const auto loop = [&] {
    const double now = Now();
    if (now - written >= 0.02) {
      written = now;
      EXPECT_EQ(state.SetRotorVelocity(units::angular_velocity::turns_per_second_t{kTrue * (now - t0) - 0.5}),
                StatusCode::OK);
      EXPECT_EQ(state.SetRotorVelocity(units::angular_velocity::turns_per_second_t{kTrue * (now - t0)}), StatusCode::OK);
    }
    const double read = motor.GetAcceleration().GetValue().value();
    highest = std::max(highest, std::fabs(read));
    return read;
  };
  EXPECT_TRUE(Reaches(loop, kTrue, 2.0));
  const double end = Now() + 1.0;
  while (Now() < end) {
    loop();
    FeedEnable();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Never the change of two inputs microseconds apart, which is far beyond the field's top
  // (2047.8); a loop the loaded machine holds up for long reads somewhat above the motion's.
  EXPECT_LT(highest, 1000.0);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace kyvo::test::reported_signals
