// The legacy moving-average filter and its averaging by window length.
#include <gtest/gtest.h>

#include <array>

#include "legacy_firmware/moving_average.h"

namespace legacy = kyvo::simdevices::legacy;

namespace {

// A request is first limited to the capacity, then rounded down to a power of two, except that 25
// and 50 are kept as they are. So 26 becomes 16 and 63 becomes 32, while 50 with a capacity of 32
// becomes 32.
TEST(MovingAverage, EffectiveLengthOfARequest) {
  struct Case {
    uint16_t capacity, requested, length;
  };
  const Case cases[] = {
      {64, 1, 1}, {64, 3, 2}, {64, 25, 25}, {64, 26, 16}, {64, 50, 50}, {64, 63, 32},
      {64, 64, 64}, {64, 100, 64}, {32, 50, 32}, {32, 25, 25}, {32, 31, 16},
  };
  for (const auto& c : cases) {
    std::array<int16_t, 64> samples{};
    legacy::MovingAverage f;
    f.Init(samples.data(), c.capacity, c.requested);
    EXPECT_EQ(f.length, c.length) << "capacity " << c.capacity << " requested " << c.requested;
    // The request is stored as it came in, before limiting and rounding, so 100 stays 100 beside
    // an effective length of 64.
    EXPECT_EQ(f.requestedLength, c.requested);
  }
}

// Power-of-two windows round halves away from zero: 6431 / 64 = 100.48 gives 100 and 6432 / 64 =
// 100.5 gives 101. Windows of 25 and 50 multiply by 41 and divide by 1024 or 2048 instead of
// dividing exactly. The result is cut to 16 bits, so 70000 reads 4464.
TEST(MovingAverage, AverageRoundsHalfAwayFromZero) {
  struct Case {
    uint16_t length;
    int32_t sum;
    int16_t average;
  };
  const Case cases[] = {
      {1, 1234, 1234},
      {4, -6, -2},   // -1.5 rounds away from zero
      {4, 6, 2},
      {4, -5, -1},   // -1.25
      {4, 10, 3},    // 2.5
      {2, -1, -1},
      {64, 64 * 100 + 31, 100},
      {64, 64 * 100 + 32, 101},
      {25, 2500, 100},   // 2500 x 41 / 1024 = 100.1
      {25, -2500, -100},
      {50, 5000, 100},   // 5000 x 41 / 2048 = 100.1
      {50, 100, 2},      // 2.002
      {1, 70000, static_cast<int16_t>(70000 & 0xFFFF)},  // taken as int16
  };
  for (const auto& c : cases) {
    legacy::MovingAverage f;
    // Length and sum are set by hand, without Init or a sample array, to reach sums that pushed
    // 16-bit samples could not give, such as 70000 in a window of one.
    f.length = c.length;
    f.sum = c.sum;
    EXPECT_EQ(f.Average(), c.average) << "length " << c.length << " sum " << c.sum;
  }
  legacy::MovingAverage odd;
  odd.length = 3;
  odd.sum = 300;
  EXPECT_EQ(odd.Average(), 0);  // no such window
}

TEST(MovingAverage, TwentyFiveSamplesOfOneHundred) {
  std::array<int16_t, 32> samples{};
  legacy::MovingAverage f;
  f.Init(samples.data(), 32, 25);
  // The write index wraps at the effective length, 25, not at the capacity of 32. The next push
  // therefore replaces slot 0, and the sum becomes 2500 - 100 + 200 = 2600.
  for (int i = 0; i < 25; ++i) f.Push(100);
  EXPECT_EQ(f.sum, 2500);
  EXPECT_EQ(f.count, 25);
  EXPECT_EQ(f.Average(), 100);
  f.Push(200);  // the oldest sample leaves the window
  EXPECT_EQ(f.sum, 2600);
  EXPECT_EQ(f.writeIndex, 1);
}

TEST(MovingAverage, DividesByTheWholeWindowBeforeItFills) {
  // Kept as the device does it: the average of a filling window reads low.
  std::array<int16_t, 32> samples{};
  legacy::MovingAverage f;
  f.Init(samples.data(), 32, 4);
  f.Push(100);
  EXPECT_EQ(f.Average(), 25);
}

// A new length fills the whole new window with one sample, the one at the write index, then counts
// the window as full and restarts at index 0. That sample is the slot to be written next, not the
// newest value.
TEST(MovingAverage, SetLengthRefillsFromTheWriteIndex) {
  std::array<int16_t, 32> samples{};
  legacy::MovingAverage f;
  f.Init(samples.data(), 32, 8);
  for (int16_t s : {10, 20, 30}) f.Push(s);
  f.SetLength(8);  // the current request: nothing changes
  EXPECT_EQ(f.sum, 60);
  EXPECT_EQ(f.count, 3);
  f.SetLength(4);  // sample at the write index (index 3, still 0) fills the new window
  EXPECT_EQ(f.length, 4);
  EXPECT_EQ(f.sum, 0);
  EXPECT_EQ(f.count, 4);
  EXPECT_EQ(f.writeIndex, 0);
  // Four pushes fill the window of four exactly, so the write index is back at 0, where the sample
  // 1 lies.
  for (int16_t s : {1, 2, 3, 4}) f.Push(s);
  f.SetLength(16);  // write index wrapped to 0: sample 1 fills sixteen slots
  EXPECT_EQ(f.sum, 16);
  EXPECT_EQ(f.Average(), 1);
  for (size_t i = 16; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0) << i;
}

// With no samples pushed there is nothing to refill from, so the array is zeroed over its full
// capacity, beyond the new length of 16. A refill from slot 0 would have given a sum of 16 x 9 =
// 144.
TEST(MovingAverage, SetLengthOnAnEmptyFilterClearsIt) {
  std::array<int16_t, 32> samples{};
  samples.fill(9);
  legacy::MovingAverage f;
  f.samples = samples.data();
  f.capacity = 32;
  f.SetLength(16);
  EXPECT_EQ(f.length, 16);
  EXPECT_EQ(f.sum, 0);
  for (int16_t s : samples) EXPECT_EQ(s, 0);
}

// A requested length of 0 zeroes the samples and the sum but leaves the window as it was. The
// later Fill shows the length of 16 still in use: 16 x -3 = -48.
TEST(MovingAverage, InitWithoutLengthKeepsTheEffectiveLength) {
  std::array<int16_t, 32> samples{};
  legacy::MovingAverage f;
  f.Init(samples.data(), 32, 16);
  f.Fill(7);
  f.Init(samples.data(), 32, 0);
  EXPECT_EQ(f.length, 16);
  EXPECT_EQ(f.requestedLength, 0);
  EXPECT_EQ(f.sum, 0);
  EXPECT_EQ(samples[0], 0);
  f.Fill(-3);
  EXPECT_EQ(f.sum, -48);
  EXPECT_EQ(f.Average(), -3);
}

}  // namespace
