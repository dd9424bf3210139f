/*
 * Scales display values to block words and, for ramps and 1023-based fractions, back again,
 * keeping no state. Encoding rounds or truncates, so a round trip can return a slightly different
 * number. The saturating casts of config_numeric.h do the final narrowing.
 */
#include "diagnostics/config2/config_unit_conversions.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/config2/config_numeric.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {
constexpr double kFixed22 = 4194304.0;  // 2^22
constexpr int32_t kFixed22Limit = 2147483647;
}  // namespace

uint32_t RampSecondsToRaw(double seconds) noexcept {
  if (!(seconds > 0.0)) return 0;
  const double q = 1023.0 / (seconds * 100.0);
  // 20 s gives about 0.51, which would truncate to 0 and mean no ramp, so it becomes 1.
  return q < 1.0 ? 1u : TruncToUint32(q);
}

double RawToRampSeconds(uint32_t raw) noexcept {
  if (raw == 0) return 0.0;
  // Kept as the device tool computes it: 1 s -> raw 10 -> 1.022 s, just below 1.023.
  return TruncToInt32(1023.0 / (raw * 100.0) * 1000.0) * 0.001;
}

uint32_t ToUnsignedFixed22(double value) noexcept {
  if (value < 0.0) return 0;
  return TruncToUint32(std::floor(value * kFixed22 + 0.5));
}

int32_t ToSignedFixed22(double value) noexcept {
  const double rounded = std::round(value * kFixed22);
  // -512 scales to -2^31, which the clamp raises to -2147483647.
  return std::clamp(TruncToInt32(rounded), -kFixed22Limit, kFixed22Limit);
}

double Raw1023ToFraction(uint32_t raw) noexcept { return std::min<uint32_t>(raw, 1023) / 1023.0; }

double SignedRaw1023ToFraction(int32_t raw) noexcept { return std::clamp<int32_t>(raw, -1023, 1023) / 1023.0; }

uint32_t FractionToRaw1023(double fraction) noexcept {
  // Written as a negated test so that NaN lands here too.
  if (!(fraction >= 0.0)) return 0;
  if (fraction > 1.0) return 1023;
  return TruncToUint32(fraction * 1023.0 + 0.5);
}

int32_t SignedFractionToRaw1023(double fraction) noexcept {
  if (std::isnan(fraction)) return 0;
  if (fraction < -1.0) return -1023;
  if (fraction > 1.0) return 1023;
  const double v = fraction * 1023.0;
  // The cast truncates, so the half is added away from zero: -0.5 gives -511.5, then -512.
  return TruncToInt32(v < 0.0 ? v - 0.5 : v + 0.5);
}

}  // namespace kyvo::vireon::diagnostics::config2
