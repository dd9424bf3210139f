// Several signals in one read, and the update frequencies of the frames that carry signals.
#include <span>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "signals/status_signal.h"

namespace kyvo::test {
namespace {

using vireon6::BaseStatusSignal;
using vireon6::StatusSignal;
using vireon6::hardware::DeviceIdentifier;
using namespace units::literals;

StatusSignal<double> Signal(const char* network, int number, uint16_t spn, const char* name) {
  uint32_t hash = 0;
  c_kyvo_vireon6_encode_device(number, "rotalis", network, &hash);
  return StatusSignal<double>{DeviceIdentifier{network, "rotalis", number, hash}, spn, name, [] {}};
}

TEST_F(DeviceApiSim, EmptySetDoesNothing) {
  EXPECT_EQ(BaseStatusSignal::WaitForAll(1_s, std::span<BaseStatusSignal* const>{}), StatusCode::OK);
  EXPECT_EQ(BaseStatusSignal::RefreshAll(std::span<BaseStatusSignal* const>{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, WaitForAllAndRefreshAllReadSignalsOfSeveralDevicesInOneCall) {
  Start(kRotalisKind, 10, "rotalis");
  Start(kRotalisKind, 11, "rotalis");
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kRotalisKind, 11, "RawPosition", 1.5), 0);
  auto supply = Signal("", 10, kRotalisSupply, "SupplyVoltage");
  auto position = Signal("", 11, kRotalisPosition, "Position");
  int checks = 0;
  auto counting = StatusSignal<double>{supply.GetDeviceIdentifier(), kRotalisVelocity, "Velocity", [&] { ++checks; }};

  ASSERT_EQ(BaseStatusSignal::WaitForAll(30_s, supply, position, counting), StatusCode::OK);  // far bound
  EXPECT_EQ(checks, 1) << "every signal's pre-refresh check runs once";
  EXPECT_EQ(supply.GetValue(), 12.0);
  EXPECT_EQ(supply.GetStatus(), StatusCode::OK);
  EXPECT_TRUE(supply.GetReceiveTimestamp().valid);
  ASSERT_TRUE(WaitUntil([&] { return BaseStatusSignal::RefreshAll(position) == 0 && position.GetValue() == 1.5; }));
  std::vector<BaseStatusSignal*> set{&supply, &position};
  EXPECT_EQ(BaseStatusSignal::RefreshAll(set), StatusCode::OK);
  EXPECT_EQ(position.GetUnits(), "rotations");
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, SignalsOnDifferentlyNamedBusesAreRefusedTogether) {
  auto onDefault = Signal("", 12, kRotalisSupply, "SupplyVoltage");
  auto onCan0 = Signal("can0", 13, kRotalisSupply, "SupplyVoltage");
  int checks = 0;
  auto counting = StatusSignal<double>{onDefault.GetDeviceIdentifier(), kRotalisVelocity, "Velocity", [&] { ++checks; }};
  EXPECT_EQ(BaseStatusSignal::WaitForAll(0.1_s, onDefault, counting, onCan0), StatusCode::InvalidNetwork);
  EXPECT_EQ(onDefault.GetStatus(), StatusCode::InvalidNetwork);
  EXPECT_EQ(onCan0.GetStatus(), StatusCode::InvalidNetwork);
  EXPECT_EQ(counting.GetStatus(), StatusCode::InvalidNetwork);
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(onDefault.GetReceiveTimestamp().valid) << "nothing else changes";
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].isError, 1);
  EXPECT_EQ(reports[0].details, "kyvo::vireon6::BaseStatusSignal::WaitForAll");
  EXPECT_EQ(reports[0].description,
            "The given network/CAN bus is invalid. Verify that any status signals provided are on the same network "
            "and that the network is present.");
}

TEST_F(DeviceApiSim, FailedSetReportsEachFailingSignalThenTheLocation) {
  Start(kRotalisKind, 14, "rotalis");
  auto present = Signal("", 14, kRotalisSupply, "SupplyVoltage");
  auto stale = Signal("", 15, kRotalisSupply, "SupplyVoltage");
  ScriptedReader::Set(stale.GetDeviceIdentifier().deviceHash, kRotalisSupply,
                      {.value = 12.0, .status = StatusCode::CanMessageStale});
  ASSERT_TRUE(WaitUntil([&] { return present.Refresh(false).GetStatus() == StatusCode::OK; }));
  EXPECT_EQ(BaseStatusSignal::RefreshAll(present, stale), StatusCode::CanMessageStale);
  auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].details, "rotalis 15 (\"\") Status Signal SupplyVoltage");
  EXPECT_EQ(reports[0].isError, 0);
  EXPECT_EQ(reports[1].details, "kyvo::vireon6::BaseStatusSignal::RefreshAll");
  EXPECT_EQ(reports[1].isError, 0);
  EXPECT_EQ(present.GetStatus(), StatusCode::OK) << "each signal keeps its own status";

  // A wait for a device that never answers times out; the answering one gets no report.
  auto absent = Signal("", 16, kRotalisSupply, "SupplyVoltage");
  const StatusCode result = BaseStatusSignal::WaitForAll(0.05_s, present, absent);
  EXPECT_LT(result, 0);
  EXPECT_EQ(absent.GetStatus(), StatusCode::RxTimeout);
  reports = ReportRecorder::Take();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().details, "kyvo::vireon6::BaseStatusSignal::WaitForAll");
  EXPECT_EQ(reports.back().code, result);
  for (const Report& r : reports) EXPECT_EQ(r.details.find("rotalis 14 "), std::string::npos) << r.details;
}

TEST_F(DeviceApiSim, UpdateFrequenciesAreSetOnTheDeviceAndReadBack) {
  Start(kRotalisKind, 17, "rotalis");
  Start(kRotalisKind, 18, "rotalis");
  auto velocity = Signal("", 17, kRotalisVelocity, "Velocity");
  auto other = Signal("", 18, kRotalisVelocity, "Velocity");
  const struct {
    double set, applied;
  } cases[] = {{50.0, 50.0}, {4.0, 4.0}, {2.0, 4.0}, {1000.0, 1000.0}, {3000.0, 1000.0}, {0.0, 0.0}};
  for (const auto& c : cases) {
    ASSERT_EQ(velocity.SetUpdateFrequency(units::frequency::hertz_t{c.set}, 30_s), StatusCode::OK) << c.set;
    EXPECT_EQ(velocity.GetAppliedUpdateFrequency().value(), c.applied) << c.set;
  }
  ASSERT_EQ(BaseStatusSignal::SetUpdateFrequencyForAll(100_Hz, std::vector<BaseStatusSignal*>{&velocity, &other}, 30_s),
            StatusCode::OK);
  EXPECT_EQ(velocity.GetAppliedUpdateFrequency(), 100_Hz);
  EXPECT_EQ(other.GetAppliedUpdateFrequency(), 100_Hz);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, FailedFrequencyChangesReportWithTheirOwnDetails) {
  auto absent = Signal("", 19, kRotalisVelocity, "Velocity");
  const StatusCode single = absent.SetUpdateFrequency(50_Hz, 0.05_s);
  EXPECT_NE(single, StatusCode::OK);
  auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, single);
  EXPECT_EQ(reports[0].details, "rotalis 19 (\"\") SetUpdateFrequency Velocity");

  const StatusCode all = BaseStatusSignal::SetUpdateFrequencyForAll(
      50_Hz, std::vector<BaseStatusSignal*>{&absent}, 0.05_s);
  EXPECT_NE(all, StatusCode::OK);
  reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "kyvo::vireon6::BaseStatusSignal::SetUpdateFrequencyForAll");
}

}  // namespace
}  // namespace kyvo::test
