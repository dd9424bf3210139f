// A stand-in stepped through the parts of a late engine step, as the engine steps every device
// through each part in turn (a part per millisecond, or, on a machine that cannot keep up, the
// rest of the step in longer parts): the status frames of the step's last 20 ms go out, and as
// many answer frames as in the whole step; the robot frames that came during the stall take effect
// in the part they came in; and a partner is not taken for gone within one late step.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/control_encoders.h"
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

// How the engine takes a late step: a part per millisecond while the machine keeps up, or the
// first millisecond alone and the rest in parts of about `mergedMs` (a machine that cannot).
enum class Shape { PerMs, Merged };
constexpr uint16_t kMergedMs = 7;
std::vector<Part> PartsOf(uint16_t dtMs, Shape shape = Shape::PerMs) {
  std::vector<Part> parts;
  if (dtMs <= 1) return {{dtMs, 0, dtMs}};
  parts.push_back({dtMs, 0, 1});
  const auto rest = static_cast<uint16_t>(dtMs - 1);
  const uint16_t count = shape == Shape::PerMs ? rest : std::max<uint16_t>(rest / kMergedMs, 1);
  uint16_t done = 1;
  for (uint16_t i = 0; i < count; ++i) {
    const auto ms = static_cast<uint16_t>(rest / count + (i < rest % count ? 1 : 0));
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
  static void StepInParts(StandinDevice& d, uint16_t dtMs, Shape shape = Shape::PerMs) {
    const int64_t start = g_nowMs;
    for (const Part& p : PartsOf(dtMs, shape)) {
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
  for (const Shape shape : {Shape::PerMs, Shape::Merged})
  for (const uint16_t stallMs : {7, 20, 21, 105, 301, 500}) {
    for (const uint16_t periodMs : kPeriodsMs) {
      SCOPED_TRACE(std::to_string(stallMs) + " ms late, every " + std::to_string(periodMs) + " ms" +
                   (shape == Shape::Merged ? ", in merged parts" : ""));
      SetUp();
      StandinDevice d(*FindModelTraits(4), kNumber);
      const auto period = static_cast<int32_t>(kFrame | uint32_t{periodMs} << 16);
      const std::vector<uint8_t> reply = d.HandleConfigMessage(nw::BuildConfigSetRequest({{991, period}}, false));
      ASSERT_EQ(nw::ConfigSetReplyStatus(reply.data(), reply.size()), 0);
      d.Update(0, &Capture);  // the period's first frame at 1000 ms
      while (g_nowMs < 2000) StepInParts(d, 1);
      const int64_t before = g_nowMs;
      StepInParts(d, stallMs, shape);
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

// The enable frame keeps the device enabled for 100 ms. Frames that came while the engine's
// thread was held back take effect in the part of the late step they came in: the device is
// enabled in each millisecond of the step exactly when it would have been on time, and so is its
// output. A frame arriving N whole milliseconds after the last step falls in millisecond N + 1.
TEST_F(LateStepParts, EnableFramesThatCameDuringAStallTakeEffectInTheirMillisecond) {
  struct Case {
    const char* what;
    uint16_t stepMs;
    std::vector<uint16_t> arrivals;  // whole ms since the last step
    std::vector<bool> off;           // a disable frame at that arrival instead
  } const cases[] = {
      {"fed every 20 ms through a 150 ms stall", 150, {0, 20, 40, 60, 80, 100, 120, 140}, {}},
      {"a gap of 120 ms in a 400 ms stall", 400, {0, 20, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380}, {}},
      {"the last frame 120 ms before a 150 ms stall ends", 150, {29}, {}},
      {"no frame through a 150 ms stall", 150, {}, {}},
      {"a disable frame 50 ms into the stall, enable again at 90", 150, {0, 20, 40, 50, 90, 110, 130}, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    StandinDevice d(*FindModelTraits(4), 2);
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    const uint8_t disable[8] = {0x34, 0x00, 0x80};
    d.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    StepInParts(d, 1);
    ASSERT_TRUE(d.Enabled());
    // The engine's thread is held back: time passes, the robot's frames still come.
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const bool off = i < c.off.size() && c.off[i];
      d.RobotFrame(StandinDevice::kEnableFrameId, 8, off ? disable : enable, &Capture, c.arrivals[i]);
    }
    EXPECT_TRUE(d.Enabled()) << "a frame held for its part changes nothing before it";
    // On time: enabled in millisecond m while the latest frame that came by then is an enable
    // no older than 100 ms (the one before the stall came in the step before, millisecond 0).
    int latestMs = 0;
    bool latestOn = true;
    for (const Part& p : PartsOf(c.stepMs)) {
      d.Update(p, &Capture);
      const int m = p.EndMs();
      for (size_t i = 0; i < c.arrivals.size(); ++i) {
        if (c.arrivals[i] + 1 == m) {
          latestMs = m;
          latestOn = !(i < c.off.size() && c.off[i]);
        }
      }
      ASSERT_EQ(d.Enabled(), latestOn && m - latestMs <= 100) << "millisecond " << m << " of the step";
    }
  }
}

// A control request that came during a stall drives from the millisecond it came in: the motor's
// course through the late step, a part per millisecond, is the course on time.
TEST_F(LateStepParts, AControlRequestThatCameDuringAStallDrivesFromItsMillisecond) {
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  const auto duty = [](StandinDevice& d, double output, uint16_t arrivalMs) {
    uint8_t data[8];
    uint8_t len = 0;
    vireon6::capi::EncodeDutyCycleOut(data, 8, &len, true, false, false, false, false, false, output, false);
    // Its DutyCycleOut frame.
    const uint32_t id = (d.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (5u + 112u) << 6 | d.DeviceNumber();
    d.RobotFrame(id, len, data, &Capture, arrivalMs);
  };
  // On time: 1 ms steps, the enable every 20 ms, duty 0.5 from millisecond 451.
  StandinDevice onTime(*FindModelTraits(4), 2);
  StandinDevice late(*FindModelTraits(4), 2);
  for (StandinDevice* d : {&onTime, &late}) {
    d->RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    duty(*d, 0.0, 0);
    StepInParts(*d, 1);
  }
  for (int m = 1; m <= 500; ++m) {
    if ((m - 1) % 20 == 0) onTime.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    if (m == 451) duty(onTime, 0.5, 0);
    StepInParts(onTime, 1);
  }
  // Late: the same frames, in the order they came, held back through one stall of 500 ms.
  for (uint16_t a = 0; a < 500; a += 20) {
    if (a == 460) duty(late, 0.5, 450);
    late.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture, a);
  }
  StepInParts(late, 500);
  EXPECT_GT(onTime.Signals().Get(1790), 0.0) << "the motor turned after the request";
  EXPECT_NEAR(late.Signals().Get(1790), onTime.Signals().Get(1790), 1e-9) << "position";
  EXPECT_NEAR(late.Signals().Get(1789), onTime.Signals().Get(1789), 1e-9) << "velocity";
}

// A configuration write that came during a stall is answered at once and taken in its millisecond;
// a read sent after it in the same stall is answered at once too, with the values the write leaves,
// as on time.
TEST_F(LateStepParts, AReadAfterAWriteHeldForItsPartAnswersWithTheWrittenValues) {
  constexpr uint16_t kSlot0KV = 1881;
  StandinDevice d(*FindModelTraits(4), kNumber);
  d.Update(0, &Capture);
  const float kV = 0.25f;
  const std::vector<uint8_t> write = nw::BuildConfigSetRequest({{kSlot0KV, std::bit_cast<int32_t>(kV)}}, false);
  ASSERT_GT(write.size(), 7u);
  ASSERT_LE(write.size(), 13u);
  // As its first and consecutive frame, 40 ms into a stall.
  uint8_t first[8] = {0x10, static_cast<uint8_t>(write.size())};
  std::copy(write.begin(), write.begin() + 6, first + 2);
  uint8_t consecutive[8] = {0x21, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::copy(write.begin() + 6, write.end(), consecutive + 1);
  d.RobotFrame(kRequestId, 8, first, &Capture, 40);
  d.RobotFrame(kRequestId, 8, consecutive, &Capture, 40);
  const auto answers = [] {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& [id, data] : g_frames) {
      if (id == kReplyId) out.push_back(data);
    }
    return out;
  };
  ASSERT_FALSE(answers().empty());
  EXPECT_EQ(answers().back()[1], 0x05) << "the write is answered at once";
  const auto kVHeld = [&d] {
    const std::vector<uint8_t> read = d.HandleConfigMessage({0xC5, 0x02});
    for (size_t at = 6; at + 6 <= read.size(); at += 6) {
      if ((read[at] | read[at + 1] << 8) == kSlot0KV) {
        return std::bit_cast<float>(static_cast<uint32_t>(read[at + 2] | read[at + 3] << 8 | read[at + 4] << 16 |
                                                          static_cast<uint32_t>(read[at + 5]) << 24));
      }
    }
    return -1.0f;
  };
  EXPECT_NE(kVHeld(), kV) << "not taken before its part";
  // A read in the same stall, as the program sends it: its answer's first frame holds the count.
  g_frames.clear();
  const uint8_t read[8] = {0x02, 0xC5, 0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  d.RobotFrame(kRequestId, 8, read, &Capture, 45);
  const uint8_t flowControl[8] = {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  d.RobotFrame(kRequestId, 8, flowControl, &Capture, 45);
  StepInParts(d, 50);  // the answer's consecutive frames go out at the bus's pace
  std::vector<uint8_t> answer;
  for (const std::vector<uint8_t>& f : answers()) {
    if ((f[0] >> 4) == 1) answer.assign(f.begin() + 2, f.end());
    if ((f[0] >> 4) == 2) answer.insert(answer.end(), f.begin() + 1, f.end());
  }
  float readKV = -1.0f;
  for (size_t at = 6; at + 6 <= answer.size(); at += 6) {
    if ((answer[at] | answer[at + 1] << 8) == kSlot0KV) {
      readKV = std::bit_cast<float>(static_cast<uint32_t>(answer[at + 2] | answer[at + 3] << 8 | answer[at + 4] << 16 |
                                                          static_cast<uint32_t>(answer[at + 5]) << 24));
      break;
    }
  }
  EXPECT_EQ(readKV, kV) << "the read answered with the held write's value";
  EXPECT_EQ(kVHeld(), kV) << "taken in its part";
}

// The longer parts an overloaded engine merges run a motor once per millisecond they cover (up to
// 20), as a whole step does: a motor alone on duty 0.5, accelerating, keeps the course of steps on
// time through a 199 ms stall in parts of about 7 ms. Run once per part, it ended at 5.042
// rotations against 5.108 on time.
TEST_F(LateStepParts, AMergedPartRunsTheMotorOncePerMillisecond) {
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  uint8_t data[8];
  uint8_t len = 0;
  vireon6::capi::EncodeDutyCycleOut(data, 8, &len, true, false, false, false, false, false, 0.5, false);
  StandinDevice onTime(*FindModelTraits(4), 2);
  StandinDevice late(*FindModelTraits(4), 2);
  const uint32_t id = (onTime.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (5u + 112u) << 6 | 2u;
  for (StandinDevice* d : {&onTime, &late}) {
    d->RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    d->RobotFrame(id, len, data, &Capture);
    StepInParts(*d, 1);
  }
  // The enable fed within the 100 ms it keeps: at the stall's start, and 99 ms into it.
  for (int m = 1; m <= 199; ++m) {
    if (m == 1 || m == 100) onTime.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
    StepInParts(onTime, 1);
  }
  late.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
  late.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture, 99);
  StepInParts(late, 199, Shape::Merged);
  EXPECT_GT(onTime.Signals().Get(1790), 1.0) << "the motor turned";
  EXPECT_NEAR(late.Signals().Get(1790), onTime.Signals().Get(1790), 1e-9) << "position";
  EXPECT_NEAR(late.Signals().Get(1789), onTime.Signals().Get(1789), 1e-9) << "velocity";
}

// A differential leader takes its partner for missing once the partner has been silent for 100 ms
// of its own, however the engine's steps cut them: within a late step's parts as on time. It
// used to wait for 20 steps of the engine as well, so that a partner gone during stalls of 500 ms
// was missed only some 10 s later.
TEST_F(LateStepParts, APartnerSilentFor100MsIsTakenForGoneWithinALateStepAsOnTime) {
  constexpr uint16_t kMissingDifferential = 10055;
  for (const uint16_t stallMs : {1, 20, 100, 500}) {
    SCOPED_TRACE(testing::Message() << "steps of " << stallMs << " ms");
    StandinDevice leader(*FindModelTraits(4), 1);
    StandinDevice partner(*FindModelTraits(4), 2);
    stepped::Bus bus({&leader, &partner});
    stepped::Configure(leader, {{2007, 1}, {2008, 2}});  // the differential sensor: half the difference with 2
    for (int t = 0; t < 50; ++t) {
      StepInParts(leader, 1);
      StepInParts(partner, 1);
    }
    ASSERT_EQ(leader.Signals().Get(kMissingDifferential), 0.0) << "heard while it steps";
    // The partner is no longer stepped (taken off the bus): the leader's part that hears its
    // last step starts the silence, which lasts 100 ms at the end of the part ending 100 ms later.
    int64_t missedAtMs = -1;
    for (int64_t silentMs = 0; silentMs < 1000 && missedAtMs < 0; silentMs += stallMs) {
      for (const Part& p : PartsOf(stallMs)) {
        g_nowMs += p.ms;
        leader.Update(p, &Capture);
        if (leader.Signals().Get(kMissingDifferential) != 0.0) {
          missedAtMs = silentMs + p.EndMs();
          break;
        }
      }
    }
    EXPECT_EQ(missedAtMs, 101) << "the leader hears the partner's last step in its first millisecond";
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins::late_step_parts
