#pragma once
// The LED controller, as robot programs use it.
//
//   hardware::Glowen leds{2, ""};
//   leds.SetControl(controls::SolidColor{0, 7});
//   leds.ClearAllAnimations();
#include <string>
#include <utility>

#include "hardware/core/core_glowen.h"

namespace kyvo::vireon6::hardware {

class Glowen : public core::CoreGlowen {
 public:
  static constexpr int kAnimationSlots = 8;

  Glowen(int deviceId, CANBus canbus) : CoreGlowen(deviceId, std::move(canbus)) {}
  Glowen(int deviceId, std::string canbus) : CoreGlowen(deviceId, std::move(canbus)) {}
  Glowen(int deviceId, const char* canbus) : CoreGlowen(deviceId, canbus) {}
  ~Glowen() override = default;

  // Sends the empty animation once to every animation slot, each of which also ends a periodic
  // animation in that slot. Every slot is sent to even after a failure; the result is the first
  // nonzero status in slot order, else 0.
  vireon::StatusCode ClearAllAnimations() {
    vireon::StatusCode result = vireon::StatusCode::OK;
    for (int slot = 0; slot < kAnimationSlots; ++slot) {
      controls::EmptyAnimation empty{slot};
      empty.UpdateFreqHz = 0;
      const vireon::StatusCode status = SetControl(empty);
      if (result == vireon::StatusCode::OK) result = status;
    }
    return result;
  }
};

}  // namespace kyvo::vireon6::hardware
