#pragma once
// The integrated motor controller, as robot programs use it.
//
//   hardware::FerrikQ motor{1, "can0"};
//   motor.SetControl(controls::DutyCycleOut{0.5});
//   auto position = motor.GetPosition().GetValue();
#include <string>
#include <utility>

#include "hardware/core/core_ferrik_q.h"

namespace kyvo::vireon6::hardware {

class FerrikQ : public core::CoreFerrikQ {
 public:
  FerrikQ(int deviceId, CANBus canbus) : CoreFerrikQ(deviceId, std::move(canbus)) {}
  FerrikQ(int deviceId, std::string canbus) : CoreFerrikQ(deviceId, std::move(canbus)) {}
  FerrikQ(int deviceId, const char* canbus) : CoreFerrikQ(deviceId, canbus) {}
  ~FerrikQ() override = default;
};

}  // namespace kyvo::vireon6::hardware
