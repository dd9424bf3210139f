#pragma once
// Reads the control frames a robot program sends to a motor controller, with the payload
// layouts of the control-request table.
#include <cstdint>

namespace kyvo::simdevices::standins {

// What a control request asks of the motor output.
enum class OutputRequest : uint8_t { Neutral, Coast, StaticBrake, DutyCycle, Voltage, TorqueCurrent, ClosedLoop, Other };

// What a closed-loop request (ClosedLoop) holds to: the mechanism's position or its velocity.
enum class LoopKind : uint8_t { None, Position, Velocity };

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
  // A closed-loop request: the target in rotations or rotations per second of the mechanism,
  // the gain slot, the feed-forward and the kind of output the loop drives (DutyCycle, Voltage
  // or TorqueCurrent, in `output`'s units). Motion profiles hold to their final target.
  LoopKind loop = LoopKind::None;
  double target = 0.0;
  // The target's slope the request carries: the velocity of a position request, the
  // acceleration of a velocity request; 0 for a profile, whose final target does not move.
  double targetSlope = 0.0;
  int32_t slot = 0;
  double feedForward = 0.0;
  OutputRequest loopOutput = OutputRequest::Neutral;
};

// A closed-loop request inside a differential or compound frame: the stand-in runs no
// differential loop, so such a half drives nothing (the mode is still reported).
inline void RestClosedLoop(AppliedControl& c) noexcept {
  if (c.request != OutputRequest::ClosedLoop) return;
  c.request = OutputRequest::Other;
  c.loop = LoopKind::None;
}

// Reads control id `controlId` with payload `data` for a device of the request table's model
// bits `modelBit`. False, with `out` untouched, when the model accepts no request of that id
// or the payload is shorter than the request's.
bool ReadControlFrame(uint32_t controlId, const uint8_t* data, uint32_t length, uint8_t modelBit,
                      AppliedControl& out) noexcept;

}  // namespace kyvo::simdevices::standins
