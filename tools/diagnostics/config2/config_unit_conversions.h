#pragma once
// Conversions between a legacy group's value in display units and the 32-bit word of its
// parameter block. Every conversion is total: NaN, infinities and out-of-range values give a
// definite word within the stated range.
#include <cstdint>

namespace kyvo::vireon::diagnostics::config2 {

// Ramp time in seconds to the device's ramp rate word, trunc(1023 / (s * 100)), at least 1;
// 0 (no ramp) for s <= 0 or NaN.
uint32_t RampSecondsToRaw(double seconds) noexcept;
// The ramp word back to seconds, rounded down to a whole millisecond; 0 gives 0.
double RawToRampSeconds(uint32_t raw) noexcept;
// Fixed point with 22 fraction bits, rounded to nearest (unsigned: half up, negative 0;
// signed: half away from zero, within +-2147483647).
uint32_t ToUnsignedFixed22(double value) noexcept;
int32_t ToSignedFixed22(double value) noexcept;
// Fractions of full scale stored as 0..1023 (signed: -1023..1023).
double Raw1023ToFraction(uint32_t raw) noexcept;
double SignedRaw1023ToFraction(int32_t raw) noexcept;
uint32_t FractionToRaw1023(double fraction) noexcept;
int32_t SignedFractionToRaw1023(double fraction) noexcept;

}  // namespace kyvo::vireon::diagnostics::config2
