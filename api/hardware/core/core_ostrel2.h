#pragma once
// The inertial measurement unit's device class, generated from its model table (ostrel2_table.def): one getter per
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
class Ostrel2SimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreOstrel2 : public ParentDevice {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "ostrel 2";
  static constexpr int kDeviceType = 6;

  CoreOstrel2(int deviceId, CANBus canbus);
  CoreOstrel2(int deviceId, std::string canbus) : CoreOstrel2(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreOstrel2(int deviceId, const char* canbus) : CoreOstrel2(deviceId, CANBus{canbus}) {}
  ~CoreOstrel2() override;

#define KYVO_DEV_OVERRIDE
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/ostrel2_table.def"
#define KYVO_DEV_MODEL Ostrel2
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
