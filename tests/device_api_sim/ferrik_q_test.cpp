// The integrated motor controller's device class against the stand-in devices of the simulation
// build: every getter from its model table, control dispatch, the one-value writes, the device
// configurations and the simulated twin that construction asks for.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "capi/control_dispatch.h"
#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "ferrik_shared_getters.h"
#include "hardware/ferrik_q.h"
#include "sim/sim_states.h"
#include "platform/runtime_state.h"
#include "support/enable_feed.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace traits = vireon6::hardware::traits;
using vireon6::BaseStatusSignal;
using vireon6::newton_meters_per_ampere_t;
using vireon6::rpm_per_volt_t;
using vireon6::StatusSignal;
using vireon6::hardware::FerrikQ;
using Dev = vireon6::hardware::core::CoreFerrikQ;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kAnswer = 30_s;

using Row = MotorGetterRow<Dev>;

// The integrated model's getters: the shared ones and its rotor faults.
std::vector<Row> Getters() {
  // Each row ties a getter to its value type, signal number, name, report flag and alternatives,
  // which are empty for the four added here. With the 107 rows that the test below expects, 103
  // come from the shared list.
  std::vector<Row> rows = SharedFerrikGetters<Dev>();
  const std::vector<Row> own = {
      Row::Of<bool>(&Dev::GetFault_RotorFault1, 10145, "Fault_RotorFault1", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RotorFault1, 10146, "StickyFault_RotorFault1", true, {}),
      Row::Of<bool>(&Dev::GetFault_RotorFault2, 10148, "Fault_RotorFault2", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RotorFault2, 10149, "StickyFault_RotorFault2", true, {}),
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FerrikQSim : public DeviceApiSim {};

TEST_F(FerrikQSim, EveryGetterHasItsNumberNameTypeReportFlagAndAlternatives) {
  // No device answers: every first refresh fails. The clock stands still inside the firmware
  // check's grace period, so only the getters' own refresh reports.
  FakeClock::Install(1000.0);
  FerrikQ device{40, ""};
  const std::vector<Row> rows = Getters();
  // Pins the size of the table, so that a row lost from or added to the shared list is noticed
  // here and not passed over by the loop that checks the rows.
  ASSERT_EQ(rows.size(), 107u);
  ExpectMotorGetters<Dev>(device, rows);
}

TEST_F(FerrikQSim, ConstructionMakesTheSimulatedTwinAndNamesTheBusEitherWay) {
  const FerrikQ device{41, ""};
  EXPECT_EQ(device.GetDeviceHash(), Hash(41, "ferrik q"));
  // The twin exists: a second creation finds it.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, 41), 1202);
  // That the twin exists does not show that it transmits. Hearing its compliancy under the
  // device's hash does, and also shows that both use the same identity.
  EXPECT_TRUE(WaitUntil([&] { return Heard(device.GetDeviceHash(), vireon6::hardware::ParentDevice::kCompliancySpn); }));

  // The explicit string selects the constructor that takes the bus as text, the next line the one
  // that takes a bus object. Both must lead to the same hash and the same printed identifier.
  const FerrikQ byText{42, std::string{}};
  const FerrikQ byBus{42, vireon6::CANBus{std::string_view{}}};
  EXPECT_EQ(byText.GetDeviceHash(), byBus.GetDeviceHash());
  EXPECT_EQ(byText.GetDeviceIdentifier().ToString(), byBus.GetDeviceIdentifier().ToString());
  EXPECT_EQ(byText.GetDeviceIdentifier().ToString(), "ferrik q 42 (\"\")");
}

TEST_F(FerrikQSim, GenericSetControlSendsWhatTheTypedOneSendsAndRefusesOtherClasses) {
  Start(kFerrikQKind, 43, "ferrik q");
  FerrikQ device{43, ""};
  const uint32_t hash = device.GetDeviceHash();

  // Through an interface that lists no duty-cycle request, the device still accepts it.
  traits::SupportsMusic& music = device;
  // The reference to the base class hides the concrete type from overload resolution, so the
  // generic SetControl is called. It also keeps the temporary request alive to the end of the
  // test.
  const controls::ControlRequest& duty = controls::DutyCycleOut{0.5};
  ASSERT_EQ(music.SetControl(duty), StatusCode::OK);
  const auto applied = device.GetAppliedControl();
  // On a dereferenced pointer to a polymorphic class, typeid gives the class of the object itself,
  // so this shows that the request was not reduced to its base.
  ASSERT_EQ(typeid(*applied), typeid(controls::DutyCycleOut));
  EXPECT_EQ(FerrikActiveControls(hash), 1u);

  // A request of another model: refused quietly, nothing sent, the applied control kept.
  const controls::ControlRequest& colour = controls::SolidColor{0, 7};
  // The refusal depends on the class of the request, not on its values.
  EXPECT_EQ(device.SetControl(colour), StatusCode::NotSupported);
  // The same object is still applied. This differs from a firmware mismatch, where the empty
  // control takes the request's place.
  EXPECT_EQ(device.GetAppliedControl().get(), applied.get());
  EXPECT_EQ(FerrikActiveControls(hash), 1u);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Accepted classes of each control interface go out as themselves.
  const std::vector<std::shared_ptr<controls::ControlRequest>> accepted = {
      std::make_shared<controls::VelocityVoltage>(2.0),          std::make_shared<controls::TorqueCurrentFOC>(1.0),
      std::make_shared<controls::KinetraVelocityVoltage>(1.0),   std::make_shared<controls::MusicTone>(440.0),
      std::make_shared<controls::DifferentialVoltage>(1.0, 0.0), std::make_shared<controls::NeutralOut>(),
      std::make_shared<controls::EmptyControl>(),
  };
  // The list ends with the empty control on purpose: the count of active requests checked after
  // the loop is zero because that one came last.
  for (const auto& request : accepted) {
    SCOPED_TRACE(std::string(request->GetName()));
    ASSERT_EQ(device.SetControl(*request), StatusCode::OK);
    // Holding the pointer in a local keeps the applied object alive while its type is compared.
    const auto now = device.GetAppliedControl();
    // An exact match of classes; an object of a derived or a base class would fail here.
    EXPECT_EQ(typeid(*now), typeid(*request));
  }
  EXPECT_EQ(FerrikActiveControls(hash), 0u) << "the empty control stopped the periodic requests";
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

using OpenConfigurator = ConfiguratorProbe<configs::FerrikQConfigurator>;

TEST_F(FerrikQSim, OneValueWritesGoThroughTheConfigurator) {
  Start(kFerrikQKind, 44, "ferrik q");
  FerrikQ device{44, ""};
  // A configurator of its own on the same identifier, separate from the device's one that does the
  // writing.
  OpenConfigurator reader{device.GetDeviceIdentifier()};

  struct Write {
    std::function<StatusCode()> write;
    // One serialized entry: the number written to, a comma, then the value after f_, closed by a
    // line end.
    std::string line;
  };
  // Values are written with six significant digits, so 1234.5678 goes out as 1234.57. Clearing a
  // sticky fault writes 0 to a number of its own: the sticky signals 10146 and 10149 of the two
  // rotor faults are cleared through 10147 and 10150. The last row calls the configurator directly
  // where the others go through the device.
  const std::vector<Write> writes = {
      {[&] { return device.SetPosition(2.5_tr, kAnswer); }, "992,f_2.5\n"},
      {[&] { return device.SetPosition(1234.5678_tr, kAnswer); }, "992,f_1234.57\n"},
      {[&] { return device.ClearStickyFaults(kAnswer); }, "1962,f_0\n"},
      {[&] { return device.ClearStickyFault_Hardware(kAnswer); }, "10003,f_0\n"},
      {[&] { return device.ClearStickyFault_BridgeBrownout(kAnswer); }, "10051,f_0\n"},
      {[&] { return device.ClearStickyFault_StaticBrakeDisabled(kAnswer); }, "10102,f_0\n"},
      {[&] { return device.ClearStickyFault_RotorFault2(kAnswer); }, "10150,f_0\n"},
      {[&] { return device.GetConfigurator().ClearStickyFault_RotorFault1(kAnswer); }, "10147,f_0\n"},
  };
  for (const Write& write : writes) {
    // Stops at the first failing write, because looking for its entry afterwards would mean
    // nothing.
    ASSERT_EQ(write.write(), StatusCode::OK) << write.line;
    EXPECT_TRUE(reader.Holds(write.line)) << write.line;
  }
  // The same position again still goes out: a zero time-out shows it was sent, not skipped.
  EXPECT_EQ(device.SetPosition(2.5_tr, 0_s), StatusCode::TimeoutCannotBeZero);
  // Through a trait interface the same operation runs.
  traits::HasFerrikSignals& signalsOf = device;
  // The refusal code is enough to show that the call arrives at the same write; nothing has to be
  // cleared for that.
  EXPECT_EQ(signalsOf.ClearStickyFault_Undervoltage(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "a zero time-out on a write is not reported";

  // Applying with a zero time-out is not reported; refreshing with one is.
  configs::FerrikQConfiguration configuration;
  EXPECT_EQ(device.GetConfigurator().Apply(configuration, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
  EXPECT_EQ(device.GetConfigurator().Refresh(configuration, 0_s), StatusCode::TimeoutCannotBeZero);
  const auto reports = ReportRecorder::Take();
  // The apply just before was taken off the recorder separately, so this single report belongs to
  // the refresh.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "ferrik q 44 (\"\") Refresh Config");
}

TEST_F(FerrikQSim, AppliedGroupReadsBackAndTheWholeConfigurationApplies) {
  Start(kFerrikQKind, 46, "ferrik q");
  FerrikQ device{46, ""};
  // Both values chosen below are exact binary fractions, so they come back from the device with
  // the same text.
  configs::Slot1Configs slot;
  slot.kP = 3.5;
  slot.kV = 0.125;
  ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
  // A fresh object: equal text can only come from what the device answered.
  configs::Slot1Configs refreshed;
  ASSERT_EQ(RefreshAskingAgainIfLost(device.GetConfigurator(), refreshed, kAnswer), StatusCode::OK);
  EXPECT_EQ(refreshed.ToString(), slot.ToString());

  configs::FerrikQConfiguration whole;
  whole.Kinetra.KinetraCruiseVelocity = 12.0;
  EXPECT_EQ(device.GetConfigurator().Apply(whole, kAnswer), StatusCode::OK);
  // The whole configuration then reads back in one answer of well over a hundred frames.
  configs::FerrikQConfiguration back;
  // Set to something other than the applied 12.0, so a refresh that skipped this field would show
  // up in the comparison.
  back.Kinetra.KinetraCruiseVelocity = -1.0;
  ASSERT_EQ(RefreshAskingAgainIfLost(device.GetConfigurator(), back, kAnswer), StatusCode::OK);
  EXPECT_EQ(back.ToString(), whole.ToString());
  const std::string text = whole.Serialize();
  // Confirms that the configuration really is a long one, so the read-back above covers an answer
  // spread over many frames.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 100) << "600 bytes and more: over 64 frames";
  // Without the whole-configuration flag only what changed goes out: nothing, so even a zero
  // time-out answers 0; with it everything goes out again.
  whole.WholeConfiguration = false;
  // The zero time-out serves as a probe: it is refused as soon as there is something to send, so
  // OK means that nothing was.
  EXPECT_EQ(device.GetConfigurator().Apply(whole, 0_s), StatusCode::OK);
  whole.WholeConfiguration = true;
  // The contents are the same as one call earlier; the flag alone brings the sending back.
  EXPECT_EQ(device.GetConfigurator().Apply(whole, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FerrikQSim, ARobotProgramsClosedLoopMovesTheSimulatedRotorToItsTarget) {
  Start(kFerrikQKind, 45, "ferrik q");
  FerrikQ device{45, ""};
  // The gains go into slot 2, and the request has to name that slot to use them. They are applied
  // first, so the loop starts with them.
  configs::Slot2Configs gains;
  gains.kP = 2.0;
  gains.kD = 0.1;
  ASSERT_EQ(device.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
  controls::PositionVoltage request{3.0};
  request.Slot = 2;
  ASSERT_EQ(device.SetControl(request), StatusCode::OK);
  // Both conditions must hold in the same poll. Position alone would also be met by a rotor racing
  // through the target, so the speed must have dropped below 0.1 as well.
  EXPECT_TRUE(WhileEnabled([&] {
    return std::fabs(device.GetPosition().GetValue().value() - 3.0) < 0.02 &&
           std::fabs(device.GetVelocity().GetValue().value()) < 0.1;
  })) << device.GetPosition().GetValue().value();
  // Ends the drive before the device is destroyed; the result does not matter here.
  device.SetControl(controls::NeutralOut{});
}

TEST_F(FerrikQSim, TheClosedLoopSignalsReportWhatTheLoopComputes) {
  Start(kFerrikQKind, 47, "ferrik q");
  FerrikQ device{47, ""};
  // The rotor is held where the program puts it, so the loop's terms stand still.
  vireon6::sim::FerrikQSimState state{device, vireon6::sim::ChassisReference::Aligned};
  // Position and velocity are set independently: the rotor stays at 1.0 while reporting a speed of
  // 4. That gives constant errors of 3 - 1 = 2 for position and 10 - 4 = 6 for velocity.
  ASSERT_EQ(state.SetRawRotorPosition(1.0_tr), StatusCode::OK);
  ASSERT_EQ(state.SetRotorVelocity(4_tps), StatusCode::OK);
  // For the velocity request in volts: 0.5 * 6 = 3.0 proportional and 0.12 * 10 = 1.2
  // feed-forward, 4.2 in total.
  configs::Slot0Configs velocityVolts;
  velocityVolts.kP = 0.5;
  velocityVolts.kV = 0.12;
  // For the position request: 2.0 * 2 = 4.0 proportional and 0.2 + 0.5 + 0.7 = 1.4 feed-forward,
  // 5.4 in total.
  configs::Slot1Configs position;
  position.kP = 2.0;
  position.kD = 0.1;
  position.kS = 0.2;
  position.kG = 0.5;
  // For the velocity request as a duty cycle: 0.01 * 6 = 0.06 and 0.01 * 10 = 0.1, together 0.16.
  // Such small outputs need the tighter tolerance in their row.
  configs::Slot2Configs velocityDuty;
  velocityDuty.kP = 0.01;
  velocityDuty.kV = 0.01;
  ASSERT_EQ(device.GetConfigurator().Apply(velocityVolts, kAnswer), StatusCode::OK);
  ASSERT_EQ(device.GetConfigurator().Apply(position, kAnswer), StatusCode::OK);
  ASSERT_EQ(device.GetConfigurator().Apply(velocityDuty, kAnswer), StatusCode::OK);

  // The second argument is the velocity that goes with the target; the device reports it back as
  // the slope of the reference.
  controls::PositionVoltage toPosition{3.0, 1.5};
  toPosition.FeedForward = 0.7;
  toPosition.Slot = 1;
  // No slot is set here, and the table expects slot 0, the default.
  controls::VelocityVoltage toVelocity{10.0, 2.0};
  controls::VelocityDutyCycle toVelocityDuty{10.0, 2.0};
  toVelocityDuty.Slot = 2;
  struct Case {
    const char* name;
    std::function<StatusCode()> send;
    int slot;
    // The tolerance covers the loop's terms and the output. Reference, slope and error have fixed
    // limits of their own in the check below.
    double reference, slope, error, proportional, feedForward, output, tolerance;
  };
  // Position: error 3 - 1, kS + kG + the request's feed-forward. Velocity: error 10 - 4, kV * 10.
  // No derivative term (the error stands still) and no integral (kI is 0).
  const std::vector<Case> cases = {
      {"PositionVoltage", [&] { return device.SetControl(toPosition); }, 1, 3.0, 1.5, 2.0, 4.0, 1.4, 5.4, 0.02},
      {"VelocityVoltage", [&] { return device.SetControl(toVelocity); }, 0, 10.0, 2.0, 6.0, 3.0, 1.2, 4.2, 0.02},
      {"VelocityDutyCycle", [&] { return device.SetControl(toVelocityDuty); }, 2, 10.0, 2.0, 6.0, 0.06, 0.1, 0.16,
       0.002},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.send(), StatusCode::OK) << c.name;
    // A NaN compares false, so a value that is not a number never counts as near.
    const auto near = [](double value, double expected, double tolerance) {
      return std::fabs(value - expected) <= tolerance;
    };
    // All signals have to agree within one poll. Each is read by its own getter, so a poll may mix
    // old and new values; it then fails and the next one tries again. The slot changes from case
    // to case (1, 0, 2), so the values of the case before cannot pass for the new ones.
    const bool reported = WhileEnabled([&] {
      return device.GetClosedLoopSlot().GetValue() == c.slot &&
             near(device.GetClosedLoopReference().GetValue(), c.reference, 1e-6) &&
             near(device.GetClosedLoopReferenceSlope().GetValue(), c.slope, 0.02) &&
             near(device.GetClosedLoopError().GetValue(), c.error, 1e-3) &&
             near(device.GetClosedLoopProportionalOutput().GetValue(), c.proportional, c.tolerance) &&
             near(device.GetClosedLoopIntegratedOutput().GetValue(), 0.0, c.tolerance) &&
             near(device.GetClosedLoopDerivativeOutput().GetValue(), 0.0, c.tolerance) &&
             near(device.GetClosedLoopFeedForward().GetValue(), c.feedForward, c.tolerance) &&
             near(device.GetClosedLoopOutput().GetValue(), c.output, c.tolerance);
    });
    // Prints every term, since the combined condition does not tell which one was off.
    EXPECT_TRUE(reported) << c.name << ": slot " << device.GetClosedLoopSlot().GetValue() << ", reference "
                          << device.GetClosedLoopReference().GetValue() << ", slope "
                          << device.GetClosedLoopReferenceSlope().GetValue() << ", error "
                          << device.GetClosedLoopError().GetValue() << ", P "
                          << device.GetClosedLoopProportionalOutput().GetValue() << ", I "
                          << device.GetClosedLoopIntegratedOutput().GetValue() << ", D "
                          << device.GetClosedLoopDerivativeOutput().GetValue() << ", FF "
                          << device.GetClosedLoopFeedForward().GetValue() << ", output "
                          << device.GetClosedLoopOutput().GetValue();
    // The value must come from a good read and not merely have the expected size.
    EXPECT_EQ(device.GetClosedLoopReference().GetStatus(), StatusCode::OK) << c.name;
  }
  // Without a loop running nothing is reported.
  ASSERT_EQ(device.SetControl(controls::NeutralOut{}), StatusCode::OK);
  // Polled because the last values of the loop can still be on display right after the neutral
  // request is sent.
  EXPECT_TRUE(WaitUntil([&] {
    return device.GetClosedLoopReference().GetValue() == 0.0 && device.GetClosedLoopError().GetValue() == 0.0 &&
           device.GetClosedLoopOutput().GetValue() == 0.0;
  }));
}

TEST_F(FerrikQSim, APositionTheDeviceCannotHoldIsRefusedAndChangesNothing) {
  Start(kFerrikQKind, 48, "ferrik q");
  FerrikQ device{48, ""};
  // A position other than zero, so that a refused write that reset it would be noticed as well as
  // one that changed it.
  ASSERT_EQ(device.SetPosition(-7.5_tr, kAnswer), StatusCode::OK);
  ASSERT_TRUE(WaitUntil([&] { return device.GetPosition().GetValue().value() == -7.5; }));
  const double inf = std::numeric_limits<double>::infinity();
  // The last two are finite, so a check for infinity and NaN alone would let them through.
  for (const double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 3.4e38, -16385.0}) {
    // Asks for a refusal but not for a particular code.
    EXPECT_NE(device.SetPosition(units::angle::turn_t{bad}, kAnswer), StatusCode::OK) << bad;
  }
  // Removes whatever the refusals reported, which is not judged here. The next line waits for a
  // new update before reading, so that it does not merely see the value held since before the
  // refusals.
  static_cast<void>(ReportRecorder::Take());
  // Refused values left the position alone, and the next one is taken whole.
  EXPECT_EQ(device.GetPosition().WaitForUpdate(kAnswer).GetValue().value(), -7.5);
  ASSERT_EQ(device.SetPosition(19_tr, kAnswer), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return device.GetPosition().GetValue().value() == 19.0; }))
      << device.GetPosition().GetValue().value();
}

// The group titles of a configuration's text, in order, after its first line.
std::vector<std::string> GroupTitles(const std::string& text, std::string* firstLine) {
  std::vector<std::string> titles;
  *firstLine = text.substr(0, text.find('\n'));
  // A title runs from the end of this marker to the end of its line, so "Config Group: Slot0"
  // gives "Slot0".
  const std::string marker = "Config Group: ";
  // Each search resumes one character past the last hit, so the same marker is not found twice and
  // the titles keep their order in the text.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    // If the last title has no line end after it, find returns npos, the length becomes huge and
    // substr stops at the end of the text.
    titles.push_back(text.substr(begin, text.find('\n', begin) - begin));
  }
  return titles;
}

// Uses no fixture, because the configurations are plain objects and need no device.
TEST(DeviceConfigurations, HoldTheirGroupsInOrder) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<std::string> groups;
  };
  // The vectors are compared element by element, so a group that is missing, added or moved fails
  // the row.
  const std::vector<Case> cases = {
      {configs::FerrikQConfiguration{}.ToString(), "FerrikQConfiguration",
       {"MotorOutput", "CurrentLimits", "Voltage", "TorqueCurrent", "Feedback", "DifferentialSensors",
        "DifferentialConstants", "OpenLoopRamps", "ClosedLoopRamps", "HardwareLimitSwitch", "Audio",
        "SoftwareLimitSwitch", "Kinetra", "CustomParams", "ClosedLoopGeneral", "Slot0", "Slot1", "Slot2"}},
      {configs::FerrikQEConfiguration{}.ToString(), "FerrikQEConfiguration",
       {"MotorOutput", "CurrentLimits", "Voltage", "ExternalFeedback", "DifferentialSensors", "DifferentialConstants",
        "OpenLoopRamps", "ClosedLoopRamps", "HardwareLimitSwitch", "Audio", "SoftwareLimitSwitch", "Kinetra",
        "CustomParams", "ClosedLoopGeneral", "Commutation", "CustomBrushlessMotor", "ExternalTemp", "Slot0", "Slot1",
        "Slot2"}},
      {configs::Ostrel2Configuration{}.ToString(), "Ostrel2Configuration",
       {"MountPose", "GyroTrim", "Ostrel2Features", "CustomParams"}},
      {configs::RotalisConfiguration{}.ToString(), "RotalisConfiguration", {"MagnetSensor", "CustomParams"}},
      {configs::GlowenConfiguration{}.ToString(), "GlowenConfiguration", {"CustomParams", "LED", "GlowenFeatures"}},
  };
  for (const Case& c : cases) {
    std::string first;
    // This call also fills the first line, so it has to come before the comparison of the name.
    EXPECT_EQ(GroupTitles(c.text, &first), c.groups) << c.name;
    EXPECT_EQ(first, c.name);
  }
  // The integrated model's text holds none of the external-motor groups' values.
  const std::string q = configs::FerrikQConfiguration{}.Serialize();
  for (const std::string& external :
       {configs::CommutationConfigs{}.Serialize(), configs::ExternalTempConfigs{}.Serialize()}) {
    // One entry is enough to recognise a group. Keeping the line end stops a value from matching
    // the beginning of a longer one, as 1 would match 10.
    const std::string firstLine = external.substr(0, external.find('\n') + 1);
    EXPECT_EQ(q.find(firstLine), std::string::npos) << firstLine;
  }
  // The opposite check: a group that does belong is found whole, so the searches above do not come
  // up empty merely because the texts are laid out differently.
  EXPECT_NE(q.find(configs::TorqueCurrentConfigs{}.Serialize()), std::string::npos);
}

// Exposes the device base's lookup, to put a signal of another type under a getter's number.
class OpenFerrikQ final : public FerrikQ {
 public:
  using FerrikQ::FerrikQ;
  using FerrikQ::LookupStatusSignal;
};

TEST_F(FerrikQSim, AGetterOverASignalOfAnotherTypeGivesTheFailureSignal) {
  FakeClock::Install(1000.0);
  OpenFerrikQ device{47, ""};
  // This must come before the getter runs: the first lookup of a number settles its value type,
  // and 1790 is the number GetPosition uses.
  StatusSignal<int>& other = device.LookupStatusSignal<int>(1790, "Other", false, false);
  StatusSignal<units::angle::turn_t>& position = device.GetPosition(true);
  EXPECT_EQ(position.GetStatus(), StatusCode::InvalidParamValue);
  // The two references have unrelated value types, so both are brought to the common base before
  // their addresses are compared.
  EXPECT_NE(static_cast<BaseStatusSignal*>(&position), static_cast<BaseStatusSignal*>(&other));
  EXPECT_EQ(other.GetName(), "Other") << "the stored signal is left as it was";
}

TEST_F(FerrikQSim, DeletingThroughAnyInterfaceReleasesTheWholeDevice) {
  FakeClock::Install(1000.0);
  // The four owners each hold the device through a different base class. Deleting it that way is
  // defined only if that base has a virtual destructor, so all of them need one.
  std::unique_ptr<traits::SupportsMusic> music{new FerrikQ{48, ""}};
  std::unique_ptr<traits::HasFerrikSignals> signalsOnly{new FerrikQ{49, ""}};
  std::unique_ptr<traits::CommonDevice> common{new FerrikQ{50, ""}};
  std::unique_ptr<vireon6::hardware::ParentDevice> parent{new FerrikQ{51, ""}};
  // A call through an interface reaches the device's own signal.
  auto& direct = dynamic_cast<FerrikQ&>(*signalsOnly).GetPosition(false);
  // The same address means that the interface call and the direct call arrive at one stored
  // signal, not at two copies.
  EXPECT_EQ(&signalsOnly->GetPosition(false), &direct);
  // Nothing is asserted after the resets: a wrong deletion would show as a crash or in a memory
  // checker. The position reference taken above dies with its device and must not be used from
  // here on.
  music.reset();
  signalsOnly.reset();
  common.reset();
  parent.reset();
}

}  // namespace
}  // namespace kyvo::test
