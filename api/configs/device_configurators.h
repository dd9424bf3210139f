#pragma once
// The configurators of the device models with a model table (hardware/core/<model>_table.def):
// applying and reading back the device configuration and each of its groups, and the one-value
// writes (the position, the sticky-fault clears). A one-value write is sent even when the device
// had that value already; each operation returns the status of its transfer.
#include <tuple>
#include <type_traits>

#include "configs/device_configurations.h"
#include "configs/parent_configurator.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::configs {

namespace detail {
template <typename Group, typename Groups>
inline constexpr bool kHoldsGroup = false;
template <typename Group, typename... Groups>
inline constexpr bool kHoldsGroup<Group, std::tuple<Groups...>> = (std::is_same_v<Group, Groups> || ...);
}  // namespace detail

// Apply and Refresh of the device configuration `ModelConfiguration` and of each group it holds.
#define KYVO_CONFIGURATOR_MODEL_OPERATIONS(Model)                                                     \
  KYVO_CONFIGURATOR_CONFIGURATION_OPERATIONS(Model##Configuration)                                    \
  template <typename Group>                                                                           \
    requires(detail::kHoldsGroup<Group, Model##ConfigurationGroups>)                                 \
  ::kyvo::vireon::StatusCode Apply(const Group& configs, ::units::time::second_t timeout) {           \
    return ApplyConfigs(configs, timeout, false);                                                     \
  }                                                                                                   \
  template <typename Group>                                                                           \
    requires(detail::kHoldsGroup<Group, Model##ConfigurationGroups>)                                 \
  ::kyvo::vireon::StatusCode Apply(const Group& configs) {                                            \
    return ApplyConfigs(configs, DefaultTimeout, false);                                              \
  }                                                                                                   \
  template <typename Group>                                                                           \
    requires(detail::kHoldsGroup<Group, Model##ConfigurationGroups>)                                 \
  ::kyvo::vireon::StatusCode Refresh(Group& configs, ::units::time::second_t timeout) const {         \
    return RefreshConfigs(configs, timeout);                                                          \
  }                                                                                                   \
  template <typename Group>                                                                           \
    requires(detail::kHoldsGroup<Group, Model##ConfigurationGroups>)                                 \
  ::kyvo::vireon::StatusCode Refresh(Group& configs) const {                                          \
    return RefreshConfigs(configs, DefaultTimeout);                                                   \
  }

// The one-value writes of a model table's rows.
#define KYVO_CONFIGURATOR_POSITION_WRITE(spn)                                                         \
  ::kyvo::vireon::StatusCode SetPosition(::units::angle::turn_t newValue, ::units::time::second_t timeout) { \
    return WriteOneValue(spn, newValue.value(), timeout);                                             \
  }

#define KYVO_CONFIGURATOR_YAW_WRITE(spn)                                                              \
  ::kyvo::vireon::StatusCode SetYaw(::units::angle::degree_t newValue, ::units::time::second_t timeout) { \
    return WriteOneValue(spn, newValue.value(), timeout);                                             \
  }

#define KYVO_CONFIGURATOR_MODEL FerrikQ
#include "configs/model_configurator_begin.inc"
#include "hardware/core/ferrik_q_table.def"
};

#define KYVO_CONFIGURATOR_MODEL FerrikQE
#include "configs/model_configurator_begin.inc"
#include "hardware/core/ferrik_qe_table.def"
};

#define KYVO_CONFIGURATOR_MODEL Ostrel2
#include "configs/model_configurator_begin.inc"
#include "hardware/core/ostrel2_table.def"
};

#define KYVO_CONFIGURATOR_MODEL Rotalis
#include "configs/model_configurator_begin.inc"
#include "hardware/core/rotalis_table.def"
};

#define KYVO_CONFIGURATOR_MODEL Glowen
#include "configs/model_configurator_begin.inc"
#include "hardware/core/glowen_table.def"
};


}  // namespace kyvo::vireon6::configs
