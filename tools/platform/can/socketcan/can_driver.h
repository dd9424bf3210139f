#pragma once
#include "platform/can/base_can_driver.h"

namespace kyvo::vireon::platform::can {

// The SocketCAN frame driver: turns frame records into socket records and back. It holds
// no state; every operation works on the bus it is given, and one object serves every
// bus.
class CANDriver final : public BaseCANDriver {
 public:
  static CANDriver& GetInstance();

  // Utilisation (0.0-1.0), bus-off and transmit-full counts and error counters. Without a
  // bus the status is -1 and nothing else is written.
  StatusCode GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                       uint32_t& txErrorCount, int& status, SocketCANBus* bus) override;
  // Sends one extended-id frame: CAN FD with bit-rate switching once the bus's bring-up
  // finished on a CAN FD interface, a classic frame otherwise. A length over 64, or over 8
  // for a classic frame, is refused (-1002) before anything is copied; a write that does
  // not take the whole record fails (-1).
  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) override;
  uint16_t GetReceiveBatchSize() override { return kReceiveBatchSize; }
  // Waits up to the time-out for the first frame, then drains what is queued without
  // waiting, up to the capacity. 0 when at least one frame was read, 1 when none. The
  // received length is authoritative: data bytes past it are zeroed.
  // A negative time-out waits until a frame arrives or WakeReceiver is called (see the bus's
  // Read).
  StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                           SocketCANBus* bus) override;
  bool CanWakeReceiver(SocketCANBus* bus) override;
  void WakeReceiver(SocketCANBus* bus) override;

  static constexpr uint16_t kReceiveBatchSize = 16;
};

}  // namespace kyvo::vireon::platform::can
