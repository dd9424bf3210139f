// The device actions that identify and set up one device, as far as they put something into
// the reply; "blink" and "entercal" forward to the back end unchanged ("factorydef" too, never in
// the middle of a legacy upload: config_actions.cpp).
#include <charconv>
#include <cstdint>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/action_context.h"

namespace kyvo::vireon::diagnostics {

StatusCode ActionContext::SetId(DeviceDescriptor& device, const std::string& newId) {
  // A renumbering moves the device away from every program that addresses it, so only a text
  // that is wholly a decimal device number goes to the device: a missing, empty or partly
  // numeric one ("3abc") is refused and echoed as given, never read as 0 or 3. A number
  // outside 0..62 is refused too; it is echoed as a number (a negative one, or one beyond 32
  // bits, as 4294967295), never cut down to a device number.
  int64_t asked = 0;
  const char* const end = newId.data() + newId.size();
  const auto [stop, error] = std::from_chars(newId.data(), end, asked);
  if (newId.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
    root_["NewID"] = newId;
    return StatusCode::CouldNotReqSetId;
  }
  const bool fits = error == std::errc() && asked >= 0 && asked <= UINT32_MAX;
  root_["NewID"] = fits ? static_cast<uint32_t>(asked) : UINT32_MAX;
  if (!fits || asked > KyvoDeviceInterface::kMaxNewId) return StatusCode::CouldNotReqSetId;
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  return backEnd_->AssignDeviceID(device, static_cast<unsigned>(asked));
}

StatusCode ActionContext::SetName(DeviceDescriptor& device, const std::string& name) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  const StatusCode status = backEnd_->SaveDeviceName(device, name.c_str());
  root_["NewName"] = name;
  return status;
}

}  // namespace kyvo::vireon::diagnostics
