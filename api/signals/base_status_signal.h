#pragma once
// The cached copy of one signal of one device: identity, signal number and name, the last
// value read with its units, three timestamps and the status of the last read. A signal does
// not update itself: a refresh asks the tools library once for the latest decoded value.
// A signal object has no lock: one object must not be refreshed from two threads at once.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "hardware/device_identifier.h"
#include "platform/status_code.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::hardware {
class ParentDevice;
}

namespace kyvo::vireon6 {

// One timestamp of a signal value.
struct SignalTimestamp {
  enum Kind : int32_t { Receive = 0, Hardware = 1, Device = 2 };
  double seconds = 0.0;
  int32_t kind = Receive;
  bool valid = false;
};

class BaseStatusSignal {
 public:
  using PreRefreshCheck = std::function<void()>;
  using VariantFiller = std::function<std::map<uint16_t, std::string>()>;

  BaseStatusSignal(hardware::DeviceIdentifier identifier, uint16_t spn, std::string name, PreRefreshCheck preRefresh);
  // For a signal decoded as one of several variant numbers: the filler names the variants
  // (only its keys count); each gets the units text of its own number.
  BaseStatusSignal(hardware::DeviceIdentifier identifier, uint16_t spn, std::string name, PreRefreshCheck preRefresh,
                   const VariantFiller& variantFiller);
  // The failure signal: no device, signal 0, named "Invalid", holding `error`.
  explicit BaseStatusSignal(vireon::StatusCode error);
  BaseStatusSignal(const BaseStatusSignal&) = default;
  BaseStatusSignal& operator=(const BaseStatusSignal&) = default;
  virtual ~BaseStatusSignal() = 0;

  // Runs the pre-refresh check, reads the signal and stores the answer; a nonzero status is
  // reported when asked to.
  void RefreshValue(bool waitForUpdate, units::time::second_t timeout, bool reportError);
  static vireon::StatusCode Status_Get(BaseStatusSignal& signal, const char* network, bool waitForUpdate,
                                       double timeoutSeconds);
  // Follows the units of the variant decoded last.
  void UpdateUnits(uint16_t decodedSpn);
  static std::string Status_GetUnits(uint32_t spn);

  // --- Several signals at once, update frequencies ------------------------------------------
  using SignalSpan = std::span<BaseStatusSignal* const>;

  // Reads several signals of one bus in one call, waiting up to `timeout` for a new frame of
  // each (a time-out of 0 or below reads the latest without waiting). Each signal answers for
  // itself: a good one holds the value, timestamps and status of this read (RxTimeout, value 0
  // and no valid timestamp for a device that sends nothing, as a single refresh leaves it); a
  // signal of another bus than the first signal's holds InvalidNetwork, one of a device whose number was refused InvalidParamValue, both with no
  // value and no valid timestamp, and are neither read nor waited for: the wait lasts as it
  // would without them. Answers the first error among the signals in their order, else the
  // read's own error, else the first warning, else OK. Reports each signal that is not OK, then
  // the call under `location`. With no signal it may wait for (none given, or all refused) a
  // wait lasts its time-out before it answers, as a wait on signals that never come does.
  static vireon::StatusCode WaitForAllImpl(const char* location, units::time::second_t timeout, SignalSpan signals);
  // WaitForAllImpl without its reports, for a loop that reports a failure when it begins rather
  // than every pass.
  static vireon::StatusCode WaitForAllUnreported(units::time::second_t timeout, SignalSpan signals);
  // WaitForAllUnreported on bus `network` without the pre-refresh checks.
  static vireon::StatusCode Status_WaitForAll(SignalSpan signals, const char* network, double timeoutSeconds);
  static vireon::StatusCode Status_SetUpdateFrequency(BaseStatusSignal& signal, double frequencyHz,
                                                      double timeoutSeconds);
  static vireon::StatusCode Status_SetUpdateFrequencyForAll(SignalSpan signals, double frequencyHz,
                                                            double timeoutSeconds);
  static double Status_GetAppliedUpdateFrequency(const char* network, uint32_t deviceHash, uint16_t spn);

  // Waits up to `timeout` for a new value of every signal (all on one bus; see WaitForAllImpl).
  static vireon::StatusCode WaitForAll(units::time::second_t timeout, SignalSpan signals) {
    return WaitForAllImpl("kyvo::vireon6::BaseStatusSignal::WaitForAll", timeout, signals);
  }
  template <std::derived_from<BaseStatusSignal>... Signals>
  static vireon::StatusCode WaitForAll(units::time::second_t timeout, Signals&... signals) {
    const std::array<BaseStatusSignal*, sizeof...(Signals)> all{&signals...};
    return WaitForAll(timeout, SignalSpan{all});
  }
  // Reads the latest value of every signal without waiting (see WaitForAllImpl).
  static vireon::StatusCode RefreshAll(SignalSpan signals) {
    return WaitForAllImpl("kyvo::vireon6::BaseStatusSignal::RefreshAll", units::time::second_t{0.0}, signals);
  }
  template <std::derived_from<BaseStatusSignal>... Signals>
  static vireon::StatusCode RefreshAll(Signals&... signals) {
    const std::array<BaseStatusSignal*, sizeof...(Signals)> all{&signals...};
    return RefreshAll(SignalSpan{all});
  }
  // Sets how often the devices send the frames that carry the signals.
  static vireon::StatusCode SetUpdateFrequencyForAll(units::frequency::hertz_t frequency, SignalSpan signals,
                                                     units::time::second_t timeout = units::time::second_t{0.1}) {
    return Status_SetUpdateFrequencyForAll(signals, frequency.value(), timeout.value());
  }
  template <std::derived_from<BaseStatusSignal>... Signals>
  static vireon::StatusCode SetUpdateFrequencyForAll(units::frequency::hertz_t frequency, Signals&... signals) {
    const std::array<BaseStatusSignal*, sizeof...(Signals)> all{&signals...};
    return SetUpdateFrequencyForAll(frequency, SignalSpan{all});
  }
  vireon::StatusCode SetUpdateFrequency(units::frequency::hertz_t frequency,
                                        units::time::second_t timeout = units::time::second_t{0.1}) {
    return Status_SetUpdateFrequency(*this, frequency.value(), timeout.value());
  }
  // The frequency in force for the frame that carries the signal on its device.
  units::frequency::hertz_t GetAppliedUpdateFrequency() const {
    return units::frequency::hertz_t{Status_GetAppliedUpdateFrequency(identifier_.network.c_str(),
                                                                      identifier_.deviceHash, spn_)};
  }

  // --- What the last read left -----------------------------------------------------------------
  const hardware::DeviceIdentifier& GetDeviceIdentifier() const noexcept { return identifier_; }
  uint16_t GetSpn() const noexcept { return spn_; }
  const std::string& GetName() const noexcept { return name_; }
  const std::string& GetUnits() const noexcept { return units_; }
  double GetValueAsDouble() const noexcept { return value_; }
  vireon::StatusCode GetStatus() const noexcept { return status_; }
  const SignalTimestamp& GetReceiveTimestamp() const noexcept { return receiveTimestamp_; }
  const SignalTimestamp& GetHardwareTimestamp() const noexcept { return hardwareTimestamp_; }
  const SignalTimestamp& GetDeviceTimestamp() const noexcept { return deviceTimestamp_; }
  // The device timestamp if valid, else the hardware one if valid, else the receive one.
  const SignalTimestamp& GetBestTimestamp() const noexcept {
    if (deviceTimestamp_.valid) return deviceTimestamp_;
    if (hardwareTimestamp_.valid) return hardwareTimestamp_;
    return receiveTimestamp_;
  }
  double GetLastSeenTimestamp() const noexcept { return lastSeenTimestamp_; }

  // Refreshes without waiting and answers whether a frame newer than the one seen at the
  // last check has arrived.
  bool HasUpdated();
  // True when two timestamps are one: relative difference below the double epsilon, or an
  // absolute one below the smallest normal double. A NaN is never equal.
  static bool SameTimestamp(double a, double b) noexcept;

  // value + slope × min(age of the signal's best timestamp, maxLatency).
  static double GetLatencyCompensatedValue(const BaseStatusSignal& signal, const BaseStatusSignal& slope,
                                           units::time::second_t maxLatency);

 protected:
  // Stores one answer of the tools library.
  void StoreAnswer(double value, int32_t status, uint32_t decodedSpn, double hardwareSeconds, double receiveSeconds,
                   double deviceSeconds);
  void SetStatus(vireon::StatusCode status) noexcept { status_ = status; }
  void SetPreRefreshCheck(PreRefreshCheck check) { preRefresh_ = std::move(check); }

 private:
  friend class hardware::ParentDevice;  // re-sets the shared failure signals

  // Why `signal` is not read on bus `network` in a read of several: OK when it is.
  static vireon::StatusCode Refusal(const BaseStatusSignal& signal, const char* network) noexcept;

  // Back to what a signal never read holds (no value, no valid timestamp), with `status`.
  void ForgetAnswer(vireon::StatusCode status) noexcept {
    value_ = 0.0;
    lastSeenTimestamp_ = 0.0;
    receiveTimestamp_ = {0.0, SignalTimestamp::Receive, false};
    hardwareTimestamp_ = {0.0, SignalTimestamp::Receive, false};
    deviceTimestamp_ = {0.0, SignalTimestamp::Receive, false};
    status_ = status;
  }

  hardware::DeviceIdentifier identifier_;
  uint16_t spn_ = 0;
  std::string name_;
  PreRefreshCheck preRefresh_;
  std::map<uint16_t, std::string> unitsByVariant_;
  uint16_t unitsSpn_ = 0;
  double lastSeenTimestamp_ = 0.0;
  std::string units_;
  double value_ = 0.0;
  SignalTimestamp receiveTimestamp_{0.0, SignalTimestamp::Receive, false};
  SignalTimestamp hardwareTimestamp_{0.0, SignalTimestamp::Receive, false};
  SignalTimestamp deviceTimestamp_{0.0, SignalTimestamp::Receive, false};
  vireon::StatusCode status_ = vireon::StatusCode::SigNotUpdated;
};

}  // namespace kyvo::vireon6
