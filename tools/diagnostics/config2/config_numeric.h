#pragma once
// Conversions between the doubles of configuration documents and the 32-bit words of blocks.
// A double outside the target type is undefined behaviour for a plain cast, and uploaded
// documents carry any number, so every conversion here saturates and maps NaN to zero.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kyvo::vireon::diagnostics {

// Truncates toward zero; beyond the range the nearer limit, NaN 0.
constexpr int32_t TruncToInt32(double value) noexcept {
  if (!(value == value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Truncates toward zero; negative values and NaN 0, 2^32 and more 4294967295.
constexpr uint32_t TruncToUint32(double value) noexcept {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// Rounds to single precision (nearest, ties to even) as the hardware does, with finite values
// beyond the single-precision range going to the largest float or to infinity by that same
// rule instead of through an undefined cast.
inline float ToSingle(double value) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kHalfwayToInfinity = 0x1.ffffffp127;  // ties go to the even neighbour: infinity
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    const double magnitude = std::fabs(value) < kHalfwayToInfinity ? kMax : std::numeric_limits<double>::infinity();
    return static_cast<float>(std::copysign(magnitude, value));
  }
  return static_cast<float>(value);
}

inline uint32_t SingleBits(double value) noexcept { return std::bit_cast<uint32_t>(ToSingle(value)); }
inline double SingleFromBits(uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

}  // namespace kyvo::vireon::diagnostics
