/*
 * Default batch send for a driver that doesn't override it: one virtual SendFrame per frame, so a
 * zero count never reads `frames` and returns OK.
 */
#include "platform/can/base_can_driver.h"

namespace kyvo::vireon::platform::can {

StatusCode BaseCANDriver::SendFrames(const canframe_t* frames, uint32_t count, SocketCANBus* bus) {
  StatusCode first = StatusCode::OK;
  for (uint32_t i = 0; i < count; ++i) {
    const StatusCode r = SendFrame(frames[i].arbId, frames[i].data, frames[i].len, bus);
    if (first == StatusCode::OK && r != StatusCode::OK) first = r;
  }
  return first;
}

}  // namespace kyvo::vireon::platform::can
