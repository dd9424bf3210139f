// Value names of the enumerations that the descriptors themselves rely on: the control modes and
// mode selectors of the variant groups, the system state, enable and lock states, sensor
// direction, status-light colours and motor alignment. Every other enumeration names no value
// here yet, so its values print as "Invalid Value".
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "kyvo/vireon6/networking/spn_enum_names.h"

namespace kyvo::vireon6::networking {

namespace {

// One number and its text. The numbers in a table may have gaps, so a row carries its own number
// instead of relying on its position.
struct ValueName {
  int32_t value;
  const char* name;
};

// Non-owning view of one of the tables below. rows is null only together with a count of 0, so a
// loop bounded by count never dereferences it.
struct Names {
  const ValueName* rows;
  size_t count;
};

// Takes the row count from the array's type, so a table can grow without a count to update. The
// result points into the argument, which must therefore outlive it; the tables here are namespace
// constants and do.
template <size_t N>
constexpr Names Of(const ValueName (&rows)[N]) {
  return {rows, N};
}

// The numbers skip 0 to 3, 11, 15, 19 and 23 to 27. A value in a gap finds no row and so has no
// name.
constexpr ValueName kControlMode[] = {
    {4, "PositionDutyCycle"},
    {5, "VelocityDutyCycle"},
    {6, "KinetraDutyCycle"},
    {7, "DutyCycleFOC"},
    {8, "PositionDutyCycleFOC"},
    {9, "VelocityDutyCycleFOC"},
    {10, "KinetraDutyCycleFOC"},
    {12, "PositionVoltage"},
    {13, "VelocityVoltage"},
    {14, "KinetraVoltage"},
    {16, "PositionVoltageFOC"},
    {17, "VelocityVoltageFOC"},
    {18, "KinetraVoltageFOC"},
    {20, "PositionTorqueCurrentFOC"},
    {21, "VelocityTorqueCurrentFOC"},
    {22, "KinetraTorqueCurrentFOC"},
    {28, "KinetraVelocityDutyCycle"},
    {29, "KinetraVelocityDutyCycleFOC"},
    {30, "KinetraVelocityVoltage"},
    {31, "KinetraVelocityVoltageFOC"},
    {32, "KinetraVelocityTorqueCurrentFOC"},
    {33, "KinetraExpoDutyCycle"},
    {34, "KinetraExpoDutyCycleFOC"},
    {35, "KinetraExpoVoltage"},
    {36, "KinetraExpoVoltageFOC"},
    {37, "KinetraExpoTorqueCurrentFOC"},
};

constexpr ValueName kClosedLoopMode[] = {{0, "Position"}, {1, "Velocity"}};
constexpr ValueName kPIDOutputMode[] = {{0, "DutyCycle"}, {1, "Voltage"}, {2, "TorqueCurrentFOC"}};

// 14 has no row. 10 and 11 are separate states with their own texts, the suffix telling them
// apart.
constexpr ValueName kSystemState[] = {
    {0, "Bootup_0"},         {1, "Bootup_1"},         {2, "Bootup_2"}, {3, "Bootup_3"},
    {4, "Bootup_4"},         {5, "Bootup_5"},         {6, "Bootup_6"}, {7, "Bootup_7"},
    {8, "BootBeep"},         {9, "ControlDisabled"},  {10, "ControlEnabled"},
    {11, "ControlEnabled_11"}, {12, "Fault"},         {13, "Recover"}, {15, "Production"},
};

constexpr ValueName kEnable[] = {{0, "Disabled"}, {1, "Enabled"}};
constexpr ValueName kFrcLock[] = {{0, "Frc_Unlocked"}, {1, "Frc_Locked"}};
constexpr ValueName kSensorDirection[] = {{0, "CounterClockwise_Positive"}, {1, "Clockwise_Positive"}};
constexpr ValueName kLedColor[] = {{0, "Off"},  {1, "Red"},  {2, "Green"}, {3, "Orange"},
                                   {4, "Blue"}, {5, "Pink"}, {6, "Cyan"},  {7, "White"}};
constexpr ValueName kMotorAlignment[] = {{0, "Aligned"}, {1, "Opposed"}};

// Enumerations with the same numbering share a table, so a changed row shows up in every
// enumeration listed with it. An enumeration without a case gets the empty view, which makes each
// lookup in it end in null.
Names NamesOf(SpnEnum e) noexcept {
  switch (e) {
    case SpnEnum::ControlModeValue:
    case SpnEnum::DifferentialControlModeValue: return Of(kControlMode);
    case SpnEnum::PIDRefPIDErr_ClosedLoopModeValue:
    case SpnEnum::PIDRefSlopeECUTime_ClosedLoopModeValue:
    case SpnEnum::DiffPIDRefPIDErr_ClosedLoopModeValue:
    case SpnEnum::DiffPIDRefSlopeECUTime_ClosedLoopModeValue: return Of(kClosedLoopMode);
    case SpnEnum::PIDOutput_PIDOutputModeValue:
    case SpnEnum::DiffPIDOutput_PIDOutputModeValue: return Of(kPIDOutputMode);
    case SpnEnum::System_StateValue: return Of(kSystemState);
    case SpnEnum::RobotEnableValue:
    case SpnEnum::DeviceEnableValue: return Of(kEnable);
    case SpnEnum::FrcLockValue: return Of(kFrcLock);
    case SpnEnum::SensorDirectionValue: return Of(kSensorDirection);
    case SpnEnum::Led1OnColorValue:
    case SpnEnum::Led1OffColorValue:
    case SpnEnum::Led2OnColorValue:
    case SpnEnum::Led2OffColorValue: return Of(kLedColor);
    case SpnEnum::MotorAlignmentValue: return Of(kMotorAlignment);
    default: return {nullptr, 0};
  }
}

}  // namespace

// Scans the table for an equal number: 12 under ControlModeValue yields "PositionVoltage", while
// 11 runs off the end and yields null. The returned text is a string literal, so it stays valid
// for the whole run and must not be freed. spn_enum_names.cpp defines this same function, so a
// program can link only one of the two.
const char* SpnEnumValueName(SpnEnum e, int32_t value) noexcept {
  const Names names = NamesOf(e);
  for (size_t i = 0; i < names.count; ++i) {
    if (names.rows[i].value == value) return names.rows[i].name;
  }
  return nullptr;
}

}  // namespace kyvo::vireon6::networking
