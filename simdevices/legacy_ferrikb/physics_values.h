#pragma once
// The physics values of the legacy motor controller by name (entry points 5 and 6 of the
// plug-in after the framework found the device).
#include <cstdint>
#include <string_view>

#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb {

// Selects the device; 0 and the value, or 1201 for a name it does not answer (recorded as
// the last error).
int32_t GetPhysicsValue(SimDeviceState& device, std::string_view name, double* value);
// Selects the device; 0, or 1201 for a name it does not take (the last error is left alone).
int32_t SetPhysicsInput(SimDeviceState& device, std::string_view name, double value);

}  // namespace kyvo::simdevices::ferrikb
