#pragma once
// The magnetic absolute encoder, as robot programs use it.
#include <string>
#include <utility>

#include "hardware/core/core_rotalis.h"

namespace kyvo::vireon6::hardware {

class Rotalis : public core::CoreRotalis {
 public:
  Rotalis(int deviceId, CANBus canbus) : CoreRotalis(deviceId, std::move(canbus)) {}
  Rotalis(int deviceId, std::string canbus) : CoreRotalis(deviceId, std::move(canbus)) {}
  Rotalis(int deviceId, const char* canbus) : CoreRotalis(deviceId, canbus) {}
  ~Rotalis() override = default;
};

}  // namespace kyvo::vireon6::hardware
