#include "configs/parent_configurator.h"

#include <cmath>
#include <limits>
#include <utility>

#include "configs/config_fields.h"
#include "hardware/tools_calls.h"
#include "hardware/wrappers.h"
#include "platform/time_source.h"

namespace kyvo::vireon6::configs {
namespace {

// The stack text of a configuration report.
constexpr int kReportStackDepth = 1;
// Calls closer together than this continue a run of frequent calls.
constexpr double kFrequentGapSeconds = 1.0;
// A run older than this warns.
constexpr double kFrequentRunSeconds = 3.0;
// Calls in the first seconds of a configurator's life (a robot program configuring its
// devices at start) never count.
constexpr double kStartupGraceSeconds = 5.0;

}  // namespace

ParentConfigurator::ParentConfigurator(hardware::DeviceIdentifier deviceIdentifier)
    : deviceIdentifier(std::move(deviceIdentifier)),
      creationTime(utils::GetCurrentTimeSeconds()),
      lastCallTime(creationTime) {}

vireon::StatusCode ParentConfigurator::SetConfigsPrivate(std::string_view text, units::time::second_t timeout,
                                                         bool completeConfiguration, bool resendUnchanged) {
  vireon::StatusCode status = deviceIdentifier.AddressStatus();
  if (status.IsOK()) {
    std::lock_guard<std::mutex> lock(configMutex);
    status = networking::Wrappers::Device_SetConfigValues(
        deviceIdentifier.network.c_str(), static_cast<int>(deviceIdentifier.deviceHash), timeout.value(), text,
        completeConfiguration, resendUnchanged);
    ReportIfFrequent();
  }
  // A zero time-out sends without waiting for the device: expected, not a failure to report.
  if (status != vireon::StatusCode::OK && status != vireon::StatusCode::TimeoutCannotBeZero) {
    Report(status, " Apply Config");
  }
  return status;
}

vireon::StatusCode ParentConfigurator::GetConfigsPrivate(std::string& text, units::time::second_t timeout) const {
  vireon::StatusCode status = deviceIdentifier.AddressStatus();
  if (status.IsOK()) {
    std::lock_guard<std::mutex> lock(configMutex);
    status = networking::Wrappers::Device_GetConfigValues(
        deviceIdentifier.network.c_str(), static_cast<int>(deviceIdentifier.deviceHash), timeout.value(), text);
    ReportIfFrequent();
  }
  // A read that did not wait has nothing to show, so a zero time-out is reported here.
  if (status != vireon::StatusCode::OK) Report(status, " Refresh Config");
  return status;
}

vireon::StatusCode ParentConfigurator::ApplyConfigs(const ParentConfiguration& configs,
                                                    units::time::second_t timeout, bool completeConfiguration) {
  return SetConfigsPrivate(configs.Serialize(), timeout, completeConfiguration, false);
}

vireon::StatusCode ParentConfigurator::RefreshConfigs(ParentConfiguration& configs,
                                                      units::time::second_t timeout) const {
  std::string text;
  const vireon::StatusCode status = GetConfigsPrivate(text, timeout);
  configs.Deserialize(text);
  return status;
}

vireon::StatusCode ParentConfigurator::WriteOneValue(int32_t spn, double value, units::time::second_t timeout) {
  // One line as a group's real value makes it; no line, an empty text, which sends nothing.
  detail::SerializeWalker line;
  line.Real({}, spn, {}, value);
  return SetConfigsPrivate(line.Take(), timeout, false, true);
}

void ParentConfigurator::ReportIfFrequent() const {
  const double now = utils::GetCurrentTimeSeconds();
  const double previous = lastCallTime;
  lastCallTime = now;
  if (now - creationTime < kStartupGraceSeconds) return;
  if (!(now - previous < kFrequentGapSeconds)) {
    frequentSince = 0.0;
    return;
  }
  if (std::abs(frequentSince) < std::numeric_limits<double>::min()) frequentSince = previous;
  if (frequentSince > 0.0 && now - frequentSince > kFrequentRunSeconds) {
    Report(vireon::StatusCode::FrequentConfigCalls, " Config");
  }
}

void ParentConfigurator::Report(vireon::StatusCode status, std::string_view what) const {
  std::string details = deviceIdentifier.ToString();
  details += what;
  vireon6::detail::ReportStatus(status, details.c_str(), kReportStackDepth);
}

}  // namespace kyvo::vireon6::configs
