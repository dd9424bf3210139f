// The sensor input words and the output stage's words that the physics values set and read:
// quadrature and analog inputs, the pulse-width position and its velocity median, the limit
// pins and the applied output.
#include "legacy_firmware/firmware_arith.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb {

void RunningMedian::Init() {
  values.fill(0);
  for (size_t i = 0; i + 1 < kSize; ++i) links[i] = static_cast<uint8_t>(i + 1);
  links[kSize - 1] = kEnd;
  writeIndex = 0;
  head = 0;
  medianIndex = kSize / 2;
}

void RunningMedian::Insert(int32_t value) {
  const auto node = static_cast<uint8_t>(writeIndex);
  // Unlink the oldest node.
  bool linked = false;
  for (uint8_t i = 0; i < kSize; ++i) {
    if (links[i] == node) {
      links[i] = links[node];
      linked = true;
      break;
    }
  }
  if (!linked && head == node) head = links[node];
  values[node] = value;
  // Walk to the first value not below the new one.
  uint8_t previous = kEnd;
  uint8_t at = head;
  for (size_t steps = 0; at != kEnd && steps < kSize - 1 && values[at] < value; ++steps) {
    previous = at;
    at = links[at];
  }
  if (previous == kEnd) {
    links[node] = head;
    head = node;
  } else {
    links[node] = links[previous];
    links[previous] = node;
  }
  uint8_t median = head;
  for (size_t i = 0; i < kSize / 2 && median != kEnd; ++i) median = links[median];
  medianIndex = median == kEnd ? head : median;
  writeIndex = static_cast<uint16_t>(writeIndex + 1 == kSize ? 0 : writeIndex + 1);
}

namespace SimFirmware {

void SetQuadPosition(int32_t value) { Current().quad.quadPosition = value; }

void SetQuadRawPosition(int32_t value) {
  QuadratureInput& q = Current().quad;
  // The position follows the raw input's changes and keeps any offset set on it.
  q.quadPosition = legacy::WrapAdd(q.quadPosition, legacy::WrapSub(value, q.quadRawPosition));
  q.quadRawPosition = value;
}

void SetQuadVelocity(int32_t value) { Current().quad.quadVelocitySample = value; }

void ClearQuad() { Current().quad = QuadratureInput{}; }

void SetAnalogPosition(int32_t value) { Current().analog.analogPosition = value; }

void SetAnalogVelocity(int32_t value) { Current().analog.analogVelocitySample = value; }

void InitPulseWidthMeasurement() {
  PulseWidthMeasurement& pw = Current().pulseWidth;
  pw = PulseWidthMeasurement{};
  pw.pwMedian.Init();
}

void SetPulseWidthPosition(int32_t position) {
  SimDeviceState& s = Current();
  PulseWidthMeasurement& pw = s.pulseWidth;
  if (s.sensorSelect.pulseWidthConnected != 0) {
    pw.pwRawPosition = position;
    pw.pwPosition = position;
  } else {
    pw.pwPosition = pw.pwRawPosition;
  }
}

void SetPulseWidthVelocity(int32_t velocity) {
  SimDeviceState& s = Current();
  PulseWidthMeasurement& pw = s.pulseWidth;
  if (s.sensorSelect.pulseWidthConnected != 0) {
    pw.pwVelocity = velocity;
  } else {
    velocity = pw.pwVelocity;
  }
  pw.pwMedian.Insert(velocity);
  const int32_t median = pw.pwMedian.Median();
  pw.pwVelocity = median >= -2 && median <= 2 ? 0 : median;
}

void SetLimitPin(bool forward, uint8_t level) {
  uint8_t& pins = Current().inputPins;
  const uint8_t bit = forward ? kPinForwardLimit : kPinReverseLimit;
  pins = static_cast<uint8_t>(level != 0 ? pins | bit : pins & ~bit);
}

uint8_t LimitPin(bool forward) {
  return (Current().inputPins & (forward ? kPinForwardLimit : kPinReverseLimit)) != 0 ? 1 : 0;
}

// Boot: the output words at rest with the default deadband and maximum, no remote limit state
// yet and both limit pins open.
void InitOutputWords() {
  SimDeviceState& s = Current();
  OutputWords& o = s.output;
  o = OutputWords{};
  o.deadbandThreshold = 41;
  o.fullThreshold = 1023;
  o.fwdRemoteAge = 0xFFFF;
  o.revRemoteAge = 0xFFFF;
  s.inputPins |= kPinForwardLimit | kPinReverseLimit;  // open
}

int16_t AppliedOutput() {
  const OutputWords& o = Current().output;
  return (o.outputFlags & OutputWords::kInvert) != 0 ? static_cast<int16_t>(-o.appliedOutput) : o.appliedOutput;
}

}  // namespace SimFirmware
}  // namespace kyvo::simdevices::ferrikb
