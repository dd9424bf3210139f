#pragma once
// The input module (two digital, one quadrature and two pulse-width inputs)'s device class, generated from its model table (pindra_table.def): one getter per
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
class PindraSimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CorePindra : public ParentDevice {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "pindra";
  static constexpr int kDeviceType = 9;

  CorePindra(int deviceId, CANBus canbus);
  CorePindra(int deviceId, std::string canbus) : CorePindra(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CorePindra(int deviceId, const char* canbus) : CorePindra(deviceId, CANBus{canbus}) {}
  ~CorePindra() override;

#define KYVO_DEV_OVERRIDE
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/pindra_table.def"
#define KYVO_DEV_MODEL Pindra
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
