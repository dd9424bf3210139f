// The differential mechanisms on two stand-in motor controllers of the simulation build: the
// configuration written at construction, the fault and reset states of Periodic, the gate of
// every control call, the request pairs that reach the leader as compounds, the single
// differential requests, positions, neutral modes and the motors' output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "configs/device_configurators.h"
#include "device_api_sim/device_api_fixture.h"
#include "capi/control_catalogue.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "mechanisms/differential_mechanism.h"
#include "mechanisms/simple_differential_mechanism.h"
#include "platform/runtime_state.h"
#include "support/enable_feed.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace compound = vireon6::controls::compound;
namespace mechanisms = vireon6::mechanisms;
namespace signals = vireon6::signals;
using mechanisms::DisabledReason;
using mechanisms::MechanismState;
using mechanisms::RequiresUserReason;
using vireon6::BaseStatusSignal;
using vireon6::StatusSignal;
using vireon6::hardware::FerrikQ;
using Constants = mechanisms::DifferentialMotorConstants<configs::FerrikQConfiguration>;
using Mechanism = mechanisms::DifferentialMechanism<FerrikQ>;
using SimpleMechanism = mechanisms::SimpleDifferentialMechanism<FerrikQ>;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kAnswer = 30_s;

// Signal numbers of the motor controller that Periodic reads.
constexpr uint16_t kFaultRemoteSensorReset = 10052;
constexpr uint16_t kMissingDifferential = 10055;
constexpr uint16_t kRemoteSensorPosOverflow = 10058;
constexpr uint16_t kRemoteSensorDataInvalid = 10085;
// The sticky flag's number is 10053, one above the live fault's. In these tests the live fault's
// number serves only to derive it.
constexpr uint16_t kStickyRemoteSensorReset = kFaultRemoteSensorReset + 1;
constexpr uint16_t kMotorVoltage = 1772;
constexpr int32_t kOstrel2Kind = 6;
constexpr int32_t kPindraKind = 9;

// The configurator with its transfer open, to ask what the device holds.
class OpenConfigurator : public configs::FerrikQConfigurator {
 public:
  using FerrikQConfigurator::FerrikQConfigurator;
  // True when the tools library records `line` as the device's value.
  bool Holds(const std::string& line) { return SetConfigsPrivate(line, units::time::second_t{0}, false, false) == 0; }
};

// Asks the device itself for a group, so tests compare what was written and not what the constants
// said. A failed read is only an EXPECT, because ASSERT can't be used in a function that returns a
// value; the group is returned all the same, and the comparisons after it may fail too.
template <typename Group, typename Device>
Group ReadBack(Device& device) {
  Group group;
  const StatusCode status = RefreshAskingAgainIfLost(device.GetConfigurator(), group, kAnswer);
  EXPECT_EQ(status, StatusCode::OK);
  return group;
}

// Builds the group a test expects. The tests compare groups by `ToString`, so a printed field that
// isn't set here counts with its default.
configs::DifferentialSensorsConfigs Sensors(signals::DifferentialSensorSourceValue source, int ferrikId, int remoteId,
                                            double ratio) {
  configs::DifferentialSensorsConfigs group;
  group.DifferentialSensorSource = source;
  group.DifferentialFerrikQSensorID = ferrikId;
  group.DifferentialRemoteSensorID = remoteId;
  group.SensorToDifferentialRatio = ratio;
  return group;
}

// Sets only the two ids; alignment, ratio and both configurations stay at their defaults, which a
// test overwrites before it makes the mechanism.
Constants MakeConstants(int leader, int follower) {
  Constants constants;
  constants.LeaderId = leader;
  constants.FollowerId = follower;
  return constants;
}

// The configurator reports a failed write with details that end in " Apply Config". Other reports
// are taken along and dropped, so a test that needs them has to look first.
std::vector<std::string> ApplyConfigReports() {
  std::vector<std::string> details;
  for (const Report& report : ReportRecorder::Take()) {
    if (report.details.ends_with(" Apply Config")) details.push_back(report.details);
  }
  return details;
}

class DifferentialMechanismSim : public DeviceApiSim {
 protected:
  static void StartPair(int leader, int follower) {
    Start(kFerrikQKind, leader, "ferrik q");
    Start(kFerrikQKind, follower, "ferrik q");
  }
  // Scripts a boolean signal of device `hash`.
  static void SetFlag(uint32_t hash, uint16_t spn, bool on) { ScriptedReader::Set(hash, spn, {.value = on ? 1.0 : 0.0}); }
  // A new reception of the device's reset flags.
  void Reset(uint32_t hash) {
    // The value stays 1; what makes a reset is a later reception time. One counter serves all
    // devices and only rises, so the first reset comes at 2.0 s, after the 0.5 s of ScriptStarted.
    resetTime_ += 1.0;
    ScriptedReader::Set(hash, vireon6::hardware::ParentDevice::kResetFlagsSpn, {.value = 1.0, .receiveSeconds = resetTime_});
  }
  // Every fault Periodic reads scripted clear.
  static void ScriptQuiet(uint32_t hash) {
    // Setting a flag also replaces a scripted status such as a stale one, so this is how the tests
    // make a silent device heard again. The reset flags are left alone, so going quiet neither
    // makes a reset nor hides one.
    for (const uint16_t spn : {kRemoteSensorPosOverflow, kRemoteSensorDataInvalid, kMissingDifferential,
                               kStickyRemoteSensorReset}) {
      SetFlag(hash, spn, false);
    }
  }
  // Faults clear and the reset flags received once, before the mechanism is made.
  static void ScriptStarted(uint32_t hash) {
    ScriptQuiet(hash);
    // This reception lies before those that Reset makes, so the mechanism takes it as its starting
    // point and a later one counts as new.
    ScriptedReader::Set(hash, vireon6::hardware::ParentDevice::kResetFlagsSpn, {.value = 1.0, .receiveSeconds = 0.5});
  }
  // Starts both stand-ins with their faults scripted clear; the hashes of leader and follower.
  static std::pair<uint32_t, uint32_t> StartScripted(int leader, int follower) {
    StartPair(leader, follower);
    const uint32_t leaderHash = Hash(leader, "ferrik q");
    const uint32_t followerHash = Hash(follower, "ferrik q");
    ScriptStarted(leaderHash);
    ScriptStarted(followerHash);
    return {leaderHash, followerHash};
  }
  // The last reception time given to a reset; it must not go back within a test, or a reset would
  // not look new.
  double resetTime_ = 1.0;
};

TEST_F(DifferentialMechanismSim, ConstructionWritesTheDifferentialSensorAndTheFollowersDirection) {
  // One alignment with the leader's direction, the direction the follower must end up with, and
  // the ratio to be written to the leader.
  struct Case {
    signals::MotorAlignmentValue alignment;
    signals::InvertedValue leader;
    signals::InvertedValue follower;
    double ratio;
  };
  using signals::InvertedValue;
  using signals::MotorAlignmentValue;
  // Aligned repeats the leader's direction and Opposed turns it round; both are tried with both
  // leader directions.
  const std::vector<Case> cases = {
      {MotorAlignmentValue::Aligned, InvertedValue::CounterClockwise_Positive, InvertedValue::CounterClockwise_Positive, 1.0},
      {MotorAlignmentValue::Aligned, InvertedValue::Clockwise_Positive, InvertedValue::Clockwise_Positive, 2.5},
      {MotorAlignmentValue::Opposed, InvertedValue::Clockwise_Positive, InvertedValue::CounterClockwise_Positive, 0.5},
      {MotorAlignmentValue::Opposed, InvertedValue::CounterClockwise_Positive, InvertedValue::Clockwise_Positive, 4.0},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    StartPair(id, id + 1);
    Constants constants = MakeConstants(id, id + 1);
    constants.Alignment = c.alignment;
    constants.SensorToDifferentialRatio = c.ratio;
    constants.LeaderConfigs.MotorOutput.Inverted = c.leader;
    // What the follower's own configuration says of direction and sensor is replaced.
    constants.FollowerConfigs.MotorOutput.Inverted = c.leader;
    // These differ from the expected values in each of the four fields, so a follower group left
    // as given would show.
    constants.FollowerConfigs.DifferentialSensors = Sensors(signals::DifferentialSensorSourceValue::RemoteRotalis, 3, 4, 9.0);
    // A configuration that fails is printed at construction, so empty output and no Apply Config
    // report mean that both devices took their writes.
    testing::internal::CaptureStdout();
    Mechanism mechanism{constants};
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(ApplyConfigReports().empty());

    // The leader takes the follower's id as its sensor and the ratio from the constants; its
    // remote sensor id stays 0 because no remote device is passed in.
    EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism.GetLeader()).ToString(),
              Sensors(signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff, id + 1, 0, c.ratio).ToString());
    EXPECT_EQ(ReadBack<configs::MotorOutputConfigs>(mechanism.GetLeader()).Inverted, c.leader);
    // The follower's sensor is switched off and its other fields are 0, 0 and 1.0, whatever its
    // own configuration asked for.
    EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism.GetFollower()).ToString(),
              Sensors(signals::DifferentialSensorSourceValue::Disabled, 0, 0, 1.0).ToString());
    EXPECT_EQ(ReadBack<configs::MotorOutputConfigs>(mechanism.GetFollower()).Inverted, c.follower);
    id += 2;
  }
}

TEST_F(DifferentialMechanismSim, AFollowerThatCopiesTakesTheLeadersOutputLimitsAndAudioButKeepsItsOwnConstants) {
  StartPair(14, 15);
  Constants constants = MakeConstants(14, 15);
  constants.FollowerCopiesLeaderConfigs = true;
  // A reference into the constants, so the lines below fill the leader's configuration in place.
  configs::FerrikQConfiguration& leader = constants.LeaderConfigs;
  leader.MotorOutput.Inverted = signals::InvertedValue::Clockwise_Positive;
  leader.MotorOutput.NeutralMode = signals::NeutralModeValue::Brake;
  leader.MotorOutput.DutyCycleNeutralDeadband = 0.04;
  leader.MotorOutput.PeakForwardDutyCycle = 0.8;
  leader.MotorOutput.PeakReverseDutyCycle = -0.7;
  leader.CurrentLimits.StatorCurrentLimit = 55.0;
  leader.Voltage.PeakForwardVoltage = 10.0;
  leader.Audio.BeepOnBoot = false;
  leader.TorqueCurrent.PeakForwardTorqueCurrent = 300.0;
  leader.DifferentialConstants.PeakDifferentialVoltage = 7.0;
  leader.Slot0.kP = 4.0;
  // These two are set apart from the leader's 7.0 and 4.0, so the last checks can tell whose
  // values the follower got.
  constants.FollowerConfigs.DifferentialConstants.PeakDifferentialVoltage = 9.0;
  constants.FollowerConfigs.Slot0.kP = 1.5;
  Mechanism mechanism{constants};

  FerrikQ& follower = mechanism.GetFollower();
  auto output = ReadBack<configs::MotorOutputConfigs>(follower);
  EXPECT_EQ(output.Inverted, signals::InvertedValue::Clockwise_Positive);
  // The whole group can be compared, direction included, because the alignment is left at its
  // default and the follower turns like the leader.
  EXPECT_EQ(output.ToString(), leader.MotorOutput.ToString());
  EXPECT_EQ(ReadBack<configs::CurrentLimitsConfigs>(follower).ToString(), leader.CurrentLimits.ToString());
  EXPECT_EQ(ReadBack<configs::VoltageConfigs>(follower).ToString(), leader.Voltage.ToString());
  EXPECT_EQ(ReadBack<configs::AudioConfigs>(follower).ToString(), leader.Audio.ToString());
  EXPECT_EQ(ReadBack<configs::TorqueCurrentConfigs>(follower).ToString(), leader.TorqueCurrent.ToString());
  EXPECT_EQ(ReadBack<configs::DifferentialConstantsConfigs>(follower).PeakDifferentialVoltage, 9.0);
  EXPECT_EQ(ReadBack<configs::Slot0Configs>(follower).kP, 1.5);
}

TEST(DifferentialMechanismConfiguration, TheExternalMotorModelsFollowerCopiesEveryGroupItHas) {
  // The external-motor configuration has no torque-current group to copy; the others travel.
  mechanisms::DifferentialMotorConstants<configs::FerrikQEConfiguration> constants;
  constants.FollowerCopiesLeaderConfigs = true;
  constants.LeaderConfigs.CurrentLimits.SupplyCurrentLimit = 33.0;
  constants.LeaderConfigs.Audio.BeepOnConfig = false;
  constants.LeaderConfigs.DifferentialConstants.PeakDifferentialDutyCycle = 0.5;
  const configs::FerrikQEConfiguration follower = mechanisms::detail::FollowerConfiguration(constants);
  EXPECT_EQ(follower.CurrentLimits.ToString(), constants.LeaderConfigs.CurrentLimits.ToString());
  EXPECT_EQ(follower.Audio.ToString(), constants.LeaderConfigs.Audio.ToString());
  // The leader's value is 0.5; the follower keeps its own 1.0, since the differential constants
  // aren't among the groups copied.
  EXPECT_EQ(follower.DifferentialConstants.PeakDifferentialDutyCycle, 1.0);
  // Without the flag nothing of the leader's is taken.
  constants.FollowerCopiesLeaderConfigs = false;
  EXPECT_EQ(mechanisms::detail::FollowerConfiguration(constants).CurrentLimits.SupplyCurrentLimit,
            configs::CurrentLimitsConfigs{}.SupplyCurrentLimit);
}

TEST_F(DifferentialMechanismSim, AConfigurationThatFailsTwiceIsPrintedOnceAndTheFollowerIsStillConfigured) {
  // Device number 64 addresses nothing: no write to the leader goes out.
  Start(kFerrikQKind, 23, "ferrik q");
  // Takes whatever was reported so far, so that only the reports of the construction are counted
  // below.
  ReportRecorder::Take();
  testing::internal::CaptureStdout();
  Mechanism mechanism{MakeConstants(64, 23)};
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::vector<std::string> reports = ApplyConfigReports();
  // Two writes, each reported by the configurator, then one line; construction goes on.
  ASSERT_EQ(reports.size(), 2u);
  // The leader's write is tried twice with the same outcome, so the two reports match; the
  // follower's write adds none to them.
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_TRUE(reports[0].starts_with("ferrik q 64 ")) << reports[0];
  EXPECT_EQ(printed, "Ferrik ID 64 failed config with error " + std::string(StatusCode(StatusCode::InvalidParamValue).GetName()) + "\n");
  EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism.GetFollower()).ToString(),
            Sensors(signals::DifferentialSensorSourceValue::Disabled, 0, 0, 1.0).ToString());
  // A failed configuration doesn't disable the mechanism by itself; the state changes only when
  // Periodic finds the leader's signals missing.
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
  // The leader is never heard: the first look finds it missing, and the mechanism holds still.
  mechanism.Periodic();
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::Disabled);
  EXPECT_EQ(mechanism.GetDisabledReason(), DisabledReason::MissingDifferentialFerrikQ);
  EXPECT_EQ(mechanism.SetControl(controls::DutyCycleOut{0.1}, controls::DutyCycleOut{0.0}),
            StatusCode::MechanismFaulted);
}

TEST_F(DifferentialMechanismSim, ADeviceWhoseFaultsGoUnheardIsMissingUntilItIsHeardAgain) {
  // Every fault signal Periodic reads, of either device, read stale (the device went silent),
  // never received, or refused: the last "no fault" says nothing, and the mechanism stops until
  // the device is heard again. A time-stamp warning is no silence.
  const auto [leader, follower] = StartScripted(56, 57);
  Mechanism mechanism{MakeConstants(56, 57)};
  // A first pass with both devices heard, so that what follows is due to the scripted silence.
  mechanism.Periodic();
  ASSERT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
  struct Row {
    const char* device;
    uint32_t hash;
    uint16_t spn;
  };
  // The leader is read for four signals and the follower for two, since the follower's overflow
  // and missing flags aren't looked at. With three kinds of silence that makes 18 rounds.
  const std::vector<Row> signalsRead = {
      {"leader", leader, kRemoteSensorPosOverflow},   {"leader", leader, kRemoteSensorDataInvalid},
      {"leader", leader, kMissingDifferential},       {"leader", leader, kStickyRemoteSensorReset},
      {"follower", follower, kRemoteSensorDataInvalid}, {"follower", follower, kStickyRemoteSensorReset},
  };
  const std::vector<StatusCode> silences = {StatusCode::CanMessageStale, StatusCode::RxTimeout,
                                            StatusCode::InvalidParamValue};
  for (const Row& row : signalsRead) {
    for (const StatusCode silence : silences) {
      SCOPED_TRACE(std::string(row.device) + " " + std::to_string(row.spn) + " " + silence.GetName());
      // The value still says no fault; only the status tells that it can't be relied on.
      ScriptedReader::Set(row.hash, row.spn, {.value = 0.0, .status = silence});
      mechanism.Periodic();
      EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::Disabled);
      EXPECT_EQ(mechanism.GetDisabledReason(), DisabledReason::MissingDifferentialFerrikQ);
      EXPECT_EQ(mechanism.GetRequiresUserReason(), RequiresUserReason::None) << "silence latches nothing";
      EXPECT_EQ(mechanism.SetControl(controls::DutyCycleOut{0.1}, controls::DutyCycleOut{0.0}),
                StatusCode::MechanismFaulted);
      // The refused control isn't merely dropped: both motors are sent NeutralOut in its place.
      EXPECT_EQ(typeid(*mechanism.GetLeader().GetAppliedControl()), typeid(controls::NeutralOut));
      EXPECT_EQ(typeid(*mechanism.GetFollower().GetAppliedControl()), typeid(controls::NeutralOut));

      // No ClearUserRequirement is needed, because silence doesn't latch: one good pass enables
      // the mechanism again.
      ScriptQuiet(row.hash);  // heard again, without a reset
      mechanism.Periodic();
      ASSERT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
      EXPECT_EQ(mechanism.SetControl(controls::DutyCycleOut{0.1}, controls::DutyCycleOut{0.0}), StatusCode::OK);
    }
  }
  ScriptedReader::Set(leader, kMissingDifferential, {.value = 0.0, .status = StatusCode::HwTimestampOutOfSync});
  mechanism.Periodic();
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
  ScriptQuiet(leader);

  // Heard again after a reset: the reset latches, as any reset does.
  ScriptedReader::Set(leader, kMissingDifferential, {.value = 0.0, .status = StatusCode::CanMessageStale});
  // The silence disables the mechanism without a latch, so the latch found after the next pass can
  // only come from the reset.
  mechanism.Periodic();
  ASSERT_EQ(mechanism.GetDisabledReason(), DisabledReason::MissingDifferentialFerrikQ);
  ScriptQuiet(leader);
  Reset(leader);
  mechanism.Periodic();
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::RequiresUserAction);
  EXPECT_EQ(mechanism.GetRequiresUserReason(), RequiresUserReason::DeviceHasReset);
}

TEST_F(DifferentialMechanismSim, OneNumberForLeaderAndFollowerIsRefused) {
  // An easy typo: the one motor would be told to follow itself. Both mechanisms say why from
  // the start, write nothing, answer every control InvalidParamValue with nothing sent, and
  // stay so whatever Periodic or ClearUserRequirement find.
  StartScripted(58, 59);
  // A device object apart from the mechanisms, to read the sensor group before either of them is
  // made.
  FerrikQ probe{58, ""};
  const auto before = ReadBack<configs::DifferentialSensorsConfigs>(probe).ToString();
  ReportRecorder::Take();
  // Both mechanism classes are made on the same id, and each must refuse it at construction,
  // before any Periodic.
  Mechanism pairs{MakeConstants(58, 58)};
  SimpleMechanism singles{MakeConstants(58, 58)};
  // The first pass checks the state straight after construction, the second after Periodic and
  // ClearUserRequirement have run and could have lifted it.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(pairs.GetMechanismState(), MechanismState::Disabled);
    EXPECT_EQ(pairs.GetDisabledReason(), DisabledReason::LeaderIsFollower);
    EXPECT_EQ(singles.GetDisabledReason(), DisabledReason::LeaderIsFollower);
    EXPECT_EQ(pairs.GetRequiresUserReason(), RequiresUserReason::None);
    EXPECT_EQ(pairs.SetControl(controls::PositionVoltage{2.0}, controls::PositionVoltage{0.0}),
              StatusCode::InvalidParamValue);
    EXPECT_EQ(singles.SetControl(controls::DifferentialPositionVoltage{2.0, 0.0}), StatusCode::InvalidParamValue);
    for (FerrikQ* motor : {&pairs.GetLeader(), &pairs.GetFollower(), &singles.GetLeader()}) {
      // A mechanism stopped by a fault sends NeutralOut along with its refusal; this one must not
      // send even that.
      EXPECT_EQ(typeid(*motor->GetAppliedControl()), typeid(vireon6::controls::EmptyControl)) << "nothing sent";
    }
    pairs.Periodic();
    pairs.ClearUserRequirement();
    pairs.Periodic();
    singles.Periodic();
  }
  EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(pairs.GetLeader()).ToString(), before)
      << "no configuration written";
  EXPECT_TRUE(ApplyConfigReports().empty());
}

TEST_F(DifferentialMechanismSim, PeriodicRanksFaultsAndResetsAndEveryCleanPassAfterTheLatchReenables) {
  const auto [leader, follower] = StartScripted(24, 25);
  Mechanism mechanism{MakeConstants(24, 25)};
  // Fresh: OK, and a control goes through before the first Periodic.
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
  EXPECT_EQ(mechanism.SetControl(controls::DutyCycleOut{0.1}, controls::DutyCycleOut{0.0}), StatusCode::OK);
  mechanism.Periodic();
  ASSERT_EQ(mechanism.GetMechanismState(), MechanismState::OK) << "resets before construction do not count";

  // One combination of flags and what a single Periodic makes of it. The rows show the ranks:
  // reset over missing over invalid data over overflow. Overflow and resets latch and ask for the
  // user, while missing and invalid data pass by themselves, so the two reasons of a row can
  // differ.
  struct Row {
    const char* name;
    bool leaderOverflow, leaderInvalid, followerInvalid, leaderMissing;
    bool leaderReset, followerReset, leaderSticky, followerSticky;
    bool followerOverflow, followerMissing;
    MechanismState state;
    DisabledReason disabled;
    RequiresUserReason requiresUser;
  };
  // Columns: leader overflow, leader invalid, follower invalid, leader missing, leader reset,
  // follower reset, leader sticky reset, follower sticky reset, follower overflow, follower missing.
  const std::vector<Row> rows = {
      {"nothing", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, MechanismState::OK, DisabledReason::None, RequiresUserReason::None},
      {"leader overflow", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, MechanismState::RequiresUserAction,
       DisabledReason::RemoteSensorPosOverflow, RequiresUserReason::RemoteSensorPosOverflow},
      {"leader invalid", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, MechanismState::Disabled, DisabledReason::RemoteSensorDataInvalid,
       RequiresUserReason::None},
      {"follower invalid", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, MechanismState::Disabled,
       DisabledReason::RemoteSensorDataInvalid, RequiresUserReason::None},
      {"missing over invalid", 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, MechanismState::Disabled,
       DisabledReason::MissingDifferentialFerrikQ, RequiresUserReason::None},
      {"invalid over overflow", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, MechanismState::RequiresUserAction,
       DisabledReason::RemoteSensorDataInvalid, RequiresUserReason::RemoteSensorPosOverflow},
      {"missing over overflow", 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, MechanismState::RequiresUserAction,
       DisabledReason::MissingDifferentialFerrikQ, RequiresUserReason::RemoteSensorPosOverflow},
      {"leader reset", 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, MechanismState::RequiresUserAction, DisabledReason::DeviceHasReset,
       RequiresUserReason::DeviceHasReset},
      {"follower reset over invalid", 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, MechanismState::RequiresUserAction,
       DisabledReason::DeviceHasReset, RequiresUserReason::DeviceHasReset},
      {"leader sticky reset", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, MechanismState::RequiresUserAction,
       DisabledReason::DeviceHasReset, RequiresUserReason::DeviceHasReset},
      {"follower sticky reset over overflow and missing", 1, 0, 0, 1, 0, 0, 0, 1, 0, 0,
       MechanismState::RequiresUserAction, DisabledReason::DeviceHasReset, RequiresUserReason::DeviceHasReset},
      {"follower overflow and missing are not read", 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, MechanismState::OK,
       DisabledReason::None, RequiresUserReason::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFlag(leader, kRemoteSensorPosOverflow, row.leaderOverflow);
    SetFlag(leader, kRemoteSensorDataInvalid, row.leaderInvalid);
    SetFlag(follower, kRemoteSensorDataInvalid, row.followerInvalid);
    SetFlag(leader, kMissingDifferential, row.leaderMissing);
    SetFlag(leader, kStickyRemoteSensorReset, row.leaderSticky);
    SetFlag(follower, kStickyRemoteSensorReset, row.followerSticky);
    SetFlag(follower, kRemoteSensorPosOverflow, row.followerOverflow);
    SetFlag(follower, kMissingDifferential, row.followerMissing);
    // A reset is an event and not a level, so it is made only for the rows that ask for it; the
    // flags above are written for each row, set or clear.
    if (row.leaderReset) Reset(leader);
    if (row.followerReset) Reset(follower);
    mechanism.Periodic();
    EXPECT_EQ(mechanism.GetMechanismState(), row.state);
    EXPECT_EQ(mechanism.GetDisabledReason(), row.disabled);
    EXPECT_EQ(mechanism.GetRequiresUserReason(), row.requiresUser);
    // IsDisabled covers both states that stop the motors, Disabled and RequiresUserAction.
    EXPECT_EQ(mechanism.IsDisabled(), row.state != MechanismState::OK);
    EXPECT_EQ(mechanism.RequiresUserAction(), row.state == MechanismState::RequiresUserAction);

    // Back to OK: every fault gone, the latch cleared, one clean pass.
    ScriptQuiet(leader);
    ScriptQuiet(follower);
    // The faults have to be quiet before the pass, or an overflow or a sticky reset would latch
    // again at once.
    mechanism.ClearUserRequirement();
    mechanism.Periodic();
    // An assertion that ends the test, because the next row relies on starting from OK.
    ASSERT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
    EXPECT_EQ(mechanism.GetDisabledReason(), DisabledReason::None);
    EXPECT_EQ(mechanism.GetRequiresUserReason(), RequiresUserReason::None);
  }
}

TEST_F(DifferentialMechanismSim, TheLatchHoldsUntilClearUserRequirementAndAFollowingCleanPeriodic) {
  const auto [leader, follower] = StartScripted(26, 27);
  Mechanism mechanism{MakeConstants(26, 27)};

  // The overflow is up for one pass only. By the second the live flag is clear, so the reason
  // still given comes from the latch.
  SetFlag(leader, kRemoteSensorPosOverflow, true);
  mechanism.Periodic();
  SetFlag(leader, kRemoteSensorPosOverflow, false);
  mechanism.Periodic();
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::RequiresUserAction) << "the fault went, the latch stays";
  EXPECT_EQ(mechanism.GetDisabledReason(), DisabledReason::RemoteSensorPosOverflow);
  EXPECT_EQ(mechanism.SetControl(controls::VoltageOut{1.0}, controls::VoltageOut{0.0}), StatusCode::MechanismFaulted);

  // The clear takes down the devices' sticky reset faults (only where set) and the latch; the
  // mechanism stays disabled until the next Periodic.
  SetFlag(follower, kStickyRemoteSensorReset, true);
  mechanism.ClearUserRequirement();
  OpenConfigurator followerConfig{mechanism.GetFollower().GetDeviceIdentifier()};
  EXPECT_TRUE(followerConfig.Holds("10054,f_0\n")) << "the follower's sticky fault was cleared";
  // The latch is gone and with it the request for the user, but a control would still be refused
  // here: enabling is left to Periodic, which looks at the faults first.
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::Disabled);
  EXPECT_EQ(mechanism.GetRequiresUserReason(), RequiresUserReason::None);
  // The scripted flag doesn't follow the write above, so the test takes it down; left up, the next
  // pass would latch a sticky reset again.
  SetFlag(follower, kStickyRemoteSensorReset, false);
  mechanism.Periodic();
  EXPECT_EQ(mechanism.GetMechanismState(), MechanismState::OK);
  EXPECT_EQ(mechanism.SetControl(controls::VoltageOut{1.0}, controls::VoltageOut{0.0}), StatusCode::OK);
}

TEST_F(DifferentialMechanismSim, BothReasonsSayWhatHoldsAfterEachPass) {
  // One pass per row, in order: the faults read now, a new reset, a clear before the pass.
  // While the latch holds, a fault that has cleared is no longer the disabled reason; a reset
  // latched outranks a fault seen later, in both reasons, until the clear.
  const auto [leader, follower] = StartScripted(28, 29);
  Mechanism mechanism{MakeConstants(28, 29)};
  // The rows form one history and are not put back to OK in between, so a row's result depends on
  // those before it and their order matters.
  struct Row {
    const char* name;
    bool overflow, invalid, missing, followerReset, clear;
    MechanismState state;
    DisabledReason disabled;
    RequiresUserReason requiresUser;
  };
  using S = MechanismState;
  using D = DisabledReason;
  using R = RequiresUserReason;
  const std::vector<Row> rows = {
      {"missing follower", 0, 0, 1, 0, 0, S::Disabled, D::MissingDifferentialFerrikQ, R::None},
      {"it comes back: its start is a reset", 0, 0, 1, 1, 0, S::RequiresUserAction, D::DeviceHasReset, R::DeviceHasReset},
      {"missing still read once more", 0, 0, 1, 0, 0, S::RequiresUserAction, D::DeviceHasReset, R::DeviceHasReset},
      {"missing cleared", 0, 0, 0, 0, 0, S::RequiresUserAction, D::DeviceHasReset, R::DeviceHasReset},
      {"an overflow under the latched reset", 1, 0, 0, 0, 0, S::RequiresUserAction, D::DeviceHasReset,
       R::DeviceHasReset},
      {"cleared with the overflow still there", 1, 0, 0, 0, 1, S::RequiresUserAction, D::RemoteSensorPosOverflow,
       R::RemoteSensorPosOverflow},
      {"overflow gone, data invalid", 0, 1, 0, 0, 0, S::RequiresUserAction, D::RemoteSensorDataInvalid,
       R::RemoteSensorPosOverflow},
      {"data invalid gone", 0, 0, 0, 0, 0, S::RequiresUserAction, D::RemoteSensorPosOverflow,
       R::RemoteSensorPosOverflow},
      {"cleared, nothing wrong", 0, 0, 0, 0, 1, S::OK, D::None, R::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFlag(leader, kRemoteSensorPosOverflow, row.overflow);
    SetFlag(leader, kRemoteSensorDataInvalid, row.invalid);
    SetFlag(leader, kMissingDifferential, row.missing);
    if (row.followerReset) Reset(follower);
    // The clear acts before the pass. In the row with the overflow still up it drops the latched
    // reset, and the pass of the same row latches the overflow, which is why both reasons change
    // from reset to overflow there.
    if (row.clear) mechanism.ClearUserRequirement();
    mechanism.Periodic();
    EXPECT_EQ(mechanism.GetMechanismState(), row.state);
    EXPECT_EQ(mechanism.GetDisabledReason(), row.disabled);
    EXPECT_EQ(mechanism.GetRequiresUserReason(), row.requiresUser);
  }
}

// Faults, resets and clears in any order: after every pass the state and both reasons are what
// holds then, against a model that keeps what has latched since the last clear as a set. The
// requires-user reason is the highest ranked of that set, the disabled reason the highest ranked
// of the faults read now and that set. A fixed seed, so a failure names its pass and history.
TEST_F(DifferentialMechanismSim, BothReasonsHoldInAnyOrderOfFaultsResetsAndClears) {
  const auto [leader, follower] = StartScripted(30, 31);
  Mechanism mechanism{MakeConstants(30, 31)};
  using D = DisabledReason;
  using R = RequiresUserReason;
  // Ranks: a later entry outranks an earlier one.
  const std::vector<D> disabledRank = {D::None, D::RemoteSensorPosOverflow, D::RemoteSensorDataInvalid,
                                       D::MissingDifferentialFerrikQ, D::DeviceHasReset};
  // Picks the reason that stands later in the list above; equal reasons give the same answer
  // either way.
  const auto higher = [&](D a, D b) {
    return std::find(disabledRank.begin(), disabledRank.end(), a) >
                   std::find(disabledRank.begin(), disabledRank.end(), b)
               ? a
               : b;
  };
  // The model's whole memory: what has latched since the last clear. Missing and invalid data have
  // no entry, because they hold only while they are read.
  bool latchedOverflow = false;
  bool latchedReset = false;
  std::string history;
  uint32_t state = 12345;  // a fixed linear congruential sequence
  // Unsigned arithmetic wraps at 32 bits by rule, so the sequence is the same on each run. The
  // upper half is used because the low bits of such a generator repeat quickly. The first call
  // gives 3554416254, its upper half is 54236, and 54236 % 3 is 2, so pass 0 has no overflow.
  const auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int pass = 0; pass < 300; ++pass) {
    // Each fault holds in about a third of the passes, each kind of reset comes in about one of
    // twelve, and the program clears in about one of six.
    const bool overflow = next(3) == 0;
    // Invalid data has one chance in six on each device, so on average it holds on at least one of
    // them in 11 of 36 passes, near the third of the other faults. The draws share one sequence:
    // adding, removing or moving one changes those that follow.
    const bool leaderInvalid = next(6) == 0;
    const bool followerInvalid = next(6) == 0;
    const bool missing = next(3) == 0;
    const bool leaderReset = next(12) == 0;
    const bool followerReset = next(12) == 0;
    const bool sticky = next(12) == 0;
    const bool clear = next(6) == 0;
    // Kept from pass 0 on, so a failure message shows the steps that led to it.
    history += std::to_string(pass) + ":" + (overflow ? " overflow" : "") + (leaderInvalid ? " leader-invalid" : "") +
               (followerInvalid ? " follower-invalid" : "") + (missing ? " missing" : "") +
               (leaderReset ? " leader-reset" : "") + (followerReset ? " follower-reset" : "") +
               (sticky ? " sticky" : "") + (clear ? " clear" : "") + "\n";
    SetFlag(leader, kRemoteSensorPosOverflow, overflow);
    SetFlag(leader, kRemoteSensorDataInvalid, leaderInvalid);
    SetFlag(follower, kRemoteSensorDataInvalid, followerInvalid);
    SetFlag(leader, kMissingDifferential, missing);
    SetFlag(follower, kStickyRemoteSensorReset, sticky);
    if (leaderReset) Reset(leader);
    if (followerReset) Reset(follower);
    if (clear) {
      mechanism.ClearUserRequirement();
      // The model forgets its latches before the pass, as the mechanism does; a fault still
      // scripted is latched again below.
      latchedOverflow = latchedReset = false;
    }
    mechanism.Periodic();

    // Latching comes before the reasons are worked out, since a fault counts in the pass that
    // first reads it.
    latchedOverflow = latchedOverflow || overflow;
    latchedReset = latchedReset || leaderReset || followerReset || sticky;
    // Only the highest latched reason is given; an overflow hidden behind a reset stays latched
    // until the clear too.
    const R requiresUser = latchedReset ? R::DeviceHasReset : latchedOverflow ? R::RemoteSensorPosOverflow : R::None;
    D disabled = D::None;
    // An overflow counts while it is read or latched, whereas invalid data and missing below count
    // only while they are read.
    if (overflow || latchedOverflow) disabled = higher(disabled, D::RemoteSensorPosOverflow);
    if (leaderInvalid || followerInvalid) disabled = higher(disabled, D::RemoteSensorDataInvalid);
    if (missing) disabled = higher(disabled, D::MissingDifferentialFerrikQ);
    if (latchedReset) disabled = higher(disabled, D::DeviceHasReset);
    const MechanismState expected = requiresUser != R::None ? MechanismState::RequiresUserAction
                                    : disabled != D::None   ? MechanismState::Disabled
                                                            : MechanismState::OK;
    // Assertions, not expectations: once mechanism and model differ, later passes say nothing
    // more.
    ASSERT_EQ(mechanism.GetRequiresUserReason(), requiresUser) << history;
    ASSERT_EQ(mechanism.GetDisabledReason(), disabled) << history;
    ASSERT_EQ(mechanism.GetMechanismState(), expected) << history;
    ASSERT_EQ(mechanism.IsDisabled(), expected != MechanismState::OK) << history;
  }
}

// Each request pair, from the compound section of the request table.
struct PairCase {
  std::string compound;
  // The types of the two requests differ from row to row, so the typed call is hidden behind one
  // signature.
  std::function<StatusCode(Mechanism&)> send;
  // A reference may be kept, since the objects typeid refers to last until the program ends.
  const std::type_info& type;
};
// Builds the pairs by including the request table with its row macros defined here: a compound row
// becomes one entry, and a plain request row becomes nothing. For Average DutyCycleOut, Kind
// Position and Differential PositionDutyCycle the entry sends DutyCycleOut{0.25} with
// PositionDutyCycle{0.5} and expects Diff_DutyCycleOut_Position. A pair added to the table is thus
// tested without a change here; only the counts the tests assert need raising.
std::vector<PairCase> EveryPair() {
  std::vector<PairCase> pairs;
// The last test gives this macro another body, so the table has to undefine it after use; C++
// doesn't allow a second, different definition on top of the first.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                            \
  pairs.push_back({"Diff_" #Average "_" #Kind,                                                                   \
                   [](Mechanism& m) { return m.SetControl(controls::Average{0.25}, controls::Differential{0.5}); }, \
                   typeid(compound::Diff_##Average##_##Kind)});
#define KYVO_CONTROL_REQUEST(...)
#include "capi/control_requests_table.def"
  return pairs;
}

// A single request reaches the leader as the type it was sent as, so `make` builds a second one
// from the same 0.25 and 0.5 to compare with what the leader holds.
struct SingleCase {
  std::string name;
  std::function<StatusCode(SimpleMechanism&)> send;
  std::function<std::shared_ptr<controls::ControlRequest>()> make;
};
// Works like EveryPair with the table of single requests, whose rows give just the request's name.
std::vector<SingleCase> EverySingle() {
  std::vector<SingleCase> singles;
#define KYVO_SIMPLE_DIFFERENTIAL_REQUEST(Request)                                                        \
  singles.push_back({#Request, [](SimpleMechanism& m) { return m.SetControl(controls::Request{0.25, 0.5}); }, \
                     [] { return std::make_shared<controls::Request>(0.25, 0.5); }});
#include "mechanisms/simple_differential_requests_table.def"
  return singles;
}

// Checks that the follower's applied request is a DifferentialFollower of the given leader, at the
// 20 Hz the mechanism uses. A failed ASSERT leaves only this helper, so the calling test goes on.
template <typename Device>
void ExpectFollowing(const Device& follower, int leaderId, signals::MotorAlignmentValue alignment) {
  const auto applied = std::dynamic_pointer_cast<const controls::DifferentialFollower>(follower.GetAppliedControl());
  ASSERT_NE(applied, nullptr) << follower.GetAppliedControl()->GetName();
  EXPECT_EQ(applied->LeaderID, leaderId);
  EXPECT_EQ(applied->MotorAlignment, alignment);
  EXPECT_EQ(applied->UpdateFreqHz, 20.0);
}

TEST_F(DifferentialMechanismSim, EveryRequestPairReachesTheLeaderAsItsCompoundWhileTheFollowerFollows) {
  StartPair(28, 29);
  Constants constants = MakeConstants(28, 29);
  // Opposed isn't the default, so the check on the follower proves that the alignment is passed
  // on.
  constants.Alignment = signals::MotorAlignmentValue::Opposed;
  Mechanism mechanism{constants};
  const std::vector<PairCase> pairs = EveryPair();
  // A fixed count, so a table that came out empty or short can't let the loop pass without
  // testing.
  ASSERT_EQ(pairs.size(), 54u);
  for (const PairCase& pair : pairs) {
    SCOPED_TRACE(pair.compound);
    // Puts another request on the follower first. Without it the DifferentialFollower of the last
    // pair would still be there, and a pair that left the follower out would pass.
    mechanism.GetFollower().SetControl(controls::CoastOut{});
    ASSERT_EQ(pair.send(mechanism), StatusCode::OK);
    const auto applied = mechanism.GetLeader().GetAppliedControl();
    EXPECT_EQ(typeid(*applied), pair.type);
    EXPECT_EQ(applied->GetName(), pair.compound);
    ExpectFollowing(mechanism.GetFollower(), 28, signals::MotorAlignmentValue::Opposed);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // The compound goes at the average request's rate; both requests keep their own.
  controls::DutyCycleOut average{0.3};
  // Two rates that differ, to tell which one the compound takes: 50 from the average request,
  // while the differential request inside keeps its 100.
  average.UpdateFreqHz = 50;
  controls::PositionDutyCycle differential{1.5};
  differential.UpdateFreqHz = 100;
  ASSERT_EQ(mechanism.SetControl(average, differential), StatusCode::OK);
  const auto sent =
      std::dynamic_pointer_cast<const compound::Diff_DutyCycleOut_Position>(mechanism.GetLeader().GetAppliedControl());
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->UpdateFreqHz, 50.0);
  EXPECT_EQ(sent->AverageRequest.ToString(), average.ToString());
  EXPECT_EQ(sent->DifferentialRequest.ToString(), differential.ToString());
  EXPECT_EQ(sent->DifferentialRequest.UpdateFreqHz, 100.0);
  mechanism.SetNeutralOut();
}

TEST_F(DifferentialMechanismSim, EverySingleDifferentialRequestReachesTheLeaderUnchanged) {
  StartPair(30, 31);
  SimpleMechanism mechanism{MakeConstants(30, 31)};
  const std::vector<SingleCase> singles = EverySingle();
  ASSERT_EQ(singles.size(), 12u);
  for (const SingleCase& single : singles) {
    SCOPED_TRACE(single.name);
    ASSERT_EQ(single.send(mechanism), StatusCode::OK);
    const auto applied = mechanism.GetLeader().GetAppliedControl();
    const auto expected = single.make();
    // The types are compared as well as the text, since the leader's request is known here only by
    // its base class.
    EXPECT_EQ(typeid(*applied), typeid(*expected));
    EXPECT_EQ(applied->ToString(), expected->ToString());
    ExpectFollowing(mechanism.GetFollower(), 30, signals::MotorAlignmentValue::Aligned);
  }
  // Every field, the request's own rate among them.
  controls::DifferentialVelocityVoltage request{2.0, 0.125};
  // Sets fields that the rows of the table leave alone, so that a field lost on the way would show
  // in the text.
  request.AverageSlot = 2;
  request.DifferentialSlot = 0;
  request.LimitForwardMotion = true;
  request.UpdateFreqHz = 42.0;
  ASSERT_EQ(mechanism.SetControl(request), StatusCode::OK);
  EXPECT_EQ(mechanism.GetLeader().GetAppliedControl()->ToString(), request.ToString());
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
  mechanism.SetNeutralOut();
}

TEST_F(DifferentialMechanismSim, ADisabledMechanismPutsBothMotorsInNeutralForEveryControlCall) {
  const auto [leader, follower] = StartScripted(32, 33);
  // Both mechanisms drive the same two devices, but each keeps a state of its own; that is why
  // each needs its own Periodic to see the fault.
  Mechanism pairs{MakeConstants(32, 33)};
  SimpleMechanism singles{MakeConstants(32, 33)};
  SetFlag(leader, kMissingDifferential, true);
  pairs.Periodic();
  singles.Periodic();
  ASSERT_EQ(pairs.GetMechanismState(), MechanismState::Disabled);
  ASSERT_EQ(singles.GetMechanismState(), MechanismState::Disabled);

  const auto expectNeutral = [](FerrikQ& leaderDevice, FerrikQ& followerDevice) {
    EXPECT_EQ(typeid(*leaderDevice.GetAppliedControl()), typeid(controls::NeutralOut));
    EXPECT_EQ(typeid(*followerDevice.GetAppliedControl()), typeid(controls::NeutralOut));
  };
  for (const PairCase& pair : EveryPair()) {
    SCOPED_TRACE(pair.compound);
    // Coast is put on first, so the NeutralOut found after the refused pair must come from that
    // call and not from the one before.
    ASSERT_EQ(pairs.SetCoastOut(), StatusCode::OK) << "allowed while disabled";
    EXPECT_EQ(pair.send(pairs), StatusCode::MechanismFaulted);
    expectNeutral(pairs.GetLeader(), pairs.GetFollower());
  }
  for (const SingleCase& single : EverySingle()) {
    SCOPED_TRACE(single.name);
    ASSERT_EQ(singles.SetStaticBrake(), StatusCode::OK) << "allowed while disabled";
    EXPECT_EQ(single.send(singles), StatusCode::MechanismFaulted);
    expectNeutral(singles.GetLeader(), singles.GetFollower());
  }
  // The stored requests go out at 20 Hz to both devices.
  ASSERT_EQ(pairs.SetStaticBrake(), StatusCode::OK);
  for (FerrikQ* device : {&pairs.GetLeader(), &pairs.GetFollower()}) {
    const auto brake = std::dynamic_pointer_cast<const controls::StaticBrake>(device->GetAppliedControl());
    ASSERT_NE(brake, nullptr);
    EXPECT_EQ(brake->UpdateFreqHz, 20.0);
    EXPECT_FALSE(brake->UseTimesync);
  }
}

TEST_F(DifferentialMechanismSim, BothDevicesAreAlwaysCalledAndTheLeadersFailureRanksFirst) {
  // A device whose compliancy differs answers every control with the firmware check's status.
  const auto run = [&](int leaderId, int followerId, bool leaderOld, bool followerOld) {
    StartPair(leaderId, followerId);
    // The scripted compliancy of 18 makes the device class itself refuse controls, so the failure
    // comes from one device while the mechanism as such is enabled.
    if (leaderOld) ScriptedReader::Set(Hash(leaderId, "ferrik q"), vireon6::hardware::ParentDevice::kCompliancySpn, {.value = 18});
    if (followerOld) ScriptedReader::Set(Hash(followerId, "ferrik q"), vireon6::hardware::ParentDevice::kCompliancySpn, {.value = 18});
    Mechanism mechanism{MakeConstants(leaderId, followerId)};
    // The status is kept before the neutral call below, which returns one of its own.
    const StatusCode status = mechanism.SetControl(controls::VoltageOut{1.0}, controls::VelocityVoltage{0.0});
    // Each device was sent something: its request, or the empty control in its place.
    const auto leaderApplied = mechanism.GetLeader().GetAppliedControl();
    const auto followerApplied = mechanism.GetFollower().GetAppliedControl();
    // The other device's request must have gone out too: a failing leader doesn't keep the
    // follower from its DifferentialFollower, nor the other way round.
    EXPECT_EQ(typeid(*leaderApplied), leaderOld ? typeid(controls::EmptyControl) : typeid(compound::Diff_VoltageOut_Velocity));
    EXPECT_EQ(typeid(*followerApplied), followerOld ? typeid(controls::EmptyControl) : typeid(controls::DifferentialFollower));
    mechanism.SetNeutralOut();
    return status;
  };
  // A failure is a status below zero. Its exact code isn't spelled out; the next run only has to
  // give the same one.
  const StatusCode leaderFails = run(34, 35, true, false);
  EXPECT_LT(leaderFails, 0);
  EXPECT_EQ(run(36, 37, false, true), leaderFails) << "the follower's failure when the leader succeeded";
  EXPECT_EQ(run(38, 39, false, false), StatusCode::OK);
}

// Shaped like the external-motor controller: the controls of HasFerrikControls only, so every
// torque-current compound goes to the generic SetControl, which refuses what it does not take.
class NoFocFerrik final : public FerrikQ {
 public:
  using FerrikQ::FerrikQ;
  using vireon6::hardware::traits::HasFerrikControls::SetControl;
  // Refuses by name: a compound whose average request is TorqueCurrentFOC has a name that starts
  // with Diff_TorqueCurrentFOC, so it is caught here. The rest goes on to the base class.
  StatusCode SetControl(const controls::ControlRequest& request) override {
    if (request.GetName().find("TorqueCurrent") != std::string_view::npos) return StatusCode::NotSupported;
    return FerrikQ::SetControl(request);
  }
};

TEST_F(DifferentialMechanismSim, AModelWithoutTorqueCurrentControlRefusesThosePairsButTheFollowerStillFollows) {
  StartPair(40, 41);
  mechanisms::DifferentialMechanism<NoFocFerrik> mechanism{MakeConstants(40, 41)};
  ASSERT_EQ(mechanism.SetCoastOut(), StatusCode::OK);
  // The two motors get different requests beforehand: the leader's CoastOut must still be there
  // after the refusal, and the follower's NeutralOut must have been replaced.
  mechanism.GetFollower().SetControl(controls::NeutralOut{});
  EXPECT_EQ(mechanism.SetControl(controls::TorqueCurrentFOC{5.0}, controls::PositionTorqueCurrentFOC{0.5}),
            StatusCode::NotSupported);
  EXPECT_EQ(typeid(*mechanism.GetLeader().GetAppliedControl()), typeid(controls::CoastOut)) << "nothing sent";
  ExpectFollowing(mechanism.GetFollower(), 40, signals::MotorAlignmentValue::Aligned);
  // Its duty-cycle and voltage pairs go out as compounds.
  EXPECT_EQ(mechanism.SetControl(controls::VoltageOut{1.0}, controls::PositionVoltage{0.5}), StatusCode::OK);
  EXPECT_EQ(typeid(*mechanism.GetLeader().GetAppliedControl()), typeid(compound::Diff_VoltageOut_Position));
  mechanism.SetNeutralOut();
}

TEST_F(DifferentialMechanismSim, SetPositionPutsTheScaledDifferenceOnEitherSideOfTheAverage) {
  StartPair(42, 43);
  Constants constants = MakeConstants(42, 43);
  constants.SensorToDifferentialRatio = 2.0;
  Mechanism mechanism{constants};
  // The difference is scaled by the ratio before it is applied: 1 turn times 2.0 is 2 turns, so
  // the leader is set to 10 + 2 = 12 and the follower to 10 - 2 = 8.
  ASSERT_EQ(mechanism.SetPosition(10_tr, 1_tr, kAnswer), StatusCode::OK);
  // The write may be answered before the position signals show it, so they are polled; the message
  // prints where they ended.
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(mechanism.GetLeader().GetPosition().GetValue().value() - 12.0) < 1e-6 &&
           std::fabs(mechanism.GetFollower().GetPosition().GetValue().value() - 8.0) < 1e-6;
  })) << mechanism.GetLeader().GetPosition().GetValue().value() << " "
      << mechanism.GetFollower().GetPosition().GetValue().value();
  // A zero time-out still sends both writes: the leader's status comes back.
  EXPECT_EQ(mechanism.SetPosition(1_tr, 0_tr, 0_s), StatusCode::TimeoutCannotBeZero);
}

// Average 3 V with a 1 V difference: the leader drives 4 V and the follower 2 V, each in its own
// direction; the follower's own direction is the one the mechanism configured, so in the
// direction of its mounting it drives `followerMounted` (2 V aligned, -2 V opposed); then both go
// to neutral.
template <typename M>
void ExpectAverageAndDifferenceDrive(M& mechanism, double followerMounted) {
  using Follower = std::remove_reference_t<decltype(mechanism.GetFollower())>;
  // The physics call below needs the device kind as a number, which is taken from the follower's
  // class; a class derived from FerrikQE counts as that model.
  const int32_t kind = std::is_base_of_v<vireon6::hardware::FerrikQE, Follower> ? kFerrikQEKind : kFerrikQKind;
  ASSERT_EQ(mechanism.SetControl(controls::VoltageOut{3.0}, controls::VoltageOut{1.0}), StatusCode::OK);
  double leader = 0.0;
  double follower = 0.0;
  double mounted = 0.0;
  EXPECT_TRUE(WhileEnabled([&] {
    leader = mechanism.GetLeader().GetMotorVoltage().GetValue().value();
    follower = mechanism.GetFollower().GetMotorVoltage().GetValue().value();
    // The motor voltage signal is in the follower's configured direction and reads 2 V for either
    // alignment. The physics value is in the direction of its mounting, and only this one shows
    // the sign.
    c_kyvo_vireon6_platform_sim_get_physics_value(kind, mechanism.GetFollower().GetDeviceID(), "MotorVoltage",
                                                  &mounted);
    // The three must hold in one look, within 0.05 V, so a moment in which only one has arrived
    // doesn't count.
    return std::fabs(leader - 4.0) < 0.05 && std::fabs(follower - 2.0) < 0.05 &&
           std::fabs(mounted - followerMounted) < 0.05;
  })) << leader << " " << follower << " " << mounted;
  EXPECT_EQ(mechanism.SetNeutralOut(), StatusCode::OK);
}

TEST_F(DifferentialMechanismSim, TheLeaderDrivesAveragePlusDifferenceAndTheFollowerAverageLessDifference) {
  struct Case {
    signals::MotorAlignmentValue alignment;
    double follower;
  };
  int id = 44;
  // Average 3 less difference 1 is 2 V at the follower; opposed mounting turns that into -2.
  for (const Case& c : {Case{signals::MotorAlignmentValue::Aligned, 2.0}, Case{signals::MotorAlignmentValue::Opposed, -2.0}}) {
    SCOPED_TRACE(id);
    StartPair(id, id + 1);
    Constants constants = MakeConstants(id, id + 1);
    constants.Alignment = c.alignment;
    Mechanism mechanism{constants};
    ExpectAverageAndDifferenceDrive(mechanism, c.follower);
    id += 2;
  }
  // A single differential request drives both at its average output.
  StartPair(48, 49);
  // The request below has a differential target of 0, so neither motor is expected to depart from
  // the 2.5 V average.
  SimpleMechanism simple{MakeConstants(48, 49)};
  ASSERT_EQ(simple.SetControl(controls::DifferentialVoltage{2.5, 0.0}), StatusCode::OK);
  EXPECT_TRUE(WhileEnabled([&] {
    return std::fabs(simple.GetLeader().GetMotorVoltage().GetValue().value() - 2.5) < 0.05 &&
           std::fabs(simple.GetFollower().GetMotorVoltage().GetValue().value() - 2.5) < 0.05;
  }));
  simple.SetNeutralOut();
}

TEST_F(DifferentialMechanismSim, GettersAreTheLeadersDifferentialSignals) {
  StartPair(50, 51);
  Mechanism mechanism{MakeConstants(50, 51)};
  FerrikQ& leader = mechanism.GetLeader();
  // Pointers are compared, so the mechanism must hand out the leader's own signal objects and not
  // copies. The average loop is the leader's ordinary closed loop and the differential loop its
  // differential one. `false` asks for no refresh, as only the identity matters.
  const std::vector<std::pair<BaseStatusSignal*, BaseStatusSignal*>> pairs = {
      {&mechanism.GetAveragePosition(false), &leader.GetDifferentialAveragePosition(false)},
      {&mechanism.GetAverageVelocity(false), &leader.GetDifferentialAverageVelocity(false)},
      {&mechanism.GetDifferentialPosition(false), &leader.GetDifferentialDifferencePosition(false)},
      {&mechanism.GetDifferentialVelocity(false), &leader.GetDifferentialDifferenceVelocity(false)},
      {&mechanism.GetAverageClosedLoopReference(false), &leader.GetClosedLoopReference(false)},
      {&mechanism.GetAverageClosedLoopReferenceSlope(false), &leader.GetClosedLoopReferenceSlope(false)},
      {&mechanism.GetAverageClosedLoopError(false), &leader.GetClosedLoopError(false)},
      {&mechanism.GetDifferentialClosedLoopReference(false), &leader.GetDifferentialClosedLoopReference(false)},
      {&mechanism.GetDifferentialClosedLoopReferenceSlope(false), &leader.GetDifferentialClosedLoopReferenceSlope(false)},
      {&mechanism.GetDifferentialClosedLoopError(false), &leader.GetDifferentialClosedLoopError(false)},
  };
  for (const auto& [mine, leaders] : pairs) EXPECT_EQ(mine, leaders) << leaders->GetName();
}

TEST_F(DifferentialMechanismSim, ConfigNeutralModeChangesOnlyTheModeOfBothMotors) {
  StartPair(52, 53);
  Constants constants = MakeConstants(52, 53);
  // Each motor gets a different limit, so a neutral mode written along with a group of default
  // values would wipe it out and be noticed.
  constants.LeaderConfigs.MotorOutput.PeakForwardDutyCycle = 0.6;
  constants.FollowerConfigs.MotorOutput.PeakReverseDutyCycle = -0.4;
  Mechanism mechanism{constants};
  ASSERT_EQ(mechanism.ConfigNeutralMode(signals::NeutralModeValue::Brake, kAnswer), StatusCode::OK);
  const auto leader = ReadBack<configs::MotorOutputConfigs>(mechanism.GetLeader());
  const auto follower = ReadBack<configs::MotorOutputConfigs>(mechanism.GetFollower());
  EXPECT_EQ(leader.NeutralMode, signals::NeutralModeValue::Brake);
  EXPECT_EQ(follower.NeutralMode, signals::NeutralModeValue::Brake);
  // Compared as floats, because a value read back may have lost the digits beyond single
  // precision.
  EXPECT_FLOAT_EQ(leader.PeakForwardDutyCycle, 0.6);
  EXPECT_FLOAT_EQ(follower.PeakReverseDutyCycle, -0.4);

  // A read that fails is printed for each device and its status returned; nothing is written.
  Engine().SetThreadEnabled(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mechanism.ConfigNeutralMode(signals::NeutralModeValue::Coast, 0.05_s), StatusCode::RxTimeout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FerrikQ ID 52 failed config neutral mode with error RxTimeout\n"
            "FerrikQ ID 53 failed config neutral mode with error RxTimeout\n");
  Engine().SetThreadEnabled(true);
  EXPECT_EQ(ReadBack<configs::MotorOutputConfigs>(mechanism.GetLeader()).NeutralMode, signals::NeutralModeValue::Brake);
}

// Remote sensors as their device classes give them: identity, reset detection and the signals
// the mechanism raises.
class TestOstrel2 final : public vireon6::hardware::core::CoreOstrel2 {
 public:
  using CoreOstrel2::CoreOstrel2;
  // Each getter names one signal by number and hands `refresh` on, so the choice of fetching a new
  // value stays with the caller.
  StatusSignal<units::angle::degree_t>& GetYaw(bool refresh = true) { return Signal(949, "Yaw", refresh); }
  StatusSignal<units::angle::degree_t>& GetPitch(bool refresh = true) { return Signal(950, "Pitch", refresh); }
  StatusSignal<units::angle::degree_t>& GetRoll(bool refresh = true) { return Signal(951, "Roll", refresh); }

 private:
  // Holds the one lookup the three axes share; they differ only in number and name.
  StatusSignal<units::angle::degree_t>& Signal(uint16_t spn, const char* name, bool refresh) {
    return LookupStatusSignal<units::angle::degree_t>(spn, name, true, refresh);
  }
};
class TestRotalis final : public vireon6::hardware::core::CoreRotalis {
 public:
  using CoreRotalis::CoreRotalis;
  // Position is in turns and velocity in turns per second, so the two signals have different
  // types.
  StatusSignal<units::angle::turn_t>& GetPosition(bool refresh = true) {
    return LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, refresh);
  }
  StatusSignal<units::angular_velocity::turns_per_second_t>& GetVelocity(bool refresh = true) {
    return LookupStatusSignal<units::angular_velocity::turns_per_second_t>(kRotalisVelocity, "Velocity", true, refresh);
  }
};
class TestPindra final : public vireon6::hardware::core::CorePindra {
 public:
  using CorePindra::CorePindra;
  // Three inputs, each with a position and a velocity. The numbers follow no fixed step (2434 and
  // 2436, 2438 and 2595, 2427 and 2605), so each is given in full.
  StatusSignal<units::angle::turn_t>& GetPWM1Position(bool refresh = true) { return Position(2434, "PWM1Position", refresh); }
  StatusSignal<units::angular_velocity::turns_per_second_t>& GetPWM1Velocity(bool refresh = true) {
    return Velocity(2436, "PWM1Velocity", refresh);
  }
  StatusSignal<units::angle::turn_t>& GetPWM2Position(bool refresh = true) { return Position(2438, "PWM2Position", refresh); }
  StatusSignal<units::angular_velocity::turns_per_second_t>& GetPWM2Velocity(bool refresh = true) {
    return Velocity(2595, "PWM2Velocity", refresh);
  }
  StatusSignal<units::angle::turn_t>& GetQuadraturePosition(bool refresh = true) {
    return Position(2427, "QuadraturePosition", refresh);
  }
  StatusSignal<units::angular_velocity::turns_per_second_t>& GetQuadratureVelocity(bool refresh = true) {
    return Velocity(2605, "QuadratureVelocity", refresh);
  }

 private:
  // Two helpers instead of one, since the unit is part of the returned signal's type.
  StatusSignal<units::angle::turn_t>& Position(uint16_t spn, const char* name, bool refresh) {
    return LookupStatusSignal<units::angle::turn_t>(spn, name, true, refresh);
  }
  StatusSignal<units::angular_velocity::turns_per_second_t>& Velocity(uint16_t spn, const char* name, bool refresh) {
    return LookupStatusSignal<units::angular_velocity::turns_per_second_t>(spn, name, true, refresh);
  }
};

TEST_F(DifferentialMechanismSim, ARemoteSensorIsWrittenToTheLeaderAndItsResetsRequireTheUser) {
  using Source = signals::DifferentialSensorSourceValue;
  Start(kOstrel2Kind, 7, "ostrel 2");
  Start(kRotalisKind, 8, "rotalis");
  Start(kPindraKind, 9, "pindra");
  // The makers below capture these sensors by reference, so they are declared first and last until
  // the end of the test.
  TestOstrel2 imu{7, vireon6::CANBus{std::string_view{}}};
  TestRotalis encoder{8, vireon6::CANBus{std::string_view{}}};
  TestPindra inputs{9, vireon6::CANBus{std::string_view{}}};
  struct Case {
    Source source;
    int remoteId;
    // The constructor arguments differ by sensor class, so each row brings its own maker; the
    // constants are passed in when it is called.
    std::function<std::unique_ptr<Mechanism>(const Constants&)> make;
  };
  const std::vector<Case> cases = {
      {Source::RemoteOstrel2Yaw, 7, [&](const Constants& k) { return std::make_unique<Mechanism>(k, imu, mechanisms::DifferentialOstrel2Source::Yaw); }},
      {Source::RemoteOstrel2Pitch, 7, [&](const Constants& k) { return std::make_unique<Mechanism>(k, imu, mechanisms::DifferentialOstrel2Source::Pitch); }},
      {Source::RemoteOstrel2Roll, 7, [&](const Constants& k) { return std::make_unique<Mechanism>(k, imu, mechanisms::DifferentialOstrel2Source::Roll); }},
      {Source::RemoteRotalis, 8, [&](const Constants& k) { return std::make_unique<Mechanism>(k, encoder); }},
      {Source::RemotePindraPWM1, 9, [&](const Constants& k) { return std::make_unique<Mechanism>(k, inputs, mechanisms::DifferentialPindraSource::PWM1); }},
      {Source::RemotePindraPWM2, 9, [&](const Constants& k) { return std::make_unique<Mechanism>(k, inputs, mechanisms::DifferentialPindraSource::PWM2); }},
      {Source::RemotePindraQuadrature, 9, [&](const Constants& k) { return std::make_unique<Mechanism>(k, inputs, mechanisms::DifferentialPindraSource::Quadrature); }},
  };
  // One pair serves all rows: each mechanism ends with its turn of the loop, and the next writes
  // its own sensor source over the last.
  StartScripted(54, 55);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source.value));
    Constants constants = MakeConstants(54, 55);
    constants.SensorToDifferentialRatio = 3.0;
    const std::unique_ptr<Mechanism> mechanism = c.make(constants);
    // The leader holds both ids: 55 for the follower and the sensor's 7, 8 or 9.
    EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism->GetLeader()).ToString(),
              Sensors(c.source, 55, c.remoteId, 3.0).ToString());
    // Sensors 7 and 9 come up in three rows each, and from the second on they have been reset in
    // an earlier row. A new mechanism must still start out OK, so resets from before its
    // construction don't count.
    mechanism->Periodic();
    EXPECT_EQ(mechanism->GetMechanismState(), MechanismState::OK);
    // A reset of the remote sensor's own device.
    Reset(Hash(c.remoteId, c.remoteId == 7 ? "ostrel 2" : c.remoteId == 8 ? "rotalis" : "pindra"));
    // No motor was reset here, so the latch shows that the mechanism watches the sensor's device
    // too.
    mechanism->Periodic();
    EXPECT_EQ(mechanism->GetMechanismState(), MechanismState::RequiresUserAction);
    EXPECT_EQ(mechanism->GetRequiresUserReason(), RequiresUserReason::DeviceHasReset);
  }
}

// The controller for external motors takes the duty-cycle and voltage pairs and no
// torque-current pair; its stand-ins run the mechanism like the integrated model's.
TEST_F(DifferentialMechanismSim, TheExternalMotorModelRunsTheMechanismsAndRefusesOnlyTheTorqueCurrentPairs) {
  using vireon6::hardware::FerrikQE;
  Start(kFerrikQEKind, 56, "ferrik qe");
  Start(kFerrikQEKind, 57, "ferrik qe");
  mechanisms::DifferentialMotorConstants<configs::FerrikQEConfiguration> constants;
  constants.LeaderId = 56;
  constants.FollowerId = 57;
  constants.Alignment = signals::MotorAlignmentValue::Opposed;
  constants.SensorToDifferentialRatio = 2.0;
  constants.LeaderConfigs.ExternalFeedback.SensorToMechanismRatio = 1.0;
  // Each drives the motor its arrangement selects, as on the robot; without one it drives nothing.
  constants.LeaderConfigs.Commutation.MotorArrangement = signals::MotorArrangementValue::Tavik_JST;
  constants.FollowerConfigs.Commutation.MotorArrangement = signals::MotorArrangementValue::Tavik_JST;
  mechanisms::DifferentialMechanism<FerrikQE> mechanism{constants};
  EXPECT_TRUE(ApplyConfigReports().empty());
  EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism.GetLeader()).ToString(),
            Sensors(signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff, 57, 0, 2.0).ToString());
  EXPECT_EQ(ReadBack<configs::DifferentialSensorsConfigs>(mechanism.GetFollower()).ToString(),
            Sensors(signals::DifferentialSensorSourceValue::Disabled, 0, 0, 1.0).ToString());

  // Like PairCase, with the table's word on whether this model takes the pair.
  struct ModelPair {
    std::string compound;
    std::function<StatusCode(mechanisms::DifferentialMechanism<FerrikQE>&)> send;
    const std::type_info& type;
    bool accepted;
  };
  std::vector<ModelPair> pairs;
// Short for the bit of one model. The row macro below masks the table's Models column with
// FerrikQE's bit to fill `accepted`; EveryPair ignores that column. The definition has to stand
// until the include is done, because the rows are expanded there.
#define MODEL(m) vireon6::capi::ControlModel::m
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                  \
  pairs.push_back({"Diff_" #Average "_" #Kind,                                                         \
                   [](mechanisms::DifferentialMechanism<FerrikQE>& m) {                                \
                     return m.SetControl(controls::Average{0.25}, controls::Differential{0.5});        \
                   },                                                                                  \
                   typeid(compound::Diff_##Average##_##Kind), ((Models) & MODEL(FerrikQE)) != 0});
#define KYVO_CONTROL_REQUEST(...)
#include "capi/control_requests_table.def"
#undef MODEL
  ASSERT_EQ(pairs.size(), 54u);
  // 36 of the 54 pairs are taken; the other 18 are the ones with torque current.
  ASSERT_EQ(std::count_if(pairs.begin(), pairs.end(), [](const ModelPair& p) { return p.accepted; }), 36);
  for (const ModelPair& pair : pairs) {
    SCOPED_TRACE(pair.compound);
    // A fresh CoastOut before each pair: after a refused pair it must still be on the leader,
    // while on the follower it must have given way to DifferentialFollower.
    ASSERT_EQ(mechanism.SetCoastOut(), StatusCode::OK);
    ASSERT_EQ(pair.send(mechanism), pair.accepted ? StatusCode::OK : StatusCode::NotSupported);
    const auto applied = mechanism.GetLeader().GetAppliedControl();
    if (pair.accepted) {
      EXPECT_EQ(typeid(*applied), pair.type);
    } else {
      EXPECT_EQ(typeid(*applied), typeid(controls::CoastOut)) << "nothing sent";
    }
    // This holds for refused pairs as well: the leader's NotSupported doesn't keep the follower's
    // request back.
    ExpectFollowing(mechanism.GetFollower(), 56, signals::MotorAlignmentValue::Opposed);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // The motors run: the leader at average plus difference, the opposed follower against it.
  ExpectAverageAndDifferenceDrive(mechanism, -2.0);

  // The single differential requests reach its leader unchanged.
  Start(kFerrikQEKind, 58, "ferrik qe");
  Start(kFerrikQEKind, 59, "ferrik qe");
  // The same constants serve the second pair with new ids, so alignment, ratio and motor
  // arrangement carry over.
  constants.LeaderId = 58;
  constants.FollowerId = 59;
  mechanisms::SimpleDifferentialMechanism<FerrikQE> simple{constants};
  const controls::DifferentialPositionVoltage request{2.0, 0.125};
  ASSERT_EQ(simple.SetControl(request), StatusCode::OK);
  EXPECT_EQ(simple.GetLeader().GetAppliedControl()->ToString(), request.ToString());
  ExpectFollowing(simple.GetFollower(), 58, signals::MotorAlignmentValue::Opposed);
  EXPECT_EQ(simple.SetNeutralOut(), StatusCode::OK);
}

}  // namespace
}  // namespace kyvo::test
