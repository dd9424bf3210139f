#pragma once
// Which signals each status frame of each device model carries, first signal first. Built on
// first use and never changed afterwards, so any thread reads it without a lock.
#include <cstdint>
#include <vector>

#include "capi/default_frame_periods.h"

namespace kyvo::vireon6::networking {

// The frame's signals, or an empty list when the model or the frame is missing.
const std::vector<int32_t>& GetFrameSignals(_device_hash_t modelCode, uint32_t frameIndex);

}  // namespace kyvo::vireon6::networking
