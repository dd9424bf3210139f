#pragma once
// Value-to-text routines that descriptor lookups hand out: one shared routine for every
// real-valued signal, and the boolean, integer and enumeration forms for discrete signals.
// All are stateless and locale-independent.
#include <cstdint>
#include <string>

#include "kyvo/vireon6/networking/spn_enum_names.h"

namespace kyvo::vireon6::networking {

using SpnValueToText = std::string (*)(double value);

// Text given for a value that the signal's enumeration does not name.
inline constexpr const char* kInvalidValueText = "Invalid Value";

// Fixed notation with six digits after the point, as printf's "%f" writes it in the C locale
// (1.5 -> "1.500000").
std::string SpnRealValueToText(double value);
// "False" when the value equals 0, "True" otherwise (NaN included).
std::string SpnBoolValueToText(double value);
// The value as a decimal 32-bit integer (see SpnValueToInt32).
std::string SpnIntegerValueToText(double value);
// The value's name in the enumeration, or "Invalid Value".
std::string SpnEnumValueToText(SpnEnum e, double value);

// The routine that prints values of the enumeration `e` (never null; an enumeration outside
// SpnEnum gets a routine that always answers "Invalid Value").
SpnValueToText SpnEnumValueToTextRoutine(SpnEnum e) noexcept;

// Truncates toward zero to a 32-bit integer: NaN gives 0, values beyond the int32 range give
// its nearest end.
int32_t SpnValueToInt32(double value) noexcept;

}  // namespace kyvo::vireon6::networking
