/*
 * Binds the motor controller's firmware steps, with the follower's variant set in each fresh
 * block, and the two physics functions into the hook table that GandelBPlugin's registry is
 * constructed with.
 */
#include "gandelb_plugin.h"
#include "legacy_framework/model_hooks.h"

namespace kyvo::simdevices::gandelb {
namespace {

// A fresh block runs the follower's build.
struct FollowerSteps : ferrikb::MotorControllerFirmwareSteps {
  static void Fresh(SimDeviceState& s) { s.variant = &FollowerVariant(); }
};

using Hooks = legacy::ModelHooks<SimDeviceState, FollowerSteps, &SetPhysicsInput, &GetPhysicsValue>;

}  // namespace

const legacy::LegacyFirmwareModel& GandelBModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindGandelBDevice(uint32_t deviceId) { return Hooks::Find(GandelBPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::gandelb
