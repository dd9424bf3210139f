#include "signals/base_status_signal.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "capi/update_frequencies.h"
#include "hardware/tools_calls.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/call_storage.h"
#include "platform/can/read_timeout.h"
#include "platform/report.h"
#include "platform/time_source.h"

namespace kyvo::vireon6 {

using vireon::StatusCode;
using networking::SignalRef;
using networking::SignalValue;

namespace {

// Both network-type bits: the units of a signal do not depend on the bus.
constexpr int32_t kAnyNetworkType = 3;

std::string Details(const BaseStatusSignal& signal, std::string_view operation) {
  std::string details = signal.GetDeviceIdentifier().ToString();
  details += operation;
  details += signal.GetName();
  return details;
}

}  // namespace

BaseStatusSignal::BaseStatusSignal(hardware::DeviceIdentifier identifier, uint16_t spn, std::string name,
                                   PreRefreshCheck preRefresh)
    : identifier_(std::move(identifier)),
      spn_(spn),
      name_(std::move(name)),
      preRefresh_(std::move(preRefresh)),
      unitsSpn_(spn),
      units_(Status_GetUnits(spn)) {}

BaseStatusSignal::BaseStatusSignal(hardware::DeviceIdentifier identifier, uint16_t spn, std::string name,
                                   PreRefreshCheck preRefresh, const VariantFiller& variantFiller)
    : identifier_(std::move(identifier)),
      spn_(spn),
      name_(std::move(name)),
      preRefresh_(std::move(preRefresh)),
      unitsByVariant_(variantFiller()),
      unitsSpn_(spn),
      units_(Status_GetUnits(spn)) {
  for (auto& [variant, units] : unitsByVariant_) units = Status_GetUnits(variant);
}

BaseStatusSignal::BaseStatusSignal(StatusCode error)
    : name_("Invalid"), preRefresh_([] {}), status_(error) {}

BaseStatusSignal::~BaseStatusSignal() = default;

void BaseStatusSignal::RefreshValue(bool waitForUpdate, units::time::second_t timeout, bool reportError) {
  preRefresh_();
  const StatusCode status = Status_Get(*this, identifier_.network.c_str(), waitForUpdate, timeout.value());
  status_ = status;
  if (!reportError || status == StatusCode::OK) return;
  detail::ReportStatus(status, Details(*this, " Status Signal ").c_str(), 1);
}

StatusCode BaseStatusSignal::Status_Get(BaseStatusSignal& signal, const char* network, bool waitForUpdate,
                                        double timeoutSeconds) {
  if (const StatusCode refused = signal.identifier_.AddressStatus(); !refused.IsOK()) {
    signal.ForgetAnswer(refused);
    return refused;
  }
  const SignalRef request{signal.identifier_.deviceHash, signal.spn_};
  SignalValue answer{};
  const int result = detail::ReadSignals(1, &request, &answer, network, waitForUpdate, timeoutSeconds);
  signal.StoreAnswer(answer.value, answer.statusCode, answer.unitsKey, answer.hwtimeStampSeconds,
                     answer.swtimeStampSeconds, answer.ecutimeStampSeconds);
  return result;
}

void BaseStatusSignal::StoreAnswer(double value, int32_t status, uint32_t decodedSpn, double hardwareSeconds,
                                   double receiveSeconds, double deviceSeconds) {
  value_ = value;
  status_ = status;
  // A stamp of 0 is no frame's (the tools library writes 0 for a frame never received): such
  // an answer carries no valid timestamp, read alone or with others.
  receiveTimestamp_ = {receiveSeconds, SignalTimestamp::Receive, receiveSeconds != 0.0};
  hardwareTimestamp_ = {hardwareSeconds, SignalTimestamp::Hardware, hardwareSeconds != 0.0};
  deviceTimestamp_ = {deviceSeconds, SignalTimestamp::Device, deviceSeconds != 0.0};
  UpdateUnits(static_cast<uint16_t>(decodedSpn));
}

void BaseStatusSignal::UpdateUnits(uint16_t decodedSpn) {
  if (decodedSpn == unitsSpn_) return;
  const auto it = unitsByVariant_.find(decodedSpn);
  if (it == unitsByVariant_.end()) return;
  units_ = it->second;
  unitsSpn_ = decodedSpn;
}

std::string BaseStatusSignal::Status_GetUnits(uint32_t spn) {
  SignalValue info{};
  c_kyvo_vireon6_get_rets(static_cast<uint16_t>(spn), kAnyNetworkType, &info);
  return info.units != nullptr ? std::string(info.units) : std::string();
}

bool BaseStatusSignal::SameTimestamp(double a, double b) noexcept {
  const double difference = std::fabs(a - b);
  return difference < DBL_EPSILON * std::fabs(a + b) || difference < DBL_MIN;
}

bool BaseStatusSignal::HasUpdated() {
  RefreshValue(false, units::time::second_t{0.0}, false);
  if (!receiveTimestamp_.valid) return false;
  if (SameTimestamp(lastSeenTimestamp_, receiveTimestamp_.seconds)) return false;
  lastSeenTimestamp_ = receiveTimestamp_.seconds;
  return true;
}

double BaseStatusSignal::GetLatencyCompensatedValue(const BaseStatusSignal& signal, const BaseStatusSignal& slope,
                                                    units::time::second_t maxLatency) {
  const double age = utils::GetCurrentTimeSeconds() - signal.GetBestTimestamp().seconds;
  return signal.value_ + slope.value_ * std::min(age, maxLatency.value());
}

// --- Several signals at once ---------------------------------------------------------------------

StatusCode BaseStatusSignal::WaitForAllImpl(const char* location, units::time::second_t timeout,
                                            SignalSpan signals) {
  const StatusCode result = WaitForAllUnreported(timeout, signals);
  if (result == StatusCode::OK) return result;
  const std::string stack = vireon::platform::GetStackTrace(1);
  for (BaseStatusSignal* signal : signals) {
    if (signal->status_ == StatusCode::OK) continue;
    detail::ReportError(signal->status_ < 0 ? 1 : 0, signal->status_, 0, signal->status_.GetDescription(),
                        Details(*signal, " Status Signal ").c_str(), stack.c_str());
  }
  detail::ReportError(result < 0 ? 1 : 0, result, 0, result.GetDescription(), location, stack.c_str());
  return result;
}

StatusCode BaseStatusSignal::WaitForAllUnreported(units::time::second_t timeout, SignalSpan signals) {
  if (signals.empty()) return Status_WaitForAll(signals, "", timeout.value());
  // The bus of the first signal is the call's: a signal of another one is refused by itself.
  const std::string& network = signals.front()->identifier_.network;
  for (BaseStatusSignal* signal : signals) {
    if (signal->identifier_.network == network) signal->preRefresh_();
  }
  return Status_WaitForAll(signals, network.c_str(), timeout.value());
}

StatusCode BaseStatusSignal::Refusal(const BaseStatusSignal& signal, const char* network) noexcept {
  if (signal.identifier_.network != network) return StatusCode::InvalidNetwork;
  return signal.identifier_.AddressStatus();
}

StatusCode BaseStatusSignal::Status_WaitForAll(SignalSpan signals, const char* network, double timeoutSeconds) {
  // Each signal answers for itself. A signal of another bus, or of a device whose number was
  // refused, holds its refusal and is neither read nor waited for; the others are read, and
  // waited for, as they would be without it. With none left, the wait lasts its time-out as
  // the tools library's does. A loop paced by the wait keeps its pace either way.
  // On the stack for a drivetrain's or a mechanism's signals: the odometry loop runs this
  // every few milliseconds.
  constexpr size_t kInline = 32;
  // Marks an answer the read did not write (it failed before reaching the signals).
  constexpr int32_t kNotAnswered = INT32_MIN;
  vireon::platform::CallStorage<SignalRef, kInline> requests(signals.size());
  vireon::platform::CallStorage<SignalValue, kInline> answers(signals.size());
  size_t count = 0;
  for (BaseStatusSignal* signal : signals) {
    if (const StatusCode refused = Refusal(*signal, network); !refused.IsOK()) {
      signal->ForgetAnswer(refused);
      continue;
    }
    requests.Emplace(count) = {signal->identifier_.deviceHash, signal->spn_};
    SignalValue& answer = answers.Emplace(count++);
    answer = SignalValue{};
    answer.statusCode = kNotAnswered;
  }
  StatusCode read = StatusCode::OK;
  if (count > 0) {
    read = detail::ReadSignals(static_cast<int>(count), requests.data(), answers.data(), network, true,
                               timeoutSeconds);
  } else {
    networking::WaitWithNothingToWaitFor(networking::ResolveTimeout(true, timeoutSeconds));
  }
  // The call's answer: the first error among the signals, in their order, else the read's own
  // error (a wait or a bus that failed with every answer good), else the first warning.
  vireon::OverallStatus overall;
  size_t next = 0;
  for (BaseStatusSignal* signal : signals) {
    if (Refusal(*signal, network).IsOK()) {
      const SignalValue& a = answers[next++];
      if (a.statusCode == kNotAnswered) {
        signal->ForgetAnswer(read.IsOK() ? StatusCode::GeneralError : read);
      } else {
        signal->StoreAnswer(a.value, a.statusCode, a.unitsKey, a.hwtimeStampSeconds, a.swtimeStampSeconds,
                            a.ecutimeStampSeconds);
      }
    }
    overall.Add(signal->status_);
  }
  overall.Add(read);
  return overall.Result();
}

StatusCode BaseStatusSignal::Status_SetUpdateFrequency(BaseStatusSignal& signal, double frequencyHz,
                                                       double timeoutSeconds) {
  StatusCode result = signal.identifier_.AddressStatus();
  if (result.IsOK()) {
    result = c_kyvo_vireon6_SetUpdateFrequency(0, signal.identifier_.network.c_str(), signal.identifier_.deviceHash,
                                               signal.spn_, frequencyHz, timeoutSeconds);
  }
  if (result != StatusCode::OK) detail::ReportStatus(result, Details(signal, " SetUpdateFrequency ").c_str(), 1);
  return result;
}

StatusCode BaseStatusSignal::Status_SetUpdateFrequencyForAll(SignalSpan signals, double frequencyHz,
                                                             double timeoutSeconds) {
  // Like a record the tools library refuses, a signal of a device whose number was refused
  // refuses the whole set before any frequency changes.
  StatusCode result = StatusCode::OK;
  std::vector<NetworkSignalRef> records(signals.size());
  for (size_t i = 0; i < signals.size() && result.IsOK(); ++i) {
    records[i] = {signals[i]->identifier_.network.c_str(), signals[i]->identifier_.deviceHash, signals[i]->spn_};
    result = signals[i]->identifier_.AddressStatus();
  }
  if (result.IsOK()) {
    result = c_kyvo_vireon6_SetUpdateFrequencyForAll(0, records.data(), records.size(), frequencyHz, timeoutSeconds);
  }
  if (result != StatusCode::OK) {
    detail::ReportStatus(result, "kyvo::vireon6::BaseStatusSignal::SetUpdateFrequencyForAll", 1);
  }
  return result;
}

double BaseStatusSignal::Status_GetAppliedUpdateFrequency(const char* network, uint32_t deviceHash, uint16_t spn) {
  return c_kyvo_vireon6_GetUpdateFrequency(network, deviceHash, spn);
}

}  // namespace kyvo::vireon6
