#pragma once
// Device actions answered from the library's own tables, without talking to the device:
// the control catalogue ("getcontrols") and the self-test page template
// ("decoratedselftesttemplate") of the device's model.
#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/action_context.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// Sets "Controls" to the catalogue of the device's model (null for a model without one).
KYVO_EXPORT StatusCode GetControlsAction(ActionContext& context, const DeviceDescriptor& device);

// Sets "SelfTestTemplate" to the page of the device's model, an empty text when there is none.
KYVO_EXPORT StatusCode SelfTestTemplateAction(ActionContext& context, const DeviceDescriptor& device);

}  // namespace kyvo::vireon::diagnostics
