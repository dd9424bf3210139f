#pragma once
// The integer toolbox of the legacy device firmware, compiled for the host. Everything is
// two's-complement arithmetic on fixed widths: 32-bit sums wrap, 16-bit results are the low
// 16 bits, and no floating point is used, so a simulated device computes exactly what the
// device computes.
#include <cstdint>

namespace kyvo::simdevices::legacy {

// Wrapping 32-bit arithmetic without signed-overflow undefined behaviour.
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
constexpr int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Magnitude of a signed value as an unsigned one (INT32_MIN gives 2^31).
constexpr uint32_t Magnitude(int32_t a) {
  return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
}

// (a * b) / 2^22 from four 16-bit partial products, each truncated on its own, in wrapping
// 32-bit unsigned arithmetic: the gains of the legacy loops are Q22 values.
constexpr uint32_t FixedMulQ22(uint32_t a, uint32_t b) {
  const uint32_t aH = a >> 16, aL = a & 0xFFFFu, bH = b >> 16, bL = b & 0xFFFFu;
  return ((aH * bH) << 10) + ((aH * bL + aL * bH) >> 6) + ((aL * bL) >> 22);
}

// sign(x) * FixedMulQ22(|x|, gain), wrapped to 32 bits: how the loops scale a signed value.
constexpr int32_t SignedMulQ22(int32_t x, uint32_t gain) {
  const auto product = static_cast<int32_t>(FixedMulQ22(Magnitude(x), gain));
  return x < 0 ? WrapNeg(product) : product;
}

// Magnitude quotient with the numerator's sign, truncated towards zero, taken as int16; the
// denominator is 16 bits unsigned. 0 for a zero denominator.
constexpr int16_t SignedDivide(int32_t numerator, uint16_t denominator) {
  if (denominator == 0) return 0;
  const uint32_t q = Magnitude(numerator) / denominator;
  const uint32_t signedQ = numerator < 0 ? 0u - q : q;
  return static_cast<int16_t>(static_cast<uint16_t>(signedQ & 0xFFFFu));
}

// Unsigned quotient, 0 for a zero divisor.
constexpr uint32_t UnsignedDivide(uint32_t numerator, uint16_t denominator) {
  return denominator == 0 ? 0u : numerator / denominator;
}

// 256 above 255, else the largest power of two not above x (1 for 0 and 1).
constexpr uint16_t PowerOfTwoLength(uint16_t x) {
  if (x > 255) return 256;
  uint16_t p = 1;
  while (static_cast<uint16_t>(p << 1) <= x) p = static_cast<uint16_t>(p << 1);
  return p;
}

// An 8-bit feed-forward on the plus and minus 1023 output scale.
constexpr int16_t ArbitraryFeedForward(int8_t v) {
  if (v == 0) return 0;
  if (v == -128) return -1023;
  return static_cast<int16_t>(v > 0 ? 8 * v + 7 : 8 * v - 7);
}

// Speed from a pulse period in nanoseconds; the divisor is coarsened for long periods so the
// quotient keeps its resolution.
constexpr uint32_t PeriodToSpeed(uint32_t periodNs) {
  if (periodNs < 128) return 0;
  if (periodNs > 0x3E8FFFFu) return 50000000u / (periodNs >> 11);
  if (periodNs > 0x7AFFFFu) return 100000000u / (periodNs >> 10);
  return 800000000u / (periodNs >> 7);
}

// value * numerator / denominator through a 16.16 factor (numerator * 16777 / denominator
// stands for numerator * 2^24 / 1000 / denominator), rounded half up, as uint16.
constexpr uint16_t RatioConvert(uint32_t value, uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return 0;
  const uint64_t factor = static_cast<uint64_t>(numerator) * 16777u / denominator;
  return static_cast<uint16_t>((factor * value + 0x8000u) >> 16);
}

}  // namespace kyvo::simdevices::legacy
