// The simulation-state operations, expanded from sim_states_table.def.
#include "sim/sim_states.h"

#include <string_view>
#include <type_traits>

#include "platform/sim_platform.h"

namespace kyvo::vireon6::sim {

namespace {

using vireon::platform::DeviceType;

// Only Opposed flips the sign, so 0.25 becomes -0.25; any other value, even one outside the
// enumeration, passes v through.
constexpr double Signed(ChassisReference orientation, double v) {
  return orientation == ChassisReference::Opposed ? -v : v;
}

// A value handed to the device model, as a double.
template <typename Unit>
double ToPhysics(Unit v) {
  // The number is taken in the unit of the setter's parameter type: a quarter turn passed as turns
  // gives 0.25, not radians.
  return v.value();
}
// A plain bool has no value(), so without this overload the template above would be chosen and
// fail to compile.
double ToPhysics(bool v) { return v ? 1.0 : 0.0; }
double ToPhysics(FerrikQSimState::MotorType v) { return static_cast<double>(static_cast<int32_t>(v)); }
// Takes types whose `value` is a numeric data member. For a unit, `value` is a member function,
// the constraint fails and the first template is used; where both fit, the constrained one wins.
template <typename Value>
  requires requires(Value x) { x.value + 0; }
double ToPhysics(Value v) {
  return static_cast<double>(v.value);
}

// Brace initialisation rejects narrowing, so a result type such as int or bool does not compile
// here.
template <typename Result>
Result FromPhysics(double v) {
  if constexpr (std::is_same_v<Result, double>) {
    return v;
  } else {
    return Result{v};
  }
}

vireon::StatusCode Set(DeviceType type, int32_t number, std::string_view name, double value) {
  return vireon::platform::SimSetPhysicsInput(type, number, name, value);
}

// The value the device model gives, or 0 when it gives none.
double Get(DeviceType type, int32_t number, std::string_view name) {
  // The status is dropped, so a caller cannot tell a real zero from a missing value.
  double value = 0.0;
  static_cast<void>(vireon::platform::SimGetPhysicsValue(type, number, name, value));
  return value;
}

}  // namespace

// Only the device's number is copied, so the state keeps no reference to the device object.
FerrikQSimState::FerrikQSimState(const hardware::core::CoreFerrikQ& device, ChassisReference orientation)
    : deviceNumber(device.GetDeviceID()), orientation(orientation) {}
FerrikQESimState::FerrikQESimState(const hardware::core::CoreFerrikQE& device, ChassisReference motorOrientation,
                                   ChassisReference sensorOrientation)
    : deviceNumber(device.GetDeviceID()), motorOrientation(motorOrientation), sensorOrientation(sensorOrientation) {}
RotalisSimState::RotalisSimState(const hardware::core::CoreRotalis& device, ChassisReference orientation)
    : deviceNumber(device.GetDeviceID()), orientation(orientation) {}
Ostrel2SimState::Ostrel2SimState(const hardware::core::CoreOstrel2& device) : deviceNumber(device.GetDeviceID()) {}
PindraSimState::PindraSimState(const hardware::core::CorePindra& device, ChassisReference pwm1Orientation,
                               ChassisReference pwm2Orientation, ChassisReference quadratureOrientation)
    : deviceNumber(device.GetDeviceID()),
      pwm1Orientation(pwm1Orientation),
      pwm2Orientation(pwm2Orientation),
      quadratureOrientation(quadratureOrientation) {}
GlowenSimState::GlowenSimState(const hardware::core::CoreGlowen& device) : deviceNumber(device.GetDeviceID()) {}
FarselSimState::FarselSimState(const hardware::core::CoreFarsel& device) : deviceNumber(device.GetDeviceID()) {}

// Nothing is remembered in the state itself: the platform is asked by device type and number.
vireon::StatusCode FerrikQSimState::GetLastStatusCode() const {
  return vireon::platform::SimGetLastError(DeviceType::FerrikQ, deviceNumber);
}
vireon::StatusCode FerrikQESimState::GetLastStatusCode() const {
  return vireon::platform::SimGetLastError(DeviceType::FerrikQE, deviceNumber);
}
vireon::StatusCode GlowenSimState::GetLastStatusCode() const {
  return vireon::platform::SimGetLastError(DeviceType::Glowen, deviceNumber);
}

// `value` is an expression over v, expanded inside the member function, so it can use the state's
// orientation and offsets. The local must keep the name v.
#define KYVO_SIM_SET(Model, Method, Arg, name, value)                          \
  vireon::StatusCode Model##SimState::Method(Arg argument) {                   \
    const double v = ToPhysics(argument);                                      \
    return Set(DeviceType::Model, deviceNumber, name, value);                  \
  }
// The conversion runs after the read: when the model gives nothing, the expression is still
// evaluated, with v at 0. The method is const, so the expression cannot change the state's fields.
#define KYVO_SIM_GET(Model, Method, Result, name, value)                       \
  Result Model##SimState::Method() const {                                     \
    const double v = Get(DeviceType::Model, deviceNumber, name);               \
    return FromPhysics<Result>(value);                                         \
  }
#include "sim/sim_states_table.def"

}  // namespace kyvo::vireon6::sim
