// A stand-in's status-frame schedule under the steps the engine makes: every millisecond, a
// few milliseconds late now and then, after a stall of the engine, and after a bus that took
// no frames for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capi/config_transfer.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins::frame_schedule {
namespace {

namespace nw = vireon6::networking;

constexpr uint32_t kFrame = 61;
constexpr uint32_t kNumber = 1;
constexpr uint16_t kPeriodsMs[] = {250, 20, 10, 4, 2, 1};  // 4 to 1000 Hz
// A late step sends the frames of its last 20 ms that the schedule owes, at least one.
constexpr int64_t kCatchUpMs = 20;

// The device's time: the sum of its steps' milliseconds; and when each of its frames 61 went out.
int64_t g_nowMs = 0;
std::vector<int64_t> g_sentAtMs;
bool g_refuse = false;

int32_t Capture(uint32_t id, uint32_t, const void*, uint32_t) {
  if (g_refuse) return -1;
  if (id == nw::FrameArbitrationId(kFrame, 2, kNumber)) g_sentAtMs.push_back(g_nowMs);
  return 0;
}

class FrameSchedule : public ::testing::Test {
 protected:
  // A FerrikQ whose frame 61 goes out every `periodMs`; its first goes out at time 0.
  static std::unique_ptr<StandinDevice> Device(uint16_t periodMs) {
    g_nowMs = 0;
    g_sentAtMs.clear();
    g_refuse = false;
    auto d = std::make_unique<StandinDevice>(*FindModelTraits(4), kNumber);
    const auto period = static_cast<int32_t>(kFrame | uint32_t{periodMs} << 16);
    const std::vector<uint8_t> reply = d->HandleConfigMessage(nw::BuildConfigSetRequest({{991, period}}, false));
    EXPECT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), 0);
    Step(*d, 0);
    EXPECT_EQ(g_sentAtMs, std::vector<int64_t>{0});
    return d;
  }
  static void Step(StandinDevice& d, uint16_t dtMs) {
    g_nowMs += dtMs;
    d.Update(dtMs, &Capture);
  }
  static size_t SentIn(int64_t afterMs, int64_t untilMs) {
    return static_cast<size_t>(std::count_if(g_sentAtMs.begin(), g_sentAtMs.end(),
                                             [&](int64_t t) { return t > afterMs && t <= untilMs; }));
  }
  // Multiples of the period in (afterMs, untilMs]: the periods that ended then.
  static int64_t Ended(int64_t afterMs, int64_t untilMs, int64_t periodMs) {
    return untilMs / periodMs - afterMs / periodMs;
  }
};

// Each period that ends owes one frame, sent at the step that covers its end, so a second has
// as many frames as the rate asks however the engine's steps fall.
TEST_F(FrameSchedule, EveryPeriodGetsItsFrameAtTheStepThatCoversItsEnd) {
  struct Pattern {
    std::vector<uint16_t> dtsMs;  // repeated; their sum divides 1000
    const char* why;
  } const patterns[] = {
      {{1}, "a step every millisecond"},
      {{1, 1, 2, 1, 3, 2}, "steps a millisecond or two late now and then"},
  };
  for (const Pattern& p : patterns) {
    for (const uint16_t periodMs : kPeriodsMs) {
      SCOPED_TRACE(std::string(p.why) + ", every " + std::to_string(periodMs) + " ms");
      const auto d = Device(periodMs);
      for (size_t i = 0; g_nowMs < 1000; ++i) Step(*d, p.dtsMs[i % p.dtsMs.size()]);
      ASSERT_EQ(g_nowMs, 1000);
      EXPECT_EQ(SentIn(0, 1000), 1000u / periodMs);
      const int64_t longest = *std::max_element(p.dtsMs.begin(), p.dtsMs.end());
      for (size_t k = 1; k < g_sentAtMs.size(); ++k) {
        const int64_t endOfPeriod = static_cast<int64_t>(k) * periodMs;
        ASSERT_GE(g_sentAtMs[k], endOfPeriod) << "frame " << k;
        ASSERT_LT(g_sentAtMs[k] - endOfPeriod, longest) << "frame " << k;
      }
    }
  }
}

// After a long step of a stalled engine, or once the bus takes frames again, the schedule sends
// the frames of the last 20 ms it owes (at least one), not a burst of everything it missed, and
// then keeps its phase and its rate.
TEST_F(FrameSchedule, AfterAStallOnlyARecentBacklogGoesOutAndThePhaseIsKept) {
  struct Disturbance {
    uint16_t ms;
    bool busRefuses;  // else one step of that length
    const char* why;
  } const disturbances[] = {
      {105, false, "one step of 105 ms"},
      {333, false, "one step of 333 ms"},
      {500, false, "one step of 500 ms"},
      {333, true, "a bus that took no frame for 333 ms"},
  };
  for (const Disturbance& s : disturbances) {
    for (const uint16_t periodMs : kPeriodsMs) {
      SCOPED_TRACE(std::string(s.why) + ", every " + std::to_string(periodMs) + " ms");
      const auto d = Device(periodMs);
      while (g_nowMs < 1000) Step(*d, 1);
      const int64_t before = g_nowMs;
      if (s.busRefuses) {
        g_refuse = true;
        for (int t = 0; t < s.ms; ++t) Step(*d, 1);
        g_refuse = false;
        Step(*d, 1);
      } else {
        Step(*d, s.ms);
      }
      const int64_t caughtUp = g_nowMs;
      const auto expected = std::min(Ended(before, caughtUp, periodMs), std::max<int64_t>(1, kCatchUpMs / periodMs));
      EXPECT_EQ(SentIn(before, caughtUp), static_cast<size_t>(expected));
      EXPECT_EQ(SentIn(caughtUp - 1, caughtUp), static_cast<size_t>(expected)) << "all in the step that caught up";

      while (g_nowMs < caughtUp + 1000) Step(*d, 1);
      EXPECT_EQ(SentIn(caughtUp, caughtUp + 1000), 1000u / periodMs) << "the rate, the second after";
      for (const int64_t t : g_sentAtMs) {
        if (t > caughtUp) {
          ASSERT_EQ(t % periodMs, 0) << "at " << t << " ms: the phase of the frames before";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins::frame_schedule
