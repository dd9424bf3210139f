#pragma once
// The text a person reads for one decoded value of a signal: the enumeration's name for
// an enumerated signal, "True"/"False" for a boolean one, the decimal number for an
// integer one (value_name_table.def and value_text_kind_table.def say which signal is
// which). Real-valued signals share the descriptors' fixed-point function.
#include <cstdint>
#include <string>

namespace kyvo::vireon6::signals {

// A signal's value-to-text function: decoded value in, text out; keeps no state.
using ValueToTextFunction = std::string (*)(double value);

enum class ValueTextKind { Enumeration, Boolean, Integer, Real };

// The decoded value as a signed 32-bit number: the fraction dropped toward zero, values
// beyond the 32-bit range (infinities included) held at the nearest limit, NaN as 0.
constexpr int32_t ValueToInt32(double value) noexcept {
  if (value != value) return 0;  // NaN
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);  // in range: truncation is well defined
}

// "False" when the value equals 0.0 (so -0.0 too), "True" for anything else, NaN included.
std::string BooleanValueToText(double value);

// The converted number in decimal ("-2147483648" with all its digits).
std::string IntegerValueToText(double value);

// The kind of the signal's values; Real for any signal not listed as another kind.
ValueTextKind GetValueTextKind(int32_t signal) noexcept;

// The value-to-text function of an enumerated, boolean or integer signal; null for a
// real-valued one.
ValueToTextFunction GetValueToText(int32_t signal) noexcept;

}  // namespace kyvo::vireon6::signals
