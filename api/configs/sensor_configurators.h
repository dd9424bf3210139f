#pragma once
// The configurators of the distance sensor and the input module: applying and reading back
// their device configuration and its groups, and their one-value writes (sticky-fault clears,
// the quadrature position). A one-value write is sent even when the device had that value
// already; each returns the status of its transfer.
//
// Sticky-fault clears: every fault has three signal numbers in a row, the live fault, its
// sticky flag and the clear; 1962 clears every sticky fault of the device at once.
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

  KYVO_CONFIGURATOR_CLEAR(ClearStickyFaults, 1962)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_Hardware, 10003)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_Undervoltage, 10012)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_BootDuringEnable, 10015)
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

  // Sets the position the quadrature input counts from, in rotations. Written under 2616, not
  // under the number the position is reported with (2427).
  vireon::StatusCode SetQuadraturePosition(units::angle::turn_t newValue, units::time::second_t timeout) {
    return WriteOneValue(2616, newValue.value(), timeout);
  }
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFaults, 1962)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_Hardware, 10003)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_Undervoltage, 10012)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_BootDuringEnable, 10015)
  KYVO_CONFIGURATOR_CLEAR(ClearStickyFault_5V, 10126)
};

}  // namespace kyvo::vireon6::configs
