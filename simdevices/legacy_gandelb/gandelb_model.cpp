#include "gandelb_plugin.h"
#include "legacy_framework/model_hooks.h"

namespace kyvo::simdevices::gandelb {
namespace {

struct FollowerSteps : ferrikb::MotorControllerFirmwareSteps {
  static void Fresh(SimDeviceState& s) { s.variant = &FollowerVariant(); }
  static int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value) {
    return gandelb::SetPhysicsInput(s, name, value);
  }
  static int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value) {
    return gandelb::GetPhysicsValue(s, name, value);
  }
};

using Hooks = legacy::ModelHooks<SimDeviceState, FollowerSteps>;

}  // namespace

const legacy::LegacyFirmwareModel& GandelBModel::Hooks() { return Hooks::kHooks; }

SimDeviceState* FindGandelBDevice(uint32_t deviceId) { return Hooks::Find(GandelBPlugin::Registry(), deviceId); }

}  // namespace kyvo::simdevices::gandelb
