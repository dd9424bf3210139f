#pragma once
// The limits of a stand-in motor controller: its limit switches (its own pins or a remote
// device's) and its soft limits, which hold the output back in the direction they limit; the
// position a switch sets as it asserts; and what the device reports of them.
#include <cstdint>

#include "closed_loop.h"
#include "control_reader.h"
#include "motor_config.h"
#include "status_frames.h"

namespace kyvo::simdevices::standins {

// The directions the output may not drive in this step.
struct LimitState {
  bool forward = false;
  bool reverse = false;
};

// True when `output` (in the motor's own direction) drives in a direction `limits` hold back.
inline bool HoldsBack(const LimitState& limits, double output) noexcept {
  return (output > 0.0 && limits.forward) || (output < 0.0 && limits.reverse);
}

// The device a limit switch is read from when its source is remote: its simulation device kind
// and number (number -1: the switch is not remote; kind -1: a device no stand-in models, which is
// never heard), and the kind of a device of that number that serves as well when there is none of
// the first (a motor controller of the other model), or -1.
struct LimitRemote {
  int32_t kind = -1;
  int32_t number = -1;
  int32_t otherKind = -1;
};
LimitRemote LimitRemoteOf(const HardLimitConfig& config) noexcept;

// One limit switch as the device reads it in a step: whether its contact is closed (the pin closed
// to ground, the remote input closed) and whether the remote device it is read from is missing.
struct LimitSwitch {
  bool closed = false;
  bool missing = false;
};
struct LimitSwitches {
  LimitSwitch forward;
  LimitSwitch reverse;
};

// The forward (`forward`) or reverse switch that `config` names: `pinClosed` for the device's own
// pin; for a remote source what `remote` (the signals of the remote device while it is heard, null
// when it is not) reports; open for a disabled source.
LimitSwitch ReadLimitSwitch(const HardLimitConfig& config, bool forward, bool pinClosed,
                            const SignalStore* remote) noexcept;

// What one step of the limits found besides the directions they hold back: the switches as the
// device reports them, the limits in force (each raises its fault), a remote device missing, and
// the position a switch that has just asserted sets.
struct LimitReport {
  bool forwardClosed = false;
  bool reverseClosed = false;
  bool forwardHard = false;
  bool reverseHard = false;
  bool forwardSoft = false;
  bool reverseSoft = false;
  bool missingRemote = false;
  bool autoset = false;
  double autosetPosition = 0.0;
};

// What the limits keep between steps: the device's own limit pins as the simulation sets them
// (closed to ground), whether each switch was asserted (a switch sets the position as it asserts)
// and what the last step found.
struct LimitsState {
  bool forwardPin = false;
  bool reversePin = false;
  bool forwardAsserted = false;
  bool reverseAsserted = false;
  LimitReport report;
};

// The limits of this step for a request with `flags`, with the switches read as `switches`, on the
// mechanism at `mechanism`; `state.report` says what they found.
LimitState StepLimits(const MotorConfig& config, const RequestFlags& flags, const LimitSwitches& switches,
                      const Axis& mechanism, LimitsState& state);

// The signals of `report`: the switch states, the limit faults with their sticky faults, and the
// missing remote limit device.
void ReportLimits(const LimitReport& report, SignalStore& signals) noexcept;

}  // namespace kyvo::simdevices::standins
