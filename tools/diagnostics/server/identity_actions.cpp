// The device actions that identify and set up one device, as far as they put something into
// the reply; "blink", "entercal" and "factorydef" forward to the back end unchanged.
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/action_context.h"

namespace kyvo::vireon::diagnostics {

StatusCode ActionContext::SetId(DeviceDescriptor& device, uint32_t newId) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  const StatusCode status = backEnd_->AssignDeviceID(device, newId);
  root_["NewID"] = newId;
  return status;
}

StatusCode ActionContext::SetName(DeviceDescriptor& device, const std::string& name) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  const StatusCode status = backEnd_->SaveDeviceName(device, name.c_str());
  root_["NewName"] = name;
  return status;
}

}  // namespace kyvo::vireon::diagnostics
