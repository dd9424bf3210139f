// Payload bytes of the single-motor control requests, one table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "capi/control_encoders.h"
#include "payload_cases.h"
#include "support/float_constants.h"

namespace {

using namespace kyvo::vireon6::capi;
using kyvo::test::PayloadCase;
using kyvo::vireon::StatusCode;

using kyvo::test::kNaN;
using kyvo::test::kInf;

// Field order of each encoder is the export's order after the device hash, without the
// update frequency. The short names keep the rows readable:
//   open DC/V:   EnableFOC, OverrideBrake, LimF, LimR, IgnHW, IgnSW, Output, UseTimesync
//   loop DC/V:   EnableFOC, Slot, OverrideBrake, LimF, LimR, IgnHW, <doubles>, IgnSW, UseTimesync
//   loop TC:     Slot, OverrideCoast, LimF, LimR, IgnHW, IgnSW, <doubles>, UseTimesync
const PayloadCase kCases[] = {
    // Open-loop output.
    {"DutyCycleOut EnableFOC only", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, true, false, false, false, false, false, 0.0, false); },
     "00 02 00 00 00 00 00 00"},
    {"DutyCycleOut 0.5", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, 0.5, false); },
     "00 00 00 02 00 00 00 00"},
    {"DutyCycleOut 1.0", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, 1.0, false); },
     "00 00 00 04 00 00 00 00"},
    {"DutyCycleOut 1.5 clamps", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, 1.5, false); },
     "00 00 00 04 00 00 00 00"},
    {"DutyCycleOut -1.0", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, -1.0, false); },
     "00 00 00 fc 1f 00 00 00"},
    {"DutyCycleOut 0.00005 truncates", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, 0.00005, false); },
     "00 00 00 00 00 00 00 00"},
    {"DutyCycleOut NaN", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, kNaN, false); },
     "00 00 00 00 00 00 00 00"},
    {"DutyCycleOut every flag", [](auto d, auto c, auto l) { return EncodeDutyCycleOut(d, c, l, true, true, true, true, true, true, 0.0, true); },
     "f8 03 00 00 00 00 00 00"},
    {"VoltageOut 12 V", [](auto d, auto c, auto l) { return EncodeVoltageOut(d, c, l, false, false, false, false, false, false, 12.0, false); },
     "00 00 ee 02 00 00 00 00"},
    {"VoltageOut 40 V clamps", [](auto d, auto c, auto l) { return EncodeVoltageOut(d, c, l, false, false, false, false, false, false, 40.0, false); },
     "00 00 d0 07 00 00 00 00"},
    {"TorqueCurrentFOC 0.29 A, 0.5, 2.9 A", [](auto d, auto c, auto l) { return EncodeTorqueCurrentFOC(d, c, l, false, false, false, false, false, false, 0.29, 0.5, 2.9); },
     "00 d2 01 00 20 02 00 00"},
    {"TorqueCurrentFOC -400 A clamps", [](auto d, auto c, auto l) { return EncodeTorqueCurrentFOC(d, c, l, false, false, false, false, false, false, -400.0, 0.0, 0.0); },
     "00 42 04 08 00 00 00 00"},
    {"TorqueCurrentFOC coast flag is bit 2", [](auto d, auto c, auto l) { return EncodeTorqueCurrentFOC(d, c, l, true, false, false, false, false, false, 0.0, 0.0, 0.0); },
     "04 02 00 00 00 00 00 00"},
    // Neutral, coast, brake.
    {"NeutralOut UseTimesync", [](auto d, auto c, auto l) { return EncodeNeutralOut(d, c, l, true); }, "00 01 00 00 00 00 00 00"},
    {"CoastOut UseTimesync", [](auto d, auto c, auto l) { return EncodeCoastOut(d, c, l, true); }, "04 01 00 00 00 00 00 00"},
    {"StaticBrake", [](auto d, auto c, auto l) { return EncodeStaticBrake(d, c, l, false); }, "08 00 00 00 00 00 00 00"},
    // Followers.
    {"Follower 5 aligned", [](auto d, auto c, auto l) { return EncodeFollower(d, c, l, 5, 0); }, "00 40 01 00 00 00 00 00"},
    {"Follower 5 opposed", [](auto d, auto c, auto l) { return EncodeFollower(d, c, l, 5, 1); }, "00 50 01 00 00 00 00 00"},
    {"Follower alignment 2 is aligned", [](auto d, auto c, auto l) { return EncodeFollower(d, c, l, 5, 2); }, "00 40 01 00 00 00 00 00"},
    {"Follower leader 63 refused", [](auto d, auto c, auto l) { return EncodeFollower(d, c, l, 63, 0); }, "", StatusCode::InvalidIDToFollow},
    {"Follower leader -1 refused", [](auto d, auto c, auto l) { return EncodeFollower(d, c, l, -1, 0); }, "", StatusCode::InvalidIDToFollow},
    {"StrictFollower 62", [](auto d, auto c, auto l) { return EncodeStrictFollower(d, c, l, 62); }, "00 a0 0f 00 00 00 00 00"},
    {"StrictFollower 0", [](auto d, auto c, auto l) { return EncodeStrictFollower(d, c, l, 0); }, "00 20 00 00 00 00 00 00"},
    // A strict follower never follows a device that was not asked for: 63 and -1 are refused
    // like a plain follower's leader, not clamped to 62 or 0.
    {"StrictFollower leader 63 refused", [](auto d, auto c, auto l) { return EncodeStrictFollower(d, c, l, 63); }, "", StatusCode::InvalidIDToFollow},
    {"StrictFollower leader -1 refused", [](auto d, auto c, auto l) { return EncodeStrictFollower(d, c, l, -1); }, "", StatusCode::InvalidIDToFollow},
    // Tone.
    {"MusicTone 440.7 Hz", [](auto d, auto c, auto l) { return EncodeMusicTone(d, c, l, 440.7); }, "b8 01 00 00 00 00 00 00"},
    {"MusicTone 25000 Hz clamps", [](auto d, auto c, auto l) { return EncodeMusicTone(d, c, l, 25000.0); }, "20 4e 00 00 00 00 00 00"},
    {"MusicTone -5 Hz", [](auto d, auto c, auto l) { return EncodeMusicTone(d, c, l, -5.0); }, "00 00 00 00 00 00 00 00"},
    {"MusicTone NaN", [](auto d, auto c, auto l) { return EncodeMusicTone(d, c, l, kNaN); }, "00 00 00 00 00 00 00 00"},
    // Position and velocity.
    {"PositionDutyCycle 1.0 FOC slot 1", [](auto d, auto c, auto l) { return EncodePositionDutyCycle(d, c, l, true, 1, false, false, false, false, 1.0, 0.0, 0.0, false, false); },
     "00 06 80 00 00 00 00 00"},
    {"PositionVoltage slot 5, ff 0.58", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, false, 5, false, false, false, false, -2.5, 1.5, 0.58, false, false); },
     "00 08 c0 fe 1f 03 e0 00"},
    {"PositionTorqueCurrentFOC clamps", [](auto d, auto c, auto l) { return EncodePositionTorqueCurrentFOC(d, c, l, 0, true, false, false, false, false, 10000.0, 0.0, 0.6, false); },
     "04 02 80 ff 0f 00 10 00"},
    {"VelocityDutyCycle 0.0001 keeps 1", [](auto d, auto c, auto l) { return EncodeVelocityDutyCycle(d, c, l, false, 0, false, false, false, false, 0.0001, 0.0, 0.0, false, false); },
     "00 10 00 00 00 00 00 00"},
    {"VelocityVoltage 0.0001 is 0", [](auto d, auto c, auto l) { return EncodeVelocityVoltage(d, c, l, false, 0, false, false, false, false, 0.0001, 0.0, 0.0, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"VelocityDutyCycle -1, +1, -1", [](auto d, auto c, auto l) { return EncodeVelocityDutyCycle(d, c, l, false, 0, false, false, false, false, -0.0001, 0.1, -0.0001, false, false); },
     "00 f0 ff ff 3f 00 f8 7f"},
    {"VelocityDutyCycle -0.0 is 0", [](auto d, auto c, auto l) { return EncodeVelocityDutyCycle(d, c, l, false, 0, false, false, false, false, -0.0, kNaN, 0.0, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"Slot -1 sends 0", [](auto d, auto c, auto l) { return EncodePositionDutyCycle(d, c, l, false, -1, false, false, false, false, 0.0, 0.0, 0.0, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"Slot 7 sends 2", [](auto d, auto c, auto l) { return EncodePositionDutyCycle(d, c, l, false, 7, false, false, false, false, 0.0, 0.0, 0.0, false, false); },
     "00 08 00 00 00 00 00 00"},
    {"Position NaN", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, false, 0, false, false, false, false, kNaN, 0.0, 0.0, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"Position +inf", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, false, 0, false, false, false, false, kInf, 0.0, 0.0, false, false); },
     "00 00 80 ff 0f 00 00 00"},
    {"Position -inf", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, false, 0, false, false, false, false, -kInf, 0.0, 0.0, false, false); },
     "00 00 00 00 10 00 00 00"},
    {"FeedForward duty cycle 1.0", [](auto d, auto c, auto l) { return EncodePositionDutyCycle(d, c, l, false, 0, false, false, false, false, 0.0, 0.0, 1.0, false, false); },
     "00 00 00 00 00 00 00 20"},
    {"FeedForward duty cycle 1.5", [](auto d, auto c, auto l) { return EncodePositionDutyCycle(d, c, l, false, 0, false, false, false, false, 0.0, 0.0, 1.5, false, false); },
     "00 00 00 00 00 00 00 20"},
    {"FeedForward voltage -40", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, false, 0, false, false, false, false, 0.0, 0.0, -40.0, false, false); },
     "00 00 00 00 00 00 00 4e"},
    {"torque current: bit 9 set, bit 3 clear", [](auto d, auto c, auto l) { return EncodeVelocityTorqueCurrentFOC(d, c, l, 0, false, true, true, true, true, 0.0, 0.0, 0.0, true); },
     "f0 03 00 00 00 00 00 00"},
    {"duty cycle: bit 2 clear", [](auto d, auto c, auto l) { return EncodeVelocityDutyCycle(d, c, l, true, 0, true, true, true, true, 0.0, 0.0, 0.0, true, true); },
     "f8 03 00 00 00 00 00 00"},
    {"capacity 7 refused", [](auto d, auto c, auto l) { return EncodePositionVoltage(d, c, l, true, 1, true, true, true, true, 1.0, 1.0, 1.0, true, true); },
     "", StatusCode::CouldNotSerialize, 7},
    // Motion profiles.
    {"KinetraDutyCycle 3.0 ff 0.5", [](auto d, auto c, auto l) { return EncodeKinetraDutyCycle(d, c, l, false, 0, false, false, false, false, 3.0, 0.5, false, false); },
     "00 00 80 01 00 00 00 10"},
    {"KinetraExpoDutyCycle as its twin", [](auto d, auto c, auto l) { return EncodeKinetraExpoDutyCycle(d, c, l, false, 0, false, false, false, false, 3.0, 0.5, false, false); },
     "00 00 80 01 00 00 00 10"},
    {"KinetraVelocityVoltage accel -50000", [](auto d, auto c, auto l) { return EncodeKinetraVelocityVoltage(d, c, l, false, 0, false, false, false, false, 10.0, -50000.0, 0.0, false, false); },
     "00 00 00 05 80 ff 03 00"},
    {"KinetraVelocityVoltage accel NaN", [](auto d, auto c, auto l) { return EncodeKinetraVelocityVoltage(d, c, l, false, 0, false, false, false, false, 0.0, kNaN, 0.0, false, false); },
     "00 00 00 00 80 ff 03 00"},
    {"KinetraVelocityDutyCycle accel -0.1", [](auto d, auto c, auto l) { return EncodeKinetraVelocityDutyCycle(d, c, l, false, 0, false, false, false, false, 0.0, -0.1, 0.0, false, false); },
     "00 00 00 00 20 00 00 00"},
    {"DynamicKinetraDutyCycle", [](auto d, auto c, auto l) { return EncodeDynamicKinetraDutyCycle(d, c, l, false, 0, false, false, false, false, 3.0, -600.0, 20.0, 30000.0, 0.0, false, false); },
     "00 00 80 01 00 fe 03 00 00 00 16 44 00 00 a0 41 00 3e 9c 46"},
    {"DynamicKinetraExpoDutyCycle", [](auto d, auto c, auto l) { return EncodeDynamicKinetraExpoDutyCycle(d, c, l, false, 0, false, false, false, false, 3.0, 0.12, -0.1, 0.0, 0.0, false, false); },
     "00 00 80 01 00 00 00 00 00 00 00 00 8f c2 f5 3d cd cc cc 3d"},
    {"DynamicKinetraVoltage cruise 12000", [](auto d, auto c, auto l) { return EncodeDynamicKinetraVoltage(d, c, l, false, 0, false, false, false, false, 0.0, 12000.0, 0.0, 0.0, 0.0, false, false); },
     "00 00 00 00 00 fe 03 00 00 3c 1c 46 00 00 00 00 00 00 00 00"},
    {"DynamicKinetraTorqueCurrentFOC NaN limits", [](auto d, auto c, auto l) { return EncodeDynamicKinetraTorqueCurrentFOC(d, c, l, 0, false, false, false, false, false, 0.0, kNaN, kNaN, kNaN, 0.0, false); },
     "00 02 00 00 00 fe 03 00 00 3c 1c 46 00 3c 1c 46 00 3e 9c 46"},
    {"DynamicKinetraExpoVoltage kV beyond float", [](auto d, auto c, auto l) { return EncodeDynamicKinetraExpoVoltage(d, c, l, false, 0, false, false, false, false, 0.0, -1e300, kNaN, 0.0, 0.0, false, false); },
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 7f 00 00 c0 7f"},
    {"dynamic capacity 19 refused", [](auto d, auto c, auto l) { return EncodeDynamicKinetraVoltage(d, c, l, false, 0, false, false, false, false, 1.0, 1.0, 1.0, 1.0, 1.0, false, false); },
     "", StatusCode::CouldNotSerialize, 19},
    {"dynamic capacity 20 fits", [](auto d, auto c, auto l) { return EncodeDynamicKinetraExpoTorqueCurrentFOC(d, c, l, 0, false, false, false, false, false, 0.0, 0.0, 0.0, 0.0, 0.0, false); },
     "00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", StatusCode::OK, 20},
};

// Each row's lambda becomes an EncodeCall, which fixes its auto parameters as buffer, capacity and
// length pointer. A row's byte string also sets the length it demands: 23 characters give (23 + 1)
// / 3 = 8 bytes, and the 59 characters of a dynamic request give 20, so a new row needs single
// spaces and two digits per byte. Numbers stand low byte first. MusicTone 440.7 gives b8 01, which
// is 0x01b8 or 440, the fraction cut off, and 25000 gives 20 4e, the limit of 20000. VoltageOut 12
// V gives 750 and 40 V gives 2000, at 62.5 steps per volt the value of 32 V.
TEST(ControlPayload, MatchesTheReferenceBytes) { kyvo::test::CheckPayloadCases(kCases); }

// Null pointers need a test of their own because the table's checker hands every row a real buffer
// and a real length. Each call leaves out one pointer and keeps the other arguments valid, so
// neither check can pass on the strength of the other. The expected status also tells this refusal
// apart from the two in the table: CouldNotSerialize stands for too little capacity and
// InvalidIDToFollow for a leader out of range. EncodeDutyCycleOut is the one encoder called here,
// so the result says nothing about the null handling of the others.
TEST(ControlPayload, NullBufferOrLengthIsRefused) {
  // Eight bytes, the full length of a duty cycle payload and the capacity that the second call
  // states. An encoder learns the room it has from the capacity argument alone, so the array must
  // not be made smaller than that number. It is left without initial values because the test looks
  // at the returned status and never reads the bytes; whether a refusal leaves the buffer
  // untouched is a matter for the table, whose checker fills its buffer with a sentinel first.
  uint8_t data[8];
  // Gives the first call a valid place for the length, so that the buffer is its one null
  // argument. The value is not read afterwards, and the starting 0 would not show whether the
  // encoder wrote to it, since a refusal for capacity reports 0 as well. A check of that kind
  // would need a start value such as the 0xA5 the table's checker uses.
  uint8_t length = 0;
  // The capacity of 64 claims ample room although there is no buffer, so the refusal has to come
  // from the pointer and not from the size. With a capacity below the payload's length the call
  // would have two things wrong with it, and the test would then depend on which the encoder looks
  // at first. The flags and the 0.0 output are ordinary values that an encoder accepts, which
  // keeps them out of the result too.
  EXPECT_EQ(EncodeDutyCycleOut(nullptr, 64, &length, false, false, false, false, false, false, 0.0, false),
            StatusCode::InvalidParamValue);
  // The reverse case: a real buffer with exactly enough room, but nowhere to report the length. A
  // caller could not tell from the buffer how many bytes to send, as payloads differ in size
  // between requests, 8 bytes here against 20 for the dynamic ones, so the missing length counts
  // as a bad parameter and not as an optional result. Keep the 8 in step with the array above; 7
  // would bring in the capacity refusal that the table covers with its own row.
  EXPECT_EQ(EncodeDutyCycleOut(data, 8, nullptr, false, false, false, false, false, false, 0.0, false),
            StatusCode::InvalidParamValue);
}

}  // namespace
