#pragma once
// The legacy follower's plug-in (libKYVO_SimGandelB): the motor controller's firmware model in
// its follower build, behind the legacy framework. What the follower does differently lives
// here: its build (device type 1, no sensor port, shifted sensor codes), its twelve status
// frames, its bus-voltage input and its physics values.
#include <cstdint>
#include <string_view>

#include "ferrikb_plugin.h"

namespace kyvo::simdevices::gandelb {

using ferrikb::SimDeviceState;

struct GandelBModel {
  static const legacy::LegacyFirmwareModel& Hooks();
};

using GandelBPlugin = legacy::LegacyPlugin<GandelBModel>;

// The follower's build of the firmware model.
const ferrikb::FirmwareVariant& FollowerVariant();

// The state block of a device of the plug-in, or null.
SimDeviceState* FindGandelBDevice(uint32_t deviceId);

// Physics values by name (the device is selected first): 0, or 1201 for a name the follower
// does not know. Get records its result in the device's lastError; Set never does.
int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value);
int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value);

// The bus-voltage input: 32 samples of analog channel 4 (the follower has no other analog
// input) and its conversion to volts x 256 with the plug-in's calibration pair.
namespace BusVoltage {
inline constexpr uint16_t kDefaultNumerator = 14720;  // mV per kDefaultDenominator counts
inline constexpr uint16_t kDefaultDenominator = 514;
inline constexpr uint8_t kChannel = 4;
// Writes `raw` to all 32 samples.
void SetRaw(int16_t raw);
// The present sample of channel 4; 0 for any other channel.
uint16_t Channel(uint8_t channel);
// Boot step: the pair from a valid stored block, else the default pair.
void LoadCalibration(bool valid, const uint8_t* block);
// Where a stored block keeps the pair (numerator, denominator; 16 bits each, low byte first).
inline constexpr size_t kCalibrationAt = 4;
// Volts x 256 of a raw average, rounded half up.
uint16_t ToQ8Volts(uint16_t raw);
// Once per pass with elapsed time: average, volts, status byte, fault bit 10 and the
// under-voltage counter.
void Measure();
}  // namespace BusVoltage

}  // namespace kyvo::simdevices::gandelb
