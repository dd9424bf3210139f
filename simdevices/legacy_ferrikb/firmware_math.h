#pragma once
// The small arithmetic routines the legacy motor controller's services share: the velocity
// window, power-of-two rounding, the division helpers that give 0 for a zero divisor, the
// 7-bit output expansion and the pulse-period conversion. Integers only.
#include <cstdint>

#include "legacy_firmware/firmware_arith.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

// The 8 data bytes of a frame as one little-endian word: data bit n is bit n.
constexpr uint64_t DataWord(const uint8_t data[8]) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | data[i];
  return w;
}

// Bit `bit` of a data word.
constexpr bool Bit(uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// The low `bits` bits of v as a two's complement number.
constexpr int32_t SignExtend(uint32_t v, unsigned bits) {
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v & ((sign << 1) - 1)) ^ sign) - static_cast<int32_t>(sign);
}

// The samples a velocity measurement averages over: the window, at most 169 - period (at
// least 1), rounded down to a power of two up to 64.
constexpr uint8_t VelocityWindow(uint8_t periodMs, uint8_t window) {
  int m = 169 - periodMs;
  if (m < 1) m = 1;
  const int w = window < m ? window : m;
  for (int p = 64; p > 1; p /= 2) {
    if (w >= p) return static_cast<uint8_t>(p);
  }
  return 1;
}

// 256 above 255, else the largest power of two not above x (1 for 0).
constexpr uint16_t PowerOfTwoFloor(uint16_t x) { return legacy::PowerOfTwoLength(x); }

constexpr uint32_t DivideUnsigned(uint32_t a, uint16_t b) { return legacy::UnsignedDivide(a, b); }

// Truncating a / b, 0 for b = 0 (and the wrapped quotient for INT32_MIN / -1).
constexpr int32_t DivideSigned(int32_t a, int16_t b) {
  if (b == 0) return 0;
  if (b == -1) return legacy::WrapNeg(a);
  return a / b;
}

// The sign of a times |a| / b, 0 for b = 0.
constexpr int32_t DivideMagnitude(int32_t a, uint16_t b) {
  if (b == 0) return 0;
  const uint32_t q = legacy::Magnitude(a) / b;
  return a < 0 ? legacy::WrapNeg(static_cast<int32_t>(q)) : static_cast<int32_t>(q);
}

// An 8-bit value on the plus and minus 1023 output scale.
constexpr int16_t ExpandSigned7(int8_t a) { return legacy::ArbitraryFeedForward(a); }

// A pulse period as a rate; each divisor is taken as 16 bits (0 gives 0).
constexpr uint32_t PeriodToRate(uint32_t p) {
  if (p == 0) return 0;
  uint32_t numerator = 800000000u;
  uint32_t divisor = p >> 7;
  if ((p >> 16) > 1000) {
    numerator = 50000000u;
    divisor = p >> 11;
  } else if ((p >> 16) > 122) {
    numerator = 100000000u;
    divisor = p >> 10;
  }
  return DivideUnsigned(numerator, static_cast<uint16_t>(divisor));
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
