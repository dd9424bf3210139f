// Which current limit of a stand-in motor controller holds the current, read as a robot program
// reads it: motoring, regenerating and braking at speed, the stator and supply currents and the
// faults (and sticky faults) of the limit that holds, through the device classes, their
// configurators and the simulation states.
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

namespace kyvo::test::current_limits {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::hardware::FerrikQ;
using namespace units::literals;

class CurrentLimits : public StandinMotors {};

using Configure = std::function<void(configs::FerrikQConfiguration&)>;

// A FerrikQ of its own running with the whole configuration `configure` gives (factory values for
// the rest), what the test reads sent every 10 ms (a read then never finds it stale).
struct LimitedMotor {
  LimitedMotor(int number, const Configure& configure)
      : device(number, ""), state(device, sim::ChassisReference::Aligned) {
    configs::FerrikQConfiguration whole;
    configure(whole);
    applied = device.GetConfigurator().Apply(whole, kAnswer);
    const std::vector<vireon6::BaseStatusSignal*> read = {&device.GetStatorCurrent(false),
                                                          &device.GetSupplyCurrent(false),
                                                          &device.GetMotorOutputStatus(false),
                                                          &device.GetFault_StatorCurrLimit(false),
                                                          &device.GetFault_SupplyCurrLimit(false),
                                                          &device.GetStickyFault_StatorCurrLimit(false),
                                                          &device.GetStickyFault_SupplyCurrLimit(false),
                                                          &device.GetAcceleration(false),
                                                          &device.GetVelocity(false)};
    if (applied == StatusCode::OK) {
      applied = vireon6::BaseStatusSignal::SetUpdateFrequencyForAll(100_Hz, read, kAnswer);
    }
  }

  bool Faults(bool stator, bool supply) {
    return device.GetFault_StatorCurrLimit().GetValue() == stator &&
           device.GetFault_SupplyCurrLimit().GetValue() == supply &&
           device.GetStickyFault_StatorCurrLimit().GetValue() == stator &&
           device.GetStickyFault_SupplyCurrLimit().GetValue() == supply;
  }

  FerrikQ device;
  sim::FerrikQSimState state;
  StatusCode applied = StatusCode::OK;
};

// The current limits (the supply current limit's lower limit none unless a row sets it) and
// the neutral mode.
Configure Limits(double stator, double supply, signals::NeutralModeValue mode = signals::NeutralModeValue::Coast) {
  return [=](configs::FerrikQConfiguration& whole) {
    whole.CurrentLimits.StatorCurrentLimit = stator;
    whole.CurrentLimits.SupplyCurrentLimit = supply;
    whole.CurrentLimits.SupplyCurrentLowerLimit = 0.0;
    whole.MotorOutput.NeutralMode = mode;
  };
}

Configure With(Configure first, Configure then) {
  return [=](configs::FerrikQConfiguration& whole) {
    first(whole);
    then(whole);
  };
}

template <class Request>
std::function<StatusCode(FerrikQ&)> Sends(Request request) {
  return [request](FerrikQ& d) { return d.SetControl(request); };
}

constexpr int kStaticBraking = 2;
constexpr int kMotoring = 3;
constexpr int kRegenBraking = 5;

// Each limit's fault and sticky fault is raised while that limit is what holds the current, and
// only then: the supply current limit that holds a current below the stator limit leaves the
// stator fault at 0 (before its lower limit and after), and the stator current limit holds the
// braking current of shorted windings (brake neutral mode, static brake, enable lapsing) and a
// closed loop's regeneration. The rotor is held at its speed by the simulation state, so each
// row settles at its currents. A stator current limited to 40 A at 98 rps (11.76 V of back-EMF)
// applies 10.56 V: the braking current flows back to the supply, 35.2 A.
TEST_F(CurrentLimits, TheLimitThatHoldsTheCurrentRaisesItsFaultsMotoringRegeneratingAndBraking) {
  using signals::NeutralModeValue;
  struct Case {
    const char* name;
    Configure configure;
    double rotorRps;
    std::function<StatusCode(FerrikQ&)> request;
    bool enabled;   // false: the robot program stops feeding enable
    double stator;  // in the motor's own direction
    double supply;
    bool statorFault;
    bool supplyFault;
    int status;
  };
  const auto lowered = [](configs::FerrikQConfiguration& whole) {
    whole.CurrentLimits.SupplyCurrentLowerLimit = 20.0;
    whole.CurrentLimits.SupplyCurrentLowerTime = 0.1;
  };
  const auto velocityLoop = [](configs::FerrikQConfiguration& whole) { whole.Slot0.kP = 10.0; };
  const Configure brake40 = Limits(40.0, 70.0, NeutralModeValue::Brake);
  const std::vector<Case> cases = {
      // Stalled at 12 V: the stator limit would allow 6 V (200 A), the supply limit 3.29 V.
      {"stalled, 200 A stator, 30 A supply: the supply limit holds", Limits(200.0, 30.0), 0.0,
       Sends(controls::VoltageOut{12.0}), true, 109.54, 30.0, false, true, kMotoring},
      {"stalled, 150 A stator, 50 A supply, then its 20 A lower limit: the supply limit holds",
       With(Limits(150.0, 50.0), lowered), 0.0, Sends(controls::VoltageOut{12.0}), true, 89.44, 20.0, false, true,
       kMotoring},
      {"at 80 rps, 60 A stator, 30 A supply: the supply limit holds at 33.9 A", Limits(60.0, 30.0), 80.0,
       Sends(controls::VoltageOut{12.0}), true, 33.91, 30.0, false, true, kMotoring},
      {"at 60 rps, a torque loop's output held to the 40 A stator limit (its peak 800 A)",
       With(Limits(40.0, 70.0), velocityLoop), 60.0, Sends(controls::VelocityTorqueCurrentFOC{200.0}), true, 40.0,
       28.0, true, false, kMotoring},
      {"at 98 rps, a torque loop regenerating: the 40 A stator limit holds",
       With(Limits(40.0, 70.0), velocityLoop), 98.0, Sends(controls::VelocityTorqueCurrentFOC{0.0}), true, -40.0,
       -35.2, true, false, kRegenBraking},
      {"at 98 rps, NeutralOut, brake", brake40, 98.0, Sends(controls::NeutralOut{}), true, -40.0, -35.2, true, false,
       kStaticBraking},
      {"at 98 rps, VoltageOut 0, brake", brake40, 98.0, Sends(controls::VoltageOut{0.0}), true, -40.0, -35.2, true,
       false, kStaticBraking},
      {"at 98 rps, TorqueCurrentFOC 0, brake", brake40, 98.0, Sends(controls::TorqueCurrentFOC{0.0}), true, -40.0,
       -35.2, true, false, kStaticBraking},
      {"at 98 rps, StaticBrake, coast", Limits(40.0, 70.0), 98.0, Sends(controls::StaticBrake{}), true, -40.0, -35.2,
       true, false, kStaticBraking},
      {"at -98 rps, StaticBrake, coast", Limits(40.0, 70.0), -98.0, Sends(controls::StaticBrake{}), true, 40.0, -35.2,
       true, false, kStaticBraking},
      // Enabled, 12 V at 98 rps would draw 8 A.
      {"at 98 rps, enable lapses, brake", brake40, 98.0, Sends(controls::VoltageOut{12.0}), false, -40.0, -35.2, true,
       false, kStaticBraking},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kFerrikQKind, ++number, "ferrik q");
    LimitedMotor m{number, c.configure};
    ASSERT_EQ(m.applied, StatusCode::OK);
    ASSERT_EQ(m.state.SetRawRotorPosition(0_tr), StatusCode::OK);
    ASSERT_EQ(m.state.SetRotorVelocity(units::angular_velocity::turns_per_second_t{c.rotorRps}), StatusCode::OK);
    ASSERT_EQ(c.request(m.device), StatusCode::OK);
    // Read with enable fed, or once it has lapsed.
    const auto holds = [&](const std::function<bool()>& condition) {
      return WaitUntil([&] {
        if (c.enabled) FeedEnable();
        return condition();
      });
    };
    double stator = 0.0;
    double supply = 0.0;
    EXPECT_TRUE(holds([&] {
      stator = m.device.GetStatorCurrent().GetValue().value();
      supply = m.device.GetSupplyCurrent().GetValue().value();
      return std::fabs(stator - c.stator) <= 0.5 && std::fabs(supply - c.supply) <= 0.5;
    })) << "stator " << stator << " A, supply " << supply << " A";
    EXPECT_TRUE(holds([&] { return m.device.GetMotorOutputStatus().GetValue().value == c.status; }))
        << "motor output status " << m.device.GetMotorOutputStatus().GetValue().value;
    EXPECT_TRUE(holds([&] { return m.Faults(c.statorFault, c.supplyFault); }))
        << "faults stator " << m.device.GetFault_StatorCurrLimit().GetValue() << " supply "
        << m.device.GetFault_SupplyCurrLimit().GetValue() << ", sticky stator "
        << m.device.GetStickyFault_StatorCurrLimit().GetValue() << " supply "
        << m.device.GetStickyFault_SupplyCurrLimit().GetValue();
    // Held there: the faults of the limit that holds stay, those of the other never come.
    if (c.enabled) {
      EnabledFor(0.2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(holds([&] { return m.Faults(c.statorFault, c.supplyFault); }));
    ASSERT_EQ(m.device.SetControl(controls::CoastOut{}), StatusCode::OK);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A free rotor braked by shorted windings under a 40 A stator limit slows at the limit's torque
// (KT 40 A over the inertia, about 101 rps², with its friction), not at the several hundred
// amperes its back-EMF would drive through the short. Read from single status frames: the
// device's own times, not the test's.
TEST_F(CurrentLimits, BrakingHeldToTheStatorLimitSlowsTheRotorAtTheLimitsTorque) {
  Start(kFerrikQKind, 1, "ferrik q");
  LimitedMotor m{1, [](configs::FerrikQConfiguration& whole) {
                   whole.CurrentLimits.StatorCurrentLimit = 40.0;
                   whole.CurrentLimits.SupplyCurrentLimitEnable = false;
                   whole.MotorOutput.NeutralMode = signals::NeutralModeValue::Brake;
                 }};
  ASSERT_EQ(m.applied, StatusCode::OK);
  ASSERT_EQ(m.device.SetControl(controls::VoltageOut{12.0}), StatusCode::OK);
  ASSERT_TRUE(Reaches([&] { return m.device.GetVelocity().GetValue().value(); }, 96.0, 2.0));
  ASSERT_EQ(m.device.SetControl(controls::NeutralOut{}), StatusCode::OK);

  // A frame of the rotor slowing from 80 to 30 rps.
  double acceleration = 0.0;
  double velocity = 0.0;
  double stator = 0.0;
  EXPECT_TRUE(WhileEnabled([&] {
    auto& a = m.device.GetAcceleration();
    auto& current = m.device.GetStatorCurrent();
    auto& v = m.device.GetVelocity();
    const double t = a.GetBestTimestamp().seconds;
    if (t != current.GetBestTimestamp().seconds || t != v.GetBestTimestamp().seconds) return false;
    acceleration = a.GetValue().value();
    velocity = v.GetValue().value();
    stator = current.GetValue().value();
    return velocity > 30.0 && velocity < 80.0 && acceleration < 0.0;
  })) << "velocity " << velocity;
  EXPECT_NEAR(stator, -40.0, 0.5);
  EXPECT_TRUE(m.device.GetFault_StatorCurrLimit().GetValue());
  // KT is 1 / (2π 500/60) N·m/A, the inertia 1.2e-3 kg·m², the friction's time constant 5 s.
  const double kt = 1.0 / (2.0 * std::numbers::pi * 500.0 / 60.0);
  const double expected = -(kt * 40.0 / 1.2e-3) / (2.0 * std::numbers::pi) - velocity / 5.0;
  EXPECT_NEAR(acceleration, expected, 0.03 * std::fabs(expected)) << "at " << velocity << " rps";
  ASSERT_EQ(m.device.SetControl(controls::CoastOut{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::current_limits
