// Stand-in devices behind the engine, stepped late: each late step (21, 499, 500 and 700 ms: the
// last capped at 500) sends the frames of its last 20 ms, at least one per schedule that fell due
// and no burst, and the rate is back at once; an enable frame fed every 20 ms keeps a device
// enabled through stalls of 100 to 150 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_period_request.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "standin_lookup.h"

namespace kyvo::test::late_step_engine {
namespace {

namespace nw = vireon6::networking;
using kyvo::vireon::platform::can::canframe_t;

constexpr uint16_t kModel = 2;  // FerrikQ
constexpr uint32_t kFrame = 61;
// FerrikQ n + 1 sends frame 61 every kPeriodsMs[n] (1000 Hz to 4 Hz).
constexpr uint16_t kPeriodsMs[] = {1, 4, 10, 250};
const uint8_t kEnable[8] = {0x35, 0x00, 0x80};
constexpr uint32_t kEnableId = 0x401BF;

class LateStepsOnTheEngine : public FramePeriodTest {
 protected:
  // Frames 61 of FerrikQ `number` among `frames`.
  static size_t CountOf(const std::vector<canframe_t>& frames, uint32_t number) {
    const uint32_t id = nw::FrameArbitrationId(kFrame, kModel, number);
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const canframe_t& f) { return f.arbId == id; }));
  }
};

TEST_F(LateStepsOnTheEngine, ALateStepSendsTheFramesOfItsLast20MsAndTheRateComesBackAtOnce) {
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n)), 0);
  }
  Engine().Step();
  for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
    ASSERT_TRUE(SetFerrikQFramePeriod(kFrame, n, kPeriodsMs[n - 1])) << n;
  }
  Run(1000, false);
  (void)Drain();
  for (const int64_t lateMs : {21, 499, 500, 700}) {
    const int64_t stepMs = std::min<int64_t>(lateMs, SimEngine::kMaxStepMs);
    g_steppedNowNs += lateMs * kMs;
    Engine().Step();
    const auto frames = Drain();
    for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
      const uint16_t period = kPeriodsMs[n - 1];
      SCOPED_TRACE(std::to_string(lateMs) + " ms late, every " + std::to_string(period) + " ms");
      const size_t count = CountOf(frames, n);
      EXPECT_LE(count, std::max<size_t>(1, 20 / period)) << "no burst";
      if (period <= 20) {
        EXPECT_EQ(count, 20u / period) << "the step's last 20 ms";
      }
      if (period <= stepMs) {
        EXPECT_GE(count, 1u) << "a period ended in the step";
      }
    }
    Run(1000, false);
    const auto after = Drain();
    for (uint32_t n = 1; n <= std::size(kPeriodsMs); ++n) {
      const uint16_t period = kPeriodsMs[n - 1];
      SCOPED_TRACE(std::to_string(lateMs) + " ms late, every " + std::to_string(period) + " ms");
      EXPECT_EQ(CountOf(after, n), 1000u / period) << "the second after";
    }
  }
}

TEST_F(LateStepsOnTheEngine, AnEnableFedEvery20MsKeepsTheDeviceEnabledThroughStallsOf100To150Ms) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  const auto* device = simdevices::standins::FindStandinDevice(4, 1);
  ASSERT_NE(device, nullptr);
  int64_t sinceEnableMs = 0;
  // The robot's side: every millisecond of time, the enable every 20 ms, whether or not the engine
  // steps.
  const auto passMs = [&](int64_t ms) {
    for (int64_t t = 0; t < ms; ++t) {
      g_steppedNowNs += kMs;
      if (++sinceEnableMs >= 20) {
        sinceEnableMs = 0;
        Engine().SendFrame(kEnableId, kEnable, 8);
      }
    }
  };
  Engine().SendFrame(kEnableId, kEnable, 8);
  for (int t = 0; t < 200; ++t) {
    passMs(1);
    Engine().Step();
  }
  ASSERT_TRUE(device->Enabled());
  for (const int64_t stallMs : {100, 101, 113, 127, 137, 150}) {
    // Stalls that begin at 0, 7 and 14 ms further into the robot's 20 ms enable period.
    for (int64_t offset = 0; offset < 20; offset += 7) {
      SCOPED_TRACE(std::to_string(stallMs) + " ms stall, " + std::to_string(offset) + " ms further");
      passMs(offset);
      Engine().Step();
      passMs(stallMs);
      Engine().Step();
      EXPECT_TRUE(device->Enabled());
      for (int t = 0; t < 30; ++t) {
        passMs(1);
        Engine().Step();
        ASSERT_TRUE(device->Enabled()) << t << " ms after the stall";
      }
    }
  }
}

}  // namespace
}  // namespace kyvo::test::late_step_engine
