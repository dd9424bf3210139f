/*
 * Binds the firmware routines, which all work on one globally selected state block, to the
 * framework's per-device hooks by selecting the device's block before each call into them.
 */
#include "ferrikb_plugin.h"
#include "legacy_framework/model_hooks.h"
#include "physics_values.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb {
namespace {

// A fresh block runs the motor controller's build (its variant pointer stays null).
struct MotorControllerSteps : MotorControllerFirmwareSteps {
  static void Fresh(SimDeviceState& /*s*/) {}
};

using Hooks = legacy::ModelHooks<SimDeviceState, MotorControllerSteps, &SetPhysicsInput, &GetPhysicsValue>;

}  // namespace

void MotorControllerFirmwareSteps::Start(SimDeviceState& s, uint16_t deviceNumber) {
  SimFirmware::SelectInstance(&s);
  SimFirmware::Boot();
  // Must follow Boot, which opens the diagnostic channels under the number the block then holds;
  // this replaces it and reopens them.
  SimFirmware::Start(deviceNumber);
}

void MotorControllerFirmwareSteps::Tick(SimDeviceState& s, uint16_t dtMs) {
  SimFirmware::SelectInstance(&s);
  // A dtMs of 0 still drains received frames but skips the timed services.
  SimFirmware::Tick(dtMs);
}

const legacy::LegacyFirmwareModel& FerrikBModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindFerrikBDevice(uint32_t deviceId) { return Hooks::Find(FerrikBPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::ferrikb
