/*
 * Reads, scales and sets the position and velocity of the sensor a control loop closes on. The
 * primary and auxiliary readers go through Selected, which resolves sums and differences and calls
 * Position or Velocity; these fetch the plain value from KindPosition or KindVelocity, then invert
 * and scale it. SetPrimaryPosition runs that chain backwards. VirtualSensorPass belongs in the
 * timed pass, since the virtual sensor's movement and the tachometer value come from the state it
 * leaves behind.
 */
#include "legacy_firmware/sensor_select.h"

#include "legacy_firmware/firmware_arith.h"

namespace kyvo::simdevices::legacy {
namespace {

// The kinds a device without a sensor port reads as 0 and never sets.
bool IsPortKind(uint8_t code) {
  return code == kSensorQuadrature || code == kSensorAnalog || code == kSensorTach || code == kSensorPulseWidth;
}

// The coefficient is a fraction of 65536, with 0 meaning no scaling: 32768 halves the value. The
// shift rounds down, so -3 becomes -2.
int32_t ApplyCoefficient(int32_t v, uint16_t coefficient) {
  if (coefficient == 0) return v;
  return static_cast<int32_t>((static_cast<int64_t>(coefficient) * v) >> 16);
}

}  // namespace

int32_t SensorSelect::KindPosition(const SensorInputs& in, uint8_t code) {
  if (noSensorPort != 0 && IsPortKind(code)) return 0;
  switch (code) {
    case kSensorQuadrature: return in.QuadraturePosition();
    case kSensorAnalog:
      return RawSensor() ? (in.AnalogPosition() & 0x3FF) : WrapAdd(in.AnalogPosition(), analogOffset);
    case kSensorPulseWidth:
      return RawSensor() ? (in.PulseWidthPosition() & 0xFFF) : WrapAdd(in.PulseWidthPosition(), pulseWidthOffset);
    case kSensorRemote0:
    case kSensorRemote1: {
      const int sensor = code - kSensorRemote0;
      if (!in.RemoteValid(sensor)) statusByte |= kRemoteMissing;
      return in.RemotePosition(sensor);
    }
    case kSensorVirtual: return virtualPosition / 32;
    default: return 0;  // tach, none and every other code
  }
}

int32_t SensorSelect::KindVelocity(const SensorInputs& in, uint8_t code) {
  if (noSensorPort != 0 && IsPortKind(code)) return 0;
  switch (code) {
    case kSensorQuadrature: return in.QuadratureVelocity();
    case kSensorAnalog: return in.AnalogVelocity();
    case kSensorTach: return tachVelocity;
    case kSensorPulseWidth: return in.PulseWidthVelocity();
    case kSensorRemote0:
    case kSensorRemote1: {
      const int sensor = code - kSensorRemote0;
      if (!in.RemoteValid(sensor)) statusByte |= kRemoteMissing;
      return in.RemoteVelocity(sensor);
    }
    // The change over the last pass, in 1/32 counts, times 100: a rise of 64 in one pass reads as
    // 200.
    case kSensorVirtual: return WrapMul(WrapSub(virtualPosition, virtualPrevious), 100) >> 5;
    default: return 0;
  }
}

int32_t SensorSelect::Position(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient) {
  int32_t v = KindPosition(in, code);
  if (invert) v = WrapNeg(v);
  return ApplyCoefficient(v, coefficient);
}

int32_t SensorSelect::Velocity(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient) {
  int32_t v = KindVelocity(in, code);
  if (invert && code != kSensorTach) v = WrapNeg(v);  // the tachometer's sign follows the bridge
  return ApplyCoefficient(v, coefficient);
}

int32_t SensorSelect::Selected(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient,
                               bool velocity, int32_t* flagWord) {
  // Cleared first, so after the call the bit speaks for this read alone; in a sum or difference
  // either source can set it.
  statusByte &= static_cast<uint8_t>(~kRemoteMissing);
  auto read = [&](uint8_t kind, uint16_t c) {
    return velocity ? Velocity(in, kind, invert, c) : Position(in, kind, invert, c);
  };
  int32_t v = 0;
  if (code == kSensorSum) {
    // The sources are read with coefficient 0 so that the scaling applies once, to the result.
    // sumSources 0xCB00 adds the two remote sensors (codes 11 and 12). A source code of 9 or 10
    // reads 0 rather than nesting.
    v = ApplyCoefficient(WrapAdd(read((sumSources >> 8) & 0xF, 0), read((sumSources >> 12) & 0xF, 0)), coefficient);
  } else if (code == kSensorDiff) {
    v = ApplyCoefficient(WrapSub(read(diffSources & 0xF, 0), read(diffSources >> 4, 0)), coefficient);
  } else {
    v = read(code, coefficient);
  }
  // Bit 0 is set but not cleared here, so one word can collect the outcome of several reads.
  if (flagWord != nullptr && (statusByte & kRemoteMissing) != 0) *flagWord |= 1;
  return v;
}

int32_t SensorSelect::PrimaryPosition(const SensorInputs& in, int32_t* flagWord) {
  return Selected(in, selection & 0xF, PrimaryInverted(), primaryCoefficient, false, flagWord);
}
int32_t SensorSelect::PrimaryVelocity(const SensorInputs& in, int32_t* flagWord) {
  return Selected(in, selection & 0xF, PrimaryInverted(), primaryCoefficient, true, flagWord);
}
int32_t SensorSelect::AuxPosition(const SensorInputs& in, int32_t* flagWord) {
  return Selected(in, selection >> 4, false, auxCoefficient, false, flagWord);
}
int32_t SensorSelect::AuxVelocity(const SensorInputs& in, int32_t* flagWord) {
  return Selected(in, selection >> 4, false, auxCoefficient, true, flagWord);
}

// Undoes the inversion and scaling that a read applies: with coefficient 32768, position 1000 goes
// to the sensor as 2000. Sum, difference and remote sensors cannot be set; for them just the
// callback runs.
void SensorSelect::SetPrimaryPosition(SensorInputs& in, int32_t position) {
  int32_t v = PrimaryInverted() ? WrapNeg(position) : position;
  if (primaryCoefficient != 0) {
    // The device keeps this quotient as 16 bits.
    const int64_t scaled = static_cast<int64_t>(v) * 65536 / primaryCoefficient;
    v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(scaled) & 0xFFFFu));
  }
  const int8_t kind = noSensorPort != 0 && IsPortKind(static_cast<uint8_t>(primarySensor)) ? int8_t{kSensorNone} : primarySensor;
  switch (kind) {
    case kSensorQuadrature: in.SetQuadraturePosition(v); break;
    case kSensorAnalog:
      in.SetAnalogPosition(v);
      // The offset makes up the gap between the wanted position and what the model reports after
      // the set, so this must follow SetAnalogPosition. Raw reads ignore the offset, so raw mode
      // leaves it unchanged.
      if (!RawSensor()) analogOffset = WrapSub(v, in.AnalogPosition());
      break;
    case kSensorPulseWidth:
      in.SetPulseWidthPosition(v);
      if (!RawSensor()) pulseWidthOffset = WrapSub(v, in.PulseWidthPosition());
      break;
    case kSensorVirtual: virtualPosition = WrapMul(v, 32); break;
    default: break;
  }
  // Reports the position as read back through the selection, not the requested number.
  if (positionChanged != nullptr) positionChanged(positionChangedContext, PrimaryPosition(in));
}

void SensorSelect::SetPrimarySensor(SensorInputs& in, uint8_t code) {
  if (static_cast<int8_t>(code) != primarySensor) in.ResetQuadratureTracking();
  primarySensor = static_cast<int8_t>(code);
}

int32_t SensorSelect::GetPositionByParam(const SensorInputs& in, uint16_t param, uint8_t loop) {
  if (noSensorPort != 0 && param != 331) return 0;
  switch (param) {
    case 331:
      if (loop == 0) return PrimaryPosition(in);
      if (loop == 1) return AuxPosition(in);
      return 0;
    case 400: return KindPosition(in, kSensorAnalog);
    case 401: return in.QuadraturePosition();
    case 402: return KindPosition(in, kSensorPulseWidth);
    default: return 0;
  }
}

void SensorSelect::SetPositionByParam(SensorInputs& in, const uint8_t data[6], int32_t flag) {
  if (data == nullptr) return;
  // The number is 12 bits wide: bytes 0x14 0xB0 give 20 x 16 + 11 = 331.
  const uint16_t param = static_cast<uint16_t>(data[0] * 16 + (data[1] >> 4));
  const auto value = static_cast<int32_t>(static_cast<uint32_t>(data[2]) << 24 | static_cast<uint32_t>(data[3]) << 16 |
                                          static_cast<uint32_t>(data[4]) << 8 | data[5]);
  if (noSensorPort != 0 && param != 331) return;
  switch (param) {
    case 331:
      if (flag == 0) SetPrimaryPosition(in, value);
      break;
    case 400:
      // Written straight to the sensor, without inversion, coefficient or the positionChanged
      // callback, and the offset is renewed even in raw mode.
      in.SetAnalogPosition(value);
      analogOffset = WrapSub(value, in.AnalogPosition());
      break;
    case 401: in.SetQuadraturePosition(value); break;
    case 402:
      in.SetPulseWidthPosition(value);
      pulseWidthOffset = WrapSub(value, in.PulseWidthPosition());
      break;
    default: break;
  }
}

void SensorSelect::PulseWidthDefaults() {
  pulseWidthNs = kDefaultPulseWidthNs;
  pulseWidthConnected = 1;
  pulseWidthModel[0] = pulseWidthModel[1] = pulseWidthModel[2] = 0;
}

void SensorSelect::VirtualSensorPass(const MotorDrive& drive) {
  // Saved before the position moves; KindVelocity needs the difference between the two.
  virtualPrevious = virtualPosition;
  if (drive.outputEnabled) {
    const int32_t o = drive.signedOutput;
    // virtualStill counts passes with zero or disabled output and stops at 101, within its 8 bits.
    // From then on an output of 79 is ignored, while 80 moves the sensor and restarts the count.
    if (virtualStill <= 100) {
      virtualPosition = WrapAdd(virtualPosition, o);
      if (o == 0) ++virtualStill;
    } else if (o < -79 || o > 79) {
      // After a long stand-still only a real drive moves the virtual sensor.
      virtualPosition = WrapAdd(virtualPosition, o);
      virtualStill = 0;
    }
  } else if (virtualStill <= 100) {
    ++virtualStill;
  }
  if (noSensorPort != 0) return;  // no tachometer
  const auto s = static_cast<int32_t>(PeriodToSpeed(PulseWidthNs()) & 0xFFFFu);
  // Any other bridge state keeps the previous direction, so the tachometer holds its sign.
  if (drive.bridgeState == 1 || drive.bridgeState == 2) {
    tachDirection = 1;
  } else if (drive.bridgeState == 3 || drive.bridgeState == 4) {
    tachDirection = -1;
  }
  tachVelocity = tachDirection < 0 ? -s : s;
}

}  // namespace kyvo::simdevices::legacy
