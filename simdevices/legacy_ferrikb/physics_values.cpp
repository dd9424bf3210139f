// The named physics values of the legacy motor controller and their conversion to and from
// the firmware's raw words: bus voltage 411 sample units per 12 V, currents 80 mA per sample
// unit above 31, analog input 1023 per 3.3 V, pulse width in nanoseconds.
#include <string_view>

#include "legacy_firmware/firmware_arith.h"
#include "legacy_framework/physics_names.h"
#include "physics_values.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb {
namespace {

using legacy::RoundToInt32;
using legacy::TruncateToUint32;

// Serves two scales, the analog input and the motor output, so a change here moves both.
constexpr double kFullScale = 1023.0;
constexpr double kAnalogReferenceVolts = 3.3;
constexpr double kBusVoltsNumerator = 12.0;
constexpr double kBusVoltsDenominator = 411.0;
constexpr int32_t kCurrentOffset = 31;
constexpr double kMilliampsPerUnit = 80.0;
constexpr double kNanosecondsPerMicrosecond = 1000.0;

// The table entries take no device argument and reach the state through the selected instance.
// Both entry points below therefore select the device before they use a table.
SimDeviceState& S() { return SimFirmware::Current(); }

// A sample of 411 gives 12 V.
double BusVolts() { return SimFirmware::AdcSample(6) * kBusVoltsNumerator / kBusVoltsDenominator; }
// Subtracts as signed numbers, so samples under the offset give a negative current instead of
// wrapping: 131 is 8 A, 31 is 0 A and 0 is -2.48 A.
double Amperes(uint16_t sample) { return (static_cast<int32_t>(sample) - kCurrentOffset) * kMilliampsPerUnit / 1000.0; }
// The inverse of Amperes: 8 A gives 8000 / 80 + 31 = 131. The fraction is dropped, not rounded,
// and the result is cut to 16 bits.
uint16_t CurrentSample(double amperes) {
  return static_cast<uint16_t>(TruncateToUint32(amperes * 1000.0 / kMilliampsPerUnit + kCurrentOffset));
}
double PulseWidthMicroseconds() { return S().sensorSelect.PulseWidthNs() / kNanosecondsPerMicrosecond; }

using Getter = legacy::PhysicsGetter;
using Setter = legacy::PhysicsSetter;

// Read by name through GetPhysicsByName. The limit inputs are inverted: pin level 0 reads as 1.0.
// The lead voltage scales the bus voltage by the output word, so 512 at 12 V is about 6 V.
// PulseWidthConnected is derived from a nonzero pulse width, not from the flag its setter writes.
constexpr Getter kGetters[] = {
    {"AnalogPos", [] { return double(S().analog.analogPosition); }},
    {"AnalogVel", [] { return double(S().analog.analogVelocityMeasured); }},
    {"BusVoltage", [] { return BusVolts(); }},
    {"CurrentSupply", [] { return Amperes(SimFirmware::AdcSample(1)); }},
    {"CurrentStator", [] { return Amperes(SimFirmware::StatorCurrentSample()); }},
    {"LimitFwd", [] { return SimFirmware::LimitPin(true) == 0 ? 1.0 : 0.0; }},
    {"LimitRev", [] { return SimFirmware::LimitPin(false) == 0 ? 1.0 : 0.0; }},
    // The stored output word, without the invert correction.
    {"MotorOutputLeadVoltage", [] { return BusVolts() * S().output.appliedOutput / kFullScale; }},
    {"PercentOutput", [] { return SimFirmware::AppliedOutput() / kFullScale; }},
    {"PulseWidthPos", [] { return double(S().pulseWidth.pwPosition); }},
    {"PulseWidthVel", [] { return double(S().pulseWidth.pwVelocity); }},
    {"PulseWidthUs", [] { return PulseWidthMicroseconds(); }},
    {"PulseWidthConnected", [] { return PulseWidthMicroseconds() != 0.0 ? 1.0 : 0.0; }},
    {"OstrelAttached", [] { return (S().inputPins & kPinImuAttached) != 0 ? 1.0 : 0.0; }},
    {"QuadEncPos", [] { return double(S().quad.quadPosition); }},
    {"QuadEncVel", [] { return double(S().quad.quadVelocitySample); }},
    {"QuadEncRawPos", [] { return double(S().quad.quadRawPosition); }},
};

// The counterparts for writing, mostly through the firmware's own setters. The limit inputs are
// inverted here too: 0.0 sets pin level 1, other values set 0. The names with Add take a step
// relative to the present position, and QuadEncAddPos applies it to the raw position.
constexpr Setter kSetters[] = {
    {"AnalogPos", [](double v) { SimFirmware::SetAnalogPosition(RoundToInt32(v)); }},
    {"AnalogVel", [](double v) { SimFirmware::SetAnalogVelocity(RoundToInt32(v)); }},
    {"AnalogAddPos",
     [](double v) { SimFirmware::SetAnalogPosition(legacy::WrapAdd(RoundToInt32(v), S().analog.analogPosition)); }},
    {"AnalogVoltage", [](double v) { SimFirmware::SetAnalogPosition(RoundToInt32(v / kAnalogReferenceVolts * kFullScale)); }},
    {"BusVoltage",
     [](double v) {
       // Multiplies before dividing and drops the fraction: 12 V gives 411 samples, 6 V gives 205.
       SimFirmware::SetBusVoltageSamples(
           static_cast<uint16_t>(TruncateToUint32(v * kBusVoltsDenominator / kBusVoltsNumerator)));
     }},
    {"CurrentSupply", [](double v) { SimFirmware::SetSupplyCurrentSamples(CurrentSample(v)); }},
    {"CurrentStator", [](double v) { SimFirmware::SetStatorCurrentSamples(CurrentSample(v)); }},
    {"LimitFwd", [](double v) { SimFirmware::SetLimitPin(true, v == 0.0 ? 1 : 0); }},
    {"LimitRev", [](double v) { SimFirmware::SetLimitPin(false, v == 0.0 ? 1 : 0); }},
    {"PulseWidthUs", [](double v) { S().sensorSelect.SetPulseWidthNs(TruncateToUint32(v * kNanosecondsPerMicrosecond)); }},
    {"PulseWidthPos", [](double v) { SimFirmware::SetPulseWidthPosition(RoundToInt32(v)); }},
    {"PulseWidthVel", [](double v) { SimFirmware::SetPulseWidthVelocity(RoundToInt32(v)); }},
    {"PulseWidthAddPos",
     [](double v) {
       // WrapAdd lets the sum wrap at 32 bits, where a plain signed addition would be undefined on
       // overflow.
       SimFirmware::SetPulseWidthPosition(legacy::WrapAdd(RoundToInt32(v), S().pulseWidth.pwPosition));
     }},
    {"PulseWidthConnected",
     [](double v) { S().sensorSelect.pulseWidthConnected = static_cast<uint8_t>(TruncateToUint32(v) & 0xFF); }},
    // The attached-IMU bit is never cleared.
    {"OstrelAttached", [](double v) { if (v != 0.0) S().inputPins |= kPinImuAttached; }},
    {"QuadEncPos", [](double v) { SimFirmware::SetQuadPosition(RoundToInt32(v)); }},
    {"QuadEncVel", [](double v) { SimFirmware::SetQuadVelocity(RoundToInt32(v)); }},
    {"QuadEncRawPos", [](double v) { SimFirmware::SetQuadRawPosition(RoundToInt32(v)); }},
    {"QuadEncAddPos",
     [](double v) { SimFirmware::SetQuadRawPosition(legacy::WrapAdd(S().quad.quadRawPosition, RoundToInt32(v))); }},
};

}  // namespace

// The selection must come first, as the getters read whichever instance is current. It stays in
// force after the return.
int32_t GetPhysicsValue(SimDeviceState& device, std::string_view name, double* value) {
  SimFirmware::SelectInstance(&device);
  return legacy::GetPhysicsByName(kGetters, device.lastError, name, value);
}

// Selects first for the same reason: a setter run earlier would change the previously selected
// device.
int32_t SetPhysicsInput(SimDeviceState& device, std::string_view name, double value) {
  SimFirmware::SelectInstance(&device);
  return legacy::SetPhysicsByName(kSetters, name, value);
}

}  // namespace kyvo::simdevices::ferrikb
