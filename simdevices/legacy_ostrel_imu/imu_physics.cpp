// The legacy IMU's physics values: the headings the simulation reads and writes, in degrees,
// and whether the IMU is attached to a motor controller.
#include <string_view>

#include "imu_plugin.h"
#include "legacy_framework/physics_names.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

constexpr int32_t kSimPhysicsTypeNotSupported = 1201;

struct Getter {
  std::string_view name;
  double (*read)(const SimDeviceState& s);
};
struct Setter {
  std::string_view name;
  void (*apply)(SimDeviceState& s, float value);
};

constexpr Getter kGetters[] = {
    {"FusedHeading", [](const SimDeviceState& s) { return double(s.fused.fusedHeading); }},
    {"HeadingRaw", [](const SimDeviceState& s) { return double(ImuHeadings::GetRawHeading(s)); }},
    {"OstrelAttached", [](const SimDeviceState& s) { return s.ostrelAttached ? 1.0 : 0.0; }},
    {"Yaw", [](const SimDeviceState& s) { return double(s.yaw.sum); }},
};

constexpr Setter kSetters[] = {
    {"FusedHeading", [](SimDeviceState& s, float v) { ImuHeadings::ApplyFusedHeading(s, 0, v); }},
    {"HeadingRaw", [](SimDeviceState& s, float v) { ImuHeadings::SetRawHeading(s, v); }},
    {"HeadingAdd", [](SimDeviceState& s, float v) { ImuHeadings::SetRawHeading(s, v + s.rawHeading); }},
    {"OstrelAttached", [](SimDeviceState& s, float v) { s.ostrelAttached = v != 0.0f; }},
    {"Yaw", [](SimDeviceState& s, float v) { ImuHeadings::ApplyYaw(s, 0, v); }},
};

// The IMU answers its short names behind any device label too: the key after the label
// ("OstrelIMU[3]/Yaw", "[3]Yaw"), with the legacy aliases mapped to their short names.
std::string_view ImuNameKey(std::string_view name) {
  const std::string_view resolved = legacy::ResolvePhysicsName(name);
  if (resolved != name) return resolved;  // an alias
  const size_t slash = name.find('/');
  if (slash != std::string_view::npos && slash + 1 < name.size()) return name.substr(slash + 1);
  const size_t bracket = name.size() > 1 ? name.find(']', 1) : std::string_view::npos;
  return bracket == std::string_view::npos ? name : name.substr(bracket + 1);
}

}  // namespace

int32_t SetPhysicsInput(SimDeviceState& s, std::string_view name, double value) {
  const std::string_view key = ImuNameKey(name);
  for (const Setter& setter : kSetters) {
    if (setter.name == key) {
      setter.apply(s, NarrowToFloat(value));
      return 0;
    }
  }
  return kSimPhysicsTypeNotSupported;
}

int32_t GetPhysicsValue(SimDeviceState& s, std::string_view name, double* value) {
  s.lastError = 0;
  const std::string_view key = ImuNameKey(name);
  for (const Getter& getter : kGetters) {
    if (getter.name == key) {
      *value = getter.read(s);
      return s.lastError;
    }
  }
  return s.lastError = kSimPhysicsTypeNotSupported;
}

}  // namespace kyvo::simdevices::ostrelimu
