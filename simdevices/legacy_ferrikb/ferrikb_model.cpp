#include "ferrikb_plugin.h"
#include "legacy_framework/model_hooks.h"
#include "physics_values.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb {
namespace {

struct MotorControllerSteps : MotorControllerFirmwareSteps {
  static void Fresh(SimDeviceState& /*s*/) {}
  static int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value) {
    return ferrikb::SetPhysicsInput(s, name, value);
  }
  static int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value) {
    return ferrikb::GetPhysicsValue(s, name, value);
  }
};

using Hooks = legacy::ModelHooks<SimDeviceState, MotorControllerSteps>;

}  // namespace

void MotorControllerFirmwareSteps::Start(SimDeviceState& s, uint16_t deviceNumber) {
  SimFirmware::SelectInstance(&s);
  SimFirmware::Boot();
  SimFirmware::Start(deviceNumber);
}

void MotorControllerFirmwareSteps::Tick(SimDeviceState& s, uint16_t dtMs) {
  SimFirmware::SelectInstance(&s);
  SimFirmware::Tick(dtMs);
}

const legacy::LegacyFirmwareModel& FerrikBModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindFerrikBDevice(uint32_t deviceId) { return Hooks::Find(FerrikBPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::ferrikb
