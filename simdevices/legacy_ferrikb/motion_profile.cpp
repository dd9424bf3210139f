// The motion-profile generator of control mode 7: a trapezoid (accelerate, cruise, decelerate)
// planned every 10 ms in sixteenths of a sensor unit, an optional moving-average smoothing of
// its velocity, and an auxiliary target carried along the move in proportion to the distance
// covered.
#include <algorithm>
#include <cstdint>

#include "firmware_control.h"
#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

// Largest magnitude that still fits int32_t after the multiplication by 16: 0x7FFFFFF * 16 =
// 2147483632. Positions and profile parameters are both clamped to it.
constexpr int32_t kTargetLimit = 0x7FFFFFF;
constexpr uint16_t kAccelSteps = 1000;
constexpr uint16_t kUpdateMs = 10;
// 32767 units in sixteenths. After the division by 16 the velocity fits the two signed bytes that
// ProfileStatus sends.
constexpr int32_t kVelocityOutLimit = 0x7FFF0;
constexpr int32_t kAuxScale = 8192;
constexpr uint64_t kSaturated = 0xFFFFFFFFu;
constexpr uint16_t kSmoothingLengths[8] = {2, 4, 8, 16, 25, 32, 50, 64};

ProfileGenerator& P() { return Current().profile; }

int32_t Scaled(int32_t position) { return std::clamp(position, -kTargetLimit, kTargetLimit) * 16; }

uint8_t SmoothingStrength() { return ParamU8(param_at::kProfile412); }
bool Smoothing() { return SmoothingStrength() != 0; }
uint16_t SmoothingLength() {
  const uint8_t s = SmoothingStrength();
  return s >= 1 && s <= 8 ? kSmoothingLengths[s - 1] : 1;
}

// A profile parameter in sixteenths: 0 counts as 1.
int32_t ProfileParam(size_t at) {
  const uint32_t v = std::clamp<uint32_t>(ParamU32(at), 1, kTargetLimit);
  return static_cast<int32_t>(v << 4);
}

// Acceleration (parameter 410) and cruise velocity (parameter 411); `force` sets both up.
void TakeParams(bool force) {
  ProfileGenerator& p = P();
  const int32_t accel = ProfileParam(param_at::kProfile410);
  // Update calls this every 10 ms, so the step generator is set up again just when the value
  // differs. A changed parameter takes effect in the middle of a move.
  if (force || accel != p.profileAccel) {
    p.profileAccel = accel;
    StepDistributorInit(p.accelGenerator, accel, kAccelSteps);
  }
  const int32_t cruise = ProfileParam(param_at::kProfile411);
  if (force || cruise != p.profileCruise) {
    p.profileCruise = cruise;
    // planVelocity is distance per 10 ms update while the parameter is per 100 ms: 1000 units
    // become 16000 sixteenths and a limit of 1600 per update.
    p.cruiseLimit = static_cast<int32_t>(static_cast<uint32_t>(cruise) / 10);
  }
}

// The distance needed to stop from velocity `v` (in the direction of travel), saturated.
uint64_t StoppingDistance(int64_t v) {
  ProfileGenerator& p = P();
  const int64_t a = p.profileAccel;
  if (v <= 0 || a <= 0) {
    p.stopTime = 0;
    p.stopDistance = 0;
    return 0;
  }
  // Velocity is per update and falls by a / 1000 per update, so stopping takes v * 1000 / a
  // updates of 10 ms. For v = 1600 and a = 16000 that is 1000 ms, stored as 1010.
  p.stopTime = static_cast<uint16_t>(std::min<int64_t>(v * 10000 / a + 10, 0xFFFF));
  uint64_t s = 0;
  if (v <= 65536) {
    // The square of v over twice the per-update deceleration a / 1000, hence the factor 500: 1600
    // * 1600 * 500 / 16000 + 1 = 80001.
    s = std::min<uint64_t>(static_cast<uint64_t>(v * v) * 500 / static_cast<uint64_t>(a) + 1, kSaturated);
  } else {
    // Above 65536 the velocity is divided by 16 before squaring, which makes the square 256 times
    // smaller; 128000 = 256 * 500 restores the scale. The test against 0xFFFFFFE saturates the
    // result before it would leave 32 bits.
    const uint64_t coarse = static_cast<uint64_t>((v >> 4) * (v >> 4)) / static_cast<uint64_t>(a);
    s = a == 1 || coarse * 8000 > 0xFFFFFFEu ? kSaturated : coarse * 128000 + 1;
  }
  p.stopDistance = static_cast<uint8_t>(std::min<uint64_t>(s, 255));
  return s;
}

// The next velocity toward a target `distance` ahead, moving at `v` in its direction.
int32_t VelocityStep(int64_t distance, int64_t v) {
  ProfileGenerator& p = P();
  const uint64_t stop = StoppingDistance(v);
  int64_t step = StepDistributorNext(p.accelGenerator);
  if (step < 0) step = 1;
  const auto d = static_cast<uint64_t>(distance);
  bool accelerate = false;
  // The flag gives hysteresis: acceleration goes on while d > stop, but once ended it resumes only
  // at d > stop + 1, so a difference of one sixteenth does not toggle it.
  if ((p.profileFlags & ProfileGenerator::kAccelerating) != 0) {
    accelerate = d > stop;
    if (!accelerate) p.profileFlags &= static_cast<uint8_t>(~ProfileGenerator::kAccelerating);
  } else if (d > stop + 1) {
    accelerate = true;
    p.profileFlags |= ProfileGenerator::kAccelerating;
  }
  // The cap at the remaining distance keeps the next step from passing the target. A negative v,
  // moving away from the target, has stopping distance 0; accelerating then adds steps until the
  // motion turns round.
  const int64_t next = accelerate ? std::min<int64_t>({p.cruiseLimit, v + step, distance})
                                  : std::min<int64_t>(std::max<int64_t>(v - step, 0), distance);
  return static_cast<int32_t>(next);
}

void ResetFilter(int32_t value) { P().smoothingFilter.Fill(static_cast<int16_t>(value)); }

// The smoothed position follows the smoothed velocity but never passes the target.
void SmoothPosition() {
  ProfileGenerator& p = P();
  const int32_t v = p.smoothVelocity;
  if (v == 0) {
    if (p.planPosition == p.profileTarget) p.smoothPosition = p.profileTarget;
    return;
  }
  const int64_t r = static_cast<int64_t>(p.profileTarget) - p.smoothPosition;
  // A step counts as passing only when it starts on the near side of the target: 5 sixteenths
  // short with v = 12, the position moves by 5 and lands on it.
  const bool passes = (v > 0 && p.smoothPosition <= p.profileTarget && r < v) ||
                      (v < 0 && p.smoothPosition >= p.profileTarget && r > v);
  if (!passes) {
    p.smoothPosition += v;
    return;
  }
  p.smoothVelocity = static_cast<int32_t>(r);
  if (r != 0) {
    ResetFilter(p.smoothVelocity);
    p.profileFlags &= static_cast<uint8_t>(~ProfileGenerator::kFilterAtTarget);
  } else if ((p.profileFlags & ProfileGenerator::kFilterAtTarget) != 0) {
    p.smoothPosition = p.profileTarget;
  } else {
    p.profileFlags |= ProfileGenerator::kFilterAtTarget;
    ResetFilter(0);
  }
  p.smoothPosition += p.smoothVelocity;
}

void Update() {
  ProfileGenerator& p = P();
  const bool smoothing = Smoothing();
  TakeParams(false);
  // Applies the velocity planned by the previous update before planning the next one.
  // SmoothPosition, by contrast, adds its velocity in the same update that computed it.
  p.planPosition += p.planVelocity;
  if (p.planPosition < p.profileTarget) {
    p.planVelocity = VelocityStep(static_cast<int64_t>(p.profileTarget) - p.planPosition, p.planVelocity);
  } else if (p.planPosition > p.profileTarget) {
    // A downward move is planned as the mirror image of an upward one: distance and velocity are
    // counted toward the target and the result is negated.
    p.planVelocity = -VelocityStep(static_cast<int64_t>(p.planPosition) - p.profileTarget, -int64_t{p.planVelocity});
  } else {
    p.planVelocity = 0;
  }
  p.smoothingFilter.SetLength(SmoothingLength());
  if (smoothing) {
    p.smoothingFilter.Push(static_cast<int16_t>(p.planVelocity));
    p.smoothVelocity = p.smoothingFilter.Average();
    p.profileFlags &= static_cast<uint8_t>(~ProfileGenerator::kFilterAtTarget);
  } else {
    p.smoothVelocity = p.planVelocity;
  }
  SmoothPosition();
}

void AuxProgress() {
  ProfileGenerator& p = P();
  AuxRange& a = p.auxRange;
  const int64_t range = static_cast<int64_t>(a.endPosition) - a.startPosition;
  if (range == 0) {
    a.progress = kAuxScale;
  } else {
    const int64_t d = static_cast<int64_t>(p.positionOut) - a.startPosition;
    // Progress is 0 at the start and on the side away from the end, which keeps a negative ratio
    // out of the unsigned field. With range 16000 and d = 4000 it is 2048, so values from 100 to
    // 500 give 200.
    a.progress = d == 0 || (d < 0) != (range < 0)
                     ? 0
                     : static_cast<uint16_t>(std::min<int64_t>(d * kAuxScale / range, kAuxScale));
  }
  const int64_t value = (static_cast<int64_t>(a.startValue) * kAuxScale +
                         (static_cast<int64_t>(a.endValue) - a.startValue) * a.progress) >>
                        13;
  a.value = static_cast<int32_t>(value);
  p.auxOutput = a.value;
}

void OneMillisecond() {
  ProfileGenerator& p = P();
  if (++p.updateCounter >= kUpdateMs) {
    p.updateCounter = 0;
    Update();
  }
  const bool smoothing = Smoothing();
  p.positionOut = smoothing ? p.smoothPosition : p.planPosition;
  const int64_t v = 10 * static_cast<int64_t>(smoothing ? p.smoothVelocity : p.planVelocity);
  p.velocityOut = static_cast<int32_t>(std::clamp<int64_t>(v, -kVelocityOutLimit, kVelocityOutLimit));
  AuxProgress();
}

}  // namespace

void InitProfileGenerator() {
  ProfileGenerator& p = P();
  p = ProfileGenerator{};
  // Must follow the assignment above, which resets the filter along with the other fields.
  p.smoothingFilter.Init(p.smoothingSamples.data(), ProfileGenerator::kSmoothingCapacity, 1);
  TakeParams(true);
}

void SetProfileTarget(int32_t target) { P().profileTarget = Scaled(target); }

void SetProfileTargetWithAux(int32_t target, int32_t auxTarget) {
  ProfileGenerator& p = P();
  SetProfileTarget(target);
  AuxRange& a = p.auxRange;
  // Starting from the present auxiliary value and the position now being followed lets a new
  // target take over in mid-move without a jump of the auxiliary output.
  a.startValue = a.value;
  a.endValue = auxTarget;
  a.startPosition = Smoothing() ? p.smoothPosition : p.planPosition;
  a.endPosition = p.profileTarget;
}

void RestartProfile() {
  ProfileGenerator& p = P();
  const int32_t position = Scaled(FeedbackPosition(nullptr));
  p.profileTarget = p.planPosition = p.smoothPosition = position;
  p.planVelocity = p.smoothVelocity = 0;
  // A set flag means the filter already holds zeros, so repeated restarts skip the refill.
  if ((p.profileFlags & ProfileGenerator::kFilterAtTarget) == 0) {
    ResetFilter(0);
    p.profileFlags |= ProfileGenerator::kFilterAtTarget;
  }
  AuxRange& a = p.auxRange;
  a.startPosition = a.endPosition = p.planPosition;
  a.startValue = a.endValue = a.value = AuxFeedbackPosition(nullptr);
}

void ResyncProfile() {
  ProfileGenerator& p = P();
  // Velocities, target and filter stay as they are, so a move in progress goes on from the
  // measured position.
  p.planPosition = p.smoothPosition = Scaled(FeedbackPosition(nullptr));
}

void ProfileStep(uint16_t count, int32_t* position, int32_t* velocity, int32_t* aux) {
  for (uint16_t ms = 0; ms < count; ++ms) OneMillisecond();
  const ProfileGenerator& p = P();
  if (position != nullptr) *position = p.positionOut / 16;
  if (velocity != nullptr) *velocity = p.velocityOut / 16;
  if (aux != nullptr) *aux = p.auxOutput;
}

void ProfileStatus(int loop, uint8_t out[8]) {
  const ProfileGenerator& p = P();
  int32_t position = loop == 0 ? p.positionOut / 16 : p.auxOutput;
  const int32_t velocity = loop == 0 ? p.velocityOut / 16 : 0;
  bool scaled = false;
  // A position of 16777216 is sent as 2097152 with bit 0x02 of byte 7 set. From 67108864 up even
  // an eighth exceeds the signed 24-bit range, and the clamp below holds it at 8388607.
  if (position > 0x7FFFFF) {
    position >>= 3;
    scaled = true;
  } else if (position < -0x800000) {
    position /= 8;
    scaled = true;
  }
  position = std::clamp(position, -0x7FFFFF, 0x7FFFFF);
  const auto u = static_cast<uint32_t>(position);
  out[0] = static_cast<uint8_t>(u >> 16);
  out[1] = static_cast<uint8_t>(u >> 8);
  out[2] = static_cast<uint8_t>(u);
  out[3] = static_cast<uint8_t>(static_cast<uint32_t>(velocity) >> 8);
  out[4] = static_cast<uint8_t>(velocity);
  out[7] = static_cast<uint8_t>((out[7] & 0xFC) | (scaled ? 0x02 : 0x00));
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
