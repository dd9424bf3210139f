// "selftest": the legacy text report of one device.
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/action_context.h"

namespace kyvo::vireon::diagnostics {

StatusCode ActionContext::SelfTest(const DeviceDescriptor& device) {
  // Such a device answers only the page self-test; it is not contacted at all.
  if (device.supportsDecoratedSelfTest != 0) return StatusCode::OnlySupportedInDialsetX;
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  std::string report;
  const StatusCode status = backEnd_->RunSelfTest(device, report);
  root_["SelfTest"] = report;
  return status;
}

}  // namespace kyvo::vireon::diagnostics
