#include "hardware/parent_device.h"

#include "capi/bus_utilization.h"
#include "capi/update_frequencies.h"
#include "hardware/tools_calls.h"
#include "hardware/wrappers.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

namespace kyvo::vireon6::hardware {

using vireon::StatusCode;

const controls::EmptyControl ParentDevice::_emptyControl{};

// --- Firmware version check ------------------------------------------------------------------------

ParentDevice::FirmwareVersChecker::FirmwareVersChecker(DeviceIdentifier identity)
    : identity_(std::move(identity)),
      creationTime_(utils::GetCurrentTimeSeconds()),
      nextCheckTime_(utils::GetCurrentTimeSeconds()) {}

void ParentDevice::FirmwareVersChecker::ReportIfTooOld() {
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  RunDueCheck();
}

void ParentDevice::FirmwareVersChecker::RunDueCheck() {
  if (status_ == StatusCode::OK || signal_ == nullptr) return;
  const double now = utils::GetCurrentTimeSeconds();
  if (!(nextCheckTime_ <= now)) return;
  // Set before the refresh: the signal's own pre-refresh check comes back here.
  nextCheckTime_ = now + kCheckPeriodSeconds;
  signal_->RefreshValue(false, units::time::second_t{0.0}, false);
  if (signal_->GetStatus() != StatusCode::OK) {
    if (now - creationTime_ >= kGracePeriodSeconds) {
      detail::ReportStatus(StatusCode::CouldNotRetrieveV6Firmware, identity_.ToString().c_str(), 1);
    }
    status_ = StatusCode::CouldNotRetrieveV6Firmware;
    return;
  }
  Compare();
}

void ParentDevice::FirmwareVersChecker::Compare() {
  const auto device = static_cast<uint32_t>(signal_->GetValue());
  const auto api = static_cast<uint32_t>(vireon::unmanaged::GetApiCompliancy());
  if (device == api) {
    status_ = StatusCode::OK;
    return;
  }
  // A negative compliancy compares as a large unsigned number: higher.
  status_ = device < api ? StatusCode::FirmwareTooOld : StatusCode::ApiTooOld;
  detail::ReportStatus(status_, identity_.ToString().c_str(), 1);
}

StatusCode ParentDevice::FirmwareVersChecker::ControlGate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RunDueCheck();
  if (status_ == StatusCode::OK || signal_ == nullptr) return StatusCode::OK;
  // A device that cannot be read gets the request: its compliancy is unknown, not wrong.
  if (signal_->GetStatus() != StatusCode::OK) return StatusCode::OK;
  // Read successfully since the last due check (by the connection test): judge that value now
  // rather than stopping a device whose compliancy may well agree.
  if (status_ == StatusCode::CouldNotRetrieveV6Firmware) Compare();
  return status_;
}

bool ParentDevice::FirmwareVersChecker::RefreshForConnection(double* bestTimestamp) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (signal_ == nullptr) return false;
  signal_->RefreshValue(false, units::time::second_t{0.0}, false);
  *bestTimestamp = signal_->GetBestTimestamp().seconds;
  return true;
}

StatusCode ParentDevice::FirmwareVersChecker::GetStatus() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return status_;
}

StatusCode ParentDevice::FirmwareVersChecker::GetSignalStatus() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return signal_ != nullptr ? signal_->GetStatus() : StatusCode{StatusCode::SigNotUpdated};
}

void ParentDevice::FirmwareVersChecker::SetSignal(const StatusSignal<int>& compliancy) {
  auto own = std::make_unique<StatusSignal<int>>(compliancy);
  // The checker owns this signal, so the signal must not own the checker.
  own->SetPreRefreshCheck([this] { ReportIfTooOld(); });
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  signal_ = std::move(own);
}

// --- Device base -------------------------------------------------------------------------------------

DeviceIdentifier ParentDevice::MakeIdentity(int deviceID, std::string model, const CANBus& canbus) {
  DeviceIdentifier identity{std::string(canbus.GetName()), std::move(model), deviceID, 0};
  identity.deviceHash =
      networking::Wrappers::CompileDeviceHash(deviceID, identity.model.c_str(), identity.network.c_str());
  return identity;
}

ParentDevice::ParentDevice(int deviceID, std::string model, CANBus canbus)
    : identity_(MakeIdentity(deviceID, std::move(model), canbus)),
      appliedControl_(std::make_shared<controls::EmptyControl>()),
      checker_(std::make_shared<FirmwareVersChecker>(identity_)),
      resetSignal_(LookupCommon<int>(kResetFlagsSpn, "ResetFlags", {}, false, true)) {
  // Before the checker has its signal, so the look runs no firmware check from the constructor.
  TakeResetFlagsAsStart();
  StatusSignal<int>& compliancy = LookupCommon<int>(kCompliancySpn, "Compliancy", {}, false, true);
  // A device whose number was refused has no firmware to check: its compliancy only ever
  // answers the refusal, which the construction reported already.
  if (identity_.AddressStatus().IsOK()) checker_->SetSignal(compliancy);
}

ParentDevice::~ParentDevice() = default;

std::shared_ptr<const controls::ControlRequest> ParentDevice::GetAppliedControl() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return appliedControl_;
}

std::shared_ptr<controls::ControlRequest> ParentDevice::GetAppliedControl() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return appliedControl_;
}

bool ParentDevice::HasResetOccurred() {
  std::lock_guard<std::mutex> lock(resetMutex_);
  return resetSignal_.HasUpdated();
}

std::function<bool()> ParentDevice::GetResetOccurredChecker() const {
  std::lock_guard<std::mutex> lock(resetMutex_);
  // Its own copy, last-seen time included: the checker starts where the device's own reset
  // detection stands now and goes on independently of it and of every other checker.
  return [signal = resetSignal_]() mutable { return signal.HasUpdated(); };
}

void ParentDevice::TakeResetFlagsAsStart() {
  // A device's start as the program first hears it is no reset: nothing had been sent to
  // the device through this object before. On hardware a start frame is heard only from a
  // device that starts while the program runs; one already running when the program started
  // is heard without reset flags, so its next reset flags are a reset.
  std::lock_guard<std::mutex> lock(resetMutex_);
  static_cast<void>(resetSignal_.HasUpdated());
}

bool ParentDevice::IsConnected(units::time::second_t maxLatency) {
  double best = 0.0;
  if (!checker_->RefreshForConnection(&best)) return false;
  return utils::GetCurrentTimeSeconds() - best <= maxLatency.value();
}

StatusCode ParentDevice::OptimizeBusUtilization(units::frequency::hertz_t optimizedFrequency,
                                                units::time::second_t timeout) {
  if (const StatusCode refused = identity_.AddressStatus(); !refused.IsOK()) return refused;
  return c_kyvo_vireon6_OptimizeUpdateFrequencies(0, identity_.network.c_str(), identity_.deviceHash,
                                                  optimizedFrequency.value(), timeout.value());
}

StatusCode ParentDevice::ResetSignalFrequencies(units::time::second_t timeout) {
  if (const StatusCode refused = identity_.AddressStatus(); !refused.IsOK()) return refused;
  return c_kyvo_vireon6_ResetUpdateFrequencies(0, identity_.network.c_str(), identity_.deviceHash, timeout.value());
}

StatusCode ParentDevice::SetControlPrivate(const controls::ControlRequest& request) {
  // A device whose number was refused is sent nothing, not even the empty control.
  StatusCode result = identity_.AddressStatus();
  if (result.IsOK()) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    const StatusCode gate = checker_->ControlGate();
    if (gate != StatusCode::OK) {
      _emptyControl.SendRequest(identity_.network.c_str(), identity_.deviceHash, appliedControl_);
      result = gate;
    } else {
      result = request.SendRequest(identity_.network.c_str(), identity_.deviceHash, appliedControl_);
    }
  }
  if (result == StatusCode::OK) return result;
  std::string details = identity_.ToString();
  details += " Control Request ";
  details += request.GetName();
  detail::ReportStatus(result, details.c_str(), 2);
  return result;
}

std::vector<uint16_t> ParentDevice::GetSignalNumbers() const {
  std::lock_guard<std::recursive_mutex> lock(signalMapMutex_);
  std::vector<uint16_t> numbers;
  for (const auto& [spn, signal] : signalMap_) numbers.push_back(static_cast<uint16_t>(spn));
  return numbers;
}

void ParentDevice::ResetFailureSignal(BaseStatusSignal& failure) {
  // One failure signal per value type serves every device; whatever refreshed it since, a
  // failed lookup hands it out holding the lookup's failure again, with no value or timestamp
  // of that refresh.
  static std::mutex resetLock;
  std::lock_guard<std::mutex> lock(resetLock);
  failure.ForgetAnswer(StatusCode::InvalidParamValue);
}

}  // namespace kyvo::vireon6::hardware
