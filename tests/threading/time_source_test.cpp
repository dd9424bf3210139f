/*
 * Checks that the current time follows a replaceable nanosecond source, cut to whole microseconds
 * and given in seconds, while the system time does not follow it. The fixture installs a fake
 * source and removes it afterwards; the default tests run on the built-in clock.
 */
#include "platform/time_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace kyvo::vireon6::utils;

namespace {

std::atomic<int64_t> g_timeSourceNowNs{0};
int64_t FakeSource() { return g_timeSourceNowNs.load(); }

class TimeSource : public testing::Test {
 protected:
  void SetUp() override { SetTimeSource(&FakeSource); }
  void TearDown() override { SetTimeSource(nullptr); }
};

TEST_F(TimeSource, CurrentTimeFollowsTheSourceTruncatedToMicroseconds) {
  struct Case {
    int64_t ns;
    int64_t us;
  };
  // The last value is 2^53 + 1 microseconds, which a double cannot hold exactly. The expected
  // value is therefore converted and divided in the same way, so both sides round alike.
  const Case cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1'234'567'899, 1'234'567},
      {-1999, -1},  // toward zero
      {9'007'199'254'740'993'000, 9'007'199'254'740'993},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    g_timeSourceNowNs = c.ns;
    EXPECT_EQ(GetTimeNs(), c.ns);
    const double expected = static_cast<double>(c.us) / 1'000'000.0;
    EXPECT_EQ(GetCurrentTimeSeconds(), expected);
    EXPECT_EQ(c_kyvo_vireon6_get_current_time_seconds(), expected);
  }
}

TEST_F(TimeSource, SystemTimeIgnoresTheSource) {
  g_timeSourceNowNs = 5;
  const double before = GetMonotonicTimeNs() / 1e9;
  const double system = GetSystemTimeSeconds();
  // The system time comes in whole microseconds, so the earlier reading is rounded down too; its
  // fraction could otherwise put it ahead.
  EXPECT_GE(system, std::floor(before * 1e6) / 1e6);
  EXPECT_GT(c_kyvo_vireon6_get_system_time_seconds(), 0.0);
  // Whole microseconds.
  const double us = system * 1e6;
  EXPECT_NEAR(us, std::round(us), 1e-3);
}

TEST(TimeSourceDefault, MonotonicClockWithMicrosecondSteps) {
  SetTimeSource(nullptr);
  const int64_t a = GetMonotonicTimeNs();
  const int64_t t = GetTimeNs();
  EXPECT_GE(t, a);
  double last = GetCurrentTimeSeconds();
  for (int i = 0; i < 10000; ++i) {
    const double now = GetCurrentTimeSeconds();
    // Equal readings are allowed, as two calls can fall within one microsecond.
    ASSERT_GE(now, last);
    last = now;
  }
  const double us = last * 1e6;
  EXPECT_NEAR(us, std::round(us), 1e-3);
}

TEST(TimeSourceDefault, BuildModes) {
  EXPECT_FALSE(IsReplay());
  EXPECT_FALSE(c_kyvo_vireon6_is_replay());
#if defined(KYVO_FLAVOUR_SIM)
  EXPECT_TRUE(IsSimulation());
#else
  EXPECT_FALSE(IsSimulation());
  EXPECT_FALSE(c_kyvo_vireon6_is_simulation());
#endif
}

}  // namespace
