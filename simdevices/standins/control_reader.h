#pragma once
// Reads the control frames a robot program sends to a motor controller, with the payload
// layouts of the control-request table.
#include <cstdint>

namespace kyvo::simdevices::standins {

// What a control request asks of the motor output.
enum class OutputRequest : uint8_t { Neutral, Coast, StaticBrake, DutyCycle, Voltage, TorqueCurrent, ClosedLoop, Other };

// What a closed-loop request (ClosedLoop) holds to: the mechanism's position or its velocity.
enum class LoopKind : uint8_t { None, Position, Velocity };

// One closed loop a request asks for: the target in rotations or rotations per second of the
// mechanism, the slope the request carries for it (the velocity of a position request, the
// acceleration of a velocity request; 0 for a profile, whose final target does not move), the
// gain slot, the feed-forward and the kind of output the loop drives (DutyCycle, Voltage or
// TorqueCurrent, in the units of AppliedControl's `output`). Motion profiles hold to their
// final target.
struct ClosedLoop {
  LoopKind kind = LoopKind::None;
  double target = 0.0;
  double targetSlope = 0.0;
  int32_t slot = 0;
  double feedForward = 0.0;
  OutputRequest output = OutputRequest::Neutral;
};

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
  // A closed-loop request's loop.
  ClosedLoop loop;
  // A differential or compound request: the fields above are its average half, whose loop holds
  // the mechanism's average; its differential half is `differential` (open loop) or the loop
  // here, which holds the differential axis, with the mode the device reports for it.
  bool differentialPair = false;
  int32_t differentialMode = 0;
  ClosedLoop differentialLoop;
};

// A request that drives the motor output by itself (duty cycle, volts or amperes).
inline bool Drives(OutputRequest r) noexcept {
  return r == OutputRequest::DutyCycle || r == OutputRequest::Voltage || r == OutputRequest::TorqueCurrent;
}

// Reads control id `controlId` with payload `data` for a device of the request table's model
// bits `modelBit`. False, with `out` untouched, when the model accepts no request of that id
// or the payload is shorter than the request's.
bool ReadControlFrame(uint32_t controlId, const uint8_t* data, uint32_t length, uint8_t modelBit,
                      AppliedControl& out) noexcept;

}  // namespace kyvo::simdevices::standins
