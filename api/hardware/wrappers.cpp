/*
 * Passes C++ arguments to the tools library's C exports and brings back their results.
 * CompileDeviceHash reports its own failure, while the two configuration calls only return the
 * status and leave reporting to their caller.
 */
#include "hardware/wrappers.h"

#include <cstdlib>

#include "capi/config_transfer.h"
#include "hardware/device_identifier.h"
#include "hardware/tools_calls.h"
#include "platform/device_hash.h"

namespace kyvo::vireon6::networking {

uint32_t Wrappers::CompileDeviceHash(int deviceID, const char* model, const char* network) {
  uint32_t hash = 0;
  const int32_t status = c_kyvo_vireon6_encode_device(deviceID, model, network, &hash);
  if (status != 0) {
    // The export writes nothing on failure: the device keeps hash 0, which addresses nothing.
    hash = 0;
    // Null texts become empty ones, so the identifier is not built from a null pointer.
    const hardware::DeviceIdentifier id{network != nullptr ? network : "", model != nullptr ? model : "", deviceID,
                                        0};
    detail::ReportStatus(status, id.ToString().c_str(), 1);
  }
  return hash;
}

vireon::StatusCode Wrappers::Device_SetConfigValues(const char* network, int deviceHash, double timeoutSeconds,
                                                    std::string_view text, bool completeConfiguration,
                                                    bool resendUnchanged) {
  // The cast keeps the hash's bits: an int of -1 goes out as 4294967295. The length travels with
  // the pointer because a string_view need not end in a zero byte.
  return c_kyvo_vireon6_set_configs(0, network, static_cast<uint32_t>(deviceHash), text.data(),
                                    static_cast<uint32_t>(text.size()), completeConfiguration, resendUnchanged, false,
                                    timeoutSeconds);
}

vireon::StatusCode Wrappers::Device_GetConfigValues(const char* network, int deviceHash, double timeoutSeconds,
                                                    std::string& text) {
  char* out = nullptr;
  const int32_t status = c_kyvo_vireon6_get_configs(0, network, static_cast<uint32_t>(deviceHash), &out, false,
                                                    timeoutSeconds);
  // The pointer decides here, not the status, so a text that comes with a nonzero status is still
  // copied. The buffer is released only after the copy.
  if (out != nullptr) {
    text = out;
    std::free(out);
  }
  return status;
}

}  // namespace kyvo::vireon6::networking
