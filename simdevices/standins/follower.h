#pragma once
// What a stand-in motor controller drives while it follows another: its leader's output (or
// differential output), turned into the follower's own direction.
#include <cstdint>

#include "motor_output.h"

namespace kyvo::simdevices::standins {

// The drive of a follower, in its own direction, whose leader drives `leader` in the leader's own
// direction; the polarities are -1 for a motor that calls clockwise positive. A follower turns
// the way its leader turns (or against it when `opposed`) whatever its own inversion; a strict
// follower's direction is its own configuration's alone, whatever its leader's.
Drive FollowerDrive(const Drive& leader, double leaderPolarity, double followerPolarity, bool opposed,
                    bool strict) noexcept;

// The simulation device kind of the other motor-controller model, whose device of the leader's
// number may lead as well; -1 for a kind that is no motor controller.
int32_t OtherMotorControllerKind(int32_t kind) noexcept;

}  // namespace kyvo::simdevices::standins
