#pragma once
// Reads the control frames a robot program sends to a motor controller, with the payload
// layouts of the control-request table.
#include <cstdint>

namespace kyvo::simdevices::standins {

// What a control request asks of the motor output. A music tone plays through the bridge and
// turns the rotor no way.
enum class OutputRequest : uint8_t {
  Neutral, Coast, StaticBrake, DutyCycle, Voltage, TorqueCurrent, ClosedLoop, MusicTone, Other
};

// What a closed-loop request (ClosedLoop) holds to: the mechanism's position or its velocity.
enum class LoopKind : uint8_t { None, Position, Velocity };

// One closed loop a request asks for: the target in rotations or rotations per second of the
// mechanism, the slope the request carries for it (the velocity of a position request, the
// acceleration of a velocity request; 0 for a profile, whose final target does not move), the
// gain slot, the feed-forward and the kind of output the loop drives (DutyCycle, Voltage or
// TorqueCurrent, in the units of AppliedControl's `output`). A motion profile's target is its
// final one: the profile generator gives the reference on the way there.
// The motion profile a profiled request asks for: a trapezoid (an S-curve with a jerk) to a
// position (Kinetra), a velocity change (KinetraVelocity), an exponential move to a position
// (KinetraExpo). A Dynamic request carries its own limits; the others take the device's
// motion-profile configuration, but for a velocity profile's own acceleration when it gives one.
enum class ProfileKind : uint8_t { None, Trapezoid, Velocity, Expo };
struct ProfileRequest {
  ProfileKind kind = ProfileKind::None;
  bool dynamic = false;
  double cruiseVelocity = 0.0;  // Dynamic: rotations per second
  double acceleration = 0.0;    // Dynamic: rotations per second²; KinetraVelocity: the request's (0: none)
  double jerk = 0.0;            // Dynamic: rotations per second³
  double kV = 0.0;              // DynamicKinetraExpo: volts per rotation per second
  double kA = 0.0;              // DynamicKinetraExpo: volts per rotation per second²
};

struct ClosedLoop {
  LoopKind kind = LoopKind::None;
  double target = 0.0;
  double targetSlope = 0.0;
  // The reference's acceleration, for kA: a position reference's second derivative (a profile's
  // acceleration), a velocity reference's slope (a velocity request's Acceleration).
  double targetAcceleration = 0.0;
  int32_t slot = 0;
  double feedForward = 0.0;
  OutputRequest output = OutputRequest::Neutral;
  ProfileRequest profile;
};

// What every motor request carries besides its target: the neutral override (brake while the
// output is neutral for duty-cycle and voltage requests, coast for torque-current requests) and
// the limit bits.
struct RequestFlags {
  bool overrideNeutral = false;
  bool limitForwardMotion = false;
  bool limitReverseMotion = false;
  bool ignoreHardwareLimits = false;
  bool ignoreSoftwareLimits = false;
  bool operator==(const RequestFlags&) const = default;
};

// Which output of another motor controller a follower drives.
enum class Follows : uint8_t { None, Output, DifferentialOutput };

struct AppliedControl {
  OutputRequest request = OutputRequest::Neutral;
  double output = 0.0;     // duty cycle (fraction), volts or amperes, by request
  int32_t controlMode = 1;  // the number the device reports (NeutralOut)
  // Field-oriented commutation: a torque-current output, or a duty-cycle or voltage one with
  // EnableFOC (the bridge's drive kind; the motor model turns alike).
  bool foc = false;
  // A differential request's difference, in the unit of `output`: this motor drives
  // output + differential, the follower of its differential output output - differential.
  double differential = 0.0;
  // The request's flags, and a torque-current request's duty-cycle bound and deadband (amperes).
  RequestFlags flags;
  double maxAbsDutyCycle = 1.0;
  double torqueDeadband = 0.0;
  // A follower of another motor controller's output or differential output: which, the
  // leader's device number (-1 for none), whether it turns against the leader's direction
  // (Opposed) and whether it is a strict follower (its direction is its own configuration's).
  Follows follows = Follows::None;
  int32_t leader = -1;
  bool opposed = false;
  bool strict = false;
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

// The music player's tone frame, which goes to every motor controller of the device type and
// carries up to three tones, each with the device number it is for. True, with `out` the request
// a MusicTone frame gives, when the frame has a tone for device `number` and the model of
// request-table bits `modelBit` plays tones; false, with `out` untouched, otherwise.
bool ReadToneFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t modelBit,
                   AppliedControl& out) noexcept;

}  // namespace kyvo::simdevices::standins
