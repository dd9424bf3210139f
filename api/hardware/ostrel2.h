#pragma once
// The inertial measurement unit, as robot programs use it.
#include <string>
#include <utility>

#include "hardware/core/core_ostrel2.h"

namespace kyvo::vireon6::hardware {

class Ostrel2 : public core::CoreOstrel2 {
 public:
  Ostrel2(int deviceId, CANBus canbus) : CoreOstrel2(deviceId, std::move(canbus)) {}
  Ostrel2(int deviceId, std::string canbus) : CoreOstrel2(deviceId, std::move(canbus)) {}
  Ostrel2(int deviceId, const char* canbus) : CoreOstrel2(deviceId, canbus) {}
  ~Ostrel2() override = default;
};

}  // namespace kyvo::vireon6::hardware
