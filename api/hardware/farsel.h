#pragma once
// The time-of-flight distance sensor, as robot programs use it.
#include <string>
#include <utility>

#include "hardware/core/core_farsel.h"

namespace kyvo::vireon6::hardware {

class Farsel : public core::CoreFarsel {
 public:
  Farsel(int deviceId, CANBus canbus) : CoreFarsel(deviceId, std::move(canbus)) {}
  Farsel(int deviceId, std::string canbus) : CoreFarsel(deviceId, std::move(canbus)) {}
  Farsel(int deviceId, const char* canbus) : CoreFarsel(deviceId, canbus) {}
  ~Farsel() override = default;
};

}  // namespace kyvo::vireon6::hardware
