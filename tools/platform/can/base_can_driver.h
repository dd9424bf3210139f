#pragma once
#include <cstdint>

#include "platform/can/can_frame.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

class SocketCANBus;

// The frame driver under a bus manager. The SocketCAN driver implements it for real
// interfaces; the bus argument is the bus manager's own bus and may be null (a manager
// handed out after the adapter engine stopped has no bus).
class BaseCANDriver {
 public:
  virtual ~BaseCANDriver() = default;

  virtual StatusCode GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                               uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status,
                               SocketCANBus* bus) = 0;
  virtual StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) = 0;
  // Sends every frame in order whatever the earlier results; the first nonzero result wins.
  virtual StatusCode SendFrames(const canframe_t* frames, uint32_t count, SocketCANBus* bus);
  virtual uint16_t GetReceiveBatchSize() = 0;
  virtual StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                                   SocketCANBus* bus) = 0;

  // Whether ReceiveFrames on the bus may be called with a negative time-out: such a call
  // waits until a frame arrives or WakeReceiver is called for the bus, with no time-out, so
  // a reader of an idle bus sleeps instead of polling. A driver that cannot be woken is read
  // with a bounded time-out.
  virtual bool CanWakeReceiver(SocketCANBus* bus) {
    (void)bus;
    return false;
  }
  // Ends a ReceiveFrames of the bus that waits without a time-out. When none waits, the next
  // such call returns at once (with the frames queued by then, perhaps none).
  virtual void WakeReceiver(SocketCANBus* bus) { (void)bus; }
};

}  // namespace kyvo::vireon::platform::can
