#pragma once
// The device class of the inertial measurement unit. So far it carries the device's identity
// (device number, bus, device hash), which other objects read from it, such as the
// remote-sensor setters of the configuration groups.
#include <utility>

#include "hardware/can_bus.h"
#include "hardware/parent_device.h"

namespace kyvo::vireon6::hardware::core {

class CoreOstrel2 : public ParentDevice {
 public:
  CoreOstrel2(int deviceID, CANBus canbus) : ParentDevice(deviceID, "ostrel 2", std::move(canbus)) {}
};

}  // namespace kyvo::vireon6::hardware::core
