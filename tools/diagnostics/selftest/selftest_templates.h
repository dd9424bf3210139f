#pragma once
// The self-test page templates of the current-generation models. The desktop tool fills the
// "<!--[key]-->" placeholders of a page with the self-test values reply and shows it.
#include <string>
#include <string_view>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/tables/model_words.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// The page of a model; constant text that lives as long as the library.
KYVO_EXPORT std::string_view SelfTestTemplate(CurrentModel model);

// The page of the model the device's model text names: 0 with the page in `out`, or -1601
// (InvalidHandle) with `out` empty when the text names no current model.
KYVO_EXPORT StatusCode WriteSelfTestTemplate(const DeviceDescriptor& device, std::string& out);

}  // namespace kyvo::vireon::diagnostics
