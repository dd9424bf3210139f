#pragma once
// A status signal with its value presented as the signal's type: a quantity of the units
// library, a value enumeration, a flag, an integer or a plain number. It adds no data to the
// cached signal, so the signal map owns it through the base.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kyvo/vireon6/networking/signal_values.h"
#include "signals/base_status_signal.h"

namespace kyvo::vireon6 {

namespace detail {

// The value truncated toward zero to a signed 32-bit integer; NaN gives 0 and values beyond
// the range give its nearest end (a plain conversion would be undefined there).
inline int32_t TruncateToInt32(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace detail

template <typename T>
class StatusSignal final : public BaseStatusSignal {
 public:
  using BaseStatusSignal::BaseStatusSignal;
  StatusSignal(const StatusSignal&) = default;
  StatusSignal& operator=(const StatusSignal&) = default;
  ~StatusSignal() override = default;

  // The stored value as T.
  T GetValue() const noexcept {
    const double value = GetValueAsDouble();
    if constexpr (std::is_same_v<T, bool>) {
      return value != 0.0;
    } else if constexpr (std::is_same_v<T, double>) {
      return value;
    } else if constexpr (std::is_same_v<T, int>) {
      return detail::TruncateToInt32(value);
    } else if constexpr (units::traits::is_unit_t<T>::value) {
      return T{value};
    } else {
      return T{detail::TruncateToInt32(value)};  // a value enumeration holds any number
    }
  }

  // Reads the latest value without waiting; a nonzero status is reported when asked to.
  StatusSignal& Refresh(bool reportError = true) {
    RefreshValue(false, units::time::second_t{0.0}, reportError);
    return *this;
  }
  // Waits up to `timeout` for a new value.
  StatusSignal& WaitForUpdate(units::time::second_t timeout, bool reportError = true) {
    RefreshValue(true, timeout, reportError);
    return *this;
  }

  // The value advanced by its slope over the age of its best timestamp, at most maxLatency.
  template <typename U>
  static T GetLatencyCompensatedValue(const StatusSignal<T>& signal, const StatusSignal<U>& slope,
                                      units::time::second_t maxLatency) {
    return T{BaseStatusSignal::GetLatencyCompensatedValue(signal, slope, maxLatency)};
  }
};

}  // namespace kyvo::vireon6
