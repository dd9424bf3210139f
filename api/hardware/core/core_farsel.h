#pragma once
// The time-of-flight distance sensor's device class, generated from its model table (farsel_table.def): one getter per
// status signal, and its
// configurator, which carries out its one-value writes. It implements no trait interface: none
// of its operations is virtual beyond ParentDevice's.
#include <memory>
#include <string>
#include <utility>

#include "configs/sensor_configurators.h"
#include "hardware/can_bus.h"
#include "hardware/parent_device.h"
#include "signals/status_signal.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::sim {
class FarselSimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreFarsel : public ParentDevice {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "farsel";
  static constexpr int kDeviceType = 8;

  CoreFarsel(int deviceId, CANBus canbus);
  CoreFarsel(int deviceId, std::string canbus) : CoreFarsel(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreFarsel(int deviceId, const char* canbus) : CoreFarsel(deviceId, CANBus{canbus}) {}
  ~CoreFarsel() override;

#define KYVO_DEV_OVERRIDE
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/farsel_table.def"
#define KYVO_DEV_MODEL Farsel
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
