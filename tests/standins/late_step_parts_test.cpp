// A stand-in stepped through the parts of a late engine step, as the engine steps every device
// through each part in turn: the status frames of the step's last 20 ms go out, and as many
// answer frames as in the whole step; an enable frame that came during the stall counts from its
// point in the step; and a partner is not taken for gone within one late step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capi/config_transfer.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "platform/time_source.h"
#include "standin_bus.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins::late_step_parts {
namespace {

namespace nw = vireon6::networking;
using Part = StandinDevice::StepPart;

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kFrame = 61;
constexpr uint32_t kNumber = 1;
constexpr uint16_t kPeriodsMs[] = {250, 20, 10, 4, 2, 1};
constexpr int64_t kCatchUpMs = 20;
// FerrikQ 1's configuration requests and answers.
constexpr uint32_t kRequestId = 0x02047C00u | kNumber;
constexpr uint32_t kReplyId = 0x02047C40u | kNumber;

// The parts the engine steps a step of dtMs in: a part per millisecond up to 20 ms, else 20
// near-equal parts, the longer first.
std::vector<Part> PartsOf(uint16_t dtMs) {
  const uint16_t count = dtMs <= 20 ? std::max<uint16_t>(dtMs, 1) : 20;
  std::vector<Part> parts;
  uint16_t done = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const auto ms = static_cast<uint16_t>(dtMs / count + (i < dtMs % count ? 1 : 0));
    parts.push_back({dtMs, done, ms});
    done = static_cast<uint16_t>(done + ms);
  }
  return parts;
}

// The device's time (the kit's time source): the sum of the step parts so far, and when each frame
// 61 went out, and every frame sent.
int64_t g_nowMs = 0;
int64_t NowNs() { return g_nowMs * kMs; }
std::vector<int64_t> g_frameAtMs;
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_frames;

int32_t Capture(uint32_t id, uint32_t length, const void* data, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_frames.emplace_back(id, std::vector<uint8_t>(bytes, bytes + length));
  if (id == nw::FrameArbitrationId(kFrame, 2, kNumber)) g_frameAtMs.push_back(g_nowMs);
  return 0;
}

class LateStepParts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nowMs = 1000;
    g_frameAtMs.clear();
    g_frames.clear();
    vireon6::utils::SetTimeSource(&NowNs);
  }
  void TearDown() override { vireon6::utils::SetTimeSource(nullptr); }

  // A step of dtMs as the engine takes it: every part in turn. The engine runs them all at the
  // step's end; here the time is each part's end, so a frame tells which part sent it.
  static void StepInParts(StandinDevice& d, uint16_t dtMs) {
    const int64_t start = g_nowMs;
    for (const Part& p : PartsOf(dtMs)) {
      g_nowMs = start + p.EndMs();
      d.Update(p, &Capture);
    }
  }
  static size_t FramesIn(int64_t afterMs, int64_t untilMs) {
    return static_cast<size_t>(std::count_if(g_frameAtMs.begin(), g_frameAtMs.end(),
                                             [&](int64_t t) { return t > afterMs && t <= untilMs; }));
  }
};

// A stall stepped in parts sends the frames whose periods ended in its last 20 ms (one at the
// step's end when none did), then keeps its rate and phase. A step of up to 20 ms, a part per
// millisecond, sends every frame it owes, as steps on time do.
TEST_F(LateStepParts, TheFramesOfTheStepsLast20MsGoOutEachInItsPart) {
  for (const uint16_t stallMs : {7, 20, 21, 105, 301, 500}) {
    for (const uint16_t periodMs : kPeriodsMs) {
      SCOPED_TRACE(std::to_string(stallMs) + " ms late, every " + std::to_string(periodMs) + " ms");
      SetUp();
      StandinDevice d(*FindModelTraits(4), kNumber);
      const auto period = static_cast<int32_t>(kFrame | uint32_t{periodMs} << 16);
      const std::vector<uint8_t> reply = d.HandleConfigMessage(nw::BuildConfigSetRequest({{991, period}}, false));
      ASSERT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), 0);
      d.Update(0, &Capture);  // the period's first frame at 1000 ms
      while (g_nowMs < 2000) StepInParts(d, 1);
      const int64_t before = g_nowMs;
      StepInParts(d, stallMs);
      const int64_t after = g_nowMs;
      const int64_t windowStart = std::max(before, after - kCatchUpMs);
      // The periods run from 1000 ms: they end on multiples of the period.
      const int64_t endedInWindow = after / periodMs - windowStart / periodMs;
      const int64_t ended = after / periodMs - before / periodMs;
      EXPECT_EQ(FramesIn(before, after), static_cast<size_t>(ended == 0 ? 0 : std::max<int64_t>(endedInWindow, 1)));
      for (const int64_t t : g_frameAtMs) {
        if (t > before) {
          EXPECT_GT(t, windowStart) << "a frame of the step's last 20 ms";
        }
      }
      while (g_nowMs < after + 1000) StepInParts(d, 1);
      EXPECT_EQ(FramesIn(after, after + 1000), 1000u / periodMs) << "the rate, the second after";
      for (const int64_t t : g_frameAtMs) {
        if (t > after) {
          ASSERT_EQ(t % periodMs, 0) << "at " << t << " ms: the phase of the frames before";
        }
      }
    }
  }
}

// An answer's consecutive frames: a late step in parts sends as many as the whole step would (the
// bus's pace or the peer's separation time over the step, at most 20 ms of the bus); a step of
// 20 ms as many as twenty steps of 1 ms.
TEST_F(LateStepParts, ALateStepInPartsSendsAsManyFramesOfAnAnswerAsTheWholeStep) {
  struct Case {
    uint8_t separationMs;
    uint16_t stepMs;
    int steps;
    size_t frames;
  } const cases[] = {
      {10, 1, 20, 2}, {10, 20, 1, 2}, {10, 500, 1, 50}, {0, 1, 8, 64}, {0, 8, 1, 64}, {0, 3, 1, 24},
  };
  for (const Case& c : cases) {
    for (const bool inParts : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.steps << " steps of " << c.stepMs << " ms" << (inParts ? " in parts" : "")
                                      << ", separation " << int{c.separationMs} << " ms");
      SetUp();
      StandinDevice d(*FindModelTraits(4), kNumber);
      d.Update(0, &Capture);
      // A configuration read: its answer takes more consecutive frames than a step may send.
      const uint8_t read[8] = {0x02, 0xC5, 0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
      d.RobotFrame(kRequestId, 8, read, &Capture);
      const uint8_t flowControl[8] = {0x30, 0x00, c.separationMs, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
      d.RobotFrame(kRequestId, 8, flowControl, &Capture);
      const auto consecutive = [] {
        return static_cast<size_t>(std::count_if(g_frames.begin(), g_frames.end(), [](const auto& f) {
          return f.first == kReplyId && (f.second[0] >> 4) == 2;
        }));
      };
      const size_t atOnce = consecutive();
      ASSERT_GT(d.HandleConfigMessage({0xC5, 0x02}).size() / 7, atOnce + c.frames) << "an answer longer than the case";
      for (int i = 0; i < c.steps; ++i) {
        if (inParts) {
          StepInParts(d, c.stepMs);
        } else {
          d.Update(c.stepMs, &Capture);
        }
      }
      EXPECT_EQ(consecutive() - atOnce, c.frames);
    }
  }
}

// The enable frame keeps the device enabled for 100 ms. One that came while the engine's thread
// was held back came that long before the step's end: through the parts before that point the
// device runs as enabled, from there the frame ages with the parts.
TEST_F(LateStepParts, AnEnableFrameThatCameDuringAStallCountsFromItsPointInTheStep) {
  struct Case {
    const char* what;
    int frameBeforeEndMs;  // -1: none during the stall
    uint16_t stepMs;
    bool enabledAtEnd;
  } const cases[] = {
      {"fed every 40 ms through a 100 ms step: the last 20 ms before its end", 20, 100, true},
      {"fed every 40 ms through a 150 ms step: the last 30 ms before its end", 30, 150, true},
      {"a frame 30 ms before a 400 ms step ends", 30, 400, true},
      {"the last frame 120 ms before a 150 ms step ends", 120, 150, false},
      {"no frame through a 150 ms step", -1, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    StandinDevice d(*FindModelTraits(4), 2);
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    d.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    for (int t = 0; t < 50; ++t) StepInParts(d, 1);
    ASSERT_TRUE(d.Enabled());
    const int64_t start = g_nowMs;
    // The engine's thread is held back: time passes, the robot's frames still come.
    if (c.frameBeforeEndMs >= 0) {
      g_nowMs = start + c.stepMs - c.frameBeforeEndMs;
      d.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    }
    g_nowMs = start + c.stepMs;
    for (const Part& p : PartsOf(c.stepMs)) {
      d.Update(p, &Capture);
      if (c.frameBeforeEndMs >= 0 && c.stepMs - p.EndMs() >= c.frameBeforeEndMs) {
        EXPECT_TRUE(d.Enabled()) << "up to the frame's point, " << p.EndMs() << " ms into the step";
      }
    }
    EXPECT_EQ(d.Enabled(), c.enabledAtEnd);
  }
}

// A differential leader whose partner falls silent during a stall takes it for missing only after
// 20 steps of the engine, not within the 20 parts of one late step.
TEST_F(LateStepParts, APartnerIsNotTakenForGoneWithinOneLateStep) {
  StandinDevice leader(*FindModelTraits(4), 1);
  StandinDevice partner(*FindModelTraits(4), 2);
  stepped::Bus bus({&leader, &partner});
  stepped::Configure(leader, {{2007, 1}, {2008, 2}});  // the differential sensor: half the difference with 2
  constexpr uint16_t kMissingDifferential = 10055;
  for (int t = 0; t < 50; ++t) {
    StepInParts(leader, 1);
    StepInParts(partner, 1);
  }
  ASSERT_EQ(leader.Signals().Get(kMissingDifferential), 0.0) << "heard while it steps";
  // The partner is no longer stepped (taken off the bus). The leader's next step hears its last
  // one; then a stall of 500 ms in 20 parts.
  StepInParts(leader, 1);
  StepInParts(leader, 500);
  EXPECT_EQ(leader.Signals().Get(kMissingDifferential), 0.0) << "one late step is not a silence of 20 steps";
  for (int step = 0; step < 18; ++step) StepInParts(leader, 500);
  EXPECT_EQ(leader.Signals().Get(kMissingDifferential), 0.0) << "silent for 19 steps of the engine";
  StepInParts(leader, 500);
  EXPECT_EQ(leader.Signals().Get(kMissingDifferential), 1.0) << "silent for 20 steps of the engine";
}

}  // namespace
}  // namespace kyvo::simdevices::standins::late_step_parts
