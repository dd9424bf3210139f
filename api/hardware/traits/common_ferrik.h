#pragma once
// The trait interfaces of the motor controllers: code that holds a CommonFerrik (or one of its
// parts) drives either model without knowing which one it holds, for example as a remote limit
// switch or as a member of a differential mechanism. Each interface only declares operations;
// every device object holds one CommonDevice, reached through each of them.
//
// The operations and their order come from the model tables (getters, faults and one-value
// writes: HasFerrikSignals and SupportsFOC from core/ferrik_q_table.def, HasExternalMotor from
// core/ferrik_qe_table.def, whose HasFerrikSignals rows are the same) and from
// ferrik_trait_controls_table.def (control requests).
#include "controls/control_request.h"
#include "controls/compound_requests.h"
#include "controls/control_requests.h"
#include "hardware/common_device.h"
#include "platform/status_code.h"
#include "signals/status_signal.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::hardware::traits {

// Row selection: a row of the tables goes into the interface whose selector keeps it.
#define KYVO_TRAIT_KEEP(...) __VA_ARGS__
#define KYVO_TRAIT_DROP(...)

#define KYVO_TRAIT_GETTER_DECL(Type, Name) virtual StatusSignal<Type>& Get##Name(bool refresh = true) = 0;
#define KYVO_TRAIT_FAULT_GETTERS_DECL(Name)                                   \
  virtual StatusSignal<bool>& GetFault_##Name(bool refresh = true) = 0;       \
  virtual StatusSignal<bool>& GetStickyFault_##Name(bool refresh = true) = 0;
#define KYVO_TRAIT_CLEAR_DECL(Name)                                                       \
  virtual vireon::StatusCode ClearStickyFault_##Name(units::time::second_t timeout) = 0; \
  virtual vireon::StatusCode ClearStickyFault_##Name() = 0;
#define KYVO_TRAIT_CONTROL_DECL(Request) virtual vireon::StatusCode SetControl(const controls::Request& request) = 0;
#define KYVO_TRAIT_COMPOUND_DECL(A, B) \
  virtual vireon::StatusCode SetControl(const controls::compound::Diff_##A##_##B& request) = 0;
// Ends the control operations of every control interface.
#define KYVO_TRAIT_CONTROL_TAIL                                                           \
  virtual vireon::StatusCode SetControl(const controls::EmptyControl& request) = 0;       \
  virtual vireon::StatusCode SetControl(const controls::ControlRequest& request) = 0;


class HasFerrikControls : public virtual CommonDevice {
 public:
  ~HasFerrikControls() override = default;
#define KYVO_TRAIT_CONTROL(Trait, Request) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CONTROL_DECL(Request))
#define KYVO_TRAIT_COMPOUND_CONTROL(Trait, A, B) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_COMPOUND_DECL(A, B))
#define KYVO_TRAIT_SEL_HasFerrikControls KYVO_TRAIT_KEEP
#define KYVO_TRAIT_SEL_SupportsFOC KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_SupportsMusic KYVO_TRAIT_DROP
#include "hardware/traits/ferrik_trait_controls_table.def"
  KYVO_TRAIT_CONTROL_TAIL
#undef KYVO_TRAIT_SEL_HasFerrikControls
#undef KYVO_TRAIT_SEL_SupportsFOC
#undef KYVO_TRAIT_SEL_SupportsMusic
};

class HasFerrikSignals : public virtual CommonDevice {
 public:
  ~HasFerrikSignals() override = default;
#define KYVO_TRAIT_SEL_HasFerrikSignals KYVO_TRAIT_KEEP
#define KYVO_TRAIT_SEL_SupportsFOC KYVO_TRAIT_DROP
#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_GETTER_DECL(Type, Name))
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_FAULT_GETTERS_DECL(Name))
#define KYVO_DEV_MAPPED_SIGNAL(Trait, Name, spn, alternatives) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_GETTER_DECL(double, Name))
#include "hardware/core/ferrik_q_table.def"
  virtual vireon::StatusCode SetPosition(units::angle::turn_t newValue, units::time::second_t timeout) = 0;
  virtual vireon::StatusCode SetPosition(units::angle::turn_t newValue) = 0;
  virtual vireon::StatusCode ClearStickyFaults(units::time::second_t timeout) = 0;
  virtual vireon::StatusCode ClearStickyFaults() = 0;
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CLEAR_DECL(Name))
#include "hardware/core/ferrik_q_table.def"
#undef KYVO_TRAIT_SEL_HasFerrikSignals
#undef KYVO_TRAIT_SEL_SupportsFOC
};

class SupportsFOC : public virtual CommonDevice {
 public:
  ~SupportsFOC() override = default;
#define KYVO_TRAIT_SEL_HasFerrikSignals KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_SupportsFOC KYVO_TRAIT_KEEP
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_FAULT_GETTERS_DECL(Name))
#include "hardware/core/ferrik_q_table.def"
#define KYVO_TRAIT_CONTROL(Trait, Request) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CONTROL_DECL(Request))
#define KYVO_TRAIT_COMPOUND_CONTROL(Trait, A, B) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_COMPOUND_DECL(A, B))
#define KYVO_TRAIT_SEL_HasFerrikControls KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_SupportsMusic KYVO_TRAIT_DROP
#include "hardware/traits/ferrik_trait_controls_table.def"
  KYVO_TRAIT_CONTROL_TAIL
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CLEAR_DECL(Name))
#include "hardware/core/ferrik_q_table.def"
#undef KYVO_TRAIT_SEL_HasFerrikSignals
#undef KYVO_TRAIT_SEL_SupportsFOC
#undef KYVO_TRAIT_SEL_HasFerrikControls
#undef KYVO_TRAIT_SEL_SupportsMusic
};

class SupportsMusic : public virtual CommonDevice {
 public:
  ~SupportsMusic() override = default;
#define KYVO_TRAIT_CONTROL(Trait, Request) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CONTROL_DECL(Request))
#define KYVO_TRAIT_SEL_HasFerrikControls KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_SupportsFOC KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_SupportsMusic KYVO_TRAIT_KEEP
#include "hardware/traits/ferrik_trait_controls_table.def"
  KYVO_TRAIT_CONTROL_TAIL
#undef KYVO_TRAIT_SEL_HasFerrikControls
#undef KYVO_TRAIT_SEL_SupportsFOC
#undef KYVO_TRAIT_SEL_SupportsMusic
};

// The external motor's signals and faults on the controller for external motors: its temperature
// sensor, the 5 V rail, the analog input and the raw quadrature and pulse-width inputs. The 5 V
// rail fault has no clear of its own.
class HasExternalMotor : public virtual CommonDevice {
 public:
  ~HasExternalMotor() override = default;
#define KYVO_TRAIT_SEL_HasFerrikSignals KYVO_TRAIT_DROP
#define KYVO_TRAIT_SEL_HasExternalMotor KYVO_TRAIT_KEEP
#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_GETTER_DECL(Type, Name))
#include "hardware/core/ferrik_qe_table.def"
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_FAULT_GETTERS_DECL(Name))
#define KYVO_DEV_FAULT_WITHOUT_CLEAR(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_FAULT_GETTERS_DECL(Name))
#include "hardware/core/ferrik_qe_table.def"
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_TRAIT_SEL_##Trait(KYVO_TRAIT_CLEAR_DECL(Name))
#include "hardware/core/ferrik_qe_table.def"
#undef KYVO_TRAIT_SEL_HasFerrikSignals
#undef KYVO_TRAIT_SEL_HasExternalMotor
};

#undef KYVO_TRAIT_KEEP
#undef KYVO_TRAIT_DROP
#undef KYVO_TRAIT_GETTER_DECL
#undef KYVO_TRAIT_FAULT_GETTERS_DECL
#undef KYVO_TRAIT_CLEAR_DECL
#undef KYVO_TRAIT_CONTROL_DECL
#undef KYVO_TRAIT_COMPOUND_DECL
#undef KYVO_TRAIT_CONTROL_TAIL

// What both motor-controller models share.
class CommonFerrik : public HasFerrikControls, public HasFerrikSignals {
 public:
  ~CommonFerrik() override = default;
  using HasFerrikControls::SetControl;
};

// The integrated motor controller's interfaces: the common ones, field-oriented control and music.
class CommonFerrikWithFOC : public CommonFerrik, public SupportsFOC, public SupportsMusic {
 public:
  ~CommonFerrikWithFOC() override = default;
};

// The controller for external motors: the common interfaces and the external motor's.
class CommonFerrikWithExternalMotor : public CommonFerrik, public HasExternalMotor {
 public:
  ~CommonFerrikWithExternalMotor() override = default;
};

}  // namespace kyvo::vireon6::hardware::traits
