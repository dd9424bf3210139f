#pragma once
// The device class of the distance sensor. So far it carries the device's identity
// (device number, bus, device hash), which other objects read from it, such as the
// remote-sensor setters of the configuration groups.
#include <utility>

#include "hardware/can_bus.h"
#include "hardware/parent_device.h"

namespace kyvo::vireon6::hardware::core {

class CoreFarsel : public ParentDevice {
 public:
  CoreFarsel(int deviceID, CANBus canbus) : ParentDevice(deviceID, "farsel", std::move(canbus)) {}
};

}  // namespace kyvo::vireon6::hardware::core
