#pragma once
// The neutral mode of one motor controller, changed without touching the rest of its output
// settings: the differential mechanisms and the swerve modules set it this way.
#include <cstdio>

#include "configs/config_groups.h"
#include "platform/status_code.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::hardware {

// Reads the device's output group, changes the mode and writes the group back. A failed read or
// write prints one line and returns its status.
template <typename T>
vireon::StatusCode ConfigNeutralModeImpl(T& device, signals::NeutralModeValue mode, units::time::second_t timeout) {
  configs::MotorOutputConfigs output;
  const vireon::StatusCode read = device.GetConfigurator().Refresh(output, timeout);
  if (!read.IsOK()) {
    std::printf("FerrikQ ID %d failed config neutral mode with error %s\n", device.GetDeviceID(), read.GetName());
    return read;
  }
  output.NeutralMode = mode;
  const vireon::StatusCode write = device.GetConfigurator().Apply(output, timeout);
  if (!write.IsOK()) {
    std::printf("FerrikQ ID %d failed config neutral mode with error %s\n", device.GetDeviceID(), write.GetName());
    return write;
  }
  return vireon::StatusCode::OK;
}

}  // namespace kyvo::vireon6::hardware
