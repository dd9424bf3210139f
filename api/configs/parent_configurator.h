#pragma once
// The base of every device's configurator: the device's one path to its configuration. It hands
// configuration text to the tools library's configuration transfer, one transfer at a time per
// device, reports failed transfers under the device's text, and warns when configuration calls
// come so often that they look periodic: every call blocks its caller for a whole exchange with
// the device (up to the time-out, 0.1 s by default). A configurator of a device whose number
// was refused at construction answers every operation InvalidParamValue and sends nothing.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "configs/parent_configuration.h"
#include "hardware/device_identifier.h"
#include "platform/status_code.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::configs {

class ParentConfigurator {
 public:
  // Time-out of the operations called without one; read afresh at every such call.
  units::time::second_t DefaultTimeout{0.1};

  explicit ParentConfigurator(hardware::DeviceIdentifier deviceIdentifier);
  ParentConfigurator(const ParentConfigurator&) = delete;
  ParentConfigurator& operator=(const ParentConfigurator&) = delete;

 protected:
  // Writes configuration text to the device. `completeConfiguration`: the text is the device's
  // whole configuration (every value is sent, whatever was applied before); `resendUnchanged`:
  // values equal to those last applied are sent too (otherwise they are left out, and a text
  // with nothing new causes no transfer and returns 0). A failure other than a zero time-out
  // (TimeoutCannotBeZero) is reported with " Apply Config".
  vireon::StatusCode SetConfigsPrivate(std::string_view text, units::time::second_t timeout,
                                       bool completeConfiguration, bool resendUnchanged);
  // Reads the device's configuration (read-back form) into `text`; on failure `text` keeps what
  // it held. Every nonzero status is reported, with " Refresh Config".
  vireon::StatusCode GetConfigsPrivate(std::string& text, units::time::second_t timeout) const;

  // Applies a group (completeConfiguration false) or a device configuration (its own flag).
  vireon::StatusCode ApplyConfigs(const ParentConfiguration& configs, units::time::second_t timeout,
                                  bool completeConfiguration);
  // Reads the device's configuration and hands it to `configs` whatever the status (a failed
  // read hands an empty text, which changes nothing); returns the read's status.
  vireon::StatusCode RefreshConfigs(ParentConfiguration& configs, units::time::second_t timeout) const;
  // Writes one value as configuration text, sent even when the device had it already.
  vireon::StatusCode WriteOneValue(int32_t spn, double value, units::time::second_t timeout);

 private:
  // Call-rate bookkeeping after every transfer, under configMutex: warns (FrequentConfigCalls)
  // while the calls have come less than 1 s apart for more than 3 s, counted from 5 s after
  // construction.
  void ReportIfFrequent() const;
  // Reports a transfer's status under the device's text and `what`.
  void Report(vireon::StatusCode status, std::string_view what) const;

  hardware::DeviceIdentifier deviceIdentifier;
  mutable std::mutex configMutex;
  double creationTime;
  mutable double lastCallTime;
  mutable double frequentSince = 0.0;
};

// For a derived configurator's class body: the Apply and Refresh operations of one
// configuration object type, with and without a time-out. `completeConfiguration` is an
// expression over the applied object `configs`: false for a group, the configuration's
// whole-configuration flag for a device configuration.
#define KYVO_CONFIGURATOR_OPERATIONS(Type, completeConfiguration)                               \
  ::kyvo::vireon::StatusCode Apply(const Type& configs, ::units::time::second_t timeout) {      \
    return ApplyConfigs(configs, timeout, completeConfiguration);                                \
  }                                                                                              \
  ::kyvo::vireon::StatusCode Apply(const Type& configs) { return Apply(configs, DefaultTimeout); } \
  ::kyvo::vireon::StatusCode Refresh(Type& configs, ::units::time::second_t timeout) const {    \
    return RefreshConfigs(configs, timeout);                                                     \
  }                                                                                              \
  ::kyvo::vireon::StatusCode Refresh(Type& configs) const { return Refresh(configs, DefaultTimeout); }
#define KYVO_CONFIGURATOR_GROUP_OPERATIONS(Type) KYVO_CONFIGURATOR_OPERATIONS(Type, false)
#define KYVO_CONFIGURATOR_CONFIGURATION_OPERATIONS(Type) \
  KYVO_CONFIGURATOR_OPERATIONS(Type, ::kyvo::vireon6::configs::detail::WholeConfigurationFlag(configs))

}  // namespace kyvo::vireon6::configs
