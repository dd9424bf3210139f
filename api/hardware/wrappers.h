#pragma once
// A device's identity handed to the tools library's C exports: the device hash, and the
// configuration write and read of one device.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status_code.h"

namespace kyvo::vireon6::networking {

class Wrappers {
 public:
  // The device hash of (device number, model). A model text the tools library does not know,
  // or a device number outside 0..63, gives 0 and a report with the device's text; a device
  // with hash 0 answers every request InvalidParamValue (DeviceIdentifier::AddressStatus).
  static uint32_t CompileDeviceHash(int deviceID, const char* model, const char* network);

  // One configuration write of `text` to the device (see c_kyvo_vireon6_set_configs).
  static vireon::StatusCode Device_SetConfigValues(const char* network, int deviceHash, double timeoutSeconds,
                                                   std::string_view text, bool completeConfiguration,
                                                   bool resendUnchanged);
  // Reads the device's configuration into `text`; `text` is left as it was when the tools
  // library returns none.
  static vireon::StatusCode Device_GetConfigValues(const char* network, int deviceHash, double timeoutSeconds,
                                                   std::string& text);
};

}  // namespace kyvo::vireon6::networking
