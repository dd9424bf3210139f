// Integer helpers of the legacy firmware: each case is what the device computes.
#include <gtest/gtest.h>

#include <cstdint>

#include "legacy_firmware/firmware_arith.h"

namespace legacy = kyvo::simdevices::legacy;

namespace {

constexpr uint32_t kOne = 1u << 22;  // 1.0 in Q22

TEST(FixedMulQ22, TableOfCases) {
  struct Case {
    uint32_t a, b, expected;
  };
  const Case cases[] = {
      {kOne, 0, 0},
      {kOne, 1, 1},
      {kOne, 1023, 1023},
      {kOne, 123456789, 123456789},
      {kOne, 0xFFFFFFFFu, 0xFFFFFFFFu},  // 1.0 times anything is exact
      {0, 987654, 0},
      {987654, 0, 0},
      {kOne / 2, 1001, 500},  // 0.5 x 1001 truncates
      {3 * (kOne / 2), 1000, 1500},
      {1, 1, 0},  // far below one unit
      {kOne + 1, 4194304, 4194305},
      // Each partial product truncates on its own: 0x00010001 x 0x00010001 is
      // (1 << 10) + (2 >> 6) + (1 >> 22) = 1024, not the exact 1024.0000...
      {0x00010001u, 0x00010001u, 1024},
      // Wraps in 32 bits: (0xFFFF x 0xFFFF) << 10 overflows.
      {0xFFFF0000u, 0xFFFF0000u, (0xFFFEu * 0x10000u + 0x0001u) << 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy::FixedMulQ22(c.a, c.b), c.expected) << "a=" << c.a << " b=" << c.b;
  }
}

TEST(FixedMulQ22, SignedUseAppliesSignToMagnitude) {
  EXPECT_EQ(legacy::SignedMulQ22(-1001, kOne / 2), -500);  // truncates towards zero
  EXPECT_EQ(legacy::SignedMulQ22(1001, kOne / 2), 500);
  EXPECT_EQ(legacy::SignedMulQ22(INT32_MIN, kOne), INT32_MIN);
}

TEST(SignedDivide, TruncatesTowardsZeroAsInt16) {
  struct Case {
    int32_t n;
    uint16_t d;
    int16_t expected;
  };
  const Case cases[] = {
      {7, 2, 3}, {-7, 2, -3}, {0, 5, 0}, {5, 0, 0}, {-5, 0, 0},
      {100000, 1, static_cast<int16_t>(100000 & 0xFFFF)},  // the quotient keeps 16 bits
      {-1000, 65535, 0},  // the denominator is unsigned
      {500, 10, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy::SignedDivide(c.n, c.d), c.expected) << c.n << "/" << c.d;
  }
  EXPECT_EQ(legacy::UnsignedDivide(10, 0), 0u);
  EXPECT_EQ(legacy::UnsignedDivide(10, 3), 3u);
}

TEST(PowerOfTwoLength, TableOfCases) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0, 1},  {1, 1},   {2, 2},   {3, 2},     {25, 16},
                                                 {63, 32}, {64, 64}, {255, 128}, {256, 256}, {4000, 256}};
  for (const auto& [x, expected] : cases) EXPECT_EQ(legacy::PowerOfTwoLength(x), expected) << x;
}

TEST(ArbitraryFeedForward, MapsToTheOutputScale) {
  const std::pair<int8_t, int16_t> cases[] = {{0, 0}, {1, 15}, {-1, -15}, {127, 1023}, {-127, -1023}, {-128, -1023}};
  for (const auto& [v, expected] : cases) EXPECT_EQ(legacy::ArbitraryFeedForward(v), expected) << int(v);
}

TEST(PeriodToSpeed, CoarsensTheDivisorForLongPeriods) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},
      {127, 0},
      {128, 800000000u},
      {4000000, 800000000u / (4000000u >> 7)},
      {0x7AFFFF, 800000000u / (0x7AFFFFu >> 7)},
      {0x7B0000, 100000000u / (0x7B0000u >> 10)},
      {0x3E8FFFF, 100000000u / (0x3E8FFFFu >> 10)},
      {0x3E90000, 50000000u / (0x3E90000u >> 11)},
  };
  for (const auto& [ns, expected] : cases) EXPECT_EQ(legacy::PeriodToSpeed(ns), expected) << ns;
}

TEST(RatioConvert, RoundsHalfUp) {
  EXPECT_EQ(legacy::RatioConvert(419, 14720, 514), 3072);  // 12 V of bus voltage in Q8
  EXPECT_EQ(legacy::RatioConvert(419, 14720, 0), 0);
}

}  // namespace
