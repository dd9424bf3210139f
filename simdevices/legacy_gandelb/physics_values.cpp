// The follower's physics values: its bus voltage (14.72 V per 514 counts of its bus-voltage
// channel), and the motor output it drives.
#include "gandelb_plugin.h"
#include "legacy_framework/physics_names.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::gandelb {
namespace {

constexpr double kFullScale = 1023.0;
constexpr double kVoltsPerCounts = 14.72;
constexpr double kCounts = 514.0;

SimDeviceState& S() { return ferrikb::SimFirmware::Current(); }

double BusVolts() { return BusVoltage::Channel(BusVoltage::kChannel) * kVoltsPerCounts / kCounts; }

// The output word as driven, and in the user's sense (the inversion undone).
double DrivenOutput() { return S().output.appliedOutput; }
double UserOutput() {
  const bool inverted = (S().output.outputFlags & ferrikb::OutputWords::kInvert) != 0;
  return inverted ? -DrivenOutput() : DrivenOutput();
}

constexpr legacy::PhysicsGetter kGetters[] = {
    {"BusVoltage", [] { return BusVolts(); }},
    {"PercentOutput", [] { return UserOutput() / kFullScale; }},
    {"MotorOutputLeadVoltage", [] { return BusVolts() * DrivenOutput() / kFullScale; }},
};

constexpr legacy::PhysicsSetter kSetters[] = {
    // Negative voltages give 0; only the low 16 bits of the count are kept.
    {"BusVoltage",
     [](double v) {
       BusVoltage::SetRaw(static_cast<int16_t>(
           static_cast<uint16_t>(legacy::TruncateToUint32(v * kCounts / kVoltsPerCounts) & 0xFFFFu)));
     }},
};

}  // namespace

int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value) {
  ferrikb::SimFirmware::SelectInstance(&s);
  return legacy::GetPhysicsByName(kGetters, s.lastError, name, value);
}

int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value) {
  ferrikb::SimFirmware::SelectInstance(&s);
  return legacy::SetPhysicsByName(kSetters, name, value);
}

}  // namespace kyvo::simdevices::gandelb
