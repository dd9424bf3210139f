#pragma once
// The copyable description of one discovered device that the diagnostics actions take.
// This holds what the request dispatcher needs to find a device (its key, model text and
// bus name); the device back end adds the identity texts and capabilities it discovers.
#include <cstdint>

namespace kyvo::vireon::diagnostics {

// The device back end: discovery and device operations.
class KyvoDeviceInterface;

struct DeviceDescriptor {
  static constexpr int kTextSize = 64;

  uint32_t key = 0;                 // device code; the low 6 bits are the device number
  char modelName[kTextSize] = {};   // model text, always terminated
  char busName[kTextSize] = {};     // bus the device was found on, always terminated
  char displayName[kTextSize] = {}; // name shown to the user, always terminated
};

}  // namespace kyvo::vireon::diagnostics
