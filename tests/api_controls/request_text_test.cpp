// Text forms of the single control requests: ToString, GetControlInfo and GetName.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controls/control_requests.h"

namespace kyvo::test {
namespace {

using namespace vireon6::controls;
namespace signals = vireon6::signals;

// A request with its complete expected text. Two tests share these rows: one compares ToString
// with the text directly, the other takes the text apart to check the map from GetControlInfo.
struct TextCase {
  // Label for failure messages. It is often the class name, but classes with several rows add a
  // remark, so it must not be used as the expected name.
  const char* what;
  // Held through the base class so that all classes fit in one list and the tests reach their text
  // methods by virtual call.
  std::shared_ptr<ControlRequest> request;
  // The whole output, including the line end after the last field. The first line is "Control: "
  // and the class name; each further line is four spaces, the field name, ": ", the value and, for
  // some fields, a unit with its leading space.
  std::string text;
};

// One request of every class, built from its leading fields (the rest at their defaults) or
// from every field; the expected texts are written out line by line.
const std::vector<TextCase>& TextCases() {
  // Built once, on the first call, and then shared; the tests only read it. Flags are written as 1
  // and 0, enumerated values by name, and a number without a name as "Invalid Value". The "every
  // argument" rows mix the flags so that arguments taken in the wrong order change the text.
  // EmptyControl is left out because its text has another form and its own test. A new class needs
  // its row added by hand, as nothing below counts the rows.
  static const std::vector<TextCase> cases = {
    {"DutyCycleOut", std::make_shared<DutyCycleOut>(0.5),
     "Control: DutyCycleOut\n"
     "    Output: 0.5 fractional\n"
     "    EnableFOC: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DutyCycleOut every argument", std::make_shared<DutyCycleOut>(-0.25, false, true, false, true, false, true, false),
     "Control: DutyCycleOut\n"
     "    Output: -0.25 fractional\n"
     "    EnableFOC: 0\n"
     "    OverrideBrakeDurNeutral: 1\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 1\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 1\n"
     "    UseTimesync: 0\n"},
    {"VoltageOut", std::make_shared<VoltageOut>(12),
     "Control: VoltageOut\n"
     "    Output: 12 Volts\n"
     "    EnableFOC: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"TorqueCurrentFOC", std::make_shared<TorqueCurrentFOC>(12.5),
     "Control: TorqueCurrentFOC\n"
     "    Output: 12.5 A\n"
     "    MaxAbsDutyCycle: 1 fractional\n"
     "    Deadband: 0 A\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"TorqueCurrentFOC every argument", std::make_shared<TorqueCurrentFOC>(-3, 0.75, 1.5, true, false, false, false, false, true),
     "Control: TorqueCurrentFOC\n"
     "    Output: -3 A\n"
     "    MaxAbsDutyCycle: 0.75 fractional\n"
     "    Deadband: 1.5 A\n"
     "    OverrideCoastDurNeutral: 1\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 1\n"},
    {"NeutralOut", std::make_shared<NeutralOut>(),
     "Control: NeutralOut\n"
     "    UseTimesync: 0\n"},
    {"CoastOut", std::make_shared<CoastOut>(),
     "Control: CoastOut\n"
     "    UseTimesync: 0\n"},
    {"StaticBrake", std::make_shared<StaticBrake>(),
     "Control: StaticBrake\n"
     "    UseTimesync: 0\n"},
    {"NeutralOut time-synchronised", std::make_shared<NeutralOut>(true),
     "Control: NeutralOut\n"
     "    UseTimesync: 1\n"},
    {"Follower", std::make_shared<Follower>(3, signals::MotorAlignmentValue::Opposed),
     "Control: Follower\n"
     "    LeaderID: 3\n"
     "    MotorAlignment: Opposed\n"},
    {"Follower invalid alignment", std::make_shared<Follower>(62, signals::MotorAlignmentValue{7}),
     "Control: Follower\n"
     "    LeaderID: 62\n"
     "    MotorAlignment: Invalid Value\n"},
    {"StrictFollower", std::make_shared<StrictFollower>(3),
     "Control: StrictFollower\n"
     "    LeaderID: 3\n"},
    {"DifferentialFollower", std::make_shared<DifferentialFollower>(-1, signals::MotorAlignmentValue::Aligned),
     "Control: DifferentialFollower\n"
     "    LeaderID: -1\n"
     "    MotorAlignment: Aligned\n"},
    {"DifferentialStrictFollower", std::make_shared<DifferentialStrictFollower>(62),
     "Control: DifferentialStrictFollower\n"
     "    LeaderID: 62\n"},
    {"MusicTone", std::make_shared<MusicTone>(440),
     "Control: MusicTone\n"
     "    AudioFrequency: 440 Hz\n"},
    {"MusicTone 261.63", std::make_shared<MusicTone>(261.63),
     "Control: MusicTone\n"
     "    AudioFrequency: 261.63 Hz\n"},
    {"PositionDutyCycle", std::make_shared<PositionDutyCycle>(2.5),
     "Control: PositionDutyCycle\n"
     "    Position: 2.5 rotations\n"
     "    Velocity: 0 rotations per second\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"VelocityDutyCycle", std::make_shared<VelocityDutyCycle>(-4),
     "Control: VelocityDutyCycle\n"
     "    Velocity: -4 rotations per second\n"
     "    Acceleration: 0 rotations per second\u00b2\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraDutyCycle", std::make_shared<DynamicKinetraDutyCycle>(10, 2, 4),
     "Control: DynamicKinetraDutyCycle\n"
     "    Position: 10 rotations\n"
     "    Velocity: 2 rotations per second\n"
     "    Acceleration: 4 rotations per second\u00b2\n"
     "    Jerk: 0 rotations per second\u00b3\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraExpoDutyCycle", std::make_shared<DynamicKinetraExpoDutyCycle>(1.5, 0.12, 0.01),
     "Control: DynamicKinetraExpoDutyCycle\n"
     "    Position: 1.5 rotations\n"
     "    kV: 0.12 V/rps\n"
     "    kA: 0.01 V/rps\u00b2\n"
     "    Velocity: 0 rotations per second\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraDutyCycle", std::make_shared<KinetraDutyCycle>(7),
     "Control: KinetraDutyCycle\n"
     "    Position: 7 rotations\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraExpoDutyCycle", std::make_shared<KinetraExpoDutyCycle>(-7),
     "Control: KinetraExpoDutyCycle\n"
     "    Position: -7 rotations\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraVelocityDutyCycle", std::make_shared<KinetraVelocityDutyCycle>(2.5, 10),
     "Control: KinetraVelocityDutyCycle\n"
     "    Velocity: 2.5 rotations per second\n"
     "    Acceleration: 10 rotations per second\u00b2\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 fractional\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"PositionVoltage", std::make_shared<PositionVoltage>(2.5),
     "Control: PositionVoltage\n"
     "    Position: 2.5 rotations\n"
     "    Velocity: 0 rotations per second\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"VelocityVoltage", std::make_shared<VelocityVoltage>(-4),
     "Control: VelocityVoltage\n"
     "    Velocity: -4 rotations per second\n"
     "    Acceleration: 0 rotations per second\u00b2\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraVoltage", std::make_shared<DynamicKinetraVoltage>(10, 2, 4),
     "Control: DynamicKinetraVoltage\n"
     "    Position: 10 rotations\n"
     "    Velocity: 2 rotations per second\n"
     "    Acceleration: 4 rotations per second\u00b2\n"
     "    Jerk: 0 rotations per second\u00b3\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraExpoVoltage", std::make_shared<DynamicKinetraExpoVoltage>(1.5, 0.12, 0.01),
     "Control: DynamicKinetraExpoVoltage\n"
     "    Position: 1.5 rotations\n"
     "    kV: 0.12 V/rps\n"
     "    kA: 0.01 V/rps\u00b2\n"
     "    Velocity: 0 rotations per second\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraVoltage", std::make_shared<KinetraVoltage>(7),
     "Control: KinetraVoltage\n"
     "    Position: 7 rotations\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraExpoVoltage", std::make_shared<KinetraExpoVoltage>(-7),
     "Control: KinetraExpoVoltage\n"
     "    Position: -7 rotations\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraVelocityVoltage", std::make_shared<KinetraVelocityVoltage>(2.5, 10),
     "Control: KinetraVelocityVoltage\n"
     "    Velocity: 2.5 rotations per second\n"
     "    Acceleration: 10 rotations per second\u00b2\n"
     "    EnableFOC: 1\n"
     "    FeedForward: 0 Volts\n"
     "    Slot: 0\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"PositionTorqueCurrentFOC", std::make_shared<PositionTorqueCurrentFOC>(2.5),
     "Control: PositionTorqueCurrentFOC\n"
     "    Position: 2.5 rotations\n"
     "    Velocity: 0 rotations per second\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"VelocityTorqueCurrentFOC", std::make_shared<VelocityTorqueCurrentFOC>(-4),
     "Control: VelocityTorqueCurrentFOC\n"
     "    Velocity: -4 rotations per second\n"
     "    Acceleration: 0 rotations per second\u00b2\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraTorqueCurrentFOC", std::make_shared<DynamicKinetraTorqueCurrentFOC>(10, 2, 4),
     "Control: DynamicKinetraTorqueCurrentFOC\n"
     "    Position: 10 rotations\n"
     "    Velocity: 2 rotations per second\n"
     "    Acceleration: 4 rotations per second\u00b2\n"
     "    Jerk: 0 rotations per second\u00b3\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DynamicKinetraExpoTorqueCurrentFOC", std::make_shared<DynamicKinetraExpoTorqueCurrentFOC>(1.5, 0.12, 0.01),
     "Control: DynamicKinetraExpoTorqueCurrentFOC\n"
     "    Position: 1.5 rotations\n"
     "    kV: 0.12 V/rps\n"
     "    kA: 0.01 V/rps\u00b2\n"
     "    Velocity: 0 rotations per second\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraTorqueCurrentFOC", std::make_shared<KinetraTorqueCurrentFOC>(7),
     "Control: KinetraTorqueCurrentFOC\n"
     "    Position: 7 rotations\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraExpoTorqueCurrentFOC", std::make_shared<KinetraExpoTorqueCurrentFOC>(-7),
     "Control: KinetraExpoTorqueCurrentFOC\n"
     "    Position: -7 rotations\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"KinetraVelocityTorqueCurrentFOC", std::make_shared<KinetraVelocityTorqueCurrentFOC>(2.5, 10),
     "Control: KinetraVelocityTorqueCurrentFOC\n"
     "    Velocity: 2.5 rotations per second\n"
     "    Acceleration: 10 rotations per second\u00b2\n"
     "    FeedForward: 0 A\n"
     "    Slot: 0\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"PositionDutyCycle every argument", std::make_shared<PositionDutyCycle>(1, 2, false, 0.125, 2, true, false, true, false, true, false),
     "Control: PositionDutyCycle\n"
     "    Position: 1 rotations\n"
     "    Velocity: 2 rotations per second\n"
     "    EnableFOC: 0\n"
     "    FeedForward: 0.125 fractional\n"
     "    Slot: 2\n"
     "    OverrideBrakeDurNeutral: 1\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 1\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 1\n"
     "    UseTimesync: 0\n"},
    {"KinetraVelocityTorqueCurrentFOC every argument", std::make_shared<KinetraVelocityTorqueCurrentFOC>(2.5, 10, 1.5, -1, false, true, false, true, false, true),
     "Control: KinetraVelocityTorqueCurrentFOC\n"
     "    Velocity: 2.5 rotations per second\n"
     "    Acceleration: 10 rotations per second\u00b2\n"
     "    FeedForward: 1.5 A\n"
     "    Slot: -1\n"
     "    OverrideCoastDurNeutral: 0\n"
     "    LimitForwardMotion: 1\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 1\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 1\n"},
    {"DifferentialDutyCycle", std::make_shared<DifferentialDutyCycle>(0.5, 1.25),
     "Control: DifferentialDutyCycle\n"
     "    AverageOutput: 0.5 fractional\n"
     "    DifferentialPosition: 1.25 rotations\n"
     "    EnableFOC: 1\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialVoltage", std::make_shared<DifferentialVoltage>(0.5, 1.25),
     "Control: DifferentialVoltage\n"
     "    AverageOutput: 0.5 Volts\n"
     "    DifferentialPosition: 1.25 rotations\n"
     "    EnableFOC: 1\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialPositionDutyCycle", std::make_shared<DifferentialPositionDutyCycle>(3, -0.5),
     "Control: DifferentialPositionDutyCycle\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialPositionVoltage", std::make_shared<DifferentialPositionVoltage>(3, -0.5),
     "Control: DifferentialPositionVoltage\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialVelocityDutyCycle", std::make_shared<DifferentialVelocityDutyCycle>(3, -0.5),
     "Control: DifferentialVelocityDutyCycle\n"
     "    AverageVelocity: 3 rotations per second\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialVelocityVoltage", std::make_shared<DifferentialVelocityVoltage>(3, -0.5),
     "Control: DifferentialVelocityVoltage\n"
     "    AverageVelocity: 3 rotations per second\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraDutyCycle", std::make_shared<DifferentialKinetraDutyCycle>(3, -0.5),
     "Control: DifferentialKinetraDutyCycle\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraVoltage", std::make_shared<DifferentialKinetraVoltage>(3, -0.5),
     "Control: DifferentialKinetraVoltage\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraExpoDutyCycle", std::make_shared<DifferentialKinetraExpoDutyCycle>(3, -0.5),
     "Control: DifferentialKinetraExpoDutyCycle\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraExpoVoltage", std::make_shared<DifferentialKinetraExpoVoltage>(3, -0.5),
     "Control: DifferentialKinetraExpoVoltage\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraVelocityDutyCycle", std::make_shared<DifferentialKinetraVelocityDutyCycle>(3, -0.5),
     "Control: DifferentialKinetraVelocityDutyCycle\n"
     "    AverageVelocity: 3 rotations per second\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraVelocityVoltage", std::make_shared<DifferentialKinetraVelocityVoltage>(3, -0.5),
     "Control: DifferentialKinetraVelocityVoltage\n"
     "    AverageVelocity: 3 rotations per second\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 1\n"
     "    AverageSlot: 0\n"
     "    DifferentialSlot: 1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 0\n"},
    {"DifferentialKinetraVoltage every argument", std::make_shared<DifferentialKinetraVoltage>(3, -0.5, false, 2, -1, false, false, false, false, false, true),
     "Control: DifferentialKinetraVoltage\n"
     "    AveragePosition: 3 rotations\n"
     "    DifferentialPosition: -0.5 rotations\n"
     "    EnableFOC: 0\n"
     "    AverageSlot: 2\n"
     "    DifferentialSlot: -1\n"
     "    OverrideBrakeDurNeutral: 0\n"
     "    LimitForwardMotion: 0\n"
     "    LimitReverseMotion: 0\n"
     "    IgnoreHardwareLimits: 0\n"
     "    IgnoreSoftwareLimits: 0\n"
     "    UseTimesync: 1\n"},
    {"ModulateVBatOut", std::make_shared<ModulateVBatOut>(0.5),
     "Control: ModulateVBatOut\n"
     "    Output: 0.5 fractional\n"},
    {"SolidColor", std::make_shared<SolidColor>(8, 67, signals::RGBWColor{255, 128, 0, 0}),
     "Control: SolidColor\n"
     "    LEDStartIndex: 8\n"
     "    LEDEndIndex: 67\n"
     "    Color: RGBW(255, 128, 0, 0)\n"},
    {"SolidColor default colour", std::make_shared<SolidColor>(0, 7),
     "Control: SolidColor\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Color: RGBW(0, 0, 0, 0)\n"},
    {"EmptyAnimation", std::make_shared<EmptyAnimation>(3),
     "Control: EmptyAnimation\n"
     "    Slot: 3\n"},
    {"ColorFlowAnimation", std::make_shared<ColorFlowAnimation>(8, 67, 2, signals::RGBWColor{0, 0, 255, 0}, signals::AnimationDirectionValue::Backward, 25),
     "Control: ColorFlowAnimation\n"
     "    LEDStartIndex: 8\n"
     "    LEDEndIndex: 67\n"
     "    Slot: 2\n"
     "    Color: RGBW(0, 0, 255, 0)\n"
     "    Direction: Backward\n"
     "    FrameRate: 25 Hz\n"},
    {"ColorFlowAnimation defaults", std::make_shared<ColorFlowAnimation>(0, 7),
     "Control: ColorFlowAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    Direction: Forward\n"
     "    FrameRate: 25 Hz\n"},
    {"FireAnimation", std::make_shared<FireAnimation>(0, 7),
     "Control: FireAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Brightness: 1\n"
     "    Direction: Forward\n"
     "    Sparking: 0.6\n"
     "    Cooling: 0.3\n"
     "    FrameRate: 60 Hz\n"},
    {"FireAnimation brightness 0.75", std::make_shared<FireAnimation>(1, 9, 4, 0.75),
     "Control: FireAnimation\n"
     "    LEDStartIndex: 1\n"
     "    LEDEndIndex: 9\n"
     "    Slot: 4\n"
     "    Brightness: 0.75\n"
     "    Direction: Forward\n"
     "    Sparking: 0.6\n"
     "    Cooling: 0.3\n"
     "    FrameRate: 60 Hz\n"},
    {"LarsonAnimation", std::make_shared<LarsonAnimation>(0, 7),
     "Control: LarsonAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    Size: 3\n"
     "    BounceMode: Front\n"
     "    FrameRate: 25 Hz\n"},
    {"LarsonAnimation bounce 3", std::make_shared<LarsonAnimation>(0, 7, 1, signals::RGBWColor{1, 2, 3, 4}, 5, signals::LarsonBounceValue{3}, 50),
     "Control: LarsonAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 1\n"
     "    Color: RGBW(1, 2, 3, 4)\n"
     "    Size: 5\n"
     "    BounceMode: Invalid Value\n"
     "    FrameRate: 50 Hz\n"},
    {"RainbowAnimation", std::make_shared<RainbowAnimation>(0, 7),
     "Control: RainbowAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Brightness: 1\n"
     "    Direction: Forward\n"
     "    FrameRate: 100 Hz\n"},
    {"RgbFadeAnimation", std::make_shared<RgbFadeAnimation>(0, 7),
     "Control: RgbFadeAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Brightness: 1\n"
     "    FrameRate: 100 Hz\n"},
    {"SingleFadeAnimation", std::make_shared<SingleFadeAnimation>(0, 7),
     "Control: SingleFadeAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    FrameRate: 100 Hz\n"},
    {"StrobeAnimation", std::make_shared<StrobeAnimation>(0, 7),
     "Control: StrobeAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    FrameRate: 4 Hz\n"},
    {"TwinkleAnimation", std::make_shared<TwinkleAnimation>(0, 7),
     "Control: TwinkleAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    MaxLEDsOnProportion: 0.5\n"
     "    FrameRate: 100 Hz\n"},
    {"TwinkleOffAnimation", std::make_shared<TwinkleOffAnimation>(0, 7),
     "Control: TwinkleOffAnimation\n"
     "    LEDStartIndex: 0\n"
     "    LEDEndIndex: 7\n"
     "    Slot: 0\n"
     "    Color: RGBW(0, 0, 0, 0)\n"
     "    MaxLEDsOnProportion: 1\n"
     "    FrameRate: 25 Hz\n"},
  };
  // The reference stays valid after the call because the list is static.
  return cases;
}

// Splits a text at its line ends. A line end closing the text adds no empty last element, so the
// NeutralOut text gives exactly two lines: the header and UseTimesync. An empty text gives an
// empty list, so callers that index the result rely on a text with enough lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The read is the loop condition: it turns false once nothing is left, so the body only sees
  // lines that were really read. The line ends themselves are removed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RequestText, EveryClassPrintsItsHeaderAndFieldLines) {
  for (const TextCase& c : TextCases()) {
    // Several rows can belong to one class, and the label tells which of them failed. EXPECT
    // rather than ASSERT lets the rows after a failing one still be checked.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.request->ToString(), c.text);
    // Ties GetName to the header written in the table, not to the header ToString has just
    // produced. A wrong name used by both methods would therefore still be caught.
    EXPECT_EQ("Control: " + std::string(c.request->GetName()), Lines(c.text)[0]);
  }
}

// Every map holds "Name" and one entry per printed line, whose value is the line's value
// without the unit suffix; the suffixes are the family's.
TEST(RequestText, ControlInfoHoldsEachLinesValueWithoutItsUnit) {
  // The endings a printed value may have once the map's value is cut off. The empty one stands for
  // flags, slots, IDs, colours and names. Each unit includes its leading space, and the whole
  // remainder must match one entry, so " rotations per" would be refused.
  const std::vector<std::string> suffixes = {
      "", " fractional", " rotations", " rotations per second", " rotations per second\u00b2",
      " rotations per second\u00b3", " Volts", " A", " Hz", " V/rps", " V/rps\u00b2"};
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.what);
    // Kept in a local so that the reference to a value taken further down stays valid for the
    // whole pass of the loop.
    const auto info = c.request->GetControlInfo();
    // Taken from the expected text and not from ToString, so the map is measured against the
    // written table even if both methods share a mistake.
    const auto lines = Lines(c.text);
    // The header line stands against the "Name" entry, the rest pair up one to one: NeutralOut has
    // two lines and two entries. As each field line must also find its key below, an equal count
    // leaves no room for an extra entry.
    ASSERT_EQ(info.size(), lines.size()) << "Name, then one entry per field";
    EXPECT_EQ(info.at("Name"), c.request->GetName());
    // The frequency is a setting of the request that neither text form reports. Asking for the key
    // by name gives a clearer failure than the count alone.
    EXPECT_EQ(info.count("UpdateFreqHz"), 0u);
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // rfind with position 0 can only match at the very start, so this asks whether the line
      // begins with four spaces. The substr below relies on that indent.
      ASSERT_EQ(line.rfind("    ", 0), 0u) << line;
      // The first ": " ends the field name; the rest of the line belongs to the value, with its
      // spaces and commas, as in "RGBW(255, 128, 0, 0)".
      const size_t colon = line.find(": ");
      ASSERT_NE(colon, std::string::npos) << line;
      // Skips the indent. In "    Output: 0.5 fractional" the colon is at index 10, so the key is
      // the 6 characters from index 4, "Output".
      const std::string key = line.substr(4, colon - 4);
      // Starts behind the colon and its space, which leaves "0.5 fractional" in the same example.
      const std::string shown = line.substr(colon + 2);
      // Comes before at(), which throws for an absent key and would end the test without naming
      // the field.
      ASSERT_EQ(info.count(key), 1u) << key;
      const std::string& value = info.at(key);
      // The map's value must be the beginning of the printed one. That alone would accept a value
      // cut short, such as "1" for "12 Volts"; the remainder "2 Volts" then fails the check of the
      // suffix.
      ASSERT_EQ(shown.rfind(value, 0), 0u) << key << ": " << value << " vs " << shown;
      // What the line shows beyond the map's value: " fractional" for the Output example, nothing
      // for a flag. For "Invalid Value" the map must hold both words, because " Value" is not an
      // allowed ending.
      const std::string suffix = shown.substr(value.size());
      EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), suffix), suffixes.end()) << key << suffix;
    }
  }
}

TEST(RequestText, MapsOrderTheirKeysAndCarryNoUnits) {
  // Chosen because its fields are printed in an order far from alphabetical: Output comes first in
  // the text and nearly last in the map.
  const TorqueCurrentFOC torque{12.5};
  std::vector<std::string> keys;
  // A std::map walks its entries in ascending key order, so the sequence collected here does not
  // depend on the order in which the fields were put in.
  for (const auto& [key, value] : torque.GetControlInfo()) keys.push_back(key);
  // "Name" has no special place: it sorts between "MaxAbsDutyCycle" and "Output" like a field.
  // Comparing the complete list also excludes keys that should not be there.
  EXPECT_EQ(keys, (std::vector<std::string>{"Deadband", "IgnoreHardwareLimits", "IgnoreSoftwareLimits",
                                             "LimitForwardMotion", "LimitReverseMotion", "MaxAbsDutyCycle", "Name",
                                             "Output", "OverrideCoastDurNeutral", "UseTimesync"}));
  // The text form of the same field reads "12.5 A"; the map leaves the unit to the caller.
  EXPECT_EQ(torque.GetControlInfo().at("Output"), "12.5");

  // Comparing whole maps fails on a missing, additional or changed entry alike. The flag appears
  // as "1", not "true", which is the form the export recorder uses.
  EXPECT_EQ(NeutralOut{true}.GetControlInfo(),
            (std::map<std::string, std::string>{{"Name", "NeutralOut"}, {"UseTimesync", "1"}}));
  // The alignment is given by its name, while the ID stays a plain number in text form.
  EXPECT_EQ(Follower(3, signals::MotorAlignmentValue::Opposed).GetControlInfo(),
            (std::map<std::string, std::string>{{"LeaderID", "3"}, {"MotorAlignment", "Opposed"}, {"Name", "Follower"}}));
  // The argument is a whole number and the value has none after the point, so it is written "440"
  // without ".0".
  EXPECT_EQ(MusicTone{440}.GetControlInfo(),
            (std::map<std::string, std::string>{{"AudioFrequency", "440"}, {"Name", "MusicTone"}}));
  // A colour is one entry with all four components, unlike in the export call, where each
  // component has a parameter of its own.
  EXPECT_EQ(SolidColor(8, 67, signals::RGBWColor{255, 128, 0, 0}).GetControlInfo(),
            (std::map<std::string, std::string>{
                {"Color", "RGBW(255, 128, 0, 0)"}, {"LEDEndIndex", "67"}, {"LEDStartIndex", "8"}, {"Name", "SolidColor"}}));
  // The frame rate is not passed, so the default of 25 is expected in the map.
  ColorFlowAnimation flow{8, 67, 2, signals::RGBWColor{0, 0, 255, 0}, signals::AnimationDirectionValue::Backward};
  // Set to a value other than the frame rate, so that showing the wrong one of the two as
  // "FrameRate" would give 50 instead of 25.
  flow.UpdateFreqHz = 50;
  EXPECT_EQ(flow.GetControlInfo(), (std::map<std::string, std::string>{{"Color", "RGBW(0, 0, 255, 0)"},
                                                                      {"Direction", "Backward"},
                                                                      {"FrameRate", "25"},
                                                                      {"LEDEndIndex", "67"},
                                                                      {"LEDStartIndex", "8"},
                                                                      {"Name", "ColorFlowAnimation"},
                                                                      {"Slot", "2"}}));
  // The number 3 has no name among the bounce values. It is still accepted by the constructor and
  // reported as text, without an exception and without showing the number.
  EXPECT_EQ(LarsonAnimation(0, 7, 0, {}, 3, signals::LarsonBounceValue{3}).GetControlInfo().at("BounceMode"),
            "Invalid Value");
  // A strict follower has no alignment, and the key is absent rather than present with an empty
  // value. Code that reads these maps must check for it before using at().
  EXPECT_EQ(StrictFollower{3}.GetControlInfo().count("MotorAlignment"), 0u);
}

TEST(RequestText, EmptyControlIsOneLineWithoutLineEnd) {
  // Const on purpose: the three text methods must be callable on a request that can't be changed.
  const EmptyControl empty;
  // Differs from the other classes in two ways: the line starts with "class: " instead of
  // "Control: ", and no line end follows. Code that splits texts by header has to allow for both.
  EXPECT_EQ(empty.ToString(), "class: EmptyControl");
  // 7 characters for "class: " and 12 for the name. A line end would make it 20.
  EXPECT_EQ(empty.ToString().size(), 19u);
  // The map does keep the common form: "Name" is present, and as there are no fields it is the
  // only entry.
  EXPECT_EQ(empty.GetControlInfo(), (std::map<std::string, std::string>{{"Name", "EmptyControl"}}));
  EXPECT_EQ(empty.GetName(), "EmptyControl");
}

TEST(RequestText, NumbersPrintWithSixSignificantDigits) {
  // Each row gives a number and the form expected for it, in the text and in the map alike. With
  // six significant digits, exponents from -4 to 5 are written out and others use scientific form:
  // 20000 stays as it is, while 1e6 and 1e-5 change. Digits past the sixth are rounded, so
  // 123456789 becomes 1.23457e+08. Trailing zeros are dropped, and negative zero keeps its sign.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {1e6, "1e+06"},   {1.0 / 3.0, "0.333333"},     {-0.0, "-0"},
      {1e-5, "1e-05"},  {261.63, "261.63"},           {20000, "20000"},
      {123456789, "1.23457e+08"}, {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const Row& row : rows) {
    // MusicTone serves as the carrier because it has a single field, which makes the number the
    // only varying part of the text. It prints any double given to it, infinity included; the text
    // forms do no range check.
    EXPECT_EQ(MusicTone{row.value}.ToString(), std::string("Control: MusicTone\n    AudioFrequency: ") + row.text + " Hz\n");
    // Both forms must round alike. A map with more digits than the text would no longer be a
    // beginning of the printed value, which the comparison by lines depends on.
    EXPECT_EQ(MusicTone{row.value}.GetControlInfo().at("AudioFrequency"), row.text);
  }
  // The superscripts are UTF-8: " rotations per second²" is 23 bytes.
  const std::string line = Lines(VelocityDutyCycle{1}.ToString())[2];
  EXPECT_EQ(line.substr(line.find(" rotations")), " rotations per second\xC2\xB2");
  // 21 bytes for " rotations per second" and 2 for the superscript. It is 22 characters on screen,
  // so code that aligns or cuts these lines by size() must count bytes.
  EXPECT_EQ(line.substr(line.find(" rotations")).size(), 23u);
}

TEST(RequestText, UpdateFrequencyIsNeverShown) {
  PositionVoltage a{2.5};
  PositionVoltage b{2.5};
  // The two requests are equal apart from this setting, so any difference in their output could
  // only come from it.
  a.UpdateFreqHz = 0;
  // NaN would print as "nan" and zero as "0", so the frequency could not slip into the text
  // without the comparison failing. The requests are not sent here, so no export has to accept the
  // value.
  b.UpdateFreqHz = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(a.ToString(), b.ToString());
  // The values in the maps are strings, so this is an ordinary text comparison that NaN does not
  // upset.
  EXPECT_EQ(a.GetControlInfo(), b.GetControlInfo());
}

// A locale that writes a decimal comma and groups thousands.
struct CommaNumbers : std::numpunct<char> {
  // With this, 1234.5 ends in ",5" on any stream that follows the locale.
  char do_decimal_point() const override { return ','; }
  // The separator is the usual decimal point, so a localised 1000 reads "1.000", which could be
  // taken for the number one.
  char do_thousands_sep() const override { return '.'; }
  // A group size is given as a character code, so this is the byte 3 and not the digit '3'. The
  // last size repeats, which groups all digits in threes from the right.
  std::string do_grouping() const override { return "\3"; }
};

TEST(RequestText, TextsDoNotFollowTheProcessLocale) {
  // The locale takes ownership of the facet and deletes it with its last user, so there is no
  // delete here. The call returns the locale that was in force, which is needed to put it back.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  // A stream takes the global locale when it is constructed, so the probe must be created after
  // the switch. It shows what an ordinary stream would write at this moment.
  std::ostringstream probe;
  probe << 1234.5;
  // From here to the restore, results are only collected and not checked. An ASSERT that fails
  // leaves the function at once, and the comma locale would then stay in force for the tests that
  // run later.
  const std::string localised = probe.str();
  const std::string tone = MusicTone{1234.5}.ToString();
  // Covers the map, which must keep its decimal point just as the text does: "0.5" and not "0,5".
  const auto info = ModulateVBatOut{0.5}.GetControlInfo();
  // Whole numbers are grouped by a locale too, so the LED indices and the frame rate are 1000 or
  // more. Without four digits the separator would not appear and this part would prove nothing.
  const std::string led = LarsonAnimation(1000, 1200, 0, signals::RGBWColor{255, 255, 255, 255}, 3,
                                          signals::LarsonBounceValue::Back, 1000)
                              .ToString();
  // Restored before the first check, so a failure below can't affect other tests.
  std::locale::global(previous);
  // Guards the test itself: if the switch had no effect, the comparisons below would pass without
  // showing anything. That is why it is an ASSERT.
  ASSERT_EQ(localised, "1.234,5") << "the locale is in force";
  // Neither the comma nor the group separator of the probe may appear for the same number.
  EXPECT_EQ(tone, "Control: MusicTone\n    AudioFrequency: 1234.5 Hz\n");
  EXPECT_EQ(info.at("Output"), "0.5");
  // The colour components have three digits at most and can't show grouping; 1000 and 1200 would
  // turn into "1.000" and "1.200".
  EXPECT_EQ(led,
            "Control: LarsonAnimation\n    LEDStartIndex: 1000\n    LEDEndIndex: 1200\n    Slot: 0\n"
            "    Color: RGBW(255, 255, 255, 255)\n    Size: 3\n    BounceMode: Back\n    FrameRate: 1000 Hz\n");
}

TEST(RequestText, DutyCycleAndVoltageTwinsDifferInHeaderAndUnitOnly) {
  // Both twins get the same two values, so the lines can be compared directly.
  const auto duty = Lines(DifferentialDutyCycle(0.5, 2).ToString());
  const auto volts = Lines(DifferentialVoltage(0.5, 2).ToString());
  // The loop below indexes both lists by the length of the first, so unequal lengths must stop the
  // test here.
  ASSERT_EQ(duty.size(), volts.size());
  EXPECT_EQ(duty[1], "    AverageOutput: 0.5 fractional");
  EXPECT_EQ(volts[1], "    AverageOutput: 0.5 Volts");
  // Begins at 2 to pass over the header and the average output, the two lines that may differ. The
  // remaining nine must be identical, including the differential position, which is in rotations
  // for both.
  for (size_t i = 2; i < duty.size(); ++i) EXPECT_EQ(duty[i], volts[i]);
  // Closed-loop twins print alike but for the header.
  const auto position = Lines(DifferentialPositionDutyCycle(1, 2).ToString());
  // The average is a position here, printed in rotations whichever output the class drives, so no
  // line carries a unit that depends on it.
  const auto positionV = Lines(DifferentialPositionVoltage(1, 2).ToString());
  // Dropping the header leaves all field lines. Comparing them as vectors also checks that there
  // are equally many, so no separate size check is needed. Twins that print a feedforward, such as
  // PositionDutyCycle and PositionVoltage, would not pass this, as that line has its own unit.
  EXPECT_EQ(std::vector<std::string>(position.begin() + 1, position.end()),
            std::vector<std::string>(positionV.begin() + 1, positionV.end()));
}

}  // namespace
}  // namespace kyvo::test
