// The output stage of the stand-in motor controllers as a robot program sees it: inversion
// through the simulation states, the neutral mode, peaks and ramps, current limits and the motor
// constants, each through the device classes, their configurators and the simulation states.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

namespace kyvo::test::output_stage {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using namespace units::literals;

// A row's request, sent to the row's device.
template <class Request>
std::function<StatusCode(FerrikQ&)> Sends(Request request) {
  return [request](FerrikQ& d) { return d.SetControl(request); };
}

class OutputStage : public StandinMotors {};

// One motor controller of either model with its simulation state (its sensor mounted as the
// motor is).
class Motor {
 public:
  Motor(bool external, int number, sim::ChassisReference mount) {
    if (external) {
      qe_ = std::make_unique<FerrikQE>(number, "");
      qeState_ = std::make_unique<sim::FerrikQESimState>(*qe_, mount, mount);
      EXPECT_EQ(qe_->GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
    } else {
      q_ = std::make_unique<FerrikQ>(number, "");
      qState_ = std::make_unique<sim::FerrikQSimState>(*q_, mount);
    }
  }
  vireon6::hardware::traits::CommonFerrik& Device() {
    if (q_) return *q_;
    return *qe_;
  }
  template <typename Group>
  vireon::StatusCode Apply(const Group& group) {
    return q_ ? q_->GetConfigurator().Apply(group, kAnswer) : qe_->GetConfigurator().Apply(group, kAnswer);
  }
  double StateVolts() const {
    return (qState_ ? qState_->GetMotorVoltage() : qeState_->GetMotorVoltage()).value();
  }
  double StateTorqueCurrent() const {
    return (qState_ ? qState_->GetTorqueCurrent() : qeState_->GetTorqueCurrent()).value();
  }
  double StateSupplyCurrent() const {
    return (qState_ ? qState_->GetSupplyCurrent() : qeState_->GetSupplyCurrent()).value();
  }
  vireon::StatusCode SetRotorVelocity(double rps) {
    const units::angular_velocity::turns_per_second_t v{rps};
    return qState_ ? qState_->SetRotorVelocity(v) : qeState_->SetRotorVelocity(v);
  }
  vireon::StatusCode SetRawRotorPosition(double turns) {
    const units::angle::turn_t p{turns};
    return qState_ ? qState_->SetRawRotorPosition(p) : qeState_->SetRawRotorPosition(p);
  }

 private:
  std::unique_ptr<FerrikQ> q_;
  std::unique_ptr<FerrikQE> qe_;
  std::unique_ptr<sim::FerrikQSimState> qState_;
  std::unique_ptr<sim::FerrikQESimState> qeState_;
};

// Inversion is which way the motor calls positive; the simulation state's orientation is how it
// is mounted. The device reports everything in its own direction, the simulation state passes
// and reads everything in the direction of the mounting.
TEST_F(OutputStage, InversionTurnsWhatTheDeviceReportsAgainstWhatTheSimulationStateReads) {
  struct Case {
    const char* name;
    bool external;  // FerrikQE
    signals::InvertedValue inverted;
    sim::ChassisReference mount;
    // +1 where the simulation state and the device see one direction alike, -1 where one reads
    // the other's positive as negative.
    double sign;
  };
  using signals::InvertedValue;
  const Case cases[] = {
      {"FerrikQ", false, InvertedValue::CounterClockwise_Positive, sim::ChassisReference::Aligned, 1.0},
      {"FerrikQ inverted", false, InvertedValue::Clockwise_Positive, sim::ChassisReference::Aligned, -1.0},
      {"FerrikQ opposed", false, InvertedValue::CounterClockwise_Positive, sim::ChassisReference::Opposed, -1.0},
      {"FerrikQ inverted and opposed", false, InvertedValue::Clockwise_Positive, sim::ChassisReference::Opposed, 1.0},
      {"FerrikQE", true, InvertedValue::CounterClockwise_Positive, sim::ChassisReference::Aligned, 1.0},
      {"FerrikQE inverted", true, InvertedValue::Clockwise_Positive, sim::ChassisReference::Aligned, -1.0},
      {"FerrikQE inverted and opposed", true, InvertedValue::Clockwise_Positive, sim::ChassisReference::Opposed, 1.0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    Start(c.external ? kFerrikQEKind : kFerrikQKind, number, c.external ? "ferrik qe" : "ferrik q");
    Motor motor{c.external, number, c.mount};
    auto& device = motor.Device();
    configs::MotorOutputConfigs output;
    output.Inverted = c.inverted;
    ASSERT_EQ(motor.Apply(output), StatusCode::OK);

    // The output: the device reports the volts it was asked for, the state reads them as mounted.
    ASSERT_EQ(device.SetControl(controls::VoltageOut{6.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return device.GetMotorVoltage().GetValue().value(); }, 6.0, 0.05));
    EXPECT_TRUE(Reaches([&] { return motor.StateVolts(); }, c.sign * 6.0, 0.05));
    // The motor turns its own way: forward by its own reckoning.
    EXPECT_TRUE(Reaches([&] { return device.GetVelocity().GetValue().value(); }, 50.0, 5.0));

    // The rotor as the simulation moves it, read in the motor's own direction.
    ASSERT_EQ(device.SetControl(controls::NeutralOut{}), StatusCode::OK);
    ASSERT_EQ(motor.SetRawRotorPosition(2.0), StatusCode::OK);
    ASSERT_EQ(motor.SetRotorVelocity(10.0), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return device.GetRotorVelocity().GetValue().value(); }, c.sign * 10.0, 0.01));
    EXPECT_TRUE(Reaches([&] { return device.GetVelocity().GetValue().value(); }, c.sign * 10.0, 0.01));
    EXPECT_TRUE(Reaches([&] { return device.GetRotorPosition().GetValue().value(); }, c.sign * 2.0, 1e-3));
    // A current the motor draws reads as mounted, its supply current the same either way.
    ASSERT_EQ(motor.SetRotorVelocity(0.0), StatusCode::OK);
    ASSERT_EQ(device.SetControl(controls::VoltageOut{0.6}), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return device.GetStatorCurrent().GetValue().value(); }, 20.0, 0.1));
    EXPECT_TRUE(Reaches([&] { return motor.StateTorqueCurrent(); }, c.sign * 20.0, 0.1));
    EXPECT_TRUE(Reaches([&] { return motor.StateSupplyCurrent(); }, 1.0, 0.05));
    ASSERT_EQ(device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }

  // The FerrikQE's own sensor goes by the sensor's orientation, whichever way the motor calls
  // positive.
  Start(kFerrikQEKind, ++number, "ferrik qe");
  FerrikQE qe{number, ""};
  configs::MotorOutputConfigs output;
  output.Inverted = InvertedValue::Clockwise_Positive;
  ASSERT_EQ(qe.GetConfigurator().Apply(output, kAnswer), StatusCode::OK);
  ASSERT_EQ(qe.GetRawQuadratureVelocity(false).SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
  ASSERT_TRUE(WaitUntil([&] { return Heard(qe.GetDeviceHash(), qe.GetRawQuadratureVelocity(false).GetSpn()); }));
  for (const sim::ChassisReference sensor : {sim::ChassisReference::Aligned, sim::ChassisReference::Opposed}) {
    SCOPED_TRACE(sensor == sim::ChassisReference::Aligned ? "sensor aligned" : "sensor opposed");
    sim::FerrikQESimState state{qe, sim::ChassisReference::Aligned, sensor};
    ASSERT_EQ(state.SetQuadratureVelocity(3_tps), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return qe.GetRawQuadratureVelocity().GetValue().value(); },
                        sensor == sim::ChassisReference::Aligned ? 3.0 : -3.0, 0.01));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A FerrikQ of its own for one table row: started, running with the whole configuration that
// `configure` gives (factory values for everything it leaves), its rotor held still by the
// simulation state when `held` (so the currents are those of a stalled motor).
class RowMotor {
 public:
  using Configure = std::function<void(configs::FerrikQConfiguration&)>;

  RowMotor(int number, const Configure& configure, bool held)
      : device(number, ""), state(device, sim::ChassisReference::Aligned) {
    configs::FerrikQConfiguration whole;
    if (configure) configure(whole);
    applied = device.GetConfigurator().Apply(whole, kAnswer);
    if (held) {
      EXPECT_EQ(state.SetRawRotorPosition(0_tr), StatusCode::OK);
      EXPECT_EQ(state.SetRotorVelocity(0_tps), StatusCode::OK);
    }
  }

  // The fault flags every 10 ms, not every 250 ms: a read then never finds them stale.
  StatusCode FaultsOften() { return device.GetFault_StatorCurrLimit(false).SetUpdateFrequency(100_Hz, kAnswer); }

  FerrikQ device;
  sim::FerrikQSimState state;
  StatusCode applied = StatusCode::OK;
};

// What a row reads of the output.
enum class Read { Volts, DutyCycle, TorqueCurrent, StateVolts };

double ReadOutput(RowMotor& m, Read read) {
  switch (read) {
    case Read::Volts: return m.device.GetMotorVoltage().GetValue().value();
    case Read::DutyCycle: return m.device.GetDutyCycle().GetValue().value();
    case Read::TorqueCurrent: return m.device.GetTorqueCurrent().GetValue().value();
    case Read::StateVolts: return m.state.GetMotorVoltage().value();
  }
  return 0.0;
}

// One status frame's velocity and motor output status, and the frame's time.
struct Sample {
  double seconds = 0.0;
  double velocity = 0.0;
  int status = -1;
};

// The latest status frame's sample (both values read from the same frame).
Sample Latest(FerrikQ& device) {
  Sample s;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto& velocity = device.GetVelocity();
    const auto& status = device.GetMotorOutputStatus();
    s = {velocity.GetBestTimestamp().seconds, velocity.GetValue().value(), status.GetValue().value};
    if (velocity.GetBestTimestamp().seconds == status.GetBestTimestamp().seconds) break;
  }
  return s;
}

constexpr int kOff = 1;
constexpr int kStaticBraking = 2;

// Neutral output, zero output, disable and the requests that coast or brake apply the neutral
// mode they name: the windings shorted stop a spinning rotor within a few tenths of a second, a
// coasting one keeps most of its speed.
TEST_F(OutputStage, NeutralOutputBrakesOrCoastsAsTheNeutralModeAndTheRequestSay) {
  using signals::NeutralModeValue;
  struct Case {
    const char* name;
    NeutralModeValue mode;
    bool inverted;
    // What takes the output to neutral; null: the robot program stops feeding enable.
    std::function<StatusCode(FerrikQ&)> neutral;
    bool brakes;
  };
  const std::vector<Case> cases = {
      {"NeutralOut, coast", NeutralModeValue::Coast, false, Sends(controls::NeutralOut{}), false},
      {"NeutralOut, brake", NeutralModeValue::Brake, false, Sends(controls::NeutralOut{}), true},
      {"NeutralOut, brake, inverted", NeutralModeValue::Brake, true, Sends(controls::NeutralOut{}), true},
      {"DutyCycleOut 0, coast", NeutralModeValue::Coast, false, Sends(controls::DutyCycleOut{0.0}), false},
      {"DutyCycleOut 0, coast, inverted", NeutralModeValue::Coast, true, Sends(controls::DutyCycleOut{0.0}), false},
      {"DutyCycleOut 0, brake", NeutralModeValue::Brake, false, Sends(controls::DutyCycleOut{0.0}), true},
      {"DutyCycleOut within the neutral deadband, brake", NeutralModeValue::Brake, false,
       Sends(controls::DutyCycleOut{0.03}), true},
      {"VoltageOut 0, coast", NeutralModeValue::Coast, false, Sends(controls::VoltageOut{0.0}), false},
      {"VoltageOut 0 overriding with a brake, coast", NeutralModeValue::Coast, false,
       Sends(controls::VoltageOut{0.0, true, true}), true},
      {"TorqueCurrentFOC 0, brake", NeutralModeValue::Brake, false, Sends(controls::TorqueCurrentFOC{0.0}), true},
      {"TorqueCurrentFOC within its deadband, brake", NeutralModeValue::Brake, false,
       Sends(controls::TorqueCurrentFOC{4.0, 1.0, 5.0}), true},
      {"TorqueCurrentFOC 0 overriding with a coast, brake", NeutralModeValue::Brake, false,
       Sends(controls::TorqueCurrentFOC{0.0, 1.0, 0.0, true}), false},
      {"CoastOut, brake", NeutralModeValue::Brake, false, Sends(controls::CoastOut{}), false},
      {"StaticBrake, coast", NeutralModeValue::Coast, false, Sends(controls::StaticBrake{}), true},
      {"enable lapses, coast", NeutralModeValue::Coast, false, nullptr, false},
      {"enable lapses, brake", NeutralModeValue::Brake, false, nullptr, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, ++number, "ferrik q");
    RowMotor m{number,
               [&](configs::FerrikQConfiguration& whole) {
                 whole.MotorOutput.NeutralMode = c.mode;
                 whole.MotorOutput.DutyCycleNeutralDeadband = 0.05;
                 if (c.inverted) whole.MotorOutput.Inverted = signals::InvertedValue::Clockwise_Positive;
               },
               false};
    ASSERT_EQ(m.applied, StatusCode::OK);
    // Spinning at about 50 rps.
    ASSERT_EQ(m.device.SetControl(controls::VoltageOut{6.0}), StatusCode::OK);
    ASSERT_TRUE(Reaches([&] { return m.device.GetVelocity().GetValue().value(); }, 49.0, 3.0));
    constexpr double kSpinning = 46.0;  // at least, when the output goes to neutral
    if (c.neutral) {
      ASSERT_EQ(c.neutral(m.device), StatusCode::OK);
    }

    // The first frame that shows the neutral output, then the first one 0.6 s after it. A frame's
    // stamp is the time it was sent, which a loaded machine may take some time after the step
    // whose values it carries: 0.6 s of stamps is at least a few tenths of the rotor's time.
    const int expected = c.brakes ? kStaticBraking : kOff;
    const auto feed = [&] {
      if (c.neutral) FeedEnable();
    };
    Sample first, later;
    ASSERT_TRUE(WaitUntil([&] {
      feed();
      first = Latest(m.device);
      return first.status == expected;
    })) << "motor output status " << first.status;
    ASSERT_TRUE(WaitUntil([&] {
      feed();
      later = Latest(m.device);
      return later.seconds >= first.seconds + 0.6;
    }));
    EXPECT_EQ(later.status, expected);
    if (c.brakes) {
      // Against the speed before neutral: a test thread held back reads the first braking frame
      // once the rotor has already slowed.
      EXPECT_LT(std::fabs(later.velocity), 0.1 * kSpinning) << "from " << first.velocity;
    } else {
      EXPECT_GT(first.velocity, 30.0);
      // Friction alone: less than 26 % of the speed lost in 0.6 s (however late the frame read).
      EXPECT_GT(later.velocity, first.velocity * std::exp(-(later.seconds - first.seconds) / 2.0))
          << "from " << first.velocity << " in " << later.seconds - first.seconds << " s";
    }
    EXPECT_EQ(m.device.GetMotorVoltage().GetValue().value(), 0.0);
    ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The peaks clamp what a request asks, open loop or closed loop: duty cycle, volts, torque
// current, a torque-current request's own duty-cycle bound and a differential request's
// difference.
TEST_F(OutputStage, ThePeaksClampOpenAndClosedLoopOutputs) {
  struct Case {
    const char* name;
    RowMotor::Configure configure;
    bool held;
    std::function<StatusCode(FerrikQ&)> request;
    Read read;
    double expected;
    double tolerance;
  };
  const auto slot = [](double kP, double kV = 0.0) {
    return [kP, kV](configs::FerrikQConfiguration& whole) {
      whole.Slot0.kP = kP;
      whole.Slot0.kV = kV;
      whole.Slot1.kP = kP;
    };
  };
  const auto with = [](RowMotor::Configure first, RowMotor::Configure second) {
    return [first, second](configs::FerrikQConfiguration& whole) {
      first(whole);
      second(whole);
    };
  };
  const auto peakVolts = [](double forward, double reverse) {
    return [forward, reverse](configs::FerrikQConfiguration& whole) {
      whole.Voltage.PeakForwardVoltage = forward;
      whole.Voltage.PeakReverseVoltage = reverse;
    };
  };
  const auto peakDuty = [](double forward, double reverse) {
    return [forward, reverse](configs::FerrikQConfiguration& whole) {
      whole.MotorOutput.PeakForwardDutyCycle = forward;
      whole.MotorOutput.PeakReverseDutyCycle = reverse;
    };
  };
  const auto peakTorque = [](double forward, double reverse) {
    return [forward, reverse](configs::FerrikQConfiguration& whole) {
      whole.TorqueCurrent.PeakForwardTorqueCurrent = forward;
      whole.TorqueCurrent.PeakReverseTorqueCurrent = reverse;
    };
  };
  const auto inverted = [](configs::FerrikQConfiguration& whole) {
    whole.MotorOutput.Inverted = signals::InvertedValue::Clockwise_Positive;
  };
  const auto differential = [](configs::FerrikQConfiguration& whole) {
    whole.DifferentialConstants.PeakDifferentialVoltage = 2.0;
    whole.Slot1.kP = 10.0;
  };
  const std::vector<Case> cases = {
      {"VoltageOut 10, peak 4 V", peakVolts(4.0, -16.0), false, Sends(controls::VoltageOut{10.0}), Read::Volts, 4.0,
       0.05},
      {"VoltageOut -10, reverse peak -3 V", peakVolts(16.0, -3.0), false, Sends(controls::VoltageOut{-10.0}),
       Read::Volts, -3.0, 0.05},
      {"VoltageOut 10, peak 4 V, inverted: the simulation state reads -4 V", with(peakVolts(4.0, -16.0), inverted),
       false, Sends(controls::VoltageOut{10.0}), Read::StateVolts, -4.0, 0.05},
      {"DutyCycleOut 0.8, peak 0.3", peakDuty(0.3, -1.0), false, Sends(controls::DutyCycleOut{0.8}),
       Read::DutyCycle, 0.3, 0.002},
      {"DutyCycleOut -1, reverse peak -0.25", peakDuty(1.0, -0.25), false, Sends(controls::DutyCycleOut{-1.0}),
       Read::DutyCycle, -0.25, 0.002},
      {"TorqueCurrentFOC 100, peak 30 A", peakTorque(30.0, -800.0), true, Sends(controls::TorqueCurrentFOC{100.0}),
       Read::TorqueCurrent, 30.0, 0.1},
      {"TorqueCurrentFOC -100, reverse peak -25 A", peakTorque(800.0, -25.0), true,
       Sends(controls::TorqueCurrentFOC{-100.0}), Read::TorqueCurrent, -25.0, 0.1},
      {"TorqueCurrentFOC 100 within its 5 % duty cycle: 0.6 V, 20 A", nullptr, true,
       Sends(controls::TorqueCurrentFOC{100.0, 0.05}), Read::TorqueCurrent, 20.0, 0.5},
      {"VelocityVoltage saturated, peak 4 V", with(peakVolts(4.0, -16.0), slot(1.0, 0.12)), false,
       Sends(controls::VelocityVoltage{200.0}), Read::Volts, 4.0, 0.05},
      {"VelocityVoltage saturated in reverse, reverse peak -3 V", with(peakVolts(16.0, -3.0), slot(1.0, 0.12)), false,
       Sends(controls::VelocityVoltage{-200.0}), Read::Volts, -3.0, 0.05},
      {"PositionDutyCycle saturated, peak 0.3", with(peakDuty(0.3, -1.0), slot(1.0)), false,
       Sends(controls::PositionDutyCycle{1000.0}), Read::DutyCycle, 0.3, 0.002},
      {"PositionTorqueCurrentFOC saturated, peak 30 A", with(peakTorque(30.0, -800.0), slot(100.0)), true,
       Sends(controls::PositionTorqueCurrentFOC{1.0}), Read::TorqueCurrent, 30.0, 0.1},
      {"DifferentialVoltage's difference, differential peak 2 V", differential, false,
       Sends(controls::DifferentialVoltage{0.0, 1.0}), Read::Volts, 2.0, 0.05},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, ++number, "ferrik q");
    RowMotor m{number, c.configure, c.held};
    ASSERT_EQ(m.applied, StatusCode::OK);
    ASSERT_EQ(c.request(m.device), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return ReadOutput(m, c.read); }, c.expected, c.tolerance));
    // And it stays there. Read while enable is fed: a test thread the machine held back past the
    // enable time-out reads a rested output, which is no fault of the peaks.
    EnabledFor(0.2);
    EXPECT_TRUE(Reaches([&] { return ReadOutput(m, c.read); }, c.expected, c.tolerance));
    ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A ramp takes its period from zero to full output (100 %, 12 V, 300 A): the open-loop ramps for
// open-loop requests, the closed-loop ones for the output of a closed loop, each reaching its
// output no sooner than the ramp allows, and reaching it. The rotor is held and the current
// limits are off, so the output is the request's.
TEST_F(OutputStage, RampsTakeTheirPeriodToFullOutputOpenAndClosedLoop) {
  struct Case {
    const char* name;
    RowMotor::Configure configure;
    std::function<StatusCode(FerrikQ&)> request;
    Read read;
    double target;
    double tolerance;
    double seconds;  // no sooner than this; 0: the first output read is the target
  };
  const auto ramps = [](double openDuty, double openVolts, double openTorque, double closedDuty, double closedVolts,
                        double closedTorque) {
    return [=](configs::FerrikQConfiguration& whole) {
      whole.CurrentLimits.StatorCurrentLimitEnable = false;
      whole.CurrentLimits.SupplyCurrentLimitEnable = false;
      whole.OpenLoopRamps.DutyCycleOpenLoopRampPeriod = openDuty;
      whole.OpenLoopRamps.VoltageOpenLoopRampPeriod = openVolts;
      whole.OpenLoopRamps.TorqueOpenLoopRampPeriod = openTorque;
      whole.ClosedLoopRamps.DutyCycleClosedLoopRampPeriod = closedDuty;
      whole.ClosedLoopRamps.VoltageClosedLoopRampPeriod = closedVolts;
      whole.ClosedLoopRamps.TorqueClosedLoopRampPeriod = closedTorque;
      whole.Slot0.kP = 60.0;  // every loop below saturates (velocity 200 rps, position 1 rotation)
    };
  };
  const std::vector<Case> cases = {
      {"VoltageOut 12, 1 s voltage ramp", ramps(0, 1.0, 0, 0, 0, 0), Sends(controls::VoltageOut{12.0}), Read::Volts,
       12.0, 0.05, 1.0},
      {"DutyCycleOut 1, 0.5 s duty-cycle ramp", ramps(0.5, 0, 0, 0, 0, 0), Sends(controls::DutyCycleOut{1.0}),
       Read::DutyCycle, 1.0, 0.002, 0.5},
      {"TorqueCurrentFOC 60, 1 s torque ramp", ramps(0, 0, 1.0, 0, 0, 0), Sends(controls::TorqueCurrentFOC{60.0}),
       Read::TorqueCurrent, 60.0, 0.1, 0.2},
      {"VelocityVoltage to 12 V, 1 s closed-loop voltage ramp", ramps(0, 0, 0, 0, 1.0, 0),
       Sends(controls::VelocityVoltage{200.0}), Read::Volts, 12.0, 0.05, 1.0},
      {"VelocityDutyCycle to 1, 0.5 s closed-loop duty-cycle ramp", ramps(0, 0, 0, 0.5, 0, 0),
       Sends(controls::VelocityDutyCycle{200.0}), Read::DutyCycle, 1.0, 0.002, 0.5},
      {"PositionTorqueCurrentFOC to 60 A, 1 s closed-loop torque ramp", ramps(0, 0, 0, 0, 0, 1.0),
       Sends(controls::PositionTorqueCurrentFOC{1.0}), Read::TorqueCurrent, 60.0, 0.1, 0.2},
      {"VoltageOut 12 with only closed-loop ramps: at once", ramps(0, 0, 0, 1.0, 1.0, 1.0),
       Sends(controls::VoltageOut{12.0}), Read::Volts, 12.0, 0.05, 0.0},
      {"VelocityVoltage with only open-loop ramps: at once", ramps(1.0, 1.0, 1.0, 0, 0, 0),
       Sends(controls::VelocityVoltage{200.0}), Read::Volts, 12.0, 0.05, 0.0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, ++number, "ferrik q");
    RowMotor m{number, c.configure, true};
    ASSERT_EQ(m.applied, StatusCode::OK);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(c.request(m.device), StatusCode::OK);
    double first = 0.0;
    ASSERT_TRUE(WhileEnabled([&] { return (first = ReadOutput(m, c.read)) != 0.0; }));
    EXPECT_TRUE(Reaches([&] { return ReadOutput(m, c.read); }, c.target, c.tolerance));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (c.seconds > 0.0) {
      EXPECT_GE(elapsed, 0.97 * c.seconds);
    } else {
      EXPECT_NEAR(first, c.target, c.tolerance) << "no ramp";
    }
    ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The stator and supply current limits lower the voltage until the current is the limit, and
// raise their faults (and sticky faults) while they do; the factory limits (120 A stator, 70 A
// supply dropping to 40 A after 1 s) hold when nothing was configured. The rotor is held still.
TEST_F(OutputStage, CurrentLimitsHoldAStalledMotorsCurrentsAndRaiseTheirFaults) {
  struct Case {
    const char* name;
    RowMotor::Configure configure;
    bool inverted;
    std::function<StatusCode(FerrikQ&)> request;
    double stator;  // in the motor's own direction
    double supply;
    bool statorFault;
    bool supplyFault;
  };
  const auto limits = [](double stator, bool statorOn, double supply, bool supplyOn) {
    return [=](configs::FerrikQConfiguration& whole) {
      whole.CurrentLimits.StatorCurrentLimit = stator;
      whole.CurrentLimits.StatorCurrentLimitEnable = statorOn;
      whole.CurrentLimits.SupplyCurrentLimit = supply;
      whole.CurrentLimits.SupplyCurrentLimitEnable = supplyOn;
    };
  };
  // Stalled at v volts the stator current is v / R and the supply current v² / (R * 12 V), with R
  // 0.03 ohm: 12 V would draw 400 A from the windings.
  const std::vector<Case> cases = {
      {"factory limits: 120 A stator (3.6 V)", nullptr, false, Sends(controls::VoltageOut{12.0}), 120.0, 36.0, true,
       false},
      {"40 A stator, 20 A supply: the stator limit holds", limits(40.0, true, 20.0, true), false,
       Sends(controls::VoltageOut{12.0}), 40.0, 4.0, true, false},
      {"40 A stator, inverted, reverse", limits(40.0, true, 70.0, true), true, Sends(controls::VoltageOut{-12.0}),
       -40.0, 4.0, true, false},
      {"20 A supply alone (2.68 V)", limits(120.0, false, 20.0, true), false, Sends(controls::VoltageOut{12.0}),
       89.44, 20.0, false, true},
      {"factory supply limit alone: 70 A, then its 40 A lower limit", limits(120.0, false, 70.0, true), false,
       Sends(controls::VoltageOut{12.0}), 126.49, 40.0, false, true},
      {"40 A stator on a torque current of 100 A", limits(40.0, true, 70.0, true), false,
       Sends(controls::TorqueCurrentFOC{100.0}), 40.0, 4.0, true, false},
      {"within the limits: 6 V draws 200 A, 100 A from the supply", limits(300.0, true, 150.0, true), false,
       Sends(controls::VoltageOut{6.0}), 200.0, 100.0, false, false},
      {"limits off", limits(40.0, false, 20.0, false), false, Sends(controls::VoltageOut{6.0}), 200.0, 100.0, false,
       false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, ++number, "ferrik q");
    RowMotor m{number,
               [&](configs::FerrikQConfiguration& whole) {
                 if (c.configure) c.configure(whole);
                 if (c.inverted) whole.MotorOutput.Inverted = signals::InvertedValue::Clockwise_Positive;
               },
               true};
    ASSERT_EQ(m.applied, StatusCode::OK);
    ASSERT_EQ(m.FaultsOften(), StatusCode::OK);
    ASSERT_EQ(c.request(m.device), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return m.device.GetStatorCurrent().GetValue().value(); }, c.stator, 0.5));
    EXPECT_TRUE(Reaches([&] { return m.device.GetSupplyCurrent().GetValue().value(); }, c.supply, 0.5));
    // Torque follows the current: the simulation state reads it in the mounting's direction.
    EXPECT_TRUE(Reaches([&] { return m.state.GetTorqueCurrent().value(); }, (c.inverted ? -1.0 : 1.0) * c.stator,
                        0.5));
    EXPECT_TRUE(WhileEnabled([&] {
      return m.device.GetFault_StatorCurrLimit().GetValue() == c.statorFault &&
             m.device.GetFault_SupplyCurrLimit().GetValue() == c.supplyFault &&
             m.device.GetStickyFault_StatorCurrLimit().GetValue() == c.statorFault &&
             m.device.GetStickyFault_SupplyCurrLimit().GetValue() == c.supplyFault;
    })) << "faults stator " << m.device.GetFault_StatorCurrLimit().GetValue() << " supply "
        << m.device.GetFault_SupplyCurrLimit().GetValue();
    // Neutral output limits nothing: the faults go, the sticky faults stay.
    ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);
    EXPECT_TRUE(WhileEnabled([&] {
      return !m.device.GetFault_StatorCurrLimit().GetValue() && !m.device.GetFault_SupplyCurrLimit().GetValue() &&
             m.device.GetStickyFault_StatorCurrLimit().GetValue() == c.statorFault &&
             m.device.GetStickyFault_SupplyCurrLimit().GetValue() == c.supplyFault;
    }));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The supply current limit drops to its lower limit once the supply current has been over the
// limit for the lower time, and holds it until the motor asks for less than the lower limit.
TEST_F(OutputStage, TheSupplyCurrentLimitDropsToItsLowerLimitAfterItsTime) {
  Start(kFerrikQKind, 1, "ferrik q");
  RowMotor m{1,
             [](configs::FerrikQConfiguration& whole) {
               whole.CurrentLimits.StatorCurrentLimitEnable = false;
               whole.CurrentLimits.SupplyCurrentLimit = 60.0;
               whole.CurrentLimits.SupplyCurrentLowerLimit = 30.0;
               whole.CurrentLimits.SupplyCurrentLowerTime = 1.0;
             },
             true};
  ASSERT_EQ(m.applied, StatusCode::OK);
  ASSERT_EQ(m.FaultsOften(), StatusCode::OK);
  const auto supply = [&] { return m.device.GetSupplyCurrent().GetValue().value(); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "after asking for less than the lower limit");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(m.device.SetControl(controls::VoltageOut{12.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches(supply, 60.0, 0.5));
    EXPECT_TRUE(Reaches(supply, 30.0, 0.5));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 0.97);
    EXPECT_TRUE(m.device.GetFault_SupplyCurrLimit().GetValue());
    // 1 V stalled draws 2.8 A from the supply: the lower limit lets go.
    ASSERT_EQ(m.device.SetControl(controls::VoltageOut{1.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches(supply, 1.0 / 0.03 / 12.0, 0.1));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// Torque follows the current: a free rotor at 12 V under a 40 A stator limit accelerates at a
// third of its acceleration under a 120 A limit.
TEST_F(OutputStage, ALimitedStatorCurrentGivesALimitedAcceleration) {
  double acceleration[2] = {};
  const double limit[2] = {40.0, 120.0};
  // A frame of the motor turning slowly under the limited current: under 120 A the rotor passes
  // through that in some 60 ms, which a loaded machine may hold this thread back over. Then a
  // motor of its own is started again, at most this many times.
  constexpr int kAttempts = 5;
  int number = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << limit[i] << " A");
    bool seen = false;
    for (int attempt = 0; attempt < kAttempts && !seen; ++attempt) {
      Start(kFerrikQKind, ++number, "ferrik q");
      RowMotor m{number,
                 [&](configs::FerrikQConfiguration& whole) {
                   whole.CurrentLimits.StatorCurrentLimit = limit[i];
                   whole.CurrentLimits.SupplyCurrentLimitEnable = false;
                 },
                 false};
      ASSERT_EQ(m.applied, StatusCode::OK);
      ASSERT_EQ(m.device.SetControl(controls::VoltageOut{12.0}), StatusCode::OK);
      bool past = false;
      ASSERT_TRUE(WhileEnabled([&] {
        auto& a = m.device.GetAcceleration();
        auto& current = m.device.GetStatorCurrent();
        auto& velocity = m.device.GetVelocity();
        const double t = a.GetBestTimestamp().seconds;
        if (t != current.GetBestTimestamp().seconds || t != velocity.GetBestTimestamp().seconds) return false;
        acceleration[i] = a.GetValue().value();
        past = velocity.GetValue().value() >= 20.0;
        return past ||
               (std::fabs(current.GetValue().value() - limit[i]) < 0.5 && velocity.GetValue().value() > 2.0);
      }));
      seen = !past;
      ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);
    }
    EXPECT_TRUE(seen) << "no frame of the rotor between 2 and 20 rps in " << kAttempts << " starts";
  }
  EXPECT_GT(acceleration[0], 0.0);
  EXPECT_NEAR(acceleration[0] / acceleration[1], 1.0 / 3.0, 0.03)
      << acceleration[0] << " and " << acceleration[1] << " rps²";
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The motor constants the device reports are the model's: KT from KV, the stall current at 12 V
// what the held rotor draws, the free speed what KV gives (less a little friction).
TEST_F(OutputStage, TheMotorConstantsAreTheModelsOwn) {
  Start(kFerrikQKind, 1, "ferrik q");
  Start(kFerrikQEKind, 2, "ferrik qe");
  FerrikQE qe{2, ""};
  RowMotor held{1,
                [](configs::FerrikQConfiguration& whole) {
                  whole.CurrentLimits.StatorCurrentLimitEnable = false;
                  whole.CurrentLimits.SupplyCurrentLimitEnable = false;
                },
                true};
  ASSERT_EQ(held.applied, StatusCode::OK);
  struct Case {
    const char* name;
    vireon6::hardware::traits::CommonFerrik& device;
  };
  for (const Case& c : {Case{"FerrikQ", held.device}, Case{"FerrikQE", qe}}) {
    SCOPED_TRACE(c.name);
    // Their frame every 10 ms, not every 250 ms: a read then never finds it stale.
    ASSERT_EQ(c.device.GetMotorKV(false).SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return c.device.GetMotorKV().GetValue().value(); }, 500.0, 0.5));
    EXPECT_TRUE(Reaches([&] { return c.device.GetMotorKT().GetValue().value(); }, 60.0 / (2.0 * M_PI * 500.0), 1e-4));
    EXPECT_TRUE(Reaches([&] { return c.device.GetMotorStallCurrent().GetValue().value(); }, 400.0, 0.5));
  }
  // Half the stall voltage, half the stall current.
  ASSERT_EQ(held.device.SetControl(controls::VoltageOut{6.0}), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return held.device.GetStatorCurrent().GetValue().value(); }, 200.0, 0.5));

  // The free speed of 12 V.
  Start(kFerrikQKind, 3, "ferrik q");
  RowMotor free{3, nullptr, false};
  ASSERT_EQ(free.applied, StatusCode::OK);
  ASSERT_EQ(free.device.SetControl(controls::VoltageOut{12.0}), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return free.device.GetRotorVelocity().GetValue().value(); }, 500.0 / 60.0 * 12.0 * 0.98,
                      1.0));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::output_stage
