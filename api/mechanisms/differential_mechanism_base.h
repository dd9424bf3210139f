#pragma once
// What both differential mechanisms share: two motor controllers of one class T, a leader that
// runs the average and the differential closed loops and a follower that follows the leader's
// differential output, with the configuration written at construction, the fault and reset
// checks of Periodic and the gate every control call passes.
//
// T is a motor-controller device class: constructed from (device id, CANBus), with the motor
// controllers' getters and SetControl operations (traits::CommonFerrik) and a configurator that
// applies one of the motor-controller configurations (MotorConfiguration<T>).
//
// No lock and no thread: the robot program calls Periodic from its own loop, and control calls
// act on the disabled flag they read. The device calls bring their own locks. Periodic,
// ClearUserRequirement and the getters with refresh read the devices' signal objects, which
// have no lock: call them from one thread (the state queries may come from any).
#include <array>
#include <atomic>
#include <concepts>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "configs/config_groups.h"
#include "controls/control_requests.h"
#include "hardware/can_bus.h"
#include "hardware/core/core_ostrel2.h"
#include "hardware/core/core_pindra.h"
#include "hardware/core/core_rotalis.h"
#include "hardware/motor_neutral_mode.h"
#include "hardware/traits/common_ferrik.h"
#include "mechanisms/differential_constants.h"
#include "platform/status_code.h"
#include "signals/base_status_signal.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::mechanisms {

// The remote sensors a mechanism can measure its differential axis with. The mechanism reads
// only their device id, the signals named here and their resets; the device stays the caller's.
template <typename S>
concept DifferentialOstrel2Device = std::derived_from<S, hardware::core::CoreOstrel2> && requires(S& s) {
  { s.GetYaw(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetPitch(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetRoll(false) } -> std::convertible_to<BaseStatusSignal&>;
};
template <typename S>
concept DifferentialRotalisDevice = std::derived_from<S, hardware::core::CoreRotalis> && requires(S& s) {
  { s.GetPosition(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetVelocity(false) } -> std::convertible_to<BaseStatusSignal&>;
};
template <typename S>
concept DifferentialPindraDevice = std::derived_from<S, hardware::core::CorePindra> && requires(S& s) {
  { s.GetPWM1Position(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetPWM1Velocity(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetPWM2Position(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetPWM2Velocity(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetQuadraturePosition(false) } -> std::convertible_to<BaseStatusSignal&>;
  { s.GetQuadratureVelocity(false) } -> std::convertible_to<BaseStatusSignal&>;
};

namespace detail {

// Both calls of an operation on both devices were made, leader first: the leader's status
// when it failed, else the follower's.
inline vireon::StatusCode CombinedStatus(vireon::StatusCode leader, vireon::StatusCode follower) noexcept {
  return leader.IsOK() ? follower : leader;
}

// The leader's configuration: its own, with the differential sensor the mechanism measures with.
template <typename Cfg>
Cfg LeaderConfiguration(const DifferentialMotorConstants<Cfg>& constants, signals::DifferentialSensorSourceValue source,
                        int followerId, std::optional<int> remoteSensorId) {
  Cfg leader = constants.LeaderConfigs;
  leader.DifferentialSensors.DifferentialSensorSource = source;
  leader.DifferentialSensors.DifferentialFerrikQSensorID = followerId;
  leader.DifferentialSensors.DifferentialRemoteSensorID = remoteSensorId.value_or(0);
  leader.DifferentialSensors.SensorToDifferentialRatio = constants.SensorToDifferentialRatio;
  return leader;
}

// The follower's configuration: its own, turning with or against the leader as aligned, without
// a differential sensor, and with the leader's output, limit and audio settings when asked.
template <typename Cfg>
Cfg FollowerConfiguration(const DifferentialMotorConstants<Cfg>& constants) {
  Cfg follower = constants.FollowerConfigs;
  const configs::MotorOutputConfigs& leaderOutput = constants.LeaderConfigs.MotorOutput;
  const bool leaderClockwise = leaderOutput.Inverted == signals::InvertedValue::Clockwise_Positive;
  const bool opposed = constants.Alignment == signals::MotorAlignmentValue::Opposed;
  follower.MotorOutput.Inverted = leaderClockwise != opposed ? signals::InvertedValue::Clockwise_Positive
                                                             : signals::InvertedValue::CounterClockwise_Positive;
  follower.DifferentialSensors.DifferentialSensorSource = signals::DifferentialSensorSourceValue::Disabled;
  follower.DifferentialSensors.DifferentialFerrikQSensorID = 0;
  follower.DifferentialSensors.DifferentialRemoteSensorID = 0;
  follower.DifferentialSensors.SensorToDifferentialRatio = 1.0;
  if (constants.FollowerCopiesLeaderConfigs) {
    follower.MotorOutput.NeutralMode = leaderOutput.NeutralMode;
    follower.MotorOutput.DutyCycleNeutralDeadband = leaderOutput.DutyCycleNeutralDeadband;
    follower.MotorOutput.PeakForwardDutyCycle = leaderOutput.PeakForwardDutyCycle;
    follower.MotorOutput.PeakReverseDutyCycle = leaderOutput.PeakReverseDutyCycle;
    follower.MotorOutput.ControlTimesyncFreqHz = leaderOutput.ControlTimesyncFreqHz;
    follower.CurrentLimits = constants.LeaderConfigs.CurrentLimits;
    follower.Voltage = constants.LeaderConfigs.Voltage;
    follower.Audio = constants.LeaderConfigs.Audio;
    // Only the integrated motor controller's configuration has a torque-current group.
    if constexpr (requires { follower.TorqueCurrent; }) follower.TorqueCurrent = constants.LeaderConfigs.TorqueCurrent;
  }
  return follower;
}

}  // namespace detail

using hardware::ConfigNeutralModeImpl;

template <typename T>
class DifferentialMechanismBase {
 public:
  using Configuration = MotorConfiguration<T>;
  static_assert(!std::is_void_v<Configuration>, "T must be a motor-controller class whose configurator applies "
                                                "a motor-controller configuration");
  using Constants = DifferentialMotorConstants<Configuration>;

  // Writes per device that construction tries before it prints the failure.
  static constexpr int kNumConfigAttempts = 2;

  // The differential axis measured by the two motor controllers' own sensors (half their difference).
  explicit DifferentialMechanismBase(const Constants& constants)
      : DifferentialMechanismBase(constants, signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff,
                                  std::nullopt, {}) {
    RaiseSignalFrequencies(constants.ClosedLoopSignalFrequency, {});
  }

  // Measured by one axis of an IMU.
  template <DifferentialOstrel2Device Imu>
  DifferentialMechanismBase(const Constants& constants, Imu& imu, DifferentialOstrel2Source axis)
      : DifferentialMechanismBase(constants, Ostrel2Source(axis), imu.GetDeviceID(), imu.GetResetOccurredChecker()) {
    RaiseSignalFrequencies(constants.ClosedLoopSignalFrequency, {});
    BaseStatusSignal& signal = axis == DifferentialOstrel2Source::Pitch  ? static_cast<BaseStatusSignal&>(imu.GetPitch(false))
                               : axis == DifferentialOstrel2Source::Roll ? static_cast<BaseStatusSignal&>(imu.GetRoll(false))
                                                                          : static_cast<BaseStatusSignal&>(imu.GetYaw(false));
    static_cast<void>(
        BaseStatusSignal::Status_SetUpdateFrequency(signal, constants.ClosedLoopSignalFrequency, kFrequencyTimeout));
  }

  // Measured by an absolute encoder.
  template <DifferentialRotalisDevice Encoder>
  DifferentialMechanismBase(const Constants& constants, Encoder& encoder)
      : DifferentialMechanismBase(constants, signals::DifferentialSensorSourceValue::RemoteRotalis,
                                  encoder.GetDeviceID(), encoder.GetResetOccurredChecker()) {
    RaiseSignalFrequencies(constants.ClosedLoopSignalFrequency, {&encoder.GetPosition(false), &encoder.GetVelocity(false)});
  }

  // Measured by one channel of an input module.
  template <DifferentialPindraDevice Inputs>
  DifferentialMechanismBase(const Constants& constants, Inputs& inputs, DifferentialPindraSource channel)
      : DifferentialMechanismBase(constants, PindraSource(channel), inputs.GetDeviceID(),
                                  inputs.GetResetOccurredChecker()) {
    RaiseSignalFrequencies(constants.ClosedLoopSignalFrequency, {});
    std::array<BaseStatusSignal*, 2> pair{};
    if (channel == DifferentialPindraSource::PWM2) {
      pair = {&inputs.GetPWM2Position(false), &inputs.GetPWM2Velocity(false)};
    } else if (channel == DifferentialPindraSource::Quadrature) {
      pair = {&inputs.GetQuadraturePosition(false), &inputs.GetQuadratureVelocity(false)};
    } else {
      pair = {&inputs.GetPWM1Position(false), &inputs.GetPWM1Velocity(false)};
    }
    static_cast<void>(BaseStatusSignal::Status_SetUpdateFrequencyForAll(pair, constants.ClosedLoopSignalFrequency,
                                                                        kFrequencyTimeout));
  }

  DifferentialMechanismBase(const DifferentialMechanismBase&) = delete;
  DifferentialMechanismBase& operator=(const DifferentialMechanismBase&) = delete;

  T& GetLeader() { return *_leader; }
  const T& GetLeader() const { return *_leader; }
  T& GetFollower() { return *_follower; }
  const T& GetFollower() const { return *_follower; }

  // The neutral mode of both motors, each through a read of its output settings.
  vireon::StatusCode ConfigNeutralMode(signals::NeutralModeValue mode,
                                       units::time::second_t timeout = units::time::second_t{0.1}) {
    const vireon::StatusCode leader = ConfigNeutralModeImpl(*_leader, mode, timeout);
    return detail::CombinedStatus(leader, ConfigNeutralModeImpl(*_follower, mode, timeout));
  }

  // Checks the devices' differential faults and resets; the only place the state changes
  // besides ClearUserRequirement. Call it from the robot program's loop.
  //
  // Both reasons say what holds after this pass: the requires-user reason is the highest
  // ranked of those latched since the last ClearUserRequirement, and the disabled reason the
  // highest ranked of the faults seen now and the latched reason, so a fault that has cleared
  // is no longer given as the reason while the latch keeps the mechanism disabled.
  //
  // A motor controller that is not heard (a fault signal reads stale or with an error status:
  // the device is silent, or its number was refused) counts as missing: the last values it sent,
  // "no fault" among them, no longer say anything. The mechanism stays disabled until both are
  // heard again; a device that comes back after a reset then latches that reset.
  //
  // A mechanism made with one number for leader and follower stays refused: nothing changes.
  void Periodic() {
    if (_oneDevice) return;
    auto& overflowSignal = _leader->GetFault_RemoteSensorPosOverflow(true);
    auto& leaderInvalid = _leader->GetFault_RemoteSensorDataInvalid(true);
    auto& followerInvalid = _follower->GetFault_RemoteSensorDataInvalid(true);
    auto& missingSignal = _leader->GetFault_MissingDifferentialFerrikQ(true);
    const bool overflow = overflowSignal.GetValue();
    const bool invalid = leaderInvalid.GetValue() || followerInvalid.GetValue();
    // Every checker runs, so each one takes in the reset it reports now.
    bool reset = _leaderHasReset();
    reset = _followerHasReset() || reset;
    if (_remoteSensorHasReset) reset = (*_remoteSensorHasReset)() || reset;
    auto& leaderSticky = _leader->GetStickyFault_RemoteSensorReset(true);
    auto& followerSticky = _follower->GetStickyFault_RemoteSensorReset(true);
    reset = leaderSticky.GetValue() || reset;
    reset = followerSticky.GetValue() || reset;
    const bool unheard = Unheard(overflowSignal) || Unheard(leaderInvalid) || Unheard(missingSignal) ||
                         Unheard(leaderSticky) || Unheard(followerInvalid) || Unheard(followerSticky);
    const bool missing = missingSignal.GetValue() || unheard;

    // None unless latched: ClearUserRequirement clears the reason with the latch.
    RequiresUserReason latched = _requiresUserReason.load(std::memory_order_relaxed);
    if (overflow && latched == RequiresUserReason::None) latched = RequiresUserReason::RemoteSensorPosOverflow;
    if (reset) latched = RequiresUserReason::DeviceHasReset;

    DisabledReason reason = DisabledReason::None;
    if (overflow || latched == RequiresUserReason::RemoteSensorPosOverflow) {
      reason = DisabledReason::RemoteSensorPosOverflow;
    }
    if (invalid) reason = DisabledReason::RemoteSensorDataInvalid;
    if (missing) reason = DisabledReason::MissingDifferentialFerrikQ;
    if (latched == RequiresUserReason::DeviceHasReset) reason = DisabledReason::DeviceHasReset;

    _requiresUserReason.store(latched, std::memory_order_relaxed);
    _disabledReason.store(reason, std::memory_order_relaxed);
    if (latched != RequiresUserReason::None) _requiresUserAction.store(true);
    _disabled.store(reason != DisabledReason::None);
  }

  bool IsDisabled() const { return _disabled.load(); }
  bool RequiresUserAction() const { return _requiresUserAction.load(); }
  MechanismState GetMechanismState() const {
    if (_requiresUserAction.load()) return MechanismState::RequiresUserAction;
    if (_disabled.load()) return MechanismState::Disabled;
    return MechanismState::OK;
  }
  DisabledReason GetDisabledReason() const { return _disabledReason.load(std::memory_order_relaxed); }
  RequiresUserReason GetRequiresUserReason() const { return _requiresUserReason.load(std::memory_order_relaxed); }

  // Clears the devices' sticky remote-sensor-reset faults and the latch; the next Periodic that
  // finds nothing wrong enables the mechanism again.
  void ClearUserRequirement() {
    for (T* device : {_leader.get(), _follower.get()}) {
      if (device->GetStickyFault_RemoteSensorReset(true).GetValue()) {
        static_cast<void>(device->GetConfigurator().ClearStickyFault_RemoteSensorReset(units::time::second_t{0.1}));
      }
    }
    _requiresUserReason.store(RequiresUserReason::None, std::memory_order_relaxed);
    _requiresUserAction.store(false);
  }

  // Sets both motors' positions so the mechanism reads `average` and `differential`.
  vireon::StatusCode SetPosition(units::angle::turn_t average, units::angle::turn_t differential,
                                 units::time::second_t timeout = units::time::second_t{0.1}) {
    const units::angle::turn_t offset = differential * _sensorToDifferentialRatio;
    const vireon::StatusCode leader = _leader->GetConfigurator().SetPosition(average + offset, timeout);
    return detail::CombinedStatus(leader, _follower->GetConfigurator().SetPosition(average - offset, timeout));
  }

  // Allowed while disabled.
  vireon::StatusCode SetNeutralOut() { return SendToBoth(_neutralRequest); }
  vireon::StatusCode SetCoastOut() { return SendToBoth(_coastRequest); }
  vireon::StatusCode SetStaticBrake() { return SendToBoth(_brakeRequest); }

  decltype(auto) GetAveragePosition(bool refresh = true) { return _leader->GetDifferentialAveragePosition(refresh); }
  decltype(auto) GetAverageVelocity(bool refresh = true) { return _leader->GetDifferentialAverageVelocity(refresh); }
  decltype(auto) GetDifferentialPosition(bool refresh = true) {
    return _leader->GetDifferentialDifferencePosition(refresh);
  }
  decltype(auto) GetDifferentialVelocity(bool refresh = true) {
    return _leader->GetDifferentialDifferenceVelocity(refresh);
  }
  decltype(auto) GetAverageClosedLoopReference(bool refresh = true) { return _leader->GetClosedLoopReference(refresh); }
  decltype(auto) GetAverageClosedLoopReferenceSlope(bool refresh = true) {
    return _leader->GetClosedLoopReferenceSlope(refresh);
  }
  decltype(auto) GetAverageClosedLoopError(bool refresh = true) { return _leader->GetClosedLoopError(refresh); }
  decltype(auto) GetDifferentialClosedLoopReference(bool refresh = true) {
    return _leader->GetDifferentialClosedLoopReference(refresh);
  }
  decltype(auto) GetDifferentialClosedLoopReferenceSlope(bool refresh = true) {
    return _leader->GetDifferentialClosedLoopReferenceSlope(refresh);
  }
  decltype(auto) GetDifferentialClosedLoopError(bool refresh = true) {
    return _leader->GetDifferentialClosedLoopError(refresh);
  }

 protected:
  ~DifferentialMechanismBase() = default;

  // While disabled: both motors to neutral and MechanismFaulted; else OK, nothing sent. A
  // mechanism of one device as leader and follower answers InvalidParamValue and sends nothing.
  vireon::StatusCode BeforeControl() {
    if (_oneDevice) return vireon::StatusCode::InvalidParamValue;
    if (!_disabled.load(std::memory_order_relaxed)) return vireon::StatusCode::OK;
    static_cast<void>(_leader->SetControl(_neutralRequest));
    static_cast<void>(_follower->SetControl(_neutralRequest));
    return vireon::StatusCode::MechanismFaulted;
  }

  // The leader gets `request` through its SetControl for that class (a class the model does
  // not take goes to its generic one, which refuses it); the follower keeps following, whatever
  // the leader answered.
  template <typename Request>
  vireon::StatusCode SendToLeader(const Request& request) {
    const vireon::StatusCode leader = _leader->SetControl(request);
    return detail::CombinedStatus(leader, _follower->SetControl(_followerRequest));
  }

 private:
  static constexpr double kFrequencyTimeout = 0.1;

  // The refresh of a fault signal found no recent frame: none ever came, the latest is stale,
  // or the device's number was refused.
  static bool Unheard(const BaseStatusSignal& signal) {
    const vireon::StatusCode status = signal.GetStatus();
    return status.IsError() || status == vireon::StatusCode::CanMessageStale;
  }

  DifferentialMechanismBase(const Constants& constants, signals::DifferentialSensorSourceValue source,
                            std::optional<int> remoteSensorId, std::function<bool()> remoteSensorHasReset)
      : _leader(std::make_unique<T>(constants.LeaderId, CANBus{constants.CANBusName})),
        _follower(std::make_unique<T>(constants.FollowerId, CANBus{constants.CANBusName})),
        _sensorToDifferentialRatio(constants.SensorToDifferentialRatio),
        _leaderHasReset(_leader->GetResetOccurredChecker()),
        _followerHasReset(_follower->GetResetOccurredChecker()),
        _remoteSensorHasReset(remoteSensorHasReset ? std::optional<std::function<bool()>>{std::move(remoteSensorHasReset)}
                                                   : std::nullopt),
        _followerRequest(_leader->GetDeviceID(), constants.Alignment),
        _oneDevice(constants.LeaderId == constants.FollowerId) {
    // Each checker starts from what its device reports now, before the configuration is
    // written, so Periodic answers the resets that can have undone it. The devices made here
    // took their start as the point their reset detection begins (in the simulation build
    // the twins they started have been heard starting), and a remote sensor's earlier resets
    // came before this mechanism had anything to lose.
    static_cast<void>(_leaderHasReset());
    static_cast<void>(_followerHasReset());
    if (_remoteSensorHasReset) static_cast<void>((*_remoteSensorHasReset)());
    _followerRequest.UpdateFreqHz = kStoredRequestFreqHz;
    _neutralRequest.UpdateFreqHz = kStoredRequestFreqHz;
    _coastRequest.UpdateFreqHz = kStoredRequestFreqHz;
    _brakeRequest.UpdateFreqHz = kStoredRequestFreqHz;
    if (_oneDevice) {
      // One motor cannot follow itself: as the follower's configuration, written last, it
      // would run no differential loop and every answer would still be OK. Nothing is
      // written, and the state says why from the start.
      _disabledReason.store(DisabledReason::LeaderIsFollower, std::memory_order_relaxed);
      _disabled.store(true);
      return;
    }
    ApplyConfigs(constants, source, remoteSensorId);
  }

  // The source written for a named axis or channel; a value outside the named ones takes the first.
  template <typename Choice>
  static signals::DifferentialSensorSourceValue SourceOf(Choice choice,
                                                         const std::array<signals::DifferentialSensorSourceValue, 3>& named) {
    const auto index = static_cast<size_t>(choice);
    return index < named.size() ? named[index] : named[0];
  }
  static signals::DifferentialSensorSourceValue Ostrel2Source(DifferentialOstrel2Source axis) {
    using Source = signals::DifferentialSensorSourceValue;
    return SourceOf(axis, {Source::RemoteOstrel2Yaw, Source::RemoteOstrel2Pitch, Source::RemoteOstrel2Roll});
  }
  static signals::DifferentialSensorSourceValue PindraSource(DifferentialPindraSource channel) {
    using Source = signals::DifferentialSensorSourceValue;
    return SourceOf(channel, {Source::RemotePindraPWM1, Source::RemotePindraPWM2, Source::RemotePindraQuadrature});
  }

  void ApplyConfigs(const Constants& constants, signals::DifferentialSensorSourceValue source,
                    std::optional<int> remoteSensorId) {
    WriteConfiguration(*_leader,
                       detail::LeaderConfiguration(constants, source, _follower->GetDeviceID(), remoteSensorId));
    WriteConfiguration(*_follower, detail::FollowerConfiguration(constants));
  }

  static void WriteConfiguration(T& device, const Configuration& configuration) {
    vireon::StatusCode status = vireon::StatusCode::OK;
    for (int attempt = 0; attempt < kNumConfigAttempts; ++attempt) {
      status = device.GetConfigurator().Apply(configuration);
      if (status.IsOK()) return;
    }
    std::printf("Ferrik ID %d failed config with error %s\n", device.GetDeviceID(), status.GetName());
  }

  // The leader's differential output (which sets the follower's pace), the follower's position
  // and velocity and `joined`, in one request.
  // The fault flags of both devices join them: Periodic counts a device whose flags go unheard
  // as missing, and at the flags' default rate (4 per second) a machine holding a frame back
  // briefly would already make them read stale.
  void RaiseSignalFrequencies(double frequencyHz, std::initializer_list<BaseStatusSignal*> joined) {
    if (_oneDevice) return;
    std::vector<BaseStatusSignal*> all{&_leader->GetDifferentialOutput(false), &_follower->GetPosition(false),
                                       &_follower->GetVelocity(false),
                                       &_leader->GetFault_MissingDifferentialFerrikQ(false),
                                       &_follower->GetFault_RemoteSensorDataInvalid(false)};
    all.insert(all.end(), joined.begin(), joined.end());
    static_cast<void>(BaseStatusSignal::Status_SetUpdateFrequencyForAll(all, frequencyHz, kFrequencyTimeout));
  }

  template <typename Request>
  vireon::StatusCode SendToBoth(const Request& request) {
    const vireon::StatusCode leader = _leader->SetControl(request);
    return detail::CombinedStatus(leader, _follower->SetControl(request));
  }

  static constexpr double kStoredRequestFreqHz = 20.0;

  std::unique_ptr<T> _leader;
  std::unique_ptr<T> _follower;
  double _sensorToDifferentialRatio;
  std::function<bool()> _leaderHasReset;
  std::function<bool()> _followerHasReset;
  std::optional<std::function<bool()>> _remoteSensorHasReset;
  controls::DifferentialFollower _followerRequest;
  // Leader and follower have one number: the mechanism is refused.
  const bool _oneDevice;
  controls::NeutralOut _neutralRequest{};
  controls::CoastOut _coastRequest{};
  controls::StaticBrake _brakeRequest{};
  std::atomic<bool> _disabled{false};
  std::atomic<bool> _requiresUserAction{false};
  // Written by Periodic and ClearUserRequirement, read from any thread.
  std::atomic<DisabledReason> _disabledReason{DisabledReason::None};
  std::atomic<RequiresUserReason> _requiresUserReason{RequiresUserReason::None};
};

}  // namespace kyvo::vireon6::mechanisms
