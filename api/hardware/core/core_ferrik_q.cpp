// The integrated motor controller's operations, expanded from its model table.
#include "hardware/core/core_ferrik_q.h"

#define KYVO_DEV_CLASS CoreFerrikQ
#define KYVO_DEV_TABLE "hardware/core/ferrik_q_table.def"
#define KYVO_DEV_HAS_CONTROLS
#include "hardware/core/device_class_defs.inc"

namespace kyvo::vireon6::hardware::core {

// The one-value writes are the configurator's.
#define KYVO_DEV_FAULT(Trait, Name, spn)                                                   \
  vireon::StatusCode CoreFerrikQ::ClearStickyFault_##Name(units::time::second_t timeout) { \
    return configurator_.ClearStickyFault_##Name(timeout);                                 \
  }                                                                                        \
  vireon::StatusCode CoreFerrikQ::ClearStickyFault_##Name() {                              \
    return ClearStickyFault_##Name(units::time::second_t{0.1});                            \
  }
#include "hardware/core/ferrik_q_table.def"

vireon::StatusCode CoreFerrikQ::SetPosition(units::angle::turn_t newValue, units::time::second_t timeout) {
  return configurator_.SetPosition(newValue, timeout);
}
vireon::StatusCode CoreFerrikQ::SetPosition(units::angle::turn_t newValue) {
  return SetPosition(newValue, units::time::second_t{0.1});
}
vireon::StatusCode CoreFerrikQ::ClearStickyFaults(units::time::second_t timeout) {
  return configurator_.ClearStickyFaults(timeout);
}
vireon::StatusCode CoreFerrikQ::ClearStickyFaults() { return ClearStickyFaults(units::time::second_t{0.1}); }

}  // namespace kyvo::vireon6::hardware::core
