#pragma once
// Where control frames leave the control exports: the three calls of the network state
// manager that the exports use, kept behind one small seam.
#include <cstdint>
#include <string>

#include "platform/can/can_frame.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::capi::tx {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;

// Sends the frame once; a periodic frame with the same id on that network stops first.
StatusCode SendOnce(const std::string& network, const canframe_t& frame);
// Registers (or replaces) the periodic frame of the frame's id on that network.
StatusCode SendPeriodic(const std::string& network, const canframe_t& frame, int32_t periodMs);
// Stops the periodic frame with that id on that network; 0 when there was none.
StatusCode StopPeriodic(const std::string& network, uint32_t arbId);

}  // namespace kyvo::vireon6::capi::tx
