/*
 * Sends the empty request, and swaps a new object into the applied control when StoreApplied
 * cannot reuse the held one.
 */
#include "controls/control_request.h"

#include "capi/control_exports.h"

namespace kyvo::vireon6::controls {

void ControlRequest::Replace(std::shared_ptr<ControlRequest>& appliedControl,
                             std::shared_ptr<ControlRequest>&& fresh) noexcept {
  appliedControl = std::move(fresh);
}

vireon::StatusCode EmptyControl::SendRequest(const char* network, uint32_t deviceHash,
                                             std::shared_ptr<ControlRequest>& appliedControl) const {
  // Stored before sending, so the copy stays even when the export returns an error.
  StoreApplied(*this, appliedControl);
  return c_kyvo_vireon6_RequestControlEmpty(network, deviceHash, 0.0);
}

}  // namespace kyvo::vireon6::controls
