#pragma once
// The motor controller for external motors, as robot programs use it.
//
//   hardware::FerrikQE motor{1, "can0"};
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
