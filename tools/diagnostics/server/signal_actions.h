#pragma once
// Diagnostics actions on a device's signals: what the model offers ("getsignals",
// "getsetters", and "getcommonsignals" for every model), the latest values
// ("getsignalvalue"), a one-value configuration write ("setgenericsignal"), the LED and lock
// details from the self-test values ("deviceinformation"), the update frequencies of its
// status frames ("setupdatefrequency", "forceresetupdatefreq") and the mount-pose
// calibration command ("calmountpose").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/action_context.h"
#include "diagnostics/server/http_request.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// A signal number parameter: the decimal digits at its start (later characters are
// ignored). -1002 when missing, -10003 when empty, without a digit at its start or above
// 65535.
KYVO_EXPORT StatusCode ParseSignalParam(const RequestParams& params, const char* name, uint16_t& spn);
// A number parameter in plain or exponent notation at its start (later characters are
// ignored). -1002 when missing; -10003 when no finite number starts it ("nan" and "inf" are
// refused: they would reach device values and period arithmetic).
KYVO_EXPORT StatusCode ParseNumberParam(const RequestParams& params, const char* name, double& value);

KYVO_EXPORT StatusCode GetModelSignals(ActionContext& context, const DeviceDescriptor& device);
KYVO_EXPORT StatusCode GetModelSetters(ActionContext& context, const DeviceDescriptor& device);
KYVO_EXPORT StatusCode GetCommonSignals(ActionContext& context);
KYVO_EXPORT StatusCode GetSignalValues(ActionContext& context, const DeviceDescriptor& device,
                                       const RequestParams& params);
KYVO_EXPORT StatusCode SetGenericSignal(ActionContext& context, const DeviceDescriptor& device,
                                        const RequestParams& params);
KYVO_EXPORT StatusCode GetDeviceInformation(ActionContext& context, const DeviceDescriptor& device);

KYVO_EXPORT StatusCode SetSignalUpdateFrequency(ActionContext& context, const DeviceDescriptor& device,
                                                const RequestParams& params);
// Every frame's default period, one write each; `ended` is asked before each write, and once it
// answers true the rest are given up (AppIsTerminating).
KYVO_EXPORT StatusCode ForceResetUpdateFrequencies(ActionContext& context, const DeviceDescriptor& device,
                                                   const std::function<bool()>& ended);

// The calibration frame on the device's own bus for its device number; -123 when the bus
// does not take it.
KYVO_EXPORT StatusCode SendMountPoseCalibration(const DeviceDescriptor& device);

}  // namespace kyvo::vireon::diagnostics
