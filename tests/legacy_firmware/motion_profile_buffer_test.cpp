// The legacy motion-profile point buffer: sequencing of streamed points, the executer's pace
// and interpolation, and the status it reports.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "legacy_firmware/motion_profile_buffer.h"

namespace legacy = kyvo::simdevices::legacy;

namespace {

// Field ranges follow the wire layout that Point() packs: sequence 0 to 3, slot 0 to 3, duration 0
// to 127 and position 24 bits signed. The defaults give a 10 ms single point with sequence 1, so a
// test names only the fields it cares about.
struct PointSpec {
  uint8_t sequence = 1;
  uint8_t durationMs = 10;
  int32_t position = 0;
  int16_t velocity = 0;
  int8_t feedForward = 0;
  uint8_t slot = 0;
  bool last = false;
  bool twoPoints = false;
  bool zeroPosition = false;
};

// Packs a point into the 8-byte frame that PushPoint takes. Byte 0 holds the sequence in bits 6-7,
// the slot in bits 4-5 and two flags, byte 1 the duration with the last-point flag in bit 7, then
// feed-forward, velocity and position, high byte first. A slot above 3 would spill into the
// sequence bits.
std::array<uint8_t, 8> Point(const PointSpec& p) {
  // Going through unsigned types makes the shifts cut plain two's complement bytes: position -2
  // becomes FF FF FE.
  const auto pos = static_cast<uint32_t>(p.position);
  const auto vel = static_cast<uint16_t>(p.velocity);
  return {static_cast<uint8_t>(p.sequence << 6 | p.slot << 4 | (p.zeroPosition ? 0x08 : 0) | (p.twoPoints ? 0x04 : 0)),
          static_cast<uint8_t>((p.durationMs & 0x7F) | (p.last ? 0x80 : 0)),
          static_cast<uint8_t>(p.feedForward),
          static_cast<uint8_t>(vel >> 8),
          static_cast<uint8_t>(vel),
          static_cast<uint8_t>(pos >> 16),
          static_cast<uint8_t>(pos >> 8),
          static_cast<uint8_t>(pos)};
}

class MotionProfileBufferTest : public ::testing::Test {
 protected:
  // The array from Point() is a temporary that lives until the end of this statement, so its
  // pointer is valid only during the PushPoint call.
  void Push(const PointSpec& p, uint8_t frame = 0) { buffer->PushPoint(Point(p).data(), frame); }
  // Clears through the stream, with a frame of sequence 0, and the next accepted point must then
  // carry sequence 1. This is a different path from calling buffer->Clear() directly.
  void Clear() { Push({.sequence = 0}); }
  // Pushes n single points with the cycling sequence, starting after a clear.
  void PushSequence(int n, PointSpec p = {}) {
    // Sequence 0 is reserved for the clear, so the numbers run 1, 2, 3, 1 and so on. The numbering
    // restarts at 1 on every call, which matches the buffer only straight after a clear.
    for (int i = 0; i < n; ++i) {
      p.sequence = static_cast<uint8_t>(i % 3 + 1);
      Push(p);
    }
  }
  // Execute reports through the two pointers, which the tests then read: null means that loop has
  // no point.
  void Execute(int ms) { buffer->Execute(&primary, &aux, ms, ctx); }

  std::unique_ptr<legacy::MotionProfileBuffer> buffer = std::make_unique<legacy::MotionProfileBuffer>();
  legacy::ProfileContext ctx{};
  const legacy::TrajectoryPoint* primary = nullptr;
  const legacy::TrajectoryPoint* aux = nullptr;
};

// A point is appended only if its sequence is the successor of the last accepted one, and a
// rejected point does not move the sequence on. In 0, 1, 3, 2 the 3 is skipped because 2 is due,
// then the 2 is taken, which leaves two points.
TEST_F(MotionProfileBufferTest, SequencingOfSinglePoints) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sequences;
    uint16_t count;
  };
  const Case cases[] = {
      {"clear then 1, 2, 3, 1", {0, 1, 2, 3, 1}, 4},
      {"sequence 2 right after a clear is ignored", {0, 2}, 0},
      {"the same point twice is appended once", {0, 1, 1}, 1},
      {"out of order", {0, 1, 3, 2}, 2},
      {"a clear empties the ring", {0, 1, 2, 0}, 0},
      {"a clear restarts the sequence at 1", {0, 1, 2, 0, 3, 1}, 1},
  };
  for (const auto& c : cases) {
    // The cases share one buffer, so each starts from an emptied one.
    buffer->Clear();
    for (uint8_t s : c.sequences) Push({.sequence = s});
    EXPECT_EQ(buffer->count, c.count) << c.what;
  }
}

// The first frame of a step carries the two-point flag and is only kept until frame 1 arrives with
// the same sequence. Both points are then appended together and the sequence advances once for the
// step, not once per point.
TEST_F(MotionProfileBufferTest, TwoPointStepsWaitForMatchingSequences) {
  Clear();
  Push({.sequence = 1, .twoPoints = true});
  EXPECT_EQ(buffer->count, 0);  // waits for the second frame
  Push({.sequence = 1}, 1);
  EXPECT_EQ(buffer->count, 2);
  Push({.sequence = 1}, 1);  // repeated second frame
  EXPECT_EQ(buffer->count, 2);
  Push({.sequence = 2, .twoPoints = true});
  Push({.sequence = 2}, 1);
  EXPECT_EQ(buffer->count, 4);
  EXPECT_EQ(buffer->lastSequence, 2);
  // Reading the flag also clears it, so the second call returns false.
  EXPECT_TRUE(buffer->TakePointReceived());
  EXPECT_FALSE(buffer->TakePointReceived());
}

// A step is appended whole or not at all. With 99 of 100 places used, a pair would need 101, so
// neither point goes in and the sequence stays where it was, which is why a single point with the
// same number is still accepted afterwards.
TEST_F(MotionProfileBufferTest, FullBufferDropsTheWholeStep) {
  Clear();
  PushSequence(99);
  ASSERT_EQ(buffer->count, 99);
  // A two-point step does not fit.
  const uint8_t next = static_cast<uint8_t>(99 % 3 + 1);
  Push({.sequence = next, .twoPoints = true});
  Push({.sequence = next}, 1);
  EXPECT_EQ(buffer->count, 99);
  // A one-point step fills the buffer.
  Push({.sequence = next});
  EXPECT_EQ(buffer->count, 100);
  uint8_t status[4] = {};
  buffer->WriteStatus(status);
  EXPECT_EQ(status[1] & 0x80, 0x80);
  EXPECT_EQ(status[2], 100);
  // This is the sequence that is due next, so only the full buffer can be the reason for rejecting
  // it.
  Push({.sequence = static_cast<uint8_t>(next % 3 + 1)});
  EXPECT_EQ(buffer->count, 100);
}

// The result is from + (to - from) x elapsed / duration, for position and velocity alike. From
// 1000 to 900 after 3 of 10 ms gives 1000 - 30 = 970, and velocity 200 to 100 gives 170. In the
// last case 80000 / 2 = 40000 does not fit 16 bits and comes out as -25536.
TEST_F(MotionProfileBufferTest, InterpolatesTowardsTheNextPoint) {
  struct Case {
    int32_t from, to;
    int16_t fromVelocity, toVelocity;
    uint8_t durationMs, baseMs;
    int elapsedMs;
    int32_t position;
    int16_t velocity;
  };
  const Case cases[] = {
      {0, 100, 0, 0, 10, 0, 5, 50, 0},
      {1000, 900, 200, 100, 10, 0, 3, 970, 170},
      {0, 100, 0, 0, 5, 5, 5, 50, 0},   // the base duration lengthens every point
      {0, 7, 0, 0, 10, 0, 5, 3, 0},     // truncates towards zero
      {0, -7, 0, 0, 10, 0, 5, -3, 0},
      // The device's 16-bit quotient wraps for points more than 32767 apart; kept.
      {0, 40000, 0, 0, 1, 0, 0, 0, 0},
      {0, 40000, 0, 0, 2, 0, 1, static_cast<int16_t>(20000), 0},
      {0, 80000, 0, 0, 2, 0, 1, static_cast<int16_t>(40000), 0},
  };
  for (const auto& c : cases) {
    buffer->Clear();
    ctx.baseDurationMs = c.baseMs;
    Clear();
    Push({.sequence = 1, .durationMs = c.durationMs, .position = c.from, .velocity = c.fromVelocity});
    Push({.sequence = 2, .durationMs = c.durationMs, .position = c.to, .velocity = c.toVelocity});
    // Mode 1 takes the first point at once, before any Execute, so the points must already be in
    // the buffer.
    buffer->SetMode(1, ctx);
    Execute(c.elapsedMs);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->Position(), c.position) << c.from << "->" << c.to << " after " << c.elapsedMs;
    EXPECT_EQ(primary->Velocity(), c.velocity) << c.fromVelocity << "->" << c.toVelocity;
  }
}

// With 3 ms per point, the first millisecond gives 10 + 10 / 3 = 13 and the second 16. The third
// uses up the first point, so the second becomes active at exactly 20.
TEST_F(MotionProfileBufferTest, PointsAreTakenAtThePaceOfTheirDurations) {
  Clear();
  Push({.sequence = 1, .durationMs = 3, .position = 10});
  Push({.sequence = 2, .durationMs = 3, .position = 20});
  Push({.sequence = 3, .durationMs = 3, .position = 30});
  buffer->SetMode(1, ctx);
  std::vector<int32_t> seen;
  for (int ms = 0; ms < 9; ++ms) {
    Execute(1);
    seen.push_back(primary == nullptr ? -1 : primary->Position());
  }
  // The third point has no successor, so it is not interpolated, and after its time runs
  // out the buffer underruns and holds it.
  EXPECT_EQ(seen, (std::vector<int32_t>{13, 16, 20, 23, 26, 30, 30, 30, 30}));
  EXPECT_EQ(buffer->flags & (legacy::MotionProfileBuffer::kUnderrun | legacy::MotionProfileBuffer::kUnderrunSeen),
            legacy::MotionProfileBuffer::kUnderrun | legacy::MotionProfileBuffer::kUnderrunSeen);
}

// Halfway between 0 and 100 an interpolated position would be 50. With bit 3 of the flags byte
// set, the active point's own position is reported for its whole duration.
TEST_F(MotionProfileBufferTest, InterpolationCanBeSwitchedOff) {
  ctx.configFlagsByte = 0x08;
  Clear();
  Push({.sequence = 1, .durationMs = 10, .position = 0});
  Push({.sequence = 2, .durationMs = 10, .position = 100});
  buffer->SetMode(1, ctx);
  Execute(5);
  EXPECT_EQ(primary->Position(), 0);
}

TEST_F(MotionProfileBufferTest, StartingEmptyUnderrunsUntilAPointArrives) {
  Clear();
  buffer->SetMode(1, ctx);
  Execute(1);
  EXPECT_EQ(primary, nullptr);
  EXPECT_EQ(aux, nullptr);
  uint8_t status[4] = {};
  buffer->WriteStatus(status);
  EXPECT_EQ(status[0], 0x10 | 0x40 | 0x80);  // mode 1, underrun seen, underrun now
  // An underrun leaves the sequence and the mode alone: the first point after the clear still has
  // to be number 1, and the next Execute picks it up without another SetMode.
  Push({.sequence = 1, .durationMs = 10, .position = 5});
  Execute(1);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->Position(), 5);
  buffer->WriteStatus(status);
  EXPECT_EQ(status[0] & 0x80, 0);   // underrun over
  EXPECT_EQ(status[0] & 0x40, 0x40);  // but seen, until the parameter service reads it
  EXPECT_TRUE(buffer->TakeUnderrunSeen());
  EXPECT_FALSE(buffer->TakeUnderrunSeen());
}

// A last point stops the executer from advancing, even with a successor waiting and 50 ms spent on
// a 2 ms point. It is not interpolated either, so the position stays 1 rather than moving towards
// 2.
TEST_F(MotionProfileBufferTest, LastPointIsHeldUntilHold) {
  Clear();
  Push({.sequence = 1, .durationMs = 2, .position = 1, .last = true});
  Push({.sequence = 2, .durationMs = 2, .position = 2});
  buffer->SetMode(1, ctx);
  Execute(50);
  EXPECT_EQ(primary->Position(), 1);
  EXPECT_TRUE(primary->IsLast());
  // With the bit cleared, the return to mode 1 can move on. The first point's time is already used
  // up, so a single millisecond brings in the second.
  buffer->SetMode(2, ctx);  // hold clears the last-point bit
  EXPECT_FALSE(buffer->active.IsLast());
  Execute(5);
  EXPECT_EQ(primary->Position(), 1);  // held in mode 2
  buffer->SetMode(1, ctx);
  Execute(1);
  EXPECT_EQ(primary->Position(), 2);
}

TEST_F(MotionProfileBufferTest, StopDropsTheActivePoint) {
  Clear();
  PushSequence(3, {.durationMs = 10});
  buffer->SetMode(1, ctx);
  Execute(1);
  EXPECT_NE(primary, nullptr);
  buffer->SetMode(7, ctx);  // any value above 2 stops like 0
  EXPECT_EQ(buffer->mode, 0);
  EXPECT_EQ(buffer->ActivePoints(), 0);
}

// Frame 0 feeds the primary loop and frame 1 the auxiliary one, each interpolated towards its own
// successor. After 2 of 4 ms, 0 to 40 gives 20 and 1000 to 1400 gives 1200.
TEST_F(MotionProfileBufferTest, TwoPointsPerStepFeedBothLoops) {
  Clear();
  Push({.sequence = 1, .durationMs = 4, .position = 0, .slot = 1, .twoPoints = true});
  Push({.sequence = 1, .durationMs = 4, .position = 1000, .slot = 2}, 1);
  Push({.sequence = 2, .durationMs = 4, .position = 40, .twoPoints = true});
  Push({.sequence = 2, .durationMs = 4, .position = 1400}, 1);
  buffer->SetMode(1, ctx);
  Execute(2);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(primary->Position(), 20);
  EXPECT_EQ(aux->Position(), 1200);
  uint8_t status[4] = {0, 0x03, 0, 0};
  buffer->WriteStatus(status);
  EXPECT_EQ(status[0], 0x10 | 0x01 | (1 << 1));
  EXPECT_EQ(status[1], 0x03 | 0x04 | (2 << 3) | (2 << 5));  // caller's bits 0-1 kept
  // Four points were pushed and starting the profile took the first step, so two are left in the
  // buffer.
  EXPECT_EQ(status[2], 2);
  EXPECT_EQ(status[3], 4);
}

TEST_F(MotionProfileBufferTest, ZeroPositionPointCallsTheSensorOnce) {
  int zeroed = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through the context pointer.
  ctx.zeroSelectedPosition = [](void* c) { ++*static_cast<int*>(c); };
  ctx.context = &zeroed;
  Clear();
  Push({.sequence = 1, .durationMs = 1, .zeroPosition = true});
  Push({.sequence = 2, .durationMs = 1});
  buffer->SetMode(1, ctx);
  EXPECT_EQ(zeroed, 1);
  // The flag is removed from the active point once the callback has run, which keeps later Execute
  // calls from zeroing the sensor again.
  EXPECT_FALSE(buffer->active.ZeroPosition());
  Execute(3);
  EXPECT_EQ(zeroed, 1);
}

TEST_F(MotionProfileBufferTest, ActivePointFrame) {
  // The 0xFF fill shows which bytes are written. Byte 6 must keep its 0x66 in both calls because
  // WriteActivePoint leaves it to the caller.
  uint8_t out[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xFF};
  buffer->WriteActivePoint(out, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x66, 0x38}));
  Clear();
  Push({.sequence = 1, .durationMs = 9, .position = -2, .velocity = 0x1234, .feedForward = -5});
  buffer->SetMode(1, ctx);
  buffer->WriteActivePoint(out, 0);
  // Position comes first here, unlike in the pushed frame: -2 as FF FF FE, then velocity 12 34 and
  // feed-forward -5 as FB. Byte 7 gains bit 2 compared with the frame that had no active point.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFE, 0x12, 0x34, 0xFB, 0x66, 0x3C}));
}

}  // namespace
