#pragma once
// "setconfig" and "setconfigv2": apply a configuration document uploaded as a file the
// request names ("file") or as the payload of a completed POST, read the device's
// configuration back and compare it with the upload. "Device" carries the read-back when the
// write was made, otherwise the upload; a document from a file is echoed only when it read
// as a configuration document, so naming a file never serves its content to the client.
//
// No file and no payload gives -128 (NoConfigs); a "file" that names nothing readable, with no
// payload to fall back on, gives -10034 (InvalidFile) with the path tried as "Path".
// A document that does not read gives -700 (InvalidJson), and one holding a number no double
// holds (1e400) a "ConfigMessage" that names it. A legacy upload naming a group or value the
// device does not have, or a value outside the range its group gives it, is refused with -1002
// (InvalidParamValue) and a "ConfigMessage" before anything is written.
// "setconfig" writes the group form, which a current-generation device not described by the
// definitions document does not hold: it gets -125 (FeatureNotSupported) and a
// "ConfigMessage" that points to "setconfigv2", before anything is read or sent.
#include <string>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/action_context.h"
#include "diagnostics/server/http_request.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

KYVO_EXPORT StatusCode SetConfig(ActionContext& context, const DeviceDescriptor& device, const std::string& file,
                                 const std::string& model, bool isPost, HttpRequestState& state);
// Whatever the desktop tool writes to a device may differ from what a robot program applied
// to it: the program's record of its applied values for that device is dropped, so its next
// apply sends them. Called after every write, answered or not.
KYVO_EXPORT void ForgetProgramConfigs(const DeviceDescriptor& device);
// The device's factory defaults; never in the middle of a legacy upload, which would write the
// configuration it read before them back over them.
KYVO_EXPORT StatusCode FactoryDefault(ActionContext& context, const DeviceDescriptor& device);
KYVO_EXPORT StatusCode SetConfigV2(ActionContext& context, const DeviceDescriptor& device, const std::string& file,
                                   const std::string& model, bool isPost, HttpRequestState& state);

}  // namespace kyvo::vireon::diagnostics
