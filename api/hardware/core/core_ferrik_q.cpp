// The integrated motor controller's operations, expanded from its model table.
#include "hardware/core/core_ferrik_q.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <typeinfo>
#include <vector>

#include "platform/sim_platform.h"

namespace kyvo::vireon6::hardware::core {

namespace {

// A map filler over the alternatives of a closed-loop signal, each with an empty units text the
// signal fills in.
BaseStatusSignal::VariantFiller Alternatives(std::initializer_list<uint16_t> spns) {
  return [list = std::vector<uint16_t>(spns)] {
    std::map<uint16_t, std::string> map;
    for (const uint16_t spn : list) map.emplace(spn, std::string{});
    return map;
  };
}

#define KYVO_UNPAREN(...) __VA_ARGS__

}  // namespace

CoreFerrikQ::CoreFerrikQ(int deviceId, CANBus canbus)
    : ParentDevice(deviceId, kModel, std::move(canbus)), configurator_(GetDeviceIdentifier()) {
  // The hardware build answers NotSupported; the simulation build makes the device's twin.
  static_cast<void>(vireon::platform::SimCreate(static_cast<vireon::platform::DeviceType>(kDeviceType), deviceId));
}

CoreFerrikQ::~CoreFerrikQ() = default;

#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report)                       \
  StatusSignal<Type>& CoreFerrikQ::Get##Name(bool refresh) {                  \
    return LookupStatusSignal<Type>(spn, #Name, report, refresh);             \
  }
#define KYVO_DEV_FAULT(Trait, Name, spn)                                                      \
  StatusSignal<bool>& CoreFerrikQ::GetFault_##Name(bool refresh) {                            \
    return LookupStatusSignal<bool>(spn, "Fault_" #Name, true, refresh);                      \
  }                                                                                           \
  StatusSignal<bool>& CoreFerrikQ::GetStickyFault_##Name(bool refresh) {                      \
    return LookupStatusSignal<bool>((spn) + 1, "StickyFault_" #Name, true, refresh);          \
  }                                                                                           \
  vireon::StatusCode CoreFerrikQ::ClearStickyFault_##Name(units::time::second_t timeout) {    \
    return configurator_.ClearStickyFault_##Name(timeout);                                    \
  }                                                                                           \
  vireon::StatusCode CoreFerrikQ::ClearStickyFault_##Name() {                                 \
    return ClearStickyFault_##Name(units::time::second_t{0.1});                               \
  }
#define KYVO_DEV_MAPPED_SIGNAL(Trait, Name, spn, alternatives)                                 \
  StatusSignal<double>& CoreFerrikQ::Get##Name(bool refresh) {                                 \
    return LookupStatusSignal<double>(spn, #Name, Alternatives({KYVO_UNPAREN alternatives}), true, refresh); \
  }
#define KYVO_DEV_CONTROL(Trait, Request)                                          \
  vireon::StatusCode CoreFerrikQ::SetControl(const controls::Request& request) {  \
    return SetControlPrivate(request);                                            \
  }
#define KYVO_DEV_COMPOUND_CONTROL(Trait, A, B)                                                        \
  vireon::StatusCode CoreFerrikQ::SetControl(const controls::compound::Diff_##A##_##B& request) {   \
    return SetControlPrivate(request);                                                              \
  }
#include "hardware/core/ferrik_q_table.def"

vireon::StatusCode CoreFerrikQ::SetControl(const controls::ControlRequest& request) {
  // Every request class is final, so the exact class decides.
  const std::type_info& type = typeid(request);
#define KYVO_DEV_CONTROL(Trait, Request) \
  if (type == typeid(controls::Request)) return SetControl(static_cast<const controls::Request&>(request));
#define KYVO_DEV_COMPOUND_CONTROL(Trait, A, B)                \
  if (type == typeid(controls::compound::Diff_##A##_##B)) \
    return SetControl(static_cast<const controls::compound::Diff_##A##_##B&>(request));
#include "hardware/core/ferrik_q_table.def"
  return vireon::StatusCode::NotSupported;
}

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
