#pragma once
// Reads the control frames a robot program sends to a motor controller, with the payload
// layouts of the control-request table.
#include <cstdint>

namespace kyvo::simdevices::standins {

// What a control request asks of the motor output.
enum class OutputRequest : uint8_t { Neutral, Coast, StaticBrake, DutyCycle, Voltage, TorqueCurrent, Other };

struct AppliedControl {
  OutputRequest request = OutputRequest::Neutral;
  double output = 0.0;     // duty cycle (fraction), volts or amperes, by request
  int32_t controlMode = 1;  // the number the device reports (NeutralOut)
  // A differential request's difference, in the unit of `output`: this motor drives
  // output + differential, the follower of its differential output output - differential.
  double differential = 0.0;
  // A follower of another motor controller's differential output: the leader's device number
  // (-1 for none) and whether it turns the other way.
  int32_t leader = -1;
  bool opposed = false;
};

// Reads control id `controlId` with payload `data` for a device of the request table's model
// bits `modelBit`. False, with `out` untouched, when the model accepts no request of that id
// or the payload is shorter than the request's.
bool ReadControlFrame(uint32_t controlId, const uint8_t* data, uint32_t length, uint8_t modelBit,
                      AppliedControl& out) noexcept;

}  // namespace kyvo::simdevices::standins
