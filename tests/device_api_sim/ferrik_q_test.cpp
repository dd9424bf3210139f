// The integrated motor controller's device class against the stand-in devices of the simulation
// build: every getter from its model table, control dispatch, the one-value writes, the device
// configurations and the simulated twin that construction asks for.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "capi/control_dispatch.h"
#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "hardware/ferrik_q.h"
#include "platform/runtime_state.h"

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

// A device answers within this on a loaded machine.
constexpr units::time::second_t kAnswer = 5_s;

using Row = MotorGetterRow<Dev>;

std::vector<Row> Getters() {
  return {
      Row::Of<int>(&Dev::GetVersionMajor, 734, "VersionMajor", false, {}),
      Row::Of<int>(&Dev::GetVersionMinor, 735, "VersionMinor", false, {}),
      Row::Of<int>(&Dev::GetVersionBugfix, 736, "VersionBugfix", false, {}),
      Row::Of<int>(&Dev::GetVersionBuild, 737, "VersionBuild", false, {}),
      Row::Of<int>(&Dev::GetVersion, 738, "Version", false, {}),
      Row::Of<int>(&Dev::GetFaultField, 844, "FaultField", true, {}),
      Row::Of<int>(&Dev::GetStickyFaultField, 845, "StickyFaultField", true, {}),
      Row::Of<units::voltage::volt_t>(&Dev::GetMotorVoltage, 1772, "MotorVoltage", true, {}),
      Row::Of<signals::ForwardLimitValue>(&Dev::GetForwardLimit, 1773, "ForwardLimit", true, {}),
      Row::Of<signals::ReverseLimitValue>(&Dev::GetReverseLimit, 1774, "ReverseLimit", true, {}),
      Row::Of<signals::AppliedRotorPolarityValue>(&Dev::GetAppliedRotorPolarity, 1775, "AppliedRotorPolarity", true, {}),
      Row::Of<units::dimensionless::scalar_t>(&Dev::GetDutyCycle, 1776, "DutyCycle", true, {}),
      Row::Of<units::current::ampere_t>(&Dev::GetTorqueCurrent, 1778, "TorqueCurrent", true, {}),
      Row::Of<units::current::ampere_t>(&Dev::GetStatorCurrent, 1779, "StatorCurrent", true, {}),
      Row::Of<units::current::ampere_t>(&Dev::GetSupplyCurrent, 1780, "SupplyCurrent", true, {}),
      Row::Of<units::voltage::volt_t>(&Dev::GetSupplyVoltage, 1781, "SupplyVoltage", true, {}),
      Row::Of<units::temperature::celsius_t>(&Dev::GetDeviceTemp, 1782, "DeviceTemp", true, {}),
      Row::Of<units::temperature::celsius_t>(&Dev::GetProcessorTemp, 1783, "ProcessorTemp", true, {}),
      Row::Of<units::angular_velocity::turns_per_second_t>(&Dev::GetRotorVelocity, 1785, "RotorVelocity", true, {}),
      Row::Of<units::angle::turn_t>(&Dev::GetRotorPosition, 1786, "RotorPosition", true, {}),
      Row::Of<units::angular_velocity::turns_per_second_t>(&Dev::GetVelocity, 1789, "Velocity", true, {}),
      Row::Of<units::angle::turn_t>(&Dev::GetPosition, 1790, "Position", true, {}),
      Row::Of<units::angular_acceleration::turns_per_second_squared_t>(&Dev::GetAcceleration, 1791, "Acceleration", true, {}),
      Row::Of<signals::ControlModeValue>(&Dev::GetControlMode, 1799, "ControlMode", true, {}),
      Row::Of<bool>(&Dev::GetKinetraAtTarget, 1805, "KinetraAtTarget", true, {}),
      Row::Of<bool>(&Dev::GetKinetraIsRunning, 1806, "KinetraIsRunning", true, {}),
      Row::Of<signals::RobotEnableValue>(&Dev::GetRobotEnable, 1807, "RobotEnable", true, {}),
      Row::Of<signals::DeviceEnableValue>(&Dev::GetDeviceEnable, 1808, "DeviceEnable", true, {}),
      Row::Of<int>(&Dev::GetClosedLoopSlot, 1826, "ClosedLoopSlot", true, {}),
      Row::Of<signals::MotorOutputStatusValue>(&Dev::GetMotorOutputStatus, 1830, "MotorOutputStatus", true, {}),
      Row::Of<signals::DifferentialControlModeValue>(&Dev::GetDifferentialControlMode, 1838, "DifferentialControlMode", true, {}),
      Row::Of<units::angular_velocity::turns_per_second_t>(&Dev::GetDifferentialAverageVelocity, 1846, "DifferentialAverageVelocity", true, {}),
      Row::Of<units::angle::turn_t>(&Dev::GetDifferentialAveragePosition, 1847, "DifferentialAveragePosition", true, {}),
      Row::Of<units::angular_velocity::turns_per_second_t>(&Dev::GetDifferentialDifferenceVelocity, 1850, "DifferentialDifferenceVelocity", true, {}),
      Row::Of<units::angle::turn_t>(&Dev::GetDifferentialDifferencePosition, 1851, "DifferentialDifferencePosition", true, {}),
      Row::Of<int>(&Dev::GetDifferentialClosedLoopSlot, 1869, "DifferentialClosedLoopSlot", true, {}),
      Row::Of<newton_meters_per_ampere_t>(&Dev::GetMotorKT, 1874, "MotorKT", true, {}),
      Row::Of<rpm_per_volt_t>(&Dev::GetMotorKV, 1875, "MotorKV", true, {}),
      Row::Of<units::current::ampere_t>(&Dev::GetMotorStallCurrent, 1876, "MotorStallCurrent", true, {}),
      Row::Of<signals::BridgeOutputValue>(&Dev::GetBridgeOutput, 1963, "BridgeOutput", true, {}),
      Row::Of<units::temperature::celsius_t>(&Dev::GetAncillaryDeviceTemp, 2091, "AncillaryDeviceTemp", true, {}),
      Row::Of<signals::ConnectedMotorValue>(&Dev::GetConnectedMotor, 2117, "ConnectedMotor", true, {}),
      Row::Of<double>(&Dev::GetClosedLoopProportionalOutput, 1817, "ClosedLoopProportionalOutput", true, {1817, 1818, 1819}),
      Row::Of<double>(&Dev::GetClosedLoopIntegratedOutput, 1793, "ClosedLoopIntegratedOutput", true, {1793, 1794, 1795}),
      Row::Of<double>(&Dev::GetClosedLoopFeedForward, 1796, "ClosedLoopFeedForward", true, {1796, 1797, 1798}),
      Row::Of<double>(&Dev::GetClosedLoopDerivativeOutput, 1820, "ClosedLoopDerivativeOutput", true, {1820, 1821, 1822}),
      Row::Of<double>(&Dev::GetClosedLoopOutput, 1823, "ClosedLoopOutput", true, {1823, 1824, 1825}),
      Row::Of<double>(&Dev::GetClosedLoopReference, 1810, "ClosedLoopReference", true, {1810, 1811}),
      Row::Of<double>(&Dev::GetClosedLoopReferenceSlope, 1827, "ClosedLoopReferenceSlope", true, {1827, 1828}),
      Row::Of<double>(&Dev::GetClosedLoopError, 1812, "ClosedLoopError", true, {1812, 1813}),
      Row::Of<double>(&Dev::GetDifferentialOutput, 1833, "DifferentialOutput", true, {1833, 1834, 1835}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopProportionalOutput, 1860, "DifferentialClosedLoopProportionalOutput", true, {1860, 1861, 1862}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopIntegratedOutput, 1839, "DifferentialClosedLoopIntegratedOutput", true, {1839, 1840, 1841}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopFeedForward, 1842, "DifferentialClosedLoopFeedForward", true, {1842, 1843, 1844}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopDerivativeOutput, 1863, "DifferentialClosedLoopDerivativeOutput", true, {1863, 1864, 1865}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopOutput, 1866, "DifferentialClosedLoopOutput", true, {1866, 1867, 1868}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopReference, 1853, "DifferentialClosedLoopReference", true, {1853, 1854}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopReferenceSlope, 1870, "DifferentialClosedLoopReferenceSlope", true, {1870, 1871}),
      Row::Of<double>(&Dev::GetDifferentialClosedLoopError, 1855, "DifferentialClosedLoopError", true, {1855, 1856}),
      Row::Of<bool>(&Dev::GetFault_Hardware, 10001, "Fault_Hardware", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true, {}),
      Row::Of<bool>(&Dev::GetFault_ProcTemp, 10004, "Fault_ProcTemp", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_ProcTemp, 10005, "StickyFault_ProcTemp", true, {}),
      Row::Of<bool>(&Dev::GetFault_DeviceTemp, 10007, "Fault_DeviceTemp", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_DeviceTemp, 10008, "StickyFault_DeviceTemp", true, {}),
      Row::Of<bool>(&Dev::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true, {}),
      Row::Of<bool>(&Dev::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true, {}),
      Row::Of<bool>(&Dev::GetFault_BridgeBrownout, 10049, "Fault_BridgeBrownout", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_BridgeBrownout, 10050, "StickyFault_BridgeBrownout", true, {}),
      Row::Of<bool>(&Dev::GetFault_RemoteSensorReset, 10052, "Fault_RemoteSensorReset", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RemoteSensorReset, 10053, "StickyFault_RemoteSensorReset", true, {}),
      Row::Of<bool>(&Dev::GetFault_MissingDifferentialFerrikQ, 10055, "Fault_MissingDifferentialFerrikQ", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_MissingDifferentialFerrikQ, 10056, "StickyFault_MissingDifferentialFerrikQ", true, {}),
      Row::Of<bool>(&Dev::GetFault_RemoteSensorPosOverflow, 10058, "Fault_RemoteSensorPosOverflow", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RemoteSensorPosOverflow, 10059, "StickyFault_RemoteSensorPosOverflow", true, {}),
      Row::Of<bool>(&Dev::GetFault_OverSupplyV, 10061, "Fault_OverSupplyV", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_OverSupplyV, 10062, "StickyFault_OverSupplyV", true, {}),
      Row::Of<bool>(&Dev::GetFault_UnstableSupplyV, 10064, "Fault_UnstableSupplyV", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_UnstableSupplyV, 10065, "StickyFault_UnstableSupplyV", true, {}),
      Row::Of<bool>(&Dev::GetFault_ReverseHardLimit, 10067, "Fault_ReverseHardLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_ReverseHardLimit, 10068, "StickyFault_ReverseHardLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_ForwardHardLimit, 10070, "Fault_ForwardHardLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_ForwardHardLimit, 10071, "StickyFault_ForwardHardLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_ReverseSoftLimit, 10073, "Fault_ReverseSoftLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_ReverseSoftLimit, 10074, "StickyFault_ReverseSoftLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_ForwardSoftLimit, 10076, "Fault_ForwardSoftLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_ForwardSoftLimit, 10077, "StickyFault_ForwardSoftLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_MissingSoftLimitRemote, 10079, "Fault_MissingSoftLimitRemote", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_MissingSoftLimitRemote, 10080, "StickyFault_MissingSoftLimitRemote", true, {}),
      Row::Of<bool>(&Dev::GetFault_MissingHardLimitRemote, 10082, "Fault_MissingHardLimitRemote", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_MissingHardLimitRemote, 10083, "StickyFault_MissingHardLimitRemote", true, {}),
      Row::Of<bool>(&Dev::GetFault_RemoteSensorDataInvalid, 10085, "Fault_RemoteSensorDataInvalid", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RemoteSensorDataInvalid, 10086, "StickyFault_RemoteSensorDataInvalid", true, {}),
      Row::Of<bool>(&Dev::GetFault_FusedSensorOutOfSync, 10088, "Fault_FusedSensorOutOfSync", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_FusedSensorOutOfSync, 10089, "StickyFault_FusedSensorOutOfSync", true, {}),
      Row::Of<bool>(&Dev::GetFault_StatorCurrLimit, 10091, "Fault_StatorCurrLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_StatorCurrLimit, 10092, "StickyFault_StatorCurrLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_SupplyCurrLimit, 10094, "Fault_SupplyCurrLimit", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_SupplyCurrLimit, 10095, "StickyFault_SupplyCurrLimit", true, {}),
      Row::Of<bool>(&Dev::GetFault_StaticBrakeDisabled, 10100, "Fault_StaticBrakeDisabled", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_StaticBrakeDisabled, 10101, "StickyFault_StaticBrakeDisabled", true, {}),
      Row::Of<bool>(&Dev::GetFault_RotorFault1, 10145, "Fault_RotorFault1", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RotorFault1, 10146, "StickyFault_RotorFault1", true, {}),
      Row::Of<bool>(&Dev::GetFault_RotorFault2, 10148, "Fault_RotorFault2", true, {}),
      Row::Of<bool>(&Dev::GetStickyFault_RotorFault2, 10149, "StickyFault_RotorFault2", true, {}),
  };
}

class FerrikQSim : public DeviceApiSim {};

TEST_F(FerrikQSim, EveryGetterHasItsNumberNameTypeReportFlagAndAlternatives) {
  // No device answers: every first refresh fails. The clock stands still inside the firmware
  // check's grace period, so only the getters' own refresh reports.
  FakeClock::Install(1000.0);
  FerrikQ device{40, ""};
  const std::vector<Row> rows = Getters();
  ASSERT_EQ(rows.size(), 107u);
  ExpectMotorGetters<Dev>(device, rows);
}

TEST_F(FerrikQSim, ConstructionMakesTheSimulatedTwinAndNamesTheBusEitherWay) {
  const FerrikQ device{41, ""};
  EXPECT_EQ(device.GetDeviceHash(), Hash(41, "ferrik q"));
  // The twin exists: a second creation finds it.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, 41), 1202);
  EXPECT_TRUE(WaitUntil([&] { return Heard(device.GetDeviceHash(), vireon6::hardware::ParentDevice::kCompliancySpn); }));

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
  const controls::ControlRequest& duty = controls::DutyCycleOut{0.5};
  ASSERT_EQ(music.SetControl(duty), StatusCode::OK);
  const auto applied = device.GetAppliedControl();
  ASSERT_EQ(typeid(*applied), typeid(controls::DutyCycleOut));
  EXPECT_EQ(FerrikActiveControls(hash), 1u);

  // A request of another model: refused quietly, nothing sent, the applied control kept.
  const controls::ControlRequest& colour = controls::SolidColor{0, 7};
  EXPECT_EQ(device.SetControl(colour), StatusCode::NotSupported);
  EXPECT_EQ(device.GetAppliedControl().get(), applied.get());
  EXPECT_EQ(FerrikActiveControls(hash), 1u);
  EXPECT_TRUE(ReportRecorder::Take().empty());

  // Accepted classes of each control interface go out as themselves.
  const std::vector<std::shared_ptr<controls::ControlRequest>> accepted = {
      std::make_shared<controls::VelocityVoltage>(2.0),          std::make_shared<controls::TorqueCurrentFOC>(1.0),
      std::make_shared<controls::KinetraVelocityVoltage>(1.0),   std::make_shared<controls::MusicTone>(440.0),
      std::make_shared<controls::DifferentialVoltage>(1.0, 0.0), std::make_shared<controls::NeutralOut>(),
      std::make_shared<controls::EmptyControl>(),
  };
  for (const auto& request : accepted) {
    SCOPED_TRACE(std::string(request->GetName()));
    ASSERT_EQ(device.SetControl(*request), StatusCode::OK);
    const auto now = device.GetAppliedControl();
    EXPECT_EQ(typeid(*now), typeid(*request));
  }
  EXPECT_EQ(FerrikActiveControls(hash), 0u) << "the empty control stopped the periodic requests";
  EXPECT_TRUE(ReportRecorder::Take().empty());
}

using OpenConfigurator = ConfiguratorProbe<configs::FerrikQConfigurator>;

TEST_F(FerrikQSim, OneValueWritesGoThroughTheConfigurator) {
  Start(kFerrikQKind, 44, "ferrik q");
  FerrikQ device{44, ""};
  OpenConfigurator reader{device.GetDeviceIdentifier()};

  struct Write {
    std::function<StatusCode()> write;
    std::string line;
  };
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
    ASSERT_EQ(write.write(), StatusCode::OK) << write.line;
    EXPECT_TRUE(reader.Holds(write.line)) << write.line;
  }
  // The same position again still goes out: a zero time-out shows it was sent, not skipped.
  EXPECT_EQ(device.SetPosition(2.5_tr, 0_s), StatusCode::TimeoutCannotBeZero);
  // Through a trait interface the same operation runs.
  traits::HasFerrikSignals& signalsOf = device;
  EXPECT_EQ(signalsOf.ClearStickyFault_Undervoltage(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_TRUE(ReportRecorder::Take().empty()) << "a zero time-out on a write is not reported";

  // Applying with a zero time-out is not reported; refreshing with one is.
  configs::FerrikQConfiguration configuration;
  EXPECT_EQ(device.GetConfigurator().Apply(configuration, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_TRUE(ReportRecorder::Take().empty());
  EXPECT_EQ(device.GetConfigurator().Refresh(configuration, 0_s), StatusCode::TimeoutCannotBeZero);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "ferrik q 44 (\"\") Refresh Config");
}

TEST_F(FerrikQSim, AppliedGroupReadsBackAndTheWholeConfigurationApplies) {
  Start(kFerrikQKind, 46, "ferrik q");
  FerrikQ device{46, ""};
  configs::Slot1Configs slot;
  slot.kP = 3.5;
  slot.kV = 0.125;
  ASSERT_EQ(device.GetConfigurator().Apply(slot, kAnswer), StatusCode::OK);
  configs::Slot1Configs refreshed;
  ASSERT_EQ(device.GetConfigurator().Refresh(refreshed, kAnswer), StatusCode::OK);
  EXPECT_EQ(refreshed.ToString(), slot.ToString());

  configs::FerrikQConfiguration whole;
  whole.Kinetra.KinetraCruiseVelocity = 12.0;
  EXPECT_EQ(device.GetConfigurator().Apply(whole, kAnswer), StatusCode::OK);
  // The whole configuration then reads back in one answer of well over a hundred frames.
  configs::FerrikQConfiguration back;
  back.Kinetra.KinetraCruiseVelocity = -1.0;
  ASSERT_EQ(device.GetConfigurator().Refresh(back, kAnswer), StatusCode::OK);
  EXPECT_EQ(back.ToString(), whole.ToString());
  const std::string text = whole.Serialize();
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 100) << "600 bytes and more: over 64 frames";
  EXPECT_TRUE(ReportRecorder::Take().empty());
}

TEST_F(FerrikQSim, ARobotProgramsClosedLoopMovesTheSimulatedRotorToItsTarget) {
  Start(kFerrikQKind, 45, "ferrik q");
  FerrikQ device{45, ""};
  configs::Slot2Configs gains;
  gains.kP = 2.0;
  gains.kD = 0.1;
  ASSERT_EQ(device.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
  controls::PositionVoltage request{3.0};
  request.Slot = 2;
  ASSERT_EQ(device.SetControl(request), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    c_kyvo_vireon6_unmanaged_feed_enable(100);
    return std::fabs(device.GetPosition().GetValue().value() - 3.0) < 0.02 &&
           std::fabs(device.GetVelocity().GetValue().value()) < 0.1;
  })) << device.GetPosition().GetValue().value();
  device.SetControl(controls::NeutralOut{});
}

// The group titles of a configuration's text, in order, after its first line.
std::vector<std::string> GroupTitles(const std::string& text, std::string* firstLine) {
  std::vector<std::string> titles;
  *firstLine = text.substr(0, text.find('\n'));
  const std::string marker = "Config Group: ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    titles.push_back(text.substr(begin, text.find('\n', begin) - begin));
  }
  return titles;
}

TEST(DeviceConfigurations, HoldTheirGroupsInOrder) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<std::string> groups;
  };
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
    EXPECT_EQ(GroupTitles(c.text, &first), c.groups) << c.name;
    EXPECT_EQ(first, c.name);
  }
  // The integrated model's text holds none of the external-motor groups' values.
  const std::string q = configs::FerrikQConfiguration{}.Serialize();
  for (const std::string& external :
       {configs::CommutationConfigs{}.Serialize(), configs::ExternalTempConfigs{}.Serialize()}) {
    const std::string firstLine = external.substr(0, external.find('\n') + 1);
    EXPECT_EQ(q.find(firstLine), std::string::npos) << firstLine;
  }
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
  StatusSignal<int>& other = device.LookupStatusSignal<int>(1790, "Other", false, false);
  StatusSignal<units::angle::turn_t>& position = device.GetPosition(true);
  EXPECT_EQ(position.GetStatus(), StatusCode::InvalidParamValue);
  EXPECT_NE(static_cast<BaseStatusSignal*>(&position), static_cast<BaseStatusSignal*>(&other));
  EXPECT_EQ(other.GetName(), "Other") << "the stored signal is left as it was";
}

TEST_F(FerrikQSim, DeletingThroughAnyInterfaceReleasesTheWholeDevice) {
  FakeClock::Install(1000.0);
  std::unique_ptr<traits::SupportsMusic> music{new FerrikQ{48, ""}};
  std::unique_ptr<traits::HasFerrikSignals> signalsOnly{new FerrikQ{49, ""}};
  std::unique_ptr<traits::CommonDevice> common{new FerrikQ{50, ""}};
  std::unique_ptr<vireon6::hardware::ParentDevice> parent{new FerrikQ{51, ""}};
  // A call through an interface reaches the device's own signal.
  auto& direct = dynamic_cast<FerrikQ&>(*signalsOnly).GetPosition(false);
  EXPECT_EQ(&signalsOnly->GetPosition(false), &direct);
  music.reset();
  signalsOnly.reset();
  common.reset();
  parent.reset();
}

}  // namespace
}  // namespace kyvo::test
