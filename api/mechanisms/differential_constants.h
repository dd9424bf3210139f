#pragma once
// What a differential mechanism is built from, and the states it reports.
//
//   mechanisms::DifferentialMotorConstants<configs::FerrikQConfiguration> constants;
//   constants.LeaderId = 1;
//   constants.FollowerId = 2;
//   constants.Alignment = signals::MotorAlignmentValue::Opposed;
//   mechanisms::DifferentialMechanism<hardware::FerrikQ> arm{constants};
#include <string>
#include <tuple>
#include <type_traits>

#include "configs/device_configurations.h"
#include "kyvo/vireon6/networking/signal_values.h"

namespace kyvo::vireon6::mechanisms {

template <typename Cfg>
struct DifferentialMotorConstants {
  // Bus of both motor controllers ("" is the default bus). Held as a copy, so the text the
  // caller built it from may go away at once.
  std::string CANBusName{};
  int LeaderId = 0;
  int FollowerId = 0;
  // Aligned: the follower turns as the leader's configured direction; Opposed: against it.
  signals::MotorAlignmentValue Alignment = signals::MotorAlignmentValue::Aligned;
  // Differential sensor rotations per rotation of the differential axis.
  double SensorToDifferentialRatio = 1.0;
  // Update frequency of the signals the closed loops run on (hertz).
  double ClosedLoopSignalFrequency = 100.0;
  Cfg LeaderConfigs{};
  Cfg FollowerConfigs{};
  // The follower takes the leader's output, limit and audio settings (see the mechanism).
  bool FollowerCopiesLeaderConfigs = false;
};

enum class DifferentialOstrel2Source : int { Yaw = 0, Pitch = 1, Roll = 2 };
enum class DifferentialPindraSource : int { PWM1 = 0, PWM2 = 1, Quadrature = 2 };

enum class MechanismState : int { OK = 0, Disabled = 1, RequiresUserAction = 2 };
enum class DisabledReason : int {
  None = 0,
  RemoteSensorDataInvalid = 1,
  MissingDifferentialFerrikQ = 2,
  RemoteSensorPosOverflow = 3,
  DeviceHasReset = 4,
  // Leader and follower were given one device number: the mechanism is refused for good.
  LeaderIsFollower = 5,
};
enum class RequiresUserReason : int { None = 0, RemoteSensorPosOverflow = 1, DeviceHasReset = 2 };

// The device configuration of motor-controller class T: the one of the motor-controller
// configurations that T's configurator applies whole.
namespace detail {
using MotorControllerConfigurations = std::tuple<configs::FerrikQConfiguration, configs::FerrikQEConfiguration>;

template <typename T, typename Cfg>
concept AppliesConfiguration = requires(T& device, const Cfg& configuration) {
  device.GetConfigurator().Apply(configuration);
};

template <typename T, typename Tuple>
struct FirstAppliedConfiguration;
template <typename T, typename First, typename... Rest>
struct FirstAppliedConfiguration<T, std::tuple<First, Rest...>> {
  using type = std::conditional_t<AppliesConfiguration<T, First>, First,
                                  typename FirstAppliedConfiguration<T, std::tuple<Rest...>>::type>;
};
template <typename T>
struct FirstAppliedConfiguration<T, std::tuple<>> {
  using type = void;
};
}  // namespace detail

template <typename T>
using MotorConfiguration = typename detail::FirstAppliedConfiguration<T, detail::MotorControllerConfigurations>::type;

}  // namespace kyvo::vireon6::mechanisms
