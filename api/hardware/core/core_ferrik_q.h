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

#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report) StatusSignal<Type>& Get##Name(bool refresh = true) override;
#define KYVO_DEV_FAULT(Trait, Name, spn)                                       \
  StatusSignal<bool>& GetFault_##Name(bool refresh = true) override;           \
  StatusSignal<bool>& GetStickyFault_##Name(bool refresh = true) override;
#define KYVO_DEV_MAPPED_SIGNAL(Trait, Name, spn, alternatives) \
  StatusSignal<double>& Get##Name(bool refresh = true) override;
#define KYVO_DEV_CONTROL(Trait, Request) vireon::StatusCode SetControl(const controls::Request& request) override;
#define KYVO_DEV_COMPOUND_CONTROL(Trait, A, B) \
  vireon::StatusCode SetControl(const controls::compound::Diff_##A##_##B& request) override;
#include "hardware/core/ferrik_q_table.def"
  // Tests the request's class against the control list in order and sends it through the typed
  // operation of the class that matches; a class outside the list gives NotSupported, sends
  // nothing and reports nothing.
  vireon::StatusCode SetControl(const controls::ControlRequest& request) override;

  vireon::StatusCode SetPosition(units::angle::turn_t newValue, units::time::second_t timeout) override;
  vireon::StatusCode SetPosition(units::angle::turn_t newValue) override;
  vireon::StatusCode ClearStickyFaults(units::time::second_t timeout) override;
  vireon::StatusCode ClearStickyFaults() override;
#define KYVO_DEV_FAULT(Trait, Name, spn)                                                   \
  vireon::StatusCode ClearStickyFault_##Name(units::time::second_t timeout) override;     \
  vireon::StatusCode ClearStickyFault_##Name() override;
#include "hardware/core/ferrik_q_table.def"

  // The device's path to its configuration.
  configs::FerrikQConfigurator& GetConfigurator() noexcept { return configurator_; }
  const configs::FerrikQConfigurator& GetConfigurator() const noexcept { return configurator_; }

  // The simulation state, empty until one is made for the device; it lives as long as the device.
  using SimStatePtr = std::unique_ptr<sim::FerrikQSimState, void (*)(sim::FerrikQSimState*)>;
  SimStatePtr& GetSimStateOwner() noexcept { return simState_; }

 private:
  configs::FerrikQConfigurator configurator_;
  SimStatePtr simState_{nullptr, nullptr};
};

}  // namespace kyvo::vireon6::hardware::core
