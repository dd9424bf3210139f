#pragma once
// The LED controller's device class, generated from its model table (glowen_table.def): one getter per
// status signal, one SetControl per accepted request class plus the generic one, and its
// configurator, which carries out its one-value writes. It implements no trait interface: none
// of its operations is virtual beyond ParentDevice's.
#include <memory>
#include <string>
#include <utility>

#include "configs/device_configurators.h"
#include "controls/control_request.h"
#include "controls/control_requests.h"
#include "hardware/can_bus.h"
#include "hardware/parent_device.h"
#include "signals/status_signal.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::sim {
class GlowenSimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreGlowen : public ParentDevice {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "glowen";
  static constexpr int kDeviceType = 10;

  CoreGlowen(int deviceId, CANBus canbus);
  CoreGlowen(int deviceId, std::string canbus) : CoreGlowen(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreGlowen(int deviceId, const char* canbus) : CoreGlowen(deviceId, CANBus{canbus}) {}
  ~CoreGlowen() override;

  // Tests the request's class against the control list in order and sends it through the typed
  // operation of the class that matches; a class outside the list gives NotSupported, sends
  // nothing and reports nothing.
  vireon::StatusCode SetControl(const controls::ControlRequest& request);

#define KYVO_DEV_OVERRIDE
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/glowen_table.def"
#define KYVO_DEV_MODEL Glowen
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
