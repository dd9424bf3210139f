// The device class of the motor controller for external motors against the stand-in devices of
// the simulation build: every getter from its model table, the interfaces it shares with the
// integrated model and its own, control dispatch without torque-current and music requests, the
// one-value writes, and its simulation state driving the stand-in.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "ferrik_shared_getters.h"
#include "hardware/ferrik_qe.h"
#include "sim/sim_states.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace traits = vireon6::hardware::traits;
using vireon6::newton_meters_per_ampere_t;
using vireon6::rpm_per_volt_t;
using vireon6::hardware::FerrikQE;
using QEDev = vireon6::hardware::core::CoreFerrikQE;
using QERow = MotorGetterRow<QEDev>;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kQEAnswer = 30_s;

// The model shares the motor-controller interfaces and has the external motor's; it has neither
// field-oriented control nor music.
static_assert(std::is_base_of_v<traits::CommonFerrikWithExternalMotor, FerrikQE>);
static_assert(std::is_base_of_v<traits::CommonFerrik, traits::CommonFerrikWithExternalMotor>);
static_assert(!std::is_base_of_v<traits::SupportsFOC, FerrikQE>);
static_assert(!std::is_base_of_v<traits::SupportsMusic, FerrikQE>);
static_assert(std::is_base_of_v<traits::HasExternalMotor, FerrikQE>);
static_assert(!std::is_base_of_v<traits::HasExternalMotor, vireon6::hardware::core::CoreFerrikQ>);
// The 5 V rail fault has its getters and no clear of its own anywhere: only ClearStickyFaults.
template <typename T>
concept ClearsFiveVRail = requires(T& t) { t.ClearStickyFault_5V(); };
template <typename T>
concept ReadsFiveVRail = requires(T& t) {
  t.GetFault_5V(true);
  t.GetStickyFault_5V(true);
};
static_assert(ReadsFiveVRail<FerrikQE> && ReadsFiveVRail<traits::HasExternalMotor>);
static_assert(!ClearsFiveVRail<FerrikQE> && !ClearsFiveVRail<traits::HasExternalMotor> &&
              !ClearsFiveVRail<configs::FerrikQEConfigurator>);
static_assert(requires(FerrikQE& d) { d.ClearStickyFault_BridgeShort(); });
// The model's getters: the shared ones and its own.
std::vector<QERow> FerrikQEGetters() {
  std::vector<QERow> rows = SharedFerrikGetters<QEDev>();
  const std::vector<QERow> own = {
      QERow::Of<signals::ExternalMotorTempStatusValue>(&QEDev::GetExternalMotorTempStatus, 1800, "ExternalMotorTempStatus", true, {}),
      QERow::Of<units::temperature::celsius_t>(&QEDev::GetExternalMotorTemp, 1801, "ExternalMotorTemp", true, {}),
      QERow::Of<units::voltage::volt_t>(&QEDev::GetFiveVRailVoltage, 2597, "FiveVRailVoltage", true, {}),
      QERow::Of<units::voltage::volt_t>(&QEDev::GetAnalogVoltage, 2598, "AnalogVoltage", true, {}),
      QERow::Of<units::angle::turn_t>(&QEDev::GetRawQuadraturePosition, 2633, "RawQuadraturePosition", true, {}),
      QERow::Of<units::angular_velocity::turns_per_second_t>(&QEDev::GetRawQuadratureVelocity, 2634, "RawQuadratureVelocity", true, {}),
      QERow::Of<units::angle::turn_t>(&QEDev::GetRawPulseWidthPosition, 2635, "RawPulseWidthPosition", true, {}),
      QERow::Of<units::angular_velocity::turns_per_second_t>(&QEDev::GetRawPulseWidthVelocity, 2636, "RawPulseWidthVelocity", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_BridgeShort, 10103, "Fault_BridgeShort", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_BridgeShort, 10104, "StickyFault_BridgeShort", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_HallSensorMissing, 10106, "Fault_HallSensorMissing", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_HallSensorMissing, 10107, "StickyFault_HallSensorMissing", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_DriveDisabledHallSensor, 10109, "Fault_DriveDisabledHallSensor", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_DriveDisabledHallSensor, 10110, "StickyFault_DriveDisabledHallSensor", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_MotorTempSensorMissing, 10112, "Fault_MotorTempSensorMissing", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_MotorTempSensorMissing, 10113, "StickyFault_MotorTempSensorMissing", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_MotorTempSensorTooHot, 10115, "Fault_MotorTempSensorTooHot", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_MotorTempSensorTooHot, 10116, "StickyFault_MotorTempSensorTooHot", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_MotorArrangementNotSelected, 10118, "Fault_MotorArrangementNotSelected", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_MotorArrangementNotSelected, 10119, "StickyFault_MotorArrangementNotSelected", true, {}),
      QERow::Of<bool>(&QEDev::GetFault_5V, 10121, "Fault_5V", true, {}),
      QERow::Of<bool>(&QEDev::GetStickyFault_5V, 10122, "StickyFault_5V", true, {}),
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

class FerrikQESim : public DeviceApiSim {};

TEST_F(FerrikQESim, EveryGetterHasItsNumberNameTypeReportFlagAndAlternatives) {
  // No device answers: every first refresh fails. The clock stands still inside the firmware
  // check's grace period, so only the getters' own refresh reports.
  FakeClock::Install(1000.0);
  FerrikQE device{20, ""};
  const std::vector<QERow> rows = FerrikQEGetters();
  ASSERT_EQ(rows.size(), 125u);
  ExpectMotorGetters<QEDev>(device, rows);

  // Through each interface the same signal objects come back.
  traits::HasExternalMotor& external = device;
  traits::HasFerrikSignals& common = device;
  EXPECT_EQ(&external.GetAnalogVoltage(false), &device.GetAnalogVoltage(false));
  EXPECT_EQ(external.GetAnalogVoltage(false).GetSpn(), 2598);
  EXPECT_EQ(&external.GetStickyFault_5V(false), &device.GetStickyFault_5V(false));
  EXPECT_EQ(&common.GetConnectedMotor(false), &device.GetConnectedMotor(false));
  EXPECT_EQ(&common.GetClosedLoopReference(false), &device.GetClosedLoopReference(false));
  // The raw sensor inputs are signals of their own, apart from the rotor and mechanism positions.
  EXPECT_EQ(device.GetRawQuadraturePosition(false).GetSpn(), 2633);
  EXPECT_EQ(device.GetRawPulseWidthPosition(false).GetSpn(), 2635);
  EXPECT_EQ(device.GetPosition(false).GetSpn(), 1790);
  EXPECT_EQ(device.GetRotorPosition(false).GetSpn(), 1786);
}

TEST_F(FerrikQESim, ConstructionMakesTheSimulatedTwinOfItsOwnType) {
  const FerrikQE device{21, ""};
  EXPECT_EQ(device.GetDeviceHash(), Hash(21, "ferrik qe"));
  EXPECT_EQ(device.GetDeviceIdentifier().ToString(), "ferrik qe 21 (\"\")");
  // The twin exists: a second creation finds it.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQEKind, 21), 1202);
  EXPECT_TRUE(WaitUntil([&] { return Heard(device.GetDeviceHash(), vireon6::hardware::ParentDevice::kCompliancySpn); }));
}

TEST_F(FerrikQESim, GenericSetControlTakesTheSharedRequestsAndRefusesTorqueCurrentAndMusicQuietly) {
  Start(kFerrikQEKind, 22, "ferrik qe");
  FerrikQE device{22, ""};
  const uint32_t hash = device.GetDeviceHash();

  // Through the shared control interface as through the class, a duty cycle goes out as itself.
  traits::HasFerrikControls& controlsOf = device;
  const controls::ControlRequest& duty = controls::DutyCycleOut{0.5};
  ASSERT_EQ(controlsOf.SetControl(duty), StatusCode::OK);
  const auto applied = device.GetAppliedControl();
  ASSERT_EQ(typeid(*applied), typeid(controls::DutyCycleOut));
  EXPECT_EQ(FerrikActiveControls(hash), 1u);

  // The integrated model's own requests and another model's: refused quietly, nothing sent, the
  // applied control kept.
  const std::vector<std::shared_ptr<controls::ControlRequest>> refused = {
      std::make_shared<controls::TorqueCurrentFOC>(1.0),
      std::make_shared<controls::VelocityTorqueCurrentFOC>(1.0),
      std::make_shared<controls::DynamicKinetraExpoTorqueCurrentFOC>(1.0, 2.0, 3.0),
      std::make_shared<controls::compound::Diff_TorqueCurrentFOC_Position>(controls::TorqueCurrentFOC{1.0},
                                                                            controls::PositionTorqueCurrentFOC{0.0}),
      std::make_shared<controls::MusicTone>(440.0),
      std::make_shared<controls::SolidColor>(0, 7),
  };
  for (const auto& request : refused) {
    SCOPED_TRACE(std::string(request->GetName()));
    EXPECT_EQ(device.SetControl(*request), StatusCode::NotSupported);
    EXPECT_EQ(controlsOf.SetControl(*request), StatusCode::NotSupported);
    EXPECT_EQ(device.GetAppliedControl().get(), applied.get());
  }
  EXPECT_EQ(FerrikActiveControls(hash), 1u);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Accepted classes from each part of the control list go out as themselves.
  const std::vector<std::shared_ptr<controls::ControlRequest>> accepted = {
      std::make_shared<controls::VoltageOut>(2.0),
      std::make_shared<controls::KinetraVoltage>(1.0),
      std::make_shared<controls::DifferentialVelocityDutyCycle>(1.0, 0.0),
      std::make_shared<controls::StrictFollower>(21),
      std::make_shared<controls::StaticBrake>(),
      std::make_shared<controls::DynamicKinetraExpoVoltage>(1.0, 2.0, 3.0),
      std::make_shared<controls::compound::Diff_KinetraVelocityDutyCycle_Open>(controls::KinetraVelocityDutyCycle{1.0},
                                                                               controls::DutyCycleOut{0.0}),
      std::make_shared<controls::compound::Diff_VoltageOut_Velocity>(controls::VoltageOut{1.0},
                                                                     controls::VelocityVoltage{0.0}),
      std::make_shared<controls::EmptyControl>(),
  };
  for (const auto& request : accepted) {
    SCOPED_TRACE(std::string(request->GetName()));
    ASSERT_EQ(device.SetControl(*request), StatusCode::OK);
    const auto now = device.GetAppliedControl();
    EXPECT_EQ(typeid(*now), typeid(*request));
  }
  EXPECT_EQ(FerrikActiveControls(hash), 0u) << "the empty control stopped the periodic requests";
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(FerrikQESim, OneValueWritesGoThroughTheConfiguratorToTheirOwnNumbers) {
  Start(kFerrikQEKind, 23, "ferrik qe");
  FerrikQE device{23, ""};
  ConfiguratorProbe<configs::FerrikQEConfigurator> reader{device.GetDeviceIdentifier()};
  traits::HasExternalMotor& external = device;

  struct Write {
    std::function<StatusCode()> write;
    std::string line;
  };
  const std::vector<Write> writes = {
      {[&] { return device.SetPosition(-3.25_tr, kQEAnswer); }, "992,f_-3.25\n"},
      {[&] { return device.ClearStickyFaults(kQEAnswer); }, "1962,f_0\n"},
      {[&] { return device.ClearStickyFault_Hardware(kQEAnswer); }, "10003,f_0\n"},
      {[&] { return device.ClearStickyFault_StaticBrakeDisabled(kQEAnswer); }, "10102,f_0\n"},
      {[&] { return device.ClearStickyFault_BridgeShort(kQEAnswer); }, "10105,f_0\n"},
      {[&] { return external.ClearStickyFault_MotorTempSensorMissing(kQEAnswer); }, "10114,f_0\n"},
      {[&] { return device.ClearStickyFault_MotorArrangementNotSelected(kQEAnswer); }, "10120,f_0\n"},
      {[&] { return device.GetConfigurator().ClearStickyFault_HallSensorMissing(kQEAnswer); }, "10108,f_0\n"},
  };
  for (const Write& write : writes) {
    ASSERT_EQ(write.write(), StatusCode::OK) << write.line;
    EXPECT_TRUE(reader.Holds(write.line)) << write.line;
  }
  // Through either interface the device's own operation runs: a zero time-out shows it was sent.
  traits::HasFerrikSignals& common = device;
  EXPECT_EQ(common.SetPosition(1_tr, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(external.ClearStickyFault_DriveDisabledHallSensor(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "a zero time-out on a write is not reported";

  // The model's own configuration applies whole and reads back.
  configs::FerrikQEConfiguration whole;
  whole.ExternalFeedback.SensorToMechanismRatio = 2.5;
  ASSERT_EQ(device.GetConfigurator().Apply(whole, kQEAnswer), StatusCode::OK);
  configs::FerrikQEConfiguration back;
  ASSERT_EQ(RefreshAskingAgainIfLost(device.GetConfigurator(), back, kQEAnswer), StatusCode::OK);
  EXPECT_EQ(back.ToString(), whole.ToString());
}

TEST_F(FerrikQESim, ItsSimulationStateDrivesTheStandInAndTheClassReadsItBack) {
  Start(kFerrikQEKind, 24, "ferrik qe");
  FerrikQE device{24, ""};
  // The motor turns against the device's positive direction; the sensor with it.
  vireon6::sim::FerrikQESimState state{device, vireon6::sim::ChassisReference::Opposed,
                                       vireon6::sim::ChassisReference::Aligned};
  // The raw sensor inputs travel in frames the device sends only when asked to.
  ASSERT_EQ(device.GetRawQuadraturePosition(false).SetUpdateFrequency(100_Hz, kQEAnswer), StatusCode::OK);
  ASSERT_EQ(device.GetRawPulseWidthPosition(false).SetUpdateFrequency(100_Hz, kQEAnswer), StatusCode::OK);
  ASSERT_EQ(state.SetSupplyVoltage(11_V), StatusCode::OK);
  ASSERT_EQ(state.SetRawRotorPosition(1.5_tr), StatusCode::OK);
  ASSERT_EQ(state.SetAnalogVoltage(2.5_V), StatusCode::OK);
  ASSERT_EQ(state.SetRawQuadraturePosition(0.5_tr), StatusCode::OK);
  ASSERT_EQ(state.SetPulseWidthPosition(0.25_tr), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(device.GetRotorPosition().GetValue().value() + 1.5) < 1e-3 &&
           std::fabs(device.GetSupplyVoltage().GetValue().value() - 11.0) < 0.05 &&
           std::fabs(device.GetAnalogVoltage().GetValue().value() - 2.5) < 0.01 &&
           std::fabs(device.GetRawQuadraturePosition().GetValue().value() - 0.5) < 1e-3 &&
           std::fabs(device.GetRawPulseWidthPosition().GetValue().value() - 0.25) < 1e-3;
  })) << device.GetRotorPosition().GetValue().value() << " " << device.GetRawQuadraturePosition().GetValue().value();
  EXPECT_NEAR(state.GetAnalogVoltage().value(), 2.5, 1e-9);

  // A sensor mounted against the device reads negated.
  const vireon6::sim::FerrikQESimState opposedSensor{device, vireon6::sim::ChassisReference::Aligned,
                                                     vireon6::sim::ChassisReference::Opposed};
  vireon6::sim::FerrikQESimState sensor = opposedSensor;
  ASSERT_EQ(sensor.SetRawQuadraturePosition(0.5_tr), StatusCode::OK);
  EXPECT_TRUE(WaitUntil(
      [&] { return std::fabs(device.GetRawQuadraturePosition().GetValue().value() + 0.5) < 1e-3; }));
  // A name the model does not know is refused and remembered as the device's last error.
  EXPECT_EQ(vireon::platform::SimSetPhysicsInput(vireon::platform::DeviceType::FerrikQE, 24, "MotorType", 1.0),
            StatusCode::SimPhysicsTypeNotSupported);
  EXPECT_EQ(state.GetLastStatusCode(), StatusCode::SimPhysicsTypeNotSupported);
}

// The raw quadrature and pulse-width signals travel in frames the device sends only once the
// program sets their update frequency: until then they are never received (-1003), while the
// device's other signals arrive.
TEST_F(FerrikQESim, ItsRawSensorSignalsArriveOnlyOnceTheirUpdateFrequencyIsSet) {
  Start(kFerrikQEKind, 25, "ferrik qe");
  FerrikQE device{25, ""};
  ASSERT_TRUE(WaitUntil(
      [&] { return device.GetSupplyVoltage().WaitForUpdate(0.2_s, false).GetStatus() == StatusCode::OK; }));
  EXPECT_EQ(device.GetRawQuadraturePosition().WaitForUpdate(0.3_s, false).GetStatus(), StatusCode::RxTimeout);
  EXPECT_EQ(device.GetRawQuadratureVelocity().WaitForUpdate(0.3_s, false).GetStatus(), StatusCode::RxTimeout);
  EXPECT_EQ(device.GetRawPulseWidthPosition().WaitForUpdate(0.3_s, false).GetStatus(), StatusCode::RxTimeout);
  EXPECT_EQ(device.GetRawPulseWidthVelocity().WaitForUpdate(0.3_s, false).GetStatus(), StatusCode::RxTimeout);
  // A write the loaded machine did not get onto the bus in time is sent again.
  ASSERT_TRUE(WaitUntil([&] {
    return device.GetRawQuadraturePosition(false).SetUpdateFrequency(100_Hz, kQEAnswer) == StatusCode::OK &&
           device.GetRawPulseWidthPosition(false).SetUpdateFrequency(100_Hz, kQEAnswer) == StatusCode::OK;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    return device.GetRawQuadraturePosition().WaitForUpdate(0.2_s, false).GetStatus() == StatusCode::OK &&
           device.GetRawQuadratureVelocity().WaitForUpdate(0.2_s, false).GetStatus() == StatusCode::OK &&
           device.GetRawPulseWidthPosition().WaitForUpdate(0.2_s, false).GetStatus() == StatusCode::OK &&
           device.GetRawPulseWidthVelocity().WaitForUpdate(0.2_s, false).GetStatus() == StatusCode::OK;
  }));
}

}  // namespace
}  // namespace kyvo::test
