#pragma once
// The motor controller for external motors, as robot programs use it. It drives its motor only
// once its motor arrangement names the motor wired to it: until then a request answers OK, the
// output stays at 0 V and Fault_MotorArrangementNotSelected reads 1.
//
//   hardware::FerrikQE motor{1, "can0"};
//   configs::CommutationConfigs commutation;
//   commutation.MotorArrangement = signals::MotorArrangementValue::Tavik_JST;
//   motor.GetConfigurator().Apply(commutation);
//   motor.SetControl(controls::VoltageOut{6.0});
//   auto analog = motor.GetAnalogVoltage().GetValue();
#include <string>
#include <utility>

#include "hardware/core/core_ferrik_qe.h"

namespace kyvo::vireon6::hardware {

class FerrikQE : public core::CoreFerrikQE {
 public:
  FerrikQE(int deviceId, CANBus canbus) : CoreFerrikQE(deviceId, std::move(canbus)) {}
  FerrikQE(int deviceId, std::string canbus) : CoreFerrikQE(deviceId, std::move(canbus)) {}
  FerrikQE(int deviceId, const char* canbus) : CoreFerrikQE(deviceId, canbus) {}
  ~FerrikQE() override = default;
};

}  // namespace kyvo::vireon6::hardware
