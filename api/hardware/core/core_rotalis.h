#pragma once
// The magnetic absolute encoder's device class, generated from its model table (rotalis_table.def): one getter per
// status signal, and its
// configurator, which carries out its one-value writes. It implements no trait interface: none
// of its operations is virtual beyond ParentDevice's.
#include <memory>
#include <string>
#include <utility>

#include "configs/device_configurators.h"
#include "hardware/can_bus.h"
#include "hardware/parent_device.h"
#include "signals/status_signal.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::sim {
class RotalisSimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreRotalis : public ParentDevice {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "rotalis";
  static constexpr int kDeviceType = 5;

  CoreRotalis(int deviceId, CANBus canbus);
  CoreRotalis(int deviceId, std::string canbus) : CoreRotalis(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreRotalis(int deviceId, const char* canbus) : CoreRotalis(deviceId, CANBus{canbus}) {}
  ~CoreRotalis() override;

#define KYVO_DEV_OVERRIDE
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/rotalis_table.def"
#define KYVO_DEV_MODEL Rotalis
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
