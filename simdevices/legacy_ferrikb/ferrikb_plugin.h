#pragma once
// The legacy motor controller's plug-in: its firmware model behind the legacy framework.
#include "legacy_framework/sim_device_registry.h"
#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb {

// The steps of the firmware on a state block that every build of the motor controller's
// firmware shares: select the block, then boot and start, or run one pass.
struct MotorControllerFirmwareSteps {
  static void Start(SimDeviceState& s, uint16_t deviceNumber);
  static void Tick(SimDeviceState& s, uint16_t dtMs);
};

struct FerrikBModel {
  static const legacy::LegacyFirmwareModel& Hooks();
};

using FerrikBPlugin = legacy::LegacyPlugin<FerrikBModel>;

// The state block of a device of the plug-in, or null.
SimDeviceState* FindFerrikBDevice(uint32_t deviceId);

}  // namespace kyvo::simdevices::ferrikb
