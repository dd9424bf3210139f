#include "sensor_models.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kyvo::simdevices::standins {

namespace {

constexpr int32_t kFerrikQ = 4;
constexpr int32_t kRotalis = 5;
constexpr int32_t kOstrel2 = 6;
constexpr int32_t kFarsel = 8;
constexpr int32_t kFerrikQE = 7;
constexpr int32_t kPindra = 9;
constexpr int32_t kGlowen = 10;

// A fault raised while the input signal is below (or above) the threshold.
struct ThresholdFault {
  int32_t kind;
  uint16_t input;
  bool above;
  double threshold;
  uint16_t fault;
};

constexpr uint16_t kFaultUndervoltage = 10010;
constexpr ThresholdFault kThresholdFaults[] = {
    {kFerrikQ, 1781, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kFerrikQ, 1781, true, thresholds::kOverSupplyV, 10061},  // Fault_OverSupplyV
    {kFerrikQE, 1781, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kFerrikQE, 1781, true, thresholds::kOverSupplyV, 10061},
    {kRotalis, 1958, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kOstrel2, 973, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kFarsel, 2139, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kPindra, 2441, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kGlowen, 2647, false, thresholds::kUndervoltageV, kFaultUndervoltage},
    {kGlowen, 2647, true, thresholds::kOverSupplyV, 10127},  // Fault_Overvoltage
    {kGlowen, 2648, false, thresholds::kRailLowV, 10133},    // Fault_5VTooLow
    {kGlowen, 2648, true, thresholds::kRailHighV, 10130},    // Fault_5VTooHigh
    {kGlowen, 2650, true, thresholds::kThermalC, 10136},     // Fault_Thermal
};

void DeriveThresholdFaults(int32_t kind, SignalStore& out) {
  for (const ThresholdFault& f : kThresholdFaults) {
    if (f.kind != kind) continue;
    const double input = out.Get(f.input);
    const bool raised = f.above ? input > f.threshold : input < f.threshold;
    out.Set(f.fault, raised ? 1.0 : 0.0);
    if (raised) out.Set(static_cast<uint16_t>(f.fault + 1), 1.0);
  }
}

double Config(const SensorSources& d, uint16_t spn, double fallback) {
  const auto it = d.configs.find(spn);
  if (it == d.configs.end()) return fallback;
  const double value = std::bit_cast<float>(it->second);
  return std::isfinite(value) ? value : fallback;
}

int32_t ConfigInt(const SensorSources& d, uint16_t spn, int32_t fallback) {
  const auto it = d.configs.find(spn);
  return it == d.configs.end() ? fallback : it->second;
}

double Offset(const SensorSources& d, uint16_t spn) {
  const auto it = d.offsets.find(spn);
  return it == d.offsets.end() ? 0.0 : it->second;
}

// A magnet or pulse-width sensor: its direction, offset and discontinuity point, and the
// signals it reports.
struct AbsoluteInput {
  uint16_t offsetSpn, discontinuitySpn, directionSpn;
  double defaultDiscontinuity;
};

double Direction(const SensorSources& d, uint16_t directionSpn) {
  return ConfigInt(d, directionSpn, 0) != 0 ? -1.0 : 1.0;  // clockwise positive, or inverted
}

double Absolute(const SensorSources& d, const AbsoluteInput& in, double angle) {
  const double discontinuity = std::clamp(Config(d, in.discontinuitySpn, in.defaultDiscontinuity), 0.0, 1.0);
  return WithinOneRotation(Direction(d, in.directionSpn) * angle + Config(d, in.offsetSpn, 0.0), discontinuity);
}

void DeriveRotalis(const SensorSources& d, const SensorState& s, SignalStore& out) {
  // SensorDirection, MagnetOffset, AbsoluteSensorDiscontinuityPoint.
  constexpr AbsoluteInput kMagnet{987, 2457, 828, 0.5};
  const double dir = Direction(d, kMagnet.directionSpn);
  const double angle = s.inputs[input::kRotalisAngle];
  const double velocity = dir * s.inputs[input::kRotalisVelocity];
  // Position: from the absolute position it starts at (the magnet offset included), it follows
  // the sensor; a new magnet offset moves it as it moves the absolute position, a position
  // write sets it.
  out.Set(1953, dir * angle + Config(d, kMagnet.offsetSpn, 0.0) + Offset(d, 1953));
  out.Set(1957, dir * angle);  // PositionSinceBoot: never written
  out.Set(1954, Absolute(d, kMagnet, angle));
  out.Set(1952, velocity);
  out.Set(1956, velocity);
}

// The input module's digital inputs: level 0 floating, 1 low, 2 high.
constexpr double kFloating = 0, kLow = 1, kHigh = 2;

bool Closed(int32_t closeState, double level) {
  switch (closeState) {
    case 1: return level == kFloating;  // CloseWhenFloating
    case 2: return level != kHigh;      // CloseWhenNotHigh
    case 3: return level == kHigh;      // CloseWhenHigh
    case 4: return level != kLow;       // CloseWhenNotLow
    case 5: return level == kLow;       // CloseWhenLow
    default: return level != kFloating;  // CloseWhenNotFloating
  }
}

void DerivePindra(const SensorSources& d, SensorState& s, SignalStore& out) {
  struct Digital {
    uint16_t level, floatState, closeState, stateSpn, closedSpn;
  };
  constexpr Digital kInputs[] = {{input::kPindraS1Level, 2443, 2617, 2425, 2619},
                                 {input::kPindraS2Level, 2444, 2618, 2426, 2620}};
  for (size_t i = 0; i < 2; ++i) {
    const Digital& in = kInputs[i];
    double level = s.inputs[in.level];
    if (level != kFloating) s.keptLevel[i] = level;
    // An input no outside device drives reads what its float state makes of it.
    if (level == kFloating) {
      switch (ConfigInt(d, in.floatState, 0)) {
        case 1: level = kHigh; break;               // Pull High
        case 2: level = kLow; break;                // Pull Low
        case 3: level = s.keptLevel[i]; break;      // Bus Keeper
        default: break;                             // Float Detect
      }
    }
    out.Set(in.stateSpn, level);
    out.Set(in.closedSpn, Closed(ConfigInt(d, in.closeState, 0), level) ? 1.0 : 0.0);
  }
  struct Pwm {
    AbsoluteInput config;
    uint16_t position, velocity, positionSpn, velocitySpn;
  };
  constexpr Pwm kPwms[] = {
      {{2606, 2607, 2608, 0.5}, input::kPindraPwm1Position, input::kPindraPwm1Velocity, 2434, 2436},
      {{2610, 2611, 2612, 0.5}, input::kPindraPwm2Position, input::kPindraPwm2Velocity, 2438, 2595},
  };
  for (const Pwm& p : kPwms) {
    out.Set(p.positionSpn, Absolute(d, p.config, s.inputs[p.position]));
    out.Set(p.velocitySpn, Direction(d, p.config.directionSpn) * s.inputs[p.velocity]);
  }
  // The quadrature sensor's edges in rotations of QuadratureEdgesPerRotation edges, inverted by
  // its SensorDirection; the position moved by position writes (SetQuadraturePosition).
  const double edgesPerRotation = std::clamp(ConfigInt(d, 2456, 4096), 1, 1'000'000);
  const double quadratureDirection = Direction(d, 2614);
  out.Set(2427, quadratureDirection * s.inputs[input::kPindraQuadratureEdges] / edgesPerRotation + Offset(d, 2427));
  out.Set(2605, quadratureDirection * s.inputs[input::kPindraQuadratureEdgeRate] / edgesPerRotation);
}

// The distance sensor's returned signal falls with the square of the distance: this strength
// at 1 m (at most the signal's largest value), so that with the default minimum for a valid
// measurement (2500) an object is measured out to 4 m, the sensor's longest proximity threshold.
constexpr double kStrengthAt1m = 40000.0;
constexpr double kMaxStrength = 65535.0;
constexpr double kAmbientSignal = 50.0;  // an indoor room's infrared
constexpr double kMeasurementHealthGood = 0, kMeasurementHealthBad = 2;

void DeriveFarsel(const SensorSources& d, SensorState& s, SignalStore& out) {
  const double distance = s.inputs[input::kFarselDistance];
  const double strength =
      distance > 0.0 ? std::min(kStrengthAt1m / (distance * distance), kMaxStrength) : kMaxStrength;
  const bool valid = strength >= Config(d, 2162, 2500.0);  // MinSignalStrengthForValidMeasurement
  const double threshold = Config(d, 2160, 0.4);           // ProximityThreshold
  const double hysteresis = std::max(Config(d, 2161, 0.01), 0.0);  // ProximityHysteresis
  // Detected once nearer than the threshold by the hysteresis, undetected once farther than it by
  // the hysteresis; in between the sensor keeps what it reported, so an object at the threshold
  // does not make it flicker.
  if (!valid) {
    s.detected = false;
  } else if (distance < threshold - hysteresis) {
    s.detected = true;
  } else if (distance > threshold + hysteresis) {
    s.detected = false;
  }
  // ShortRange100Hz measures every 10 ms, the other modes at the configured UpdateFrequency.
  const double frequency = ConfigInt(d, 2157, 0) == 0 ? 100.0 : std::clamp(Config(d, 2158, 50.0), 5.0, 50.0);
  out.Set(2140, distance);
  out.Set(2142, 1.0 / frequency);  // MeasurementTime
  out.Set(2143, strength);
  out.Set(2144, s.detected ? 1.0 : 0.0);
  out.Set(2145, valid ? kMeasurementHealthGood : kMeasurementHealthBad);
  out.Set(2146, kAmbientSignal);
  out.Set(2147, 0.001 + 0.005 * distance);  // DistanceStdDev: a millimetre plus half a percent
  // The field of view it was given, its range capped to what the centre leaves of 27 degrees.
  for (int axis = 0; axis < 2; ++axis) {
    const auto a = static_cast<uint16_t>(axis);
    const double center = std::clamp(Config(d, static_cast<uint16_t>(2163 + a), 0.0), -11.8, 11.8);
    const double range = std::clamp(Config(d, static_cast<uint16_t>(2165 + a), 27.0), 6.75, 27.0);
    out.Set(static_cast<uint16_t>(2150 + a), center);
    out.Set(static_cast<uint16_t>(2152 + a), std::min(range, 27.0 - 2.0 * std::fabs(center)));
  }
}

struct Quaternion {
  double w, x, y, z;
  Quaternion operator*(const Quaternion& q) const {
    return {w * q.w - x * q.x - y * q.y - z * q.z, w * q.x + x * q.w + y * q.z - z * q.y,
            w * q.y - x * q.z + y * q.w + z * q.x, w * q.z + x * q.y - y * q.x + z * q.w};
  }
  Quaternion Conjugate() const { return {w, -x, -y, -z}; }
  // Up (against gravity) in the frame the quaternion turns into the world: the third row of
  // its rotation matrix.
  std::array<double, 3> Up() const {
    return {2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 1.0 - 2.0 * (x * x + y * y)};
  }
};

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// Yaw about Z, then pitch about the new Y, then roll about the newest X.
Quaternion FromYawPitchRoll(double yawDeg, double pitchDeg, double rollDeg) {
  const double cy = std::cos(yawDeg * kRadPerDeg / 2), sy = std::sin(yawDeg * kRadPerDeg / 2);
  const double cp = std::cos(pitchDeg * kRadPerDeg / 2), sp = std::sin(pitchDeg * kRadPerDeg / 2);
  const double cr = std::cos(rollDeg * kRadPerDeg / 2), sr = std::sin(rollDeg * kRadPerDeg / 2);
  Quaternion q{cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
               cr * cp * sy - sr * sp * cy};
  if (q.w < 0.0) q = {-q.w, -q.x, -q.y, -q.z};  // the same rotation, reported with w >= 0
  return q;
}

double Wrap180(double deg) { return deg - 360.0 * std::floor((deg + 180.0) / 360.0); }

void DeriveOstrel2(const SensorSources& d, SensorState& s, SignalStore& out, double dtS) {
  const double rawYaw = s.inputs[input::kOstrel2Yaw];
  const double rawPitch = s.inputs[input::kOstrel2Pitch];
  const double rawRoll = s.inputs[input::kOstrel2Roll];
  const Quaternion unit = FromYawPitchRoll(rawYaw, rawPitch, rawRoll);
  // The unit sits in the robot turned by its mount pose; it reports the robot's orientation.
  const double mountYaw = Config(d, 934, 0.0), mountPitch = Config(d, 935, 0.0), mountRoll = Config(d, 936, 0.0);
  double yaw = rawYaw, pitch = rawPitch, roll = rawRoll;
  if (mountYaw != 0.0 || mountPitch != 0.0 || mountRoll != 0.0) {
    const Quaternion robot = unit * FromYawPitchRoll(mountYaw, mountPitch, mountRoll).Conjugate();
    const auto [w, x, y, z] = robot;
    const double robotYaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) / kRadPerDeg;
    pitch = std::asin(std::clamp(2.0 * (w * y - z * x), -1.0, 1.0)) / kRadPerDeg;
    roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)) / kRadPerDeg;
    yaw = rawYaw + Wrap180(robotYaw - rawYaw);  // the yaw keeps counting whole turns
  }
  yaw += Offset(d, 949);  // SetYaw
  const Quaternion reported = FromYawPitchRoll(yaw, pitch, roll);
  out.Set(949, yaw);
  out.Set(950, pitch);
  out.Set(951, roll);
  out.Set(952, reported.w);
  out.Set(953, reported.x);
  out.Set(954, reported.y);
  out.Set(955, reported.z);
  const auto gravity = reported.Up();
  for (uint16_t i = 0; i < 3; ++i) out.Set(static_cast<uint16_t>(956 + i), gravity[i]);
  // At rest its accelerometer feels 1 g upward, in the unit's own axes.
  const auto felt = unit.Up();
  for (uint16_t i = 0; i < 3; ++i) out.Set(static_cast<uint16_t>(970 + i), felt[i]);
  // The gyro's angles accumulate what it turned at, in the unit's own axes.
  for (uint16_t i = 0; i < 3; ++i) {
    out.Add(static_cast<uint16_t>(964 + i), out.Get(static_cast<uint16_t>(976 + i)) * dtS);
  }
  s.upTimeS += dtS;
  out.Set(963, std::min(std::floor(s.upTimeS), 255.0));  // whole seconds, held at the field's top
}

void DeriveGlowen(const SensorSources& d, SignalStore& out) {
  double output = 0.0;
  switch (ConfigInt(d, 2657, 0)) {  // VBatOutputMode
    case 0:  // On, at full power
      output = 1.0;
      break;
    case 2:  // Modulated: the program's request, while the program feeds enable
      output = d.enabled ? d.leds.vbatModulation : 0.0;
      break;
    default:  // Off
      break;
  }
  out.Set(2651, output);
}

}  // namespace

double WithinOneRotation(double angle, double discontinuity) {
  // The part of a rotation past the range's start d - 1.
  const double start = discontinuity - 1.0;
  double past = angle - start;
  past -= std::floor(past);
  if (past >= 1.0) past = 0.0;  // a tiny negative angle rounds up to a whole rotation
  return start + past;
}

void DeriveSensorSignals(const SensorSources& device, SensorState& state, SignalStore& signals, double dtS) {
  DeriveThresholdFaults(device.kind, signals);
  switch (device.kind) {
    case kRotalis: return DeriveRotalis(device, state, signals);
    case kOstrel2: return DeriveOstrel2(device, state, signals, dtS);
    case kFarsel: return DeriveFarsel(device, state, signals);
    case kPindra: return DerivePindra(device, state, signals);
    case kGlowen: return DeriveGlowen(device, signals);
    default: return;
  }
}

}  // namespace kyvo::simdevices::standins
