#pragma once
// What a stand-in motor controller drives while it follows another: its leader's output (or
// differential output), turned into the follower's own direction.
#include <cstdint>

#include "control_reader.h"
#include "motor_output.h"

namespace kyvo::simdevices::standins {

// The drive of a follower, in its own direction, whose leader drives `leader` in the leader's own
// direction; the polarities are -1 for a motor that calls clockwise positive. A follower turns
// the way its leader turns (or against it when `opposed`) whatever its own inversion; a strict
// follower's direction is its own configuration's alone, whatever its leader's.
Drive FollowerDrive(const Drive& leader, double leaderPolarity, double followerPolarity, bool opposed,
                    bool strict) noexcept;

// What a differential follower of a leader drives, in the leader's own direction, after the
// leader's step: the leader's request kind (`kind`) at what its output stage applied of it (its
// output after its peaks and ramp, `stage` after the step) less twice the difference it added,
// that is the average part the stage applied with the difference subtracted. Nothing while the
// leader's stage rests (disabled, a neutral request, a limit holding it back), as a plain
// follower of it rests; a zero output within the deadbands is no rest, the difference still
// drives the follower.
Drive DifferentialFollowerDrive(OutputRequest kind, double difference, const OutputStageState& stage) noexcept;

// The simulation device kind of the other motor-controller model, whose device of the leader's
// number may lead as well; -1 for a kind that is no motor controller.
int32_t OtherMotorControllerKind(int32_t kind) noexcept;

}  // namespace kyvo::simdevices::standins
