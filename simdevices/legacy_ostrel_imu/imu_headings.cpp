// The legacy IMU's headings (yaw accumulator, raw heading, fused heading) and the parameter
// commands that set them and the calibration and tuning words. No sensor moves them in this
// model: only physics values, parameter commands and the boot do.
#include <cmath>
#include <limits>

#include "imu_firmware.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

constexpr double kA16PerDegree = 32768.0 / 360.0;
constexpr double kA20PerDegree = 8192.0 / 360.0;

// Casting a double outside the int32 range is undefined, so the limits are tested before the cast.
// NaN goes first because it compares false with both of them.
int32_t SaturateToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);  // toward zero
}

// Bytes 2 to 5, high byte first, joined unsigned so that the shift into the sign bit is well
// defined: FF FF FF C0 gives -64, which Set scales to -1.0 degree.
int32_t ValueOf(const uint8_t data[8]) {
  return static_cast<int32_t>(static_cast<uint32_t>(data[2]) << 24 | static_cast<uint32_t>(data[3]) << 16 |
                              static_cast<uint32_t>(data[4]) << 8 | data[5]);
}

// The first two bits are inverted against their parameters: flags of 0 read back as 1 for keys 163
// and 164, but as 0 for key 171.
enum SettingsBit : uint8_t { kNoMotionOff = 0x01, kCompassOff = 0x02, kTempCompOff = 0x04 };
enum CalibrationBit : uint8_t { kCalibrating = 0x01, kBiasingOff = 0x02, kAccelerometerCal = 0x04 };
constexpr uint8_t kCalibrationLowBits = 0x07;

void SetCalibrationLowBits(SimDeviceState& s, uint8_t bits) {
  s.calibrationBits = static_cast<uint8_t>((s.calibrationBits & ~kCalibrationLowBits) | bits);
}

// While kCalibrating is set, TimerPass keeps the calibration status frame on its period. The case
// is chosen on the full value but the mode keeps its low byte: 261 takes the default branch and is
// stored as mode 5.
void RequestCalibration(SimDeviceState& s, int32_t value) {
  switch (value) {
    case 1:  // Temperature
      SetCalibrationLowBits(s, kCalibrating | kBiasingOff);
      break;
    case 5:  // Accelerometer
      SetCalibrationLowBits(s, kCalibrating | kAccelerometerCal);
      break;
    case 0:  // BootTareGyroAccel: an ongoing calibration stays reported
      SetCalibrationLowBits(s, s.calibrationBits & kCalibrating);
      break;
    default:  // the magnetometer modes and any other value
      SetCalibrationLowBits(s, kCalibrating);
      break;
  }
  s.calibrationMode = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

// 90 degrees gives 8192 here and 2048 in AngleA20.
int32_t AngleA16(float degrees) { return SaturateToInt32(static_cast<double>(degrees) * kA16PerDegree); }
int32_t AngleA20(float degrees) { return SaturateToInt32(static_cast<double>(degrees) * kA20PerDegree); }

// Finite values beyond float's range are held at its limits, as casting them is undefined: 1e39
// becomes the largest float. NaN and infinities pass through.
float NarrowToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value) || std::isinf(value)) return static_cast<float>(value);
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(value);
}

// The result is not always the sum: from fresh, Add(10) returns 10 with the sum still 0, then
// Add(5) returns 5 with the sum at 5.
float ImuHeadingAccumulator::Add(float d) {
  if (started == 0) {
    started = 1;
    return d;
  }
  sum += d;
  return sum;
}

int32_t ImuHeadingAccumulator::ToFrameUnits() const { return AngleA20(sum); }

namespace ImuHeadings {

// Setting goes through Add as a difference, so the start rule holds here too: on a fresh
// accumulator a first set to 90 leaves the sum at 0, and a second one brings it to 90.
void ApplyYaw(SimDeviceState& s, int32_t op, float value) {
  switch (op) {
    case 0:
      s.yaw.Add(value - s.yaw.sum);
      break;
    case 1:
      s.yaw.Add(value);
      break;
    case 2:
      s.yaw.Add(s.compassHeading - s.yaw.sum);
      break;
    default:
      break;
  }
}

// Unlike the yaw, a set is stored directly and takes effect on the first call.
void ApplyFusedHeading(SimDeviceState& s, int32_t op, float value) {
  switch (op) {
    case 0:
      s.fused.Set(value);
      break;
    case 1:
      s.fused.Add(value);
      break;
    case 2:
      s.fused.Set(s.compassHeading);
      break;
    default:
      break;
  }
}

float GetRawHeading(const SimDeviceState& s) { return s.rawHeading; }

// Yaw and fused heading move by the same change and keep their own offsets: raw 10 to 30 takes a
// started yaw of 5 to 25. The difference must be taken before rawHeading is overwritten.
void SetRawHeading(SimDeviceState& s, float v) {
  const float d = v - s.rawHeading;
  s.yaw.Add(d);
  s.fused.Add(d);
  s.rawHeading = v;
}

}  // namespace ImuHeadings

namespace ImuParameters {

// The key is byte 0 and the high half of byte 1: 0A 50 gives 165. Keys with no case, such as 161,
// change nothing.
void Set(SimDeviceState& s, const uint8_t data[8]) {
  const auto id = static_cast<uint16_t>(data[0] * 16 + (data[1] >> 4));
  const int32_t value = ValueOf(data);
  // Angles arrive in 1/64 degree: 5760 is 90.0.
  const float fixed = static_cast<float>(value) / 64.0f;
  const uint8_t op = data[7];
  switch (id) {
    case 160:
      ImuHeadings::ApplyYaw(s, op, fixed);
      break;
    case 163:
      s.settingsFlags = value != 0 ? (s.settingsFlags & ~kCompassOff) : (s.settingsFlags | kCompassOff);
      break;
    case 164: {
      const bool off = value == 0;
      // Only a real change rewrites the calibration bits, so repeating the current setting leaves
      // a running calibration reported, while a change clears kCalibrating.
      if (off != ((s.settingsFlags & kNoMotionOff) != 0)) {
        s.settingsFlags = off ? (s.settingsFlags | kNoMotionOff) : (s.settingsFlags & ~kNoMotionOff);
        SetCalibrationLowBits(s, off ? kBiasingOff : 0);
      }
      break;
    }
    case 165:
      RequestCalibration(s, value);
      break;
    case 166:
      ImuHeadings::ApplyFusedHeading(s, op, fixed);
      break;
    case 170:
      // The counts per degree are unknown while the scale is 0: the counter stays 0 rather
      // than dividing by zero.
      if (op == 0) {
        s.accumCounts[2] =
            s.accumScale == 0.0f ? 0 : SaturateToInt32(static_cast<double>(fixed * (1.0f / s.accumScale)));
      }
      break;
    case 171:
      s.settingsFlags = value != 0 ? (s.settingsFlags | kTempCompOff) : (s.settingsFlags & ~kTempCompOff);
      break;
    default:
      // The range check keeps the index within 0 to 8, the nine tuning words.
      if (id >= 172 && id <= 180) s.activeTuning[id - 172] = static_cast<uint16_t>(value & 0xFFFF);
      break;
  }
}

// ImuHandleRequest calls this after a write is applied, so the answer shows the resulting flags
// and mode. Tuning keys report the stored words, not the active ones Set writes; keys without a
// case, such as 160, give 0.
int32_t ReadBack(const SimDeviceState& s, uint16_t id) {
  switch (id) {
    case 163:
      return (s.settingsFlags & kCompassOff) == 0 ? 1 : 0;
    case 164:
      return (s.settingsFlags & kNoMotionOff) == 0 ? 1 : 0;
    case 165:
      return s.calibrationMode;
    case 171:
      return (s.settingsFlags & kTempCompOff) != 0 ? 1 : 0;
    default:
      return id >= 172 && id <= 180 ? s.storedTuning[id - 172] : 0;
  }
}

void AccumulatedAngles(const SimDeviceState& s, float out[3]) {
  for (size_t i = 0; i < 3; ++i) out[i] = static_cast<float>(s.accumCounts[i]) * s.accumScale;
}

// The raw and fused headings and the accumulated counts are not touched here. The yaw is unstarted
// again, so the next raw heading change moves the fused heading but not the yaw sum.
void ResetMotionState(SimDeviceState& s) {
  s.stateCode = 0;
  s.yaw = s.accumulatorB = s.accumulatorC = ImuHeadingAccumulator{};
  s.compassHeading = 0.0f;
  s.calibrationBits = 0;
  s.calibrationMode = 0;
  s.msCounter = 0;
  s.uptimeSeconds = 0;
  s.temperatureCalibration = 0;
  s.storedTuning = kTuningDefaults;
  s.activeTuning = kTuningDefaults;
  s.settingsFlags = 0;
}

}  // namespace ImuParameters

}  // namespace kyvo::simdevices::ostrelimu
