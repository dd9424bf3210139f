#pragma once
// The stand-in devices the plug-ins hold, for tests of the simulation build that look at what
// a device was told. Call it while the simulation engine does not step (its thread stopped),
// since the plug-ins' tables belong to the engine's thread.
#include <cstdint>

#include "standin_device.h"

namespace kyvo::simdevices::standins {

// The device of simulation device kind `kind` (4..10) with device number `deviceId`, or null.
const StandinDevice* FindStandinDevice(int32_t kind, int32_t deviceId) noexcept;

}  // namespace kyvo::simdevices::standins
