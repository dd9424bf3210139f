/*
 * Binds the IMU's firmware steps and physics functions into the hook table the legacy framework
 * drives, and finds a device's state block through the plug-in's registry.
 */
#include "imu_plugin.h"
#include "legacy_framework/model_hooks.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

struct ImuSteps {
  // Without this the periods stay 0, which means off.
  static void Fresh(SimDeviceState& s) { ImuStatusSchedules::Init(s.schedule); }
  static void Start(SimDeviceState& s, uint16_t deviceNumber) {
    ImuFirmware::Boot(s);
    ImuFirmware::Start(s, deviceNumber);
  }
  static void Tick(SimDeviceState& s, uint16_t dtMs) { ImuFirmware::Tick(s, dtMs); }
};

using Hooks = legacy::ModelHooks<SimDeviceState, ImuSteps, &SetPhysicsInput, &GetPhysicsValue>;

}  // namespace

const legacy::LegacyFirmwareModel& OstrelImuModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindOstrelImuDevice(uint32_t deviceId) { return Hooks::Find(OstrelImuPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::ostrelimu
