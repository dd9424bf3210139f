/*
 * Computes a motor output from target and measurement with a proportional, integral, derivative
 * and feed-forward sum in wrapping integer arithmetic. A setter stores the target and its
 * feed-forward terms, and Run then combines them with the gains. The integral, previous
 * measurement and period counter carry over between calls until Reset clears them.
 */
#include "legacy_firmware/closed_loop.h"

#include "legacy_firmware/firmware_arith.h"

namespace kyvo::simdevices::legacy {

void ClosedLoop::Reset() { *this = ClosedLoop{}; }

// Clears the two trajectory terms, so nothing of an earlier trajectory point acts on a plain
// target.
void ClosedLoop::SetTarget(int32_t value) {
  target = value;
  feedForwardInput = value;
  derivativeOffset = 0;
  arbitraryFeedForward = 0;
}

void ClosedLoop::SetTrajectoryPoint(int32_t position, int16_t velocity, int8_t feedForward) {
  target = position;
  feedForwardInput = velocity;
  derivativeOffset = velocity / 100;
  arbitraryFeedForward = ArbitraryFeedForward(feedForward);
}

void ClosedLoop::Run(const ClosedLoopGains& gains, int32_t m, bool invert, int8_t direction,
                     int32_t elapsedMs, const ClosedLoopContext& context) {
  // The derivative is taken on the measurement, scaled to one millisecond, once per call.
  if ((flags & kHasRun) != 0) {
    // Uses the measurement of the last evaluation, and is computed before the loop because each
    // evaluation overwrites previousMeasurement.
    int64_t change = static_cast<int64_t>(previousMeasurement) - m;
    if (((context.configFlagsByte >> 4) & 0x3) == 1) change += derivativeOffset;
    derivativeInput = elapsedMs == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(change / elapsedMs));
  } else {
    derivativeInput = 0;
  }
  for (int32_t round = 0; round < elapsedMs; ++round) {
    const auto next = static_cast<uint16_t>(periodCounter + 1);
    // A period of 3 skips three rounds and evaluates on the fourth; 0 evaluates on each.
    if (gains.LoopPeriod() >= next) {
      periodCounter = next;
      continue;
    }
    const int32_t e = WrapSub(target, m);
    measurement = m;
    error = e;
    periodCounter = 0;

    if ((flags & kHasRun) != 0) {
      if (gains.integralZone != 0 && Magnitude(e) >= gains.integralZone) {
        integral = 0;
      } else {
        integral = WrapAdd(integral, e);
      }
    } else {
      integral = 0;
      output = context.presentOutput;
    }
    if (const int32_t limit = gains.integralLimit; limit != 0) {
      if (integral > limit) integral = limit;
      if (integral < WrapNeg(limit)) integral = WrapNeg(limit);
    }

    int32_t y = 0;
    // Inside the allowable error only the feed-forward terms remain. An allowableError of 0 never
    // matches.
    if (Magnitude(e) < gains.allowableError) {
      integral = 0;
      derivativeInput = 0;
    } else {
      y = SignedMulQ22(e, gains.kP);
    }
    if (integral != 0 && gains.kI != 0) y = WrapAdd(y, SignedMulQ22(integral, gains.kI));
    y = WrapAdd(y, SignedMulQ22(derivativeInput, gains.kD));
    const int32_t ff = SignedMulQ22(feedForwardInput, Magnitude(gains.kF));
    y = WrapAdd(y, gains.kF < 0 ? WrapNeg(ff) : ff);
    y = WrapAdd(y, arbitraryFeedForward);

    previousMeasurement = m;
    flags |= kHasRun;

    // The direction limit acts before the inversion, so it refers to the loop's own sign.
    if (direction > 0 && y < 0) y = 0;
    if (direction < 0 && y > 0) y = 0;
    if (invert) y = WrapNeg(y);
    rawOutput = y;

    output = y;
    // The field holds the peak plus one, so 1 forces the output to 0 while rawOutput keeps the
    // unlimited value.
    if (const uint16_t peak = gains.PeakField(); peak != 0) {
      const int32_t lim = peak - 1;
      if (y > lim) output = lim;
      if (y < -lim) output = -lim;
    }
  }
}

}  // namespace kyvo::simdevices::legacy
