/*
 * Checks the enable feed, the transmit switch and the version and stack-trace values, through both
 * the C++ functions and their C counterparts. The feed tests run on a fake clock that they move by
 * hand, so ages are exact and nothing sleeps. A feed does two things: it starts a time-out after
 * which the enable state reads false, and it allows transmitting, which lasts until it is turned
 * off.
 */
#include "platform/runtime_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kyvo::vireon;

namespace {

// Atomic because the concurrent test has several threads that may read the clock at once.
std::atomic<int64_t> g_nowNs{1'000'000'000};
int64_t FakeClock() { return g_nowNs.load(); }
constexpr int64_t kMs = 1'000'000;

class EnableFeed : public testing::Test {
 protected:
  void SetUp() override {
    // Feed state and clock outlast a single test, so each one starts from the same time with no
    // feed, and TearDown takes the fake clock out again for the tests that follow.
    g_nowNs = 1'000'000'000;
    unmanaged::SetEnableFeedClock(&FakeClock);
    unmanaged::detail::ResetEnableFeedForTest();
  }
  void TearDown() override {
    unmanaged::SetEnableFeedClock(nullptr);
    unmanaged::detail::ResetEnableFeedForTest();
  }
};

TEST_F(EnableFeed, DisabledAndSilentBeforeAnyFeed) {
  EXPECT_FALSE(unmanaged::GetEnableState());
  EXPECT_FALSE(unmanaged::GetTransmitEnable());
  EXPECT_FALSE(c_kyvo_vireon6_unmanaged_get_enable_state());
  EXPECT_FALSE(c_kyvo_vireon6_unmanaged_get_transmit_enable());
}

TEST_F(EnableFeed, EnabledWhileTheFeedIsYoungerThanItsTimeout) {
  struct Case {
    int64_t sinceFeedNs;
    bool enabled;
  };
  const Case cases[] = {
      {0, true},
      {99 * kMs, true},
      {100 * kMs - 1, true},  // 99.999999 ms is 99 whole ms
      {100 * kMs, false},     // exactly the time-out: disabled
      {150 * kMs, false},
      {-5 * kMs, true},  // the feed clock is monotonic; a clock behind the feed still counts
  };
  const int64_t feedAt = g_nowNs.load();
  unmanaged::FeedEnable(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinceFeedNs);
    g_nowNs = feedAt + c.sinceFeedNs;
    EXPECT_EQ(unmanaged::GetEnableState(), c.enabled);
    EXPECT_TRUE(unmanaged::GetTransmitEnable());
  }
  // A new feed starts the time-out again.
  g_nowNs = feedAt + 150 * kMs;
  // Fed at 150 ms with a time-out of 100: at 249 the feed is 99 ms old and still counts, at 250 it
  // is 100 ms old and has run out. The first feed would have ended at 100.
  c_kyvo_vireon6_unmanaged_feed_enable(100);
  EXPECT_TRUE(c_kyvo_vireon6_unmanaged_get_enable_state());
  g_nowNs = feedAt + 249 * kMs;
  EXPECT_TRUE(unmanaged::GetEnableState());
  g_nowNs = feedAt + 250 * kMs;
  EXPECT_FALSE(unmanaged::GetEnableState());
}

TEST_F(EnableFeed, NonPositiveTimeoutReadsDisabledButAllowsTransmit) {
  for (int timeout : {0, -5}) {
    SCOPED_TRACE(timeout);
    unmanaged::detail::ResetEnableFeedForTest();
    // The clock has not moved, so the feed's age is 0, which is not below a time-out of 0 or -5.
    // The feed still turns transmitting on.
    unmanaged::FeedEnable(timeout);
    EXPECT_FALSE(unmanaged::GetEnableState());
    EXPECT_TRUE(unmanaged::GetTransmitEnable());
  }
}

TEST_F(EnableFeed, TransmitStaysAllowedUntilTurnedOff) {
  unmanaged::FeedEnable(100);
  g_nowNs += 10'000 * kMs;  // long after the feed ran out
  EXPECT_FALSE(unmanaged::GetEnableState());
  EXPECT_TRUE(unmanaged::GetTransmitEnable());
  c_kyvo_vireon6_unmanaged_set_transmit_enable(false);
  EXPECT_FALSE(unmanaged::GetTransmitEnable());
  unmanaged::FeedEnable(100);  // the next feed allows it again
  EXPECT_TRUE(unmanaged::GetTransmitEnable());
  unmanaged::SetTransmitEnable(false);
  unmanaged::SetTransmitEnable(true);  // or turning it on without a feed
  EXPECT_TRUE(c_kyvo_vireon6_unmanaged_get_transmit_enable());
}

TEST_F(EnableFeed, ConcurrentFeedsAndReadsStayConsistent) {
  std::vector<std::thread> threads;
  std::atomic<bool> sawDisabled{false};
  // Fed before the threads start, so a reader that runs ahead of the feeding threads does not find
  // the unfed state. Threads 0 and 2 feed, 1 and 3 read.
  unmanaged::FeedEnable(1000);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          unmanaged::FeedEnable(1000);
        } else if (!unmanaged::GetEnableState() || !unmanaged::GetTransmitEnable()) {
          sawDisabled = true;  // the clock stands still: a fed state never times out
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(sawDisabled.load());
  EXPECT_TRUE(unmanaged::GetEnableState());
}

TEST(RuntimeVersions, NumbersAndTexts) {
  EXPECT_EQ(unmanaged::GetVireonVersion(), 1704448);
  // The same number by bytes: 0x1A is 26, then 02 and 00, so 26 * 65536 + 2 * 256 = 1704448,
  // matching version 26.2.0.
  EXPECT_EQ(unmanaged::GetVireonVersion(), 0x1A0200);
  EXPECT_EQ(unmanaged::GetApiCompliancy(), 19);
  EXPECT_EQ(c_kyvo_vireon6_unmanaged_get_vireon_version(), 1704448);
  EXPECT_EQ(c_kyvo_vireon6_unmanaged_get_api_compliancy(), 19);

  int major = 0, minor = 0;
  platform::GetVersionNumbers(major, minor);
  EXPECT_EQ(major, 26);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(platform::GetVersionString(), "2026.2.0");
  EXPECT_EQ(platform::GetReleaseInfoString(), "FRC2026");
  const std::string& build = platform::GetVersionBuildString();
  // The day's first place may be a space, since __DATE__ pads a one-digit day that way.
  EXPECT_TRUE(std::regex_match(build, std::regex(R"(2026\.2\.0 \([A-Z][a-z]{2} [ 0-9]\d \d{4}, \d\d:\d\d:\d\d\))")))
      << build;
  // One text per function, kept for the process.
  EXPECT_EQ(&platform::GetVersionString(), &platform::GetVersionString());
  EXPECT_EQ(&platform::GetVersionBuildString(), &build);
}

TEST(RuntimeVersions, StackTraceFields) {
  EXPECT_EQ(unmanaged::GetStackTraceMinPeriodMs(), 500);
  EXPECT_EQ(unmanaged::GetStackTraceSkippedText(), "Stack Trace not received for performance reasons.");
  const int64_t before = unmanaged::GetLastStackTraceTimeMs();
  unmanaged::SetLastStackTraceTimeMs(1'700'000'000'123ull);
  EXPECT_EQ(unmanaged::GetLastStackTraceTimeMs(), 1'700'000'000'123ll);
  // The value outlives the test, so the earlier one is put back.
  unmanaged::SetLastStackTraceTimeMs(static_cast<uint64_t>(before));
}

}  // namespace
