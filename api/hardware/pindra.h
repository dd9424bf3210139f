#pragma once
// The input module (two digital, one quadrature and two pulse-width inputs), as robot programs use it.
#include <string>
#include <utility>

#include "hardware/core/core_pindra.h"

namespace kyvo::vireon6::hardware {

class Pindra : public core::CorePindra {
 public:
  Pindra(int deviceId, CANBus canbus) : CorePindra(deviceId, std::move(canbus)) {}
  Pindra(int deviceId, std::string canbus) : CorePindra(deviceId, std::move(canbus)) {}
  Pindra(int deviceId, const char* canbus) : CorePindra(deviceId, canbus) {}
  ~Pindra() override = default;
};

}  // namespace kyvo::vireon6::hardware
