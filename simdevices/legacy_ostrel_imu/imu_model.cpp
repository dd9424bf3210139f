#include "imu_plugin.h"
#include "legacy_framework/model_hooks.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

struct ImuSteps {
  static void Fresh(SimDeviceState& s) { ImuStatusSchedules::Init(s.schedule); }
  static void Start(SimDeviceState& s, uint16_t deviceNumber) {
    ImuFirmware::Boot(s);
    ImuFirmware::Start(s, deviceNumber);
  }
  static void Tick(SimDeviceState& s, uint16_t dtMs) { ImuFirmware::Tick(s, dtMs); }
  static int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value) {
    return ostrelimu::SetPhysicsInput(s, name, value);
  }
  static int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value) {
    return ostrelimu::GetPhysicsValue(s, name, value);
  }
};

using Hooks = legacy::ModelHooks<SimDeviceState, ImuSteps>;

}  // namespace

const legacy::LegacyFirmwareModel& OstrelImuModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindOstrelImuDevice(uint32_t deviceId) { return Hooks::Find(OstrelImuPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::ostrelimu
