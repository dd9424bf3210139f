// Configurators against the stand-in devices of the simulation build: whole configurations and
// single groups applied and read back, one-value writes, zero time-outs, and the remote-sensor
// setters, which read a device object's number.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_text_helpers.h"
#include "configs/config_groups.h"
#include "configs/sensor_configurators.h"
#include "device_api_sim/device_api_fixture.h"
#include "hardware/core/core_farsel.h"
#include "hardware/core/core_ostrel2.h"
#include "hardware/core/core_pindra.h"
#include "hardware/core/core_rotalis.h"
#include "hardware/ferrik_q.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace core = vireon6::hardware::core;
namespace signals = vireon6::signals;
using namespace units::literals;

constexpr int32_t kFarselKind = 8;
constexpr int32_t kPindraKind = 9;
// A device answers within this on a loaded machine.
constexpr units::time::second_t kAnswer = 5_s;

// Both configurators with their base's transfer calls open, for the cases that look at the text.
template <typename Base>
class Open : public Base {
 public:
  using Base::Base;
  using Base::GetConfigsPrivate;
  using Base::SetConfigsPrivate;

  // True when the tools library records `line` as the value last applied to the device: a
  // write of it then has nothing to send and answers 0 even without waiting (a value that
  // differs would go out and answer TimeoutCannotBeZero).
  bool Holds(const std::string& line) { return this->SetConfigsPrivate(line, units::time::second_t{0}, false, false) == 0; }
};

class ConfiguratorSim : public DeviceApiSim {};

TEST_F(ConfiguratorSim, AWholeConfigurationAppliedToADeviceReadsBackTheSame) {
  Start(kFarselKind, 3, "farsel");
  const core::CoreFarsel device{3, ""};
  configs::FarselConfigurator configurator{device.GetDeviceIdentifier()};

  configs::FarselConfiguration applied;
  applied.CustomParams.CustomParam0 = 11;
  applied.CustomParams.CustomParam1 = -22;
  applied.ToFParams.UpdateMode = signals::UpdateModeValue{1};
  applied.ToFParams.UpdateFrequency = 25;
  applied.ProximityParams.ProximityThreshold = 0.25;
  applied.ProximityParams.ProximityHysteresis = 0.03125;
  applied.ProximityParams.MinSignalStrengthForValidMeasurement = 1500;
  applied.FovParams.FOVCenterX = -4.5;
  applied.FovParams.FOVCenterY = 2.25;
  applied.FovParams.FOVRangeX = 15;
  applied.FovParams.FOVRangeY = 20.5;
  ASSERT_EQ(configurator.Apply(applied, kAnswer), StatusCode::OK);

  configs::FarselConfiguration refreshed;
  ASSERT_EQ(configurator.Refresh(refreshed, kAnswer), StatusCode::OK);
  EXPECT_EQ(refreshed.ToString(), applied.ToString());
  EXPECT_EQ(refreshed.FovParams.FOVCenterX, -4.5);
  EXPECT_EQ(refreshed.CustomParams.CustomParam1, -22);

  // One group on its own.
  configs::FovParamsConfigs fov = applied.FovParams;
  fov.FOVRangeY = 7.75;
  ASSERT_EQ(configurator.Apply(fov, kAnswer), StatusCode::OK);
  configs::FovParamsConfigs fovBack;
  ASSERT_EQ(configurator.Refresh(fovBack, kAnswer), StatusCode::OK);
  EXPECT_EQ(fovBack.ToString(), fov.ToString());
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(ConfiguratorSim, TheInputModulesConfigurationAndQuadraturePosition) {
  Start(kPindraKind, 4, "pindra");
  const core::CorePindra device{4, ""};
  Open<configs::PindraConfigurator> configurator{device.GetDeviceIdentifier()};

  configs::PindraConfiguration applied;
  applied.CompleteConfiguration = false;
  applied.CustomParams.CustomParam0 = 7;
  applied.DigitalInputs.S1FloatState = signals::S1FloatStateValue{1};
  applied.DigitalInputs.S2CloseState = signals::S2CloseStateValue{1};
  applied.Quadrature.QuadratureEdgesPerRotation = 2048;
  applied.Quadrature.SensorDirection = true;
  applied.PWM1.AbsoluteSensorOffset = 0.125;
  applied.PWM2.AbsoluteSensorDiscontinuityPoint = 0.75;
  applied.PWM2.SensorDirection = true;
  ASSERT_EQ(configurator.Apply(applied, kAnswer), StatusCode::OK);
  configs::PindraConfiguration refreshed;
  ASSERT_EQ(configurator.Refresh(refreshed, kAnswer), StatusCode::OK);
  EXPECT_EQ(refreshed.ToString(), applied.ToString());

  // The position goes out with six significant digits, under 2616.
  ASSERT_EQ(configurator.SetQuadraturePosition(1.23456789_tr, kAnswer), StatusCode::OK);
  EXPECT_TRUE(configurator.Holds("2616,f_1.23457\n"));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(ConfiguratorSim, UnchangedGroupsAreNotSentAgainButOneValueWritesAre) {
  Start(kPindraKind, 5, "pindra");
  const core::CorePindra device{5, ""};
  configs::PindraConfigurator configurator{device.GetDeviceIdentifier()};

  configs::PWM1Configs pwm;
  pwm.AbsoluteSensorOffset = 0.5;
  ASSERT_EQ(configurator.Apply(pwm, kAnswer), StatusCode::OK);
  // Applied already: no transfer, so even a zero time-out answers 0.
  EXPECT_EQ(configurator.Apply(pwm, 0_s), StatusCode::OK);

  // A one-value write goes out every time; with a zero time-out it is sent without waiting.
  EXPECT_EQ(configurator.ClearStickyFaults(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(configurator.ClearStickyFaults(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(configurator.ClearStickyFault_5V(0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "a zero time-out on a write is not reported";

  // That unanswered write made the tools library forget what the device holds: the group goes
  // out again.
  EXPECT_EQ(configurator.Apply(pwm, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(configurator.Apply(pwm, kAnswer), StatusCode::OK);
  EXPECT_EQ(configurator.Apply(pwm, 0_s), StatusCode::OK);

  // Each clear wrote its own signal with 0.
  struct Clear {
    std::function<StatusCode()> write;
    int spn;
  };
  const std::vector<Clear> clears = {
      {[&] { return configurator.ClearStickyFaults(kAnswer); }, 1962},
      {[&] { return configurator.ClearStickyFault_Hardware(kAnswer); }, 10003},
      {[&] { return configurator.ClearStickyFault_Undervoltage(kAnswer); }, 10012},
      {[&] { return configurator.ClearStickyFault_BootDuringEnable(kAnswer); }, 10015},
      {[&] { return configurator.ClearStickyFault_5V(kAnswer); }, 10126},
  };
  Open<configs::PindraConfigurator> reader{device.GetDeviceIdentifier()};
  for (const Clear& clear : clears) {
    ASSERT_EQ(clear.write(), StatusCode::OK) << clear.spn;
    EXPECT_TRUE(reader.Holds(std::to_string(clear.spn) + ",f_0\n")) << clear.spn;
  }
}

TEST_F(ConfiguratorSim, TheDistanceSensorsFaultClears) {
  Start(kFarselKind, 6, "farsel");
  const core::CoreFarsel device{6, ""};
  Open<configs::FarselConfigurator> configurator{device.GetDeviceIdentifier()};
  EXPECT_EQ(configurator.ClearStickyFaults(kAnswer), StatusCode::OK);
  EXPECT_EQ(configurator.ClearStickyFault_Hardware(kAnswer), StatusCode::OK);
  EXPECT_EQ(configurator.ClearStickyFault_Undervoltage(kAnswer), StatusCode::OK);
  EXPECT_EQ(configurator.ClearStickyFault_BootDuringEnable(kAnswer), StatusCode::OK);
  for (const char* line : {"1962,f_0\n", "10003,f_0\n", "10012,f_0\n", "10015,f_0\n"}) {
    EXPECT_TRUE(configurator.Holds(line)) << line;
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(ConfiguratorSim, FailedReadsAreReportedAndChangeNothing) {
  Start(kFarselKind, 7, "farsel");
  const core::CoreFarsel device{7, ""};
  Open<configs::FarselConfigurator> configurator{device.GetDeviceIdentifier()};

  // A zero time-out sends the read without waiting: reported, the text left as it was.
  std::string text = "kept";
  EXPECT_EQ(configurator.GetConfigsPrivate(text, 0_s), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(text, "kept");
  std::vector<Report> reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(reports[0].isError, 1);
  EXPECT_EQ(reports[0].details, "farsel 7 (\"\") Refresh Config");

  // A device that does not answer: the group keeps every value.
  // (Only its identity: constructing the device class would make its simulated twin.)
  const vireon6::hardware::DeviceIdentifier absent{"", "farsel", 8, Hash(8, "farsel")};
  configs::FarselConfigurator silent{absent};
  configs::ToFParamsConfigs tof;
  tof.UpdateFrequency = 33;
  EXPECT_EQ(silent.Refresh(tof, 0.2_s), StatusCode::RxTimeout);
  EXPECT_EQ(tof.UpdateFrequency, 33.0);
  reports = ReportRecorder::Take();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().details, "farsel 8 (\"\") Refresh Config");
}

// Motor controllers as the remote limit-switch setters take them: only the device number and
// the source count, so the integrated model serves for both models' setters.
using FerrikQ = vireon6::hardware::FerrikQ;
using FerrikQE = vireon6::hardware::FerrikQ;

// Runs `set` on a copy of `group` and checks that exactly the two fields changed: the source to
// `source` and the device number to `id`.
template <typename Group, typename Source>
void CheckSetter(const Group& group, std::function<Group&(Group&)> set, Source Group::*sourceField,
                 int32_t Group::*idField, int32_t source, int32_t id) {
  Group changed = group;
  Group& returned = set(changed);
  EXPECT_EQ(&returned, &changed) << "returns the group for chaining";
  EXPECT_EQ((changed.*sourceField).value, source);
  EXPECT_EQ(changed.*idField, id);
  changed.*sourceField = group.*sourceField;
  changed.*idField = group.*idField;
  EXPECT_EQ(changed.Serialize(), group.Serialize()) << "nothing else changes";
}

TEST_F(ConfiguratorSim, RemoteSensorSettersWriteTheSourceAndTheDevicesNumber) {
  const core::CoreRotalis rotalis{5, ""};
  const core::CoreOstrel2 ostrel{12, ""};
  const core::CorePindra pindra{3, ""};
  const core::CoreFarsel farsel{21, ""};
  const FerrikQ ferrikQ{30, ""};
  const FerrikQE ferrikQE{31, ""};
  const core::CoreRotalis elsewhere{44, "othercan"};  // the bus is not looked at

  // Groups whose other fields all differ from the values the setters write.
  configs::FeedbackConfigs feedback;
  feedback.FeedbackRotorOffset = 0.5;
  feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{63};
  feedback.FeedbackRemoteSensorID = 62;
  feedback.VelocityFilterTimeConstant = 0.25;
  configs::ExternalFeedbackConfigs external;
  external.ExternalFeedbackSensorSource = signals::ExternalFeedbackSensorSourceValue{63};
  external.FeedbackRemoteSensorID = 62;
  external.SensorPhase = signals::SensorPhaseValue{1};
  external.AbsoluteSensorOffset = 0.125;

  using F = configs::FeedbackConfigs;
  using E = configs::ExternalFeedbackConfigs;
  struct FeedbackCase {
    std::function<F&(F&)> feedback;
    std::function<E&(E&)> external;
    int32_t source;
    int32_t id;
  };
#define KYVO_BOTH(setter, device) [&](F& g) -> F& { return g.setter(device); }, [&](E& g) -> E& { return g.setter(device); }
  const FeedbackCase feedbackCases[] = {
      {KYVO_BOTH(WithRemoteRotalis, rotalis), 1, 5},
      {KYVO_BOTH(WithFusedRotalis, rotalis), 5, 5},
      {KYVO_BOTH(WithSyncRotalis, rotalis), 6, 5},
      {KYVO_BOTH(WithRemoteOstrel2Yaw, ostrel), 2, 12},
      {KYVO_BOTH(WithRemoteOstrel2Pitch, ostrel), 3, 12},
      {KYVO_BOTH(WithRemoteOstrel2Roll, ostrel), 4, 12},
      {KYVO_BOTH(WithRemotePindraPWM1, pindra), 9, 3},
      {KYVO_BOTH(WithRemotePindraPWM2, pindra), 10, 3},
      {KYVO_BOTH(WithRemotePindraQuadrature, pindra), 11, 3},
      {KYVO_BOTH(WithFusedPindraPWM1, pindra), 12, 3},
      {KYVO_BOTH(WithFusedPindraPWM2, pindra), 13, 3},
      {KYVO_BOTH(WithFusedPindraQuadrature, pindra), 14, 3},
      {KYVO_BOTH(WithSyncPindraPWM1, pindra), 15, 3},
      {KYVO_BOTH(WithSyncPindraPWM2, pindra), 16, 3},
      {KYVO_BOTH(WithRemoteRotalis, elsewhere), 1, 44},
  };
#undef KYVO_BOTH
  for (const FeedbackCase& c : feedbackCases) {
    SCOPED_TRACE(c.source);
    CheckSetter<F>(feedback, c.feedback, &F::FeedbackSensorSource, &F::FeedbackRemoteSensorID, c.source, c.id);
    CheckSetter<E>(external, c.external, &E::ExternalFeedbackSensorSource, &E::FeedbackRemoteSensorID, c.source,
                   c.id);
  }

  // The configuration text then carries the two lines.
  configs::FeedbackConfigs remote;
  const auto lines = Lines(remote.WithRemoteRotalis(rotalis).Serialize());
  EXPECT_EQ(lines.at(3), "1920,s_1");
  EXPECT_EQ(lines.at(4), "1921,s_5");
  configs::ExternalFeedbackConfigs externalRemote;
  const std::string externalText = externalRemote.WithRemoteRotalis(rotalis).Serialize();
  EXPECT_NE(externalText.find("2454,s_1\n"), std::string::npos);
  EXPECT_NE(externalText.find("1921,s_5\n"), std::string::npos);

  // Chained: the last call wins.
  configs::FeedbackConfigs chained;
  chained.WithRemotePindraPWM1(pindra).WithFusedRotalis(rotalis);
  EXPECT_EQ(chained.FeedbackSensorSource.value, 5);
  EXPECT_EQ(chained.FeedbackRemoteSensorID, 5);

  // Limit switches: a forward setter touches only the forward pair, a reverse one the reverse.
  using H = configs::HardwareLimitSwitchConfigs;
  H limits;
  limits.ForwardLimitType = signals::ForwardLimitTypeValue{1};
  limits.ForwardLimitAutosetPositionEnable = true;
  limits.ForwardLimitAutosetPositionValue = 1.5;
  limits.ForwardLimitEnable = false;
  limits.ForwardLimitSource = signals::ForwardLimitSourceValue{63};
  limits.ForwardLimitRemoteSensorID = 62;
  limits.ReverseLimitType = signals::ReverseLimitTypeValue{1};
  limits.ReverseLimitAutosetPositionEnable = true;
  limits.ReverseLimitAutosetPositionValue = -1.5;
  limits.ReverseLimitEnable = false;
  limits.ReverseLimitSource = signals::ReverseLimitSourceValue{63};
  limits.ReverseLimitRemoteSensorID = 62;
  struct LimitCase {
    std::function<H&(H&)> forward;
    std::function<H&(H&)> reverse;
    int32_t source;
    int32_t id;
  };
#define KYVO_PAIR(name, device)                                        \
  [&](H& g) -> H& { return g.WithForwardLimit##name(device); },       \
      [&](H& g) -> H& { return g.WithReverseLimit##name(device); }
  const LimitCase limitCases[] = {
      {KYVO_PAIR(RemoteFerrikQ, ferrikQ), 1, 30},  {KYVO_PAIR(RemoteFerrikQ, ferrikQE), 1, 31},
      {KYVO_PAIR(RemoteRotalis, rotalis), 4, 5},   {KYVO_PAIR(RemoteFarsel, farsel), 6, 21},
      {KYVO_PAIR(RemotePindraS1, pindra), 7, 3},   {KYVO_PAIR(RemotePindraS2, pindra), 8, 3},
  };
#undef KYVO_PAIR
  for (const LimitCase& c : limitCases) {
    SCOPED_TRACE(c.id);
    CheckSetter<H>(limits, c.forward, &H::ForwardLimitSource, &H::ForwardLimitRemoteSensorID, c.source, c.id);
    CheckSetter<H>(limits, c.reverse, &H::ReverseLimitSource, &H::ReverseLimitRemoteSensorID, c.source, c.id);
  }
}

}  // namespace
}  // namespace kyvo::test
