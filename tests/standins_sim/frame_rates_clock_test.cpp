// Stand-in devices on the engine's own thread, its clock in the test's hands: a status frame
// asked at 4 to 1000 Hz comes at that rate and evenly spaced over a simulated second, and a
// stalled engine makes no burst of stale frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capi/config_transfer.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "frame_period_request.h"
#include "support/driven_sim_clock.h"

namespace kyvo::test::frame_rates_clock {
namespace {

namespace nw = vireon6::networking;
using kyvo::vireon::platform::can::canframe_t;

constexpr uint16_t kModel = 2;  // FerrikQ
constexpr uint32_t kFrame = 61;
// Device number n + 1 sends frame 61 every kPeriodsMs[n].
constexpr uint16_t kPeriodsMs[] = {250, 20, 10, 4, 2, 1};

class FrameRatesOnTheEngineClock : public FramePeriodTest {
 protected:
  static constexpr int64_t kStartNs = 1000 * kMs;
  static constexpr int64_t kLateNs = 130'000;  // the thread wakes a little after its time

  void SetUp() override {
    FramePeriodTest::SetUp();
    clock_ = std::make_unique<DrivenSimClock>(kStartNs, kLateNs);
    Engine().SetClock(clock_.get());
    clock_->AlsoTimeSource();
    Engine().SetThreadEnabled(true);
  }
  void TearDown() override {
    Engine().Clear();  // stops the thread before its clock goes away
    FramePeriodTest::TearDown();
  }
  DrivenSimClock& Clock() { return *clock_; }

  // Sets the period of frame 61 of FerrikQ `number`; true when the device took it.
  static bool SetPeriod(uint32_t number, uint16_t periodMs) { return SetFerrikQFramePeriod(kFrame, number, periodMs); }

  // Receive stamps (µs) of frame 61 per device number among `frames`.
  static std::map<uint32_t, std::vector<uint64_t>> Stamps(const std::vector<canframe_t>& frames) {
    std::map<uint32_t, std::vector<uint64_t>> out;
    for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
      const uint32_t id = nw::FrameArbitrationId(kFrame, kModel, n);
      for (const canframe_t& f : frames) {
        if (f.arbId == id) out[n].push_back(f.rxTimestampUs);
      }
    }
    return out;
  }

  // Steps through `ms` milliseconds of the clock, one step each.
  void RunFor(int64_t ms) {
    const int64_t end = Clock().NowNs() + ms * kMs;
    while (Clock().NowNs() < end) ASSERT_TRUE(Clock().MoveToDeadline());
  }

 private:
  std::unique_ptr<DrivenSimClock> clock_;
};

TEST_F(FrameRatesOnTheEngineClock, EachFrameComesAtItsRateEvenlySpacedAndAStallMakesNoBurst) {
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n)), 0);
  }
  ASSERT_TRUE(Clock().MoveToDeadline()) << "the first step";
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) ASSERT_TRUE(SetPeriod(n, kPeriodsMs[n - 1])) << n;
  (void)Drain();

  RunFor(1000);
  auto stamps = Stamps(Drain());
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    const uint16_t period = kPeriodsMs[n - 1];
    SCOPED_TRACE(std::to_string(1000 / period) + " Hz");
    const std::vector<uint64_t>& at = stamps[n];
    EXPECT_EQ(at.size(), 1000u / period) << "frames in a simulated second";
    for (size_t i = 1; i < at.size(); ++i) ASSERT_EQ(at[i] - at[i - 1], period * 1000u) << "frame " << i;
  }

  // The engine held back for 300 ms: one step carries it.
  const int64_t due = Clock().DeadlineNs();
  ASSERT_TRUE(Clock().MoveTo(due + 300 * kMs));
  stamps = Stamps(Drain());
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    const uint16_t period = kPeriodsMs[n - 1];
    SCOPED_TRACE(std::to_string(1000 / period) + " Hz");
    EXPECT_LE(stamps[n].size(), std::max(1u, 20u / period)) << "no more than the last 20 ms owe";
  }
  RunFor(1000);
  stamps = Stamps(Drain());
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    const uint16_t period = kPeriodsMs[n - 1];
    SCOPED_TRACE(std::to_string(1000 / period) + " Hz");
    const std::vector<uint64_t>& at = stamps[n];
    EXPECT_EQ(at.size(), 1000u / period) << "frames in the simulated second after the stall";
    for (size_t i = 1; i < at.size(); ++i) ASSERT_EQ(at[i] - at[i - 1], period * 1000u) << "frame " << i;
  }
}

}  // namespace
}  // namespace kyvo::test::frame_rates_clock
