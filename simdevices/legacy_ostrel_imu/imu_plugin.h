#pragma once
// The legacy IMU's plug-in: its firmware model behind the legacy framework.
#include <string_view>

#include "imu_firmware.h"
#include "legacy_framework/sim_device_registry.h"

namespace kyvo::simdevices::ostrelimu {

struct OstrelImuModel {
  static const legacy::LegacyFirmwareModel& Hooks();
};

using OstrelImuPlugin = legacy::LegacyPlugin<OstrelImuModel>;

// The state block of a device of the plug-in, or null.
SimDeviceState* FindOstrelImuDevice(uint32_t deviceId);

// Physics values by name (after the framework selected the device): 0, or 1201 for a name
// the IMU does not know. Get records its result in the device's lastError; Set never does.
int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value);
int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value);

}  // namespace kyvo::simdevices::ostrelimu
