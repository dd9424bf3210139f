#pragma once
// Bit packing of control payloads: a payload is assembled as one unsigned 64-bit word
// (bit n is bit n % 8 of byte n / 8) and written least significant byte first. Scaled
// fields clamp to their range (strict comparisons, so a value exactly at a limit converts
// normally), convert toward zero, and send NaN as 0. Nothing here allocates or fails.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyvo::vireon6::capi::payload {

// How a scaled field turns its double into a raw count. The order of the operations is
// part of the coding (trunc(0.58 / 0.02) is 28, trunc(0.58 * 50) is 29).
enum class Op : uint8_t {
  Mul,        // value * k
  Div,        // value / k
  MulThenDiv  // (value * k) / 10: the torque-current output (value * 1000 / 10)
};

struct Scale {
  Op op;
  double k;
  double lo;
  double hi;
};

constexpr double Apply(const Scale& s, double value) noexcept {
  switch (s.op) {
    case Op::Mul: return value * s.k;
    case Op::Div: return value / s.k;
    case Op::MulThenDiv: return (value * s.k) / 10.0;
  }
  return 0.0;
}

// The clamp-then-convert rule of every scaled field.
inline int64_t Raw(const Scale& s, double value) noexcept {
  if (value > s.hi) return static_cast<int64_t>(Apply(s, s.hi));
  if (value < s.lo) return static_cast<int64_t>(Apply(s, s.lo));
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(Apply(s, value));
}

// The rule that keeps a small nonzero request from reaching the device as zero: limit as a
// double, NaN or zero give 0, else the truncated value, and +-1 where that truncation is 0.
inline int64_t RawNonzero(const Scale& s, double value) noexcept {
  if (value > s.hi) value = s.hi;
  if (value < s.lo) value = s.lo;
  if (std::isnan(value) || value == 0.0) return 0;
  const int64_t raw = static_cast<int64_t>(Apply(s, value));
  if (raw != 0) return raw;
  return value > 0.0 ? 1 : -1;
}

// A magnitude limited to `limit`; NaN gives the limit.
inline double Magnitude(double value, double limit) noexcept {
  const double m = std::fabs(value);
  return m < limit ? m : limit;
}

// Places the low `width` bits of `raw` (two's complement for signed values) at `first`.
constexpr uint64_t Put(uint64_t word, unsigned first, unsigned width, int64_t raw) noexcept {
  const uint64_t mask = width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1);
  return word | ((static_cast<uint64_t>(raw) & mask) << first);
}

constexpr uint64_t Flag(uint64_t word, unsigned bit, bool set) noexcept {
  return set ? (word | (uint64_t{1} << bit)) : word;
}

inline void StoreWord(uint8_t* dst, uint64_t word) noexcept {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The word of the first `n` bytes (at most 8), least significant byte first.
inline uint64_t LoadWord(const uint8_t* src, size_t n = 8) noexcept {
  uint64_t word = 0;
  for (size_t i = n < 8 ? n : 8; i > 0; --i) word = (word << 8) | src[i - 1];
  return word;
}

// Single precision, rounded to nearest, least significant byte first.
// A value beyond single precision is sent as an infinity of its sign.
inline void StoreFloat(uint8_t* dst, double value) noexcept {
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  float f;
  if (value >= kOverflow) {
    f = HUGE_VALF;
  } else if (value <= -kOverflow) {
    f = -HUGE_VALF;
  } else {
    f = static_cast<float>(value);
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace kyvo::vireon6::capi::payload
