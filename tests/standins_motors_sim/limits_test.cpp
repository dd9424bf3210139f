// A motor controller's limits as a robot program sets them: its limit switches (its own pins, a
// remote input module, encoder, distance sensor or motor controller) with their type, enable and
// source, its soft limits on the mechanism's position, and the request's limit bits. A limit in
// force sends the output to neutral in its direction only and raises its fault; the device reports
// its switches; a missing remote device raises its fault; a switch that asserts sets the position.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/farsel.h"
#include "hardware/ferrik_q.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

namespace kyvo::test::limits_test {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::hardware::Farsel;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::Pindra;
using vireon6::hardware::Rotalis;
using namespace units::literals;

constexpr int32_t kFarselKind = 8;
constexpr int32_t kPindraKind = 9;
// What the test asks of the motor in each direction.
constexpr double kVolts = 3.0;
// A limit that holds is seen holding for this long.
constexpr double kHoldSeconds = 0.2;

// The limit bits of the requests a case sends.
struct Bits {
  // These are copied one for one into the request of both directions. A case that names none sends
  // a request which neither limits nor ignores anything.
  bool limitForward = false;
  bool limitReverse = false;
  bool ignoreHardware = false;
  bool ignoreSoftware = false;
};

// The live faults of the limits.
struct Faults {
  // A case that names no fault expects all of these to be clear, so an unexpected fault fails it
  // just as a missing one does.
  bool forwardHard = false;
  bool reverseHard = false;
  bool forwardSoft = false;
  bool reverseSoft = false;
  bool missingRemote = false;
  // Compares all the members, so a fault added to this struct joins the comparison by itself, but
  // FaultsOf must then read it and Describe must print it.
  bool operator==(const Faults&) const = default;
};

// The text for a failed comparison; each flag prints as 0 or 1.
std::string Describe(const Faults& f) {
  std::ostringstream out;
  out << "forward hard " << f.forwardHard << ", reverse hard " << f.reverseHard << ", forward soft " << f.forwardSoft
      << ", reverse soft " << f.reverseSoft << ", missing remote " << f.missingRemote;
  return out.str();
}

// The values fill Faults by position, so they must keep the order of its members: all are bool,
// and two swapped lines would still compile.
Faults FaultsOf(FerrikQ& motor) {
  return {motor.GetFault_ForwardHardLimit().GetValue(), motor.GetFault_ReverseHardLimit().GetValue(),
          motor.GetFault_ForwardSoftLimit().GetValue(), motor.GetFault_ReverseSoftLimit().GetValue(),
          motor.GetFault_MissingHardLimitRemote().GetValue()};
}

using Configure = std::function<void(configs::HardwareLimitSwitchConfigs&, configs::SoftwareLimitSwitchConfigs&)>;

class StandinLimits : public StandinMotors {};

// One motor and one set of remote devices serve all the cases. Each case writes both limit groups,
// both pins and the position anew, then asks for +3 V and for -3 V, and last compares the faults
// and the reported switches.
TEST_F(StandinLimits, ALimitInForceHoldsItsDirectionBackAndRaisesItsFault) {
  // Each number here must be the one its device object is built with below.
  Start(kFerrikQKind, 10, "ferrik q");
  Start(kPindraKind, 11, "pindra");
  Start(kFerrikQKind, 12, "ferrik q");
  Start(kRotalisKind, 13, "rotalis");
  Start(kFarselKind, 14, "farsel");
  FerrikQ motor{10, ""};
  Pindra pindra{11, ""};
  FerrikQ remoteMotor{12, ""};
  Rotalis rotalis{13, ""};
  Farsel farsel{14, ""};
  // Mounted as aligned, and no case inverts the motor, so a rotor put at 6 turns is 6 rotations
  // forward for the soft limits.
  sim::FerrikQSimState state{motor, sim::ChassisReference::Aligned};
  // The remote inputs: S1 closed, S2 open; the other motor controller's forward switch closed; the
  // encoder sees its magnet; the distance sensor sees an object within its threshold.
  sim::PindraSimState pindraState{pindra, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                                  sim::ChassisReference::Aligned};
  // Only S1 is set: the S2 case relies on S2 reading as open when nothing has driven it, and the
  // encoder case likewise on a magnet seen from the start.
  ASSERT_EQ(pindraState.SetS1State(signals::S1StateValue::Low), StatusCode::OK);
  // The simulation state is a temporary, yet the switch it closes stays closed, which the case
  // with another motor controller's switch needs later.
  ASSERT_EQ(sim::FerrikQSimState(remoteMotor, sim::ChassisReference::Aligned).SetForwardLimit(true), StatusCode::OK);
  ASSERT_EQ(sim::FarselSimState(farsel).SetDistance(0.1_m), StatusCode::OK);

  using HardType = signals::ForwardLimitTypeValue;
  using ForwardSource = signals::ForwardLimitSourceValue;
  // The defaults describe a motor that nothing limits, so a case names only what differs. The
  // cases use designated initializers, which must follow the order of these members; moving one
  // breaks the table.
  struct Case {
    const char* name;
    // May stay empty, and the loop tests for that, since calling an empty std::function throws.
    Configure configure{};
    bool forwardPin = false;  // closed to ground
    bool reversePin = false;
    double position = 0.0;  // the mechanism's, in rotations
    Bits bits{};
    bool forwardFree = true;  // +3 V applied, else 0 V
    bool reverseFree = true;  // -3 V applied, else 0 V
    Faults faults{};
    // This is the contact itself, not whether the limit holds: a normally-closed switch that is
    // open holds the motor back and is still reported as open, while a closed switch whose limit
    // is not enabled is reported as closed and holds nothing.
    bool forwardClosed = false;  // the switches as the device reports them
    bool reverseClosed = false;
  };
  // The lambdas for the remote devices capture them by reference, so those objects must outlive
  // this table.
  const std::vector<Case> cases = {
      {.name = "nothing limits"},
      {.name = "forward switch closed", .forwardPin = true, .forwardFree = false, .faults = {.forwardHard = true},
       .forwardClosed = true},
      {.name = "reverse switch closed", .reversePin = true, .reverseFree = false, .faults = {.reverseHard = true},
       .reverseClosed = true},
      {.name = "normally-closed forward switch open",
       .configure = [](auto& hard, auto&) { hard.ForwardLimitType = HardType::NormallyClosed; },
       .forwardFree = false, .faults = {.forwardHard = true}},
      {.name = "normally-closed forward switch closed",
       .configure = [](auto& hard, auto&) { hard.ForwardLimitType = HardType::NormallyClosed; }, .forwardPin = true,
       .forwardClosed = true},
      {.name = "forward switch closed, its limit not enabled",
       .configure = [](auto& hard, auto&) { hard.ForwardLimitEnable = false; }, .forwardPin = true,
       .forwardClosed = true},
      {.name = "forward switch closed, its source disabled",
       .configure = [](auto& hard, auto&) { hard.ForwardLimitSource = ForwardSource::Disabled; },
       .forwardPin = true},
      {.name = "switches closed, ignored by the request", .forwardPin = true, .reversePin = true,
       .bits = {.ignoreHardware = true}, .forwardClosed = true, .reverseClosed = true},
      {.name = "past the forward soft limit",
       .configure =
           [](auto&, auto& soft) {
             // At 6 rotations the mechanism is past the threshold of 5: +3 V gives 0 V, while -3
             // V, which leads back, is applied in full.
             soft.ForwardSoftLimitEnable = true;
             soft.ForwardSoftLimitThreshold = 5.0;
           },
       .position = 6.0, .forwardFree = false, .faults = {.forwardSoft = true}},
      {.name = "short of the forward soft limit",
       .configure =
           [](auto&, auto& soft) {
             soft.ForwardSoftLimitEnable = true;
             soft.ForwardSoftLimitThreshold = 5.0;
           },
       .position = 4.0},
      {.name = "past the reverse soft limit",
       .configure =
           [](auto&, auto& soft) {
             // The reverse limit holds below its threshold: -6 is past -5, so only the reverse
             // direction is held.
             soft.ReverseSoftLimitEnable = true;
             soft.ReverseSoftLimitThreshold = -5.0;
           },
       .position = -6.0, .reverseFree = false, .faults = {.reverseSoft = true}},
      {.name = "past a soft limit that is not enabled",
       .configure = [](auto&, auto& soft) { soft.ForwardSoftLimitThreshold = 5.0; }, .position = 6.0},
      {.name = "past the forward soft limit, ignored by the request",
       .configure =
           [](auto&, auto& soft) {
             // The request's bit takes away the fault as well as the hold: both directions are
             // free and no fault is expected, though 6 is past 5.
             soft.ForwardSoftLimitEnable = true;
             soft.ForwardSoftLimitThreshold = 5.0;
           },
       .position = 6.0, .bits = {.ignoreSoftware = true}},
      {.name = "soft limits ignored, the forward switch still holds",
       .configure =
           [](auto&, auto& soft) {
             // Ignoring the soft limits leaves the switches in force: the forward direction is
             // held by the pin alone, so the hard fault is expected and the soft one is not.
             soft.ForwardSoftLimitEnable = true;
             soft.ForwardSoftLimitThreshold = 5.0;
           },
       .forwardPin = true, .position = 6.0, .bits = {.ignoreSoftware = true}, .forwardFree = false,
       .faults = {.forwardHard = true}, .forwardClosed = true},
      {.name = "the request limits forward motion", .bits = {.limitForward = true}, .forwardFree = false},
      {.name = "the request limits reverse motion", .bits = {.limitReverse = true}, .reverseFree = false},
      {.name = "a remote input module's S1 as forward switch",
       .configure = [&](auto& hard, auto&) { hard.WithForwardLimitRemotePindraS1(pindra); }, .forwardFree = false,
       .faults = {.forwardHard = true}, .forwardClosed = true},
      {.name = "a remote input module's open S2 as reverse switch",
       .configure = [&](auto& hard, auto&) { hard.WithReverseLimitRemotePindraS2(pindra); }},
      {.name = "another motor controller's forward switch",
       .configure = [&](auto& hard, auto&) { hard.WithForwardLimitRemoteFerrikQ(remoteMotor); },
       .forwardFree = false, .faults = {.forwardHard = true}, .forwardClosed = true},
      {.name = "a remote encoder that sees its magnet",
       .configure = [&](auto& hard, auto&) { hard.WithForwardLimitRemoteRotalis(rotalis); }, .forwardFree = false,
       .faults = {.forwardHard = true}, .forwardClosed = true},
      {.name = "a remote distance sensor that detects an object",
       .configure = [&](auto& hard, auto&) { hard.WithReverseLimitRemoteFarsel(farsel); }, .reverseFree = false,
       .faults = {.reverseHard = true}, .reverseClosed = true},
      {.name = "a remote input module that is not there",
       .configure =
           [](auto& hard, auto&) {
             // Written field by field because nothing is started under number 40. A source that
             // cannot be heard holds neither direction and reads as open; its own fault is the one
             // sign of it.
             hard.ForwardLimitSource = ForwardSource::RemotePindraS1;
             hard.ForwardLimitRemoteSensorID = 40;
           },
       .faults = {.missingRemote = true}},
  };
  const auto volts = [&] { return motor.GetMotorVoltage().GetValue().value(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh groups for each case, so that settings of the case before are overwritten with the
    // defaults.
    configs::HardwareLimitSwitchConfigs hard;
    configs::SoftwareLimitSwitchConfigs soft;
    if (c.configure) c.configure(hard, soft);
    ASSERT_EQ(motor.GetConfigurator().Apply(hard, kAnswer), StatusCode::OK);
    ASSERT_EQ(motor.GetConfigurator().Apply(soft, kAnswer), StatusCode::OK);
    // Both pins are written even when open, or a switch closed by an earlier case would stay
    // closed.
    ASSERT_EQ(state.SetForwardLimit(c.forwardPin), StatusCode::OK);
    ASSERT_EQ(state.SetReverseLimit(c.reversePin), StatusCode::OK);
    // The rotor stays where it is put: the mechanism is at the case's position.
    ASSERT_EQ(state.SetRawRotorPosition(units::angle::turn_t{c.position}), StatusCode::OK);

    for (const double direction : {1.0, -1.0}) {
      SCOPED_TRACE(direction > 0 ? "forward" : "reverse");
      controls::VoltageOut request{direction * kVolts};
      request.LimitForwardMotion = c.bits.limitForward;
      request.LimitReverseMotion = c.bits.limitReverse;
      request.IgnoreHardwareLimits = c.bits.ignoreHardware;
      request.IgnoreSoftwareLimits = c.bits.ignoreSoftware;
      ASSERT_EQ(motor.SetControl(request), StatusCode::OK);
      const bool free = direction > 0 ? c.forwardFree : c.reverseFree;
      // Reaches returns at the first reading within 0.05 V. For a held direction that may be a 0 V
      // from before the request took effect, so the output is read again after kHoldSeconds.
      EXPECT_TRUE(Reaches(volts, free ? direction * kVolts : 0.0, 0.05));
      if (!free) {
        EnabledFor(kHoldSeconds);
        EXPECT_NEAR(volts(), 0.0, 0.05) << "held back";
      }
    }
    // The motor is still being asked for -3 V here, so a forward fault expected now shows that the
    // fault follows the switch or the position, not the direction asked for. The last reading is
    // kept for the message.
    Faults last;
    EXPECT_TRUE(WhileEnabled([&] { return (last = FaultsOf(motor)) == c.faults; }))
        << Describe(last) << "; expected " << Describe(c.faults);
    // Both directions' values use the same two numbers, so one function serves both.
    const auto closed = [](bool isClosed) { return isClosed ? 0 : 1; };  // ClosedToGround, Open
    EXPECT_EQ(motor.GetForwardLimit().GetValue().value, closed(c.forwardClosed));
    EXPECT_EQ(motor.GetReverseLimit().GetValue().value, closed(c.reverseClosed));
  }
  ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);
}

// Each case releases its switch, writes its configuration and then, twice over, writes a known
// position, asserts the switch and looks for the position that the configuration names.
TEST_F(StandinLimits, ASwitchThatAssertsSetsThePosition) {
  Start(kFerrikQKind, 15, "ferrik q");
  Start(kPindraKind, 16, "pindra");
  FerrikQ motor{15, ""};
  Pindra pindra{16, ""};
  sim::FerrikQSimState state{motor, sim::ChassisReference::Aligned};
  sim::PindraSimState pindraState{pindra, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                                  sim::ChassisReference::Aligned};
  // A rotor position that no case expects, so a match below can only come from the position
  // written or from the switch.
  ASSERT_EQ(state.SetRawRotorPosition(0.3_tr), StatusCode::OK);

  // Differs from each autoset value in the table (10, -4, 7 and 3), so a reading tells whether the
  // switch changed the position.
  constexpr double kWritten = 1.5;
  struct Case {
    const char* name;
    std::function<void(configs::HardwareLimitSwitchConfigs&)> configure;
    // The underscore keeps a call of this member from being taken for the standard assert macro.
    std::function<StatusCode()> assert_;
    std::function<StatusCode()> release;
    double position;  // after the switch asserts
  };
  // The outer call runs while the table is built and the inner one when the case does, so closed
  // is captured by value: the parameter is gone by then.
  const auto forwardPin = [&](bool closed) { return [&state, closed] { return state.SetForwardLimit(closed); }; };
  const auto reversePin = [&](bool closed) { return [&state, closed] { return state.SetReverseLimit(closed); }; };
  const std::vector<Case> cases = {
      {"a normally-open forward switch closes",
       [](auto& hard) {
         hard.ForwardLimitAutosetPositionEnable = true;
         hard.ForwardLimitAutosetPositionValue = 10.0;
       },
       forwardPin(true), forwardPin(false), 10.0},
      {"a normally-closed reverse switch opens",
       [](auto& hard) {
         // Normally closed means that opening asserts, so this case's two pin actions are the
         // other way round: false asserts and true releases.
         hard.ReverseLimitType = signals::ReverseLimitTypeValue::NormallyClosed;
         hard.ReverseLimitAutosetPositionEnable = true;
         hard.ReverseLimitAutosetPositionValue = -4.0;
       },
       reversePin(false), reversePin(true), -4.0},
      {"a switch whose limit is not enabled",
       [](auto& hard) {
         // Enabling the limit and setting the position are independent: this switch holds nothing
         // back but still moves the position to 7.
         hard.ForwardLimitEnable = false;
         hard.ForwardLimitAutosetPositionEnable = true;
         hard.ForwardLimitAutosetPositionValue = 7.0;
       },
       forwardPin(true), forwardPin(false), 7.0},
      {"a remote input module's S2",
       [&](auto& hard) {
         hard.WithForwardLimitRemotePindraS2(pindra);
         hard.ForwardLimitAutosetPositionEnable = true;
         hard.ForwardLimitAutosetPositionValue = 3.0;
       },
       [&] { return pindraState.SetS2State(signals::S2StateValue::Low); },
       [&] { return pindraState.SetS2State(signals::S2StateValue::Floating); }, 3.0},
      {"without autoset", [](auto&) {}, forwardPin(true), forwardPin(false), kWritten},
  };
  const auto position = [&] { return motor.GetPosition().GetValue().value(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Released before the configuration is written, so that the new settings first meet a switch
    // at rest. The normally-closed case leaves the reverse pin closed, which does not disturb the
    // later cases, as they set no reverse autoset.
    ASSERT_EQ(c.release(), StatusCode::OK);
    configs::HardwareLimitSwitchConfigs hard;
    c.configure(hard);
    ASSERT_EQ(motor.GetConfigurator().Apply(hard, kAnswer), StatusCode::OK);
    // Each time the switch asserts.
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE(time);
      ASSERT_EQ(motor.SetPosition(units::angle::turn_t{kWritten}, kAnswer), StatusCode::OK);
      // Needed above all in the second round: without it a stale reading of the first round's
      // result, such as 10, would pass before the switch had done anything.
      ASSERT_TRUE(Reaches(position, kWritten, 1e-3));
      ASSERT_EQ(c.assert_(), StatusCode::OK);
      EXPECT_TRUE(Reaches(position, c.position, 1e-3));
      // Both sides come from the same constant, so the exact comparison holds. The wait just above
      // passes at once when nothing should change, hence the second look after kHoldSeconds.
      if (c.position == kWritten) {
        EnabledFor(kHoldSeconds);
        EXPECT_NEAR(position(), kWritten, 1e-3) << "unchanged";
      }
      // The position is set when the switch goes from released to asserted, so the second round
      // needs this release to have a change to see.
      ASSERT_EQ(c.release(), StatusCode::OK);
    }
  }
}

}  // namespace kyvo::test::limits_test
