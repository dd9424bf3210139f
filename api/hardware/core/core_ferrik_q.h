#pragma once
// The integrated motor controller's device class, generated from its model table
// (ferrik_q_table.def): one getter per status signal, one SetControl per accepted request class
// plus the generic one, and the one-value writes, which its configurator carries out. Identity,
// the signal cache and control sending are ParentDevice's.
#include <memory>
#include <string>

#include "configs/device_configurators.h"
#include "hardware/can_bus.h"
#include "hardware/parent_device.h"
#include "hardware/traits/common_ferrik.h"

namespace kyvo::vireon6::sim {
class FerrikQSimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreFerrikQ : public ParentDevice, public traits::CommonFerrikWithFOC {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "ferrik q";
  static constexpr int kDeviceType = 4;

  CoreFerrikQ(int deviceId, CANBus canbus);
  CoreFerrikQ(int deviceId, std::string canbus) : CoreFerrikQ(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreFerrikQ(int deviceId, const char* canbus) : CoreFerrikQ(deviceId, CANBus{canbus}) {}
  ~CoreFerrikQ() override;

  // Tests the request's class against the control list in order and sends it through the typed
  // operation of the class that matches; a class outside the list gives NotSupported, sends
  // nothing and reports nothing.
  vireon::StatusCode SetControl(const controls::ControlRequest& request) override;

  // The getters, the typed SetControl operations and the one-value writes, which the
  // configurator carries out.
#define KYVO_DEV_OVERRIDE override
#define KYVO_DEV_FORWARDS_WRITES
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/ferrik_q_table.def"
#define KYVO_DEV_MODEL FerrikQ
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
