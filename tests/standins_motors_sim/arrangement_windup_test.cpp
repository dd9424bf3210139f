// What a motor controller drives and what its closed loop gathers while it may not drive: a
// FerrikQE drives nothing until its configuration selects its motor arrangement, raises
// Fault_MotorArrangementNotSelected meanwhile and reports the motor the arrangement connects; a
// closed loop whose output a limit switch or soft limit holds back integrates nothing in that
// direction, so leaving the limit drives no wound-up term.
#include <functional>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

// The test program is compiled as one translation unit: its own namespace keeps this file's
// names apart from its neighbours'.
namespace kyvo::test::arrangement_windup {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using namespace units::literals;

class ArrangementAndWindup : public StandinMotors {};

TEST_F(ArrangementAndWindup, AFerrikQEDrivesOnlyTheMotorItsArrangementSelectsAndReportsIt) {
  using Arrangement = signals::MotorArrangementValue;
  using Wiring = signals::BrushedMotorWiringValue;
  using Connected = signals::ConnectedMotorValue;
  struct Row {
    const char* name;
    Arrangement arrangement;
    Wiring wiring;
    Connected connected;  // what GetConnectedMotor reports
    bool drives;          // else: no output, Fault_MotorArrangementNotSelected
  };
  const std::vector<Row> rows = {
      {"the factory arrangement, Disabled", Arrangement::Disabled, Wiring::Leads_A_and_B, Connected::Unknown, false},
      {"a number no arrangement has", Arrangement{3}, Wiring::Leads_A_and_B, Connected::Unknown, false},
      {"Tavik_JST", Arrangement::Tavik_JST, Wiring::Leads_A_and_B, Connected::Tavik_JST, true},
      {"Brushed_DC on A and B", Arrangement::Brushed_DC, Wiring::Leads_A_and_B, Connected::Brushed_AB, true},
      {"Brushed_DC on A and C", Arrangement::Brushed_DC, Wiring::Leads_A_and_C, Connected::Brushed_AC, true},
      {"Brushed_DC on B and C", Arrangement::Brushed_DC, Wiring::Leads_B_and_C, Connected::Brushed_BC, true},
      {"Nerel_JST", Arrangement::Nerel_JST, Wiring::Leads_A_and_B, Connected::Nerel_JST, true},
      {"Nerel550_JST", Arrangement::Nerel550_JST, Wiring::Leads_A_and_B, Connected::Nerel550_JST, true},
      {"Sirrah_JST", Arrangement::Sirrah_JST, Wiring::Leads_A_and_B, Connected::Sirrah_JST, true},
      {"Custom Brushless", Arrangement::CustomBrushless, Wiring::Leads_A_and_B, Connected::CustomBrushless, true},
  };
  // 6 V turns the free rotor at 500 rpm/V less a little friction.
  constexpr double kVolts = 6.0;
  constexpr double kFreeSpeed = 500.0 / 60.0 * kVolts * 0.98;
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A device of its own for each row, its rotor at rest.
    Start(kFerrikQEKind, ++number, "ferrik qe");
    FerrikQE device{number, ""};
    configs::CommutationConfigs commutation;
    commutation.MotorArrangement = row.arrangement;
    commutation.BrushedMotorWiring = row.wiring;
    ASSERT_EQ(device.GetConfigurator().Apply(commutation, kAnswer), StatusCode::OK);
    ASSERT_EQ(device.SetControl(controls::VoltageOut{kVolts}), StatusCode::OK);
    const auto volts = [&] { return device.GetMotorVoltage().GetValue().value(); };
    const auto velocity = [&] { return device.GetVelocity().GetValue().value(); };
    bool fault = false;
    int connected = -1;
    EXPECT_TRUE(WhileEnabled([&] {
      fault = device.GetFault_MotorArrangementNotSelected().GetValue();
      connected = device.GetConnectedMotor().GetValue().value;
      return fault == !row.drives && connected == row.connected.value;
    })) << "fault " << fault << ", connected motor " << connected;
    if (row.drives) {
      EXPECT_TRUE(Reaches(volts, kVolts, 0.05));
      EXPECT_TRUE(Reaches(velocity, kFreeSpeed, 1.0));
    } else {
      EnabledFor(0.2);
      EXPECT_NEAR(volts(), 0.0, 1e-3) << "no output";
      EXPECT_NEAR(velocity(), 0.0, 1e-3) << "the rotor stays at rest";
      EXPECT_TRUE(device.GetStickyFault_MotorArrangementNotSelected().GetValue());
    }
  }

  // The arrangement taken away again: the output stops and the fault comes back.
  FerrikQE last{number, ""};
  ASSERT_EQ(last.GetConfigurator().Apply(configs::CommutationConfigs{}, kAnswer), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return last.GetMotorVoltage().GetValue().value(); }, 0.0, 1e-3));
  EXPECT_TRUE(WhileEnabled([&] { return last.GetFault_MotorArrangementNotSelected().GetValue(); }));
  EXPECT_EQ(last.GetConnectedMotor().GetValue(), Connected::Unknown);
  ASSERT_EQ(last.SetControl(controls::NeutralOut{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// A position loop of kI alone on a rotor the simulation holds at 0: its integrated term is all it
// drives. Each row's limit holds one direction back.
TEST_F(ArrangementAndWindup, ALoopIntegratesNothingInADirectionALimitHoldsBack) {
  Start(kFerrikQKind, 20, "ferrik q");
  FerrikQ device{20, ""};
  sim::FerrikQSimState state{device, sim::ChassisReference::Aligned};
  ASSERT_EQ(state.SetRawRotorPosition(0_tr), StatusCode::OK);
  ASSERT_EQ(state.SetRotorVelocity(0_tps), StatusCode::OK);
  // An error of one rotation integrates 100 V in a second: the 12 V bound within 0.12 s.
  configs::Slot0Configs slot;
  slot.kI = 100.0;
  ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
  constexpr double kBound = 12.0;  // the supply
  constexpr double kTolerance = 0.02;

  // Puts the row's limit in force (true) or takes it away (false).
  using Limit = std::function<void(bool)>;
  const auto softLimits = [&](bool forward) -> Limit {
    return [&device, forward](bool inForce) {
      configs::SoftwareLimitSwitchConfigs soft;
      // The mechanism at 0 is past a threshold at -1 forward, or at +1 in reverse.
      if (forward) {
        soft.ForwardSoftLimitEnable = inForce;
        soft.ForwardSoftLimitThreshold = -1.0;
      } else {
        soft.ReverseSoftLimitEnable = inForce;
        soft.ReverseSoftLimitThreshold = 1.0;
      }
      ASSERT_EQ(device.GetConfigurator().Apply(soft, kAnswer), StatusCode::OK);
    };
  };
  const auto limitSwitch = [&](bool forward) -> Limit {
    return [&state, forward](bool closed) {
      ASSERT_EQ(forward ? state.SetForwardLimit(closed) : state.SetReverseLimit(closed), StatusCode::OK);
    };
  };
  struct Row {
    const char* name;
    Limit limit;
    bool forward;  // the direction it holds back
    std::function<bool()> fault;
  };
  const std::vector<Row> rows = {
      {"the forward soft limit", softLimits(true), true,
       [&] { return device.GetFault_ForwardSoftLimit().GetValue(); }},
      {"the reverse soft limit", softLimits(false), false,
       [&] { return device.GetFault_ReverseSoftLimit().GetValue(); }},
      {"the forward limit switch", limitSwitch(true), true,
       [&] { return device.GetFault_ForwardHardLimit().GetValue(); }},
      {"the reverse limit switch", limitSwitch(false), false,
       [&] { return device.GetFault_ReverseHardLimit().GetValue(); }},
  };
  const auto integrated = [&] { return device.GetClosedLoopIntegratedOutput().GetValue(); };
  const auto volts = [&] { return device.GetMotorVoltage().GetValue().value(); };
  const auto error = [&] { return device.GetClosedLoopError().GetValue(); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double held = row.forward ? 1.0 : -1.0;
    // A loop that starts afresh, with the limit in force before it runs.
    ASSERT_EQ(device.SetControl(controls::NeutralOut{}), StatusCode::OK);
    ASSERT_TRUE(Reaches(integrated, 0.0, 0.0));
    row.limit(true);
    ASSERT_TRUE(WhileEnabled(row.fault)) << "the limit in force";

    // Asked a rotation into the limit: the output rests, and the integrator gathers nothing.
    ASSERT_EQ(device.SetControl(controls::PositionVoltage{held * 1.0}), StatusCode::OK);
    ASSERT_TRUE(Reaches(error, held * 1.0, 1e-3));
    EnabledFor(0.3);
    EXPECT_NEAR(integrated(), 0.0, kTolerance) << "integrated while held back";
    EXPECT_NEAR(volts(), 0.0, kTolerance);

    // The target where the mechanism is (nothing more to integrate), then the limit left: the
    // output is what the integrator holds, nothing.
    ASSERT_EQ(device.SetControl(controls::PositionVoltage{0.0}), StatusCode::OK);
    ASSERT_TRUE(Reaches(error, 0.0, 1e-3));
    row.limit(false);
    ASSERT_TRUE(WhileEnabled([&] { return !row.fault(); })) << "the limit left";
    EnabledFor(0.2);
    EXPECT_NEAR(integrated(), 0.0, kTolerance) << "a wound-up term drives out of the limit";
    EXPECT_NEAR(volts(), 0.0, kTolerance);

    // In force again, it holds back its own direction only: the loop integrates the other way,
    // to the bound, and drives that way.
    row.limit(true);
    ASSERT_TRUE(WhileEnabled(row.fault));
    ASSERT_EQ(device.SetControl(controls::PositionVoltage{-held * 1.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches(integrated, -held * kBound, kTolerance));
    EXPECT_TRUE(WhileEnabled([&] { return -held * volts() > 1.0; })) << volts() << " V";
    row.limit(false);
  }
  ASSERT_EQ(device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::arrangement_windup
