#pragma once
// The configurators of the distance sensor and the input module: applying and reading back
// their device configuration and its groups, and their one-value writes (sticky-fault clears,
// the quadrature position). A one-value write is sent even when the device had that value
// already; each returns the status of its transfer.
#include "configs/device_configurations.h"
#include "configs/parent_configurator.h"

namespace kyvo::vireon6::configs {

class FarselConfigurator : public ParentConfigurator {
 public:
  using ParentConfigurator::ParentConfigurator;

  KYVO_CONFIGURATOR_CONFIGURATION_OPERATIONS(FarselConfiguration)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(CustomParamsConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(ToFParamsConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(ProximityParamsConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(FovParamsConfigs)

  // Clears every sticky fault of the device.
  vireon::StatusCode ClearStickyFaults(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_Hardware(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_Undervoltage(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_BootDuringEnable(units::time::second_t timeout);
};

class PindraConfigurator : public ParentConfigurator {
 public:
  using ParentConfigurator::ParentConfigurator;

  KYVO_CONFIGURATOR_CONFIGURATION_OPERATIONS(PindraConfiguration)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(CustomParamsConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(DigitalInputsConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(QuadratureConfigs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(PWM1Configs)
  KYVO_CONFIGURATOR_GROUP_OPERATIONS(PWM2Configs)

  // Sets the position the quadrature input counts from, in rotations.
  vireon::StatusCode SetQuadraturePosition(units::angle::turn_t newValue, units::time::second_t timeout);
  vireon::StatusCode ClearStickyFaults(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_Hardware(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_Undervoltage(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_BootDuringEnable(units::time::second_t timeout);
  vireon::StatusCode ClearStickyFault_5V(units::time::second_t timeout);
};

}  // namespace kyvo::vireon6::configs
