#pragma once
// The device class of the motor controller for external motors, generated from its model table
// (ferrik_qe_table.def): one getter per status signal, one SetControl per accepted request class
// plus the generic one, and the one-value writes, which its configurator carries out. It shares
// the motor-controller interfaces with the integrated model and adds the external motor's
// (traits::HasExternalMotor); it takes no torque-current request and no music tone. Identity, the
// signal cache and control sending are ParentDevice's.
#include <memory>
#include <string>
#include <utility>

#include "configs/device_configurators.h"
#include "hardware/can_bus.h"
#include "hardware/parent_device.h"
#include "hardware/traits/common_ferrik.h"

namespace kyvo::vireon6::sim {
class FerrikQESimState;
}  // namespace kyvo::vireon6::sim

namespace kyvo::vireon6::hardware::core {

class CoreFerrikQE : public ParentDevice, public traits::CommonFerrikWithExternalMotor {
 public:
  // Model text and simulated device type.
  static constexpr const char* kModel = "ferrik qe";
  static constexpr int kDeviceType = 7;

  CoreFerrikQE(int deviceId, CANBus canbus);
  CoreFerrikQE(int deviceId, std::string canbus) : CoreFerrikQE(deviceId, CANBus{std::move(canbus)}) {}
  // A bus name written as a literal ("" for the default bus), which either form above would take.
  CoreFerrikQE(int deviceId, const char* canbus) : CoreFerrikQE(deviceId, CANBus{canbus}) {}
  ~CoreFerrikQE() override;

  // Tests the request's class against the control list in order and sends it through the typed
  // operation of the class that matches; a class outside the list (a torque-current request, a
  // music tone, an LED request) gives NotSupported, sends nothing and reports nothing.
  vireon::StatusCode SetControl(const controls::ControlRequest& request) override;

  // The getters, the typed SetControl operations and the one-value writes, which the
  // configurator carries out.
#define KYVO_DEV_OVERRIDE override
#define KYVO_DEV_FORWARDS_WRITES
#include "hardware/core/device_class_decl.inc"
#include "hardware/core/ferrik_qe_table.def"
#define KYVO_DEV_MODEL FerrikQE
#include "hardware/core/device_class_members.inc"
};

}  // namespace kyvo::vireon6::hardware::core
