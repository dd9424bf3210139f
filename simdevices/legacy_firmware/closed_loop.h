#pragma once
// The legacy firmware's closed-loop (PID) controller with its gain slot. A loop is a plain
// record inside the device's state block; the model resets it, gives it targets and runs it
// once per pass for the elapsed milliseconds. Integers only: gains in Q22, output on the
// plus and minus 1023 scale.
#include <cstdint>

namespace kyvo::simdevices::legacy {

// One gain slot as the device's configuration stores it.
struct ClosedLoopGains {
  uint32_t kP = 0;
  uint32_t kI = 0;
  uint32_t kD = 0;
  int32_t kF = 0;  // the only signed gain
  int32_t integralLimit = 0;  // 0 = no limit
  uint16_t allowableError = 0;
  uint16_t integralZone = 0;  // 0 = no zone
  uint8_t unused[4] = {};
  // Bits 22-31 the peak output plus one (0 = none), bits 16-21 the calls skipped between two
  // evaluations; bits 0-15 belong to other services.
  uint32_t peakAndPeriod = 0;

  static constexpr uint32_t Pack(uint16_t peakPlusOne, uint8_t period) {
    return (static_cast<uint32_t>(peakPlusOne & 0x3FFu) << 22) | (static_cast<uint32_t>(period & 0x3Fu) << 16);
  }
  constexpr uint16_t PeakField() const { return static_cast<uint16_t>(peakAndPeriod >> 22); }
  constexpr uint16_t LoopPeriod() const { return static_cast<uint16_t>((peakAndPeriod >> 16) & 0x3Fu); }
};

// What a loop reads of the device around it.
struct ClosedLoopContext {
  // The model's configuration flags byte; bits 4-5 equal to 1 select the trajectory
  // derivative mode, which adds back a trajectory point's expected change.
  uint8_t configFlagsByte = 0;
  // The motor's present signed output, where the first evaluation after a reset starts.
  int32_t presentOutput = 0;
};

// The state of one running loop.
struct ClosedLoop {
  int32_t measurement = 0;
  int32_t target = 0;
  int32_t feedForwardInput = 0;
  int32_t derivativeOffset = 0;
  int32_t error = 0;
  int32_t previousMeasurement = 0;
  int32_t integral = 0;
  int32_t derivativeInput = 0;
  int32_t rawOutput = 0;
  int32_t output = 0;
  uint16_t periodCounter = 0;
  int16_t arbitraryFeedForward = 0;
  uint8_t flags = 0;  // bit 0: has run since the last reset

  static constexpr uint8_t kHasRun = 0x01;

  void Reset();
  void SetTarget(int32_t value);
  void SetTrajectoryPoint(int32_t position, int16_t velocity, int8_t feedForward);
  // Evaluates the loop for elapsedMs milliseconds, all on the same measurement; the result
  // is in `output`. direction > 0 allows only non-negative output, < 0 only non-positive.
  void Run(const ClosedLoopGains& gains, int32_t measurement, bool invert, int8_t direction,
           int32_t elapsedMs, const ClosedLoopContext& context);
};

}  // namespace kyvo::simdevices::legacy
