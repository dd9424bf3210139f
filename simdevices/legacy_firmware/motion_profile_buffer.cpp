/*
 * Takes trajectory points from received frames, keeps them in a ring and steps through them a
 * millisecond at a time. PushPoint stages a frame, checks its sequence number and appends a
 * complete step. Unless the buffer is on hold, Execute replaces the active point through PopPoint
 * when its duration is over, and before that lets Interpolate move it towards the next buffered
 * step. The flags byte links both sides: points per step, number of active points and the underrun
 * bits that WriteStatus reports.
 */
#include "legacy_firmware/motion_profile_buffer.h"

#include <algorithm>
#include <cstring>

#include "legacy_firmware/firmware_arith.h"

namespace kyvo::simdevices::legacy {

// Sign-extends the 24-bit big-endian position: flipping bit 23 and subtracting it again turns
// 0xFFFFFF into 0x7FFFFF - 0x800000 = -1 and leaves 5 as 5.
int32_t TrajectoryPoint::Position() const {
  const uint32_t raw = static_cast<uint32_t>(bytes[5]) << 16 | static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
  return static_cast<int32_t>((raw ^ 0x800000u) - 0x800000u);
}

void TrajectoryPoint::SetVelocity(int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  bytes[3] = static_cast<uint8_t>(u >> 8);
  bytes[4] = static_cast<uint8_t>(u);
}

void TrajectoryPoint::SetPosition(int32_t p) {
  const auto u = static_cast<uint32_t>(p);
  bytes[5] = static_cast<uint8_t>(u >> 16);
  bytes[6] = static_cast<uint8_t>(u >> 8);
  bytes[7] = static_cast<uint8_t>(u);
}

void MotionProfileBuffer::Clear() { *this = MotionProfileBuffer{}; }

// Does not test for room; PushPoint does that first, or the oldest unread point would be
// overwritten.
void MotionProfileBuffer::Append(const TrajectoryPoint& p) {
  points[writeIndex] = p;
  writeIndex = static_cast<uint16_t>((writeIndex + 1) % kCapacity);
  ++count;
}

const TrajectoryPoint& MotionProfileBuffer::Take() {
  const TrajectoryPoint& p = points[readIndex];
  readIndex = static_cast<uint16_t>((readIndex + 1) % kCapacity);
  --count;
  return p;
}

void MotionProfileBuffer::PushPoint(const uint8_t data[8], uint8_t frameIndex) {
  if (data == nullptr || frameIndex > 1) return;
  std::memcpy(staged[frameIndex].bytes.data(), data, 8);
  flags |= kPointReceived;
  const uint8_t s = staged[0].Sequence();
  if (frameIndex == 0) {
    flags = static_cast<uint8_t>((flags & ~kTwoPoints) | (staged[0].TwoPointsPerStep() ? kTwoPoints : 0));
    // Sequence 0 in the first frame empties the ring and is not stored; the points after it run 1,
    // 2, 3, 1 and so on.
    if (s == 0) {
      writeIndex = readIndex = count = lastSequence = 0;
      return;
    }
  } else if (s == 0) {
    return;
  }
  const uint8_t g = PointsPerStep();
  // With two points per step, whichever frame arrives second completes the step; until then the
  // two staged sequence numbers differ.
  if (g == 2 && staged[0].Sequence() != staged[1].Sequence()) return;
  const uint16_t expected = lastSequence == 3 ? 1 : static_cast<uint16_t>(lastSequence + 1);
  if (s != expected) return;  // a repeated or out-of-order point
  // lastSequence stays as it is, so the same step can be sent again once there is room. With 99
  // points buffered a two-point step is refused, as 101 exceeds 100.
  if (count + g > kCapacity) return;  // full: the whole step is dropped
  Append(staged[0]);
  if (g == 2) Append(staged[1]);
  lastSequence = s;
}

void MotionProfileBuffer::PopPoint(const ProfileContext& ctx) {
  // Execute clears the active bits before it calls this; SetMode does not, so repeating mode 1
  // leaves a running point alone.
  if (ActivePoints() != 0) return;
  const uint8_t g = PointsPerStep();
  if (count < g) {
    flags |= kUnderrun | kUnderrunSeen;
    return;
  }
  flags &= static_cast<uint8_t>(~kUnderrun);
  active = Take();
  if (g == 2) activeAux = Take();
  // Interpolation needs an untouched start point, because it overwrites active in place.
  from = active;
  fromAux = activeAux;
  pointElapsedMs = 0;
  pointDurationMs = static_cast<uint16_t>(active.DurationMs() + ctx.baseDurationMs);
  flags = static_cast<uint8_t>((flags & ~kActiveMask) | (g << 4));
  if (active.ZeroPosition()) {
    active.bytes[0] &= static_cast<uint8_t>(~0x08);
    if (ctx.zeroSelectedPosition != nullptr) ctx.zeroSelectedPosition(ctx.context);
  }
}

void MotionProfileBuffer::SetMode(uint16_t value, const ProfileContext& ctx) {
  mode = value;
  if (value == 1) {
    PopPoint(ctx);
  } else if (value == 2) {
    // Clearing the last-point mark lets Execute get past its early exit and refresh the underrun
    // bit while holding.
    active.bytes[1] &= 0x7F;
    activeAux.bytes[1] &= 0x7F;
  } else {
    mode = 0;
    flags &= static_cast<uint8_t>(~(kUnderrun | kActiveMask));
  }
}

void MotionProfileBuffer::Interpolate(uint8_t loops) {
  if (pointElapsedMs == 0 || pointDurationMs == 0) return;
  for (uint8_t k = 0; k < loops; ++k) {
    const TrajectoryPoint& f = k == 0 ? from : fromAux;
    // Take has already moved readIndex on, so these slots hold the next step. From 1000 to 2000
    // over 10 ms, 3 ms in: 3 x 1000 / 10 = 300, so the position is 1300.
    const TrajectoryPoint& n = points[(readIndex + k) % kCapacity];
    TrajectoryPoint& out = k == 0 ? active : activeAux;
    // The firmware's division returns a 16-bit quotient, so the offset wraps for points more
    // than 32767 units apart; kept, as the device moves that way.
    const int32_t posStep = WrapMul(pointElapsedMs, WrapSub(n.Position(), f.Position()));
    out.SetPosition(WrapAdd(f.Position(), SignedDivide(posStep, pointDurationMs)));
    const auto velDelta = static_cast<int16_t>(static_cast<uint16_t>(n.Velocity() - f.Velocity()));
    const int32_t velStep = WrapMul(pointElapsedMs, velDelta);
    out.SetVelocity(static_cast<int16_t>(static_cast<uint16_t>(f.Velocity() + SignedDivide(velStep, pointDurationMs))));
  }
}

void MotionProfileBuffer::Execute(const TrajectoryPoint** primary, const TrajectoryPoint** aux,
                                  int32_t elapsedMs, const ProfileContext& ctx) {
  for (int32_t round = 0; round < elapsedMs; ++round) {
    if (pointElapsedMs != 255) ++pointElapsedMs;
    if (active.IsLast()) continue;  // the last point is held
    const uint8_t g = PointsPerStep();
    if (mode == 2) {
      if (ActivePoints() < g) {
        flags |= kUnderrun | kUnderrunSeen;
      } else {
        flags &= static_cast<uint8_t>(~kUnderrun);
      }
    } else if (pointElapsedMs >= pointDurationMs) {
      if (count < g) {
        // The active bits stay set, so the caller keeps getting the old point until a new step
        // arrives.
        flags |= kUnderrun | kUnderrunSeen;
      } else {
        flags &= static_cast<uint8_t>(~kActiveMask);
        PopPoint(ctx);
      }
    } else if (count >= g && (ctx.configFlagsByte & 0x08) == 0) {
      Interpolate(g);
    }
  }
  const uint8_t a = ActivePoints();
  if (primary != nullptr) *primary = a >= 1 ? &active : nullptr;
  if (aux != nullptr) *aux = a >= 2 ? &activeAux : nullptr;
}

void MotionProfileBuffer::WriteStatus(uint8_t out[4]) const {
  if (out == nullptr) return;
  out[0] = static_cast<uint8_t>(((mode & 3) << 4) | ((flags & kUnderrunSeen) != 0 ? 0x40 : 0) |
                                ((flags & kUnderrun) != 0 ? 0x80 : 0));
  // Bits 0 and 1 of this byte belong to the caller and are kept, so it must hold a value before
  // the call.
  out[1] = static_cast<uint8_t>((out[1] & 0x03) | ((flags & kTwoPoints) != 0 ? 0x04 : 0) |
                                ((lastSequence & 3) << 5) | (count == kCapacity ? 0x80 : 0));
  out[2] = static_cast<uint8_t>(count);
  out[3] = 0;
  if (ActivePoints() != 0) {
    out[0] |= static_cast<uint8_t>(0x01 | (active.GainSlot() << 1) | (active.IsLast() ? 0x08 : 0));
    out[1] |= static_cast<uint8_t>(activeAux.GainSlot() << 3);
    out[3] = static_cast<uint8_t>(std::min<uint16_t>(pointDurationMs, 255));
  }
}

// Bits 3 to 5 of byte 7 are the caller's and survive; byte 6 is not written at all. Without an
// active point the values read 0 and bit 2 of byte 7 is clear.
void MotionProfileBuffer::WriteActivePoint(uint8_t out[8], uint8_t which) const {
  if (out == nullptr) return;
  const TrajectoryPoint& p = which == 0 ? active : activeAux;
  const uint8_t callerBits = out[7] & 0x38;
  if (ActivePoints() != 0) {
    out[0] = p.bytes[5];
    out[1] = p.bytes[6];
    out[2] = p.bytes[7];
    out[3] = p.bytes[3];
    out[4] = p.bytes[4];
    out[5] = p.bytes[2];
    out[7] = static_cast<uint8_t>(0x04 | callerBits);
  } else {
    std::fill(out, out + 6, uint8_t{0});
    out[7] = callerBits;
  }
}

bool MotionProfileBuffer::TakePointReceived() {
  const bool received = (flags & kPointReceived) != 0;
  flags &= static_cast<uint8_t>(~kPointReceived);
  return received;
}

bool MotionProfileBuffer::TakeUnderrunSeen() {
  const bool seen = (flags & kUnderrunSeen) != 0;
  flags &= static_cast<uint8_t>(~kUnderrunSeen);
  return seen;
}

}  // namespace kyvo::simdevices::legacy
