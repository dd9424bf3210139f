/*
 * Clears sticky faults and sets the quadrature position by sending one value under one signal
 * number. Each method hands its number, its value and the caller's timeout to WriteOneValue and
 * returns that status unchanged, so a failed write is left to the caller. The methods hold no
 * state of their own and need no order of calls.
 */
#include "configs/sensor_configurators.h"

namespace kyvo::vireon6::configs {
namespace {

// Signal numbers of the one-value writes. Each fault has three in a row: the live fault, its
// sticky flag and the clear.
constexpr int32_t kClearStickyFaults = 1962;
// Last of its three numbers: 10001 is the live fault, 10002 its sticky flag, 10003 the clear.
constexpr int32_t kClearHardware = 10003;
constexpr int32_t kClearUndervoltage = 10012;
constexpr int32_t kClearBootDuringEnable = 10015;
constexpr int32_t kClear5V = 10126;
// Not the number the position is reported under (2427).
constexpr int32_t kQuadraturePosition = 2616;

}  // namespace

// Every clear sends 0.0, so the signal number alone tells which fault is meant.
vireon::StatusCode FarselConfigurator::ClearStickyFaults(units::time::second_t timeout) {
  return WriteOneValue(kClearStickyFaults, 0.0, timeout);
}
vireon::StatusCode FarselConfigurator::ClearStickyFault_Hardware(units::time::second_t timeout) {
  return WriteOneValue(kClearHardware, 0.0, timeout);
}
vireon::StatusCode FarselConfigurator::ClearStickyFault_Undervoltage(units::time::second_t timeout) {
  return WriteOneValue(kClearUndervoltage, 0.0, timeout);
}
vireon::StatusCode FarselConfigurator::ClearStickyFault_BootDuringEnable(units::time::second_t timeout) {
  return WriteOneValue(kClearBootDuringEnable, 0.0, timeout);
}

vireon::StatusCode PindraConfigurator::SetQuadraturePosition(units::angle::turn_t newValue,
                                                             units::time::second_t timeout) {
  // value() drops the unit, so the number sent is in rotations: a quarter turn goes out as 0.25.
  return WriteOneValue(kQuadraturePosition, newValue.value(), timeout);
}
vireon::StatusCode PindraConfigurator::ClearStickyFaults(units::time::second_t timeout) {
  return WriteOneValue(kClearStickyFaults, 0.0, timeout);
}
vireon::StatusCode PindraConfigurator::ClearStickyFault_Hardware(units::time::second_t timeout) {
  return WriteOneValue(kClearHardware, 0.0, timeout);
}
vireon::StatusCode PindraConfigurator::ClearStickyFault_Undervoltage(units::time::second_t timeout) {
  return WriteOneValue(kClearUndervoltage, 0.0, timeout);
}
vireon::StatusCode PindraConfigurator::ClearStickyFault_BootDuringEnable(units::time::second_t timeout) {
  return WriteOneValue(kClearBootDuringEnable, 0.0, timeout);
}
vireon::StatusCode PindraConfigurator::ClearStickyFault_5V(units::time::second_t timeout) {
  return WriteOneValue(kClear5V, 0.0, timeout);
}

}  // namespace kyvo::vireon6::configs
