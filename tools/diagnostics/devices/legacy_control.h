#pragma once
// The control worker behind "control": it packs each request's complete control state into
// the legacy control frame of one legacy motor controller and sends it every 10 ms for nine
// ticks after the request, with the broadcast enable frame on request while the robot program
// does not allow transmitting.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/http_request.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::legacy::diagnostics {

// The 8 data bytes of the legacy control frame as one number: bit n is bit n mod 8 of byte n / 8.
KYVO_EXPORT uint64_t BuildLegacyControlFrame(const vireon::diagnostics::RequestParams& params);
// The frame with its check bit (bit 52) set from the rest of the frame.
KYVO_EXPORT uint64_t WithLegacyCheckBit(uint64_t frame);

class KYVO_EXPORT Control {
 public:
  static constexpr uint32_t kIdleLimit = 99;
  static constexpr uint32_t kEnableFrameId = 0x401BF;

  Control();
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // -125 for a device that is not a legacy motor controller; nothing changes then.
  StatusCode ProcessRequest(const vireon::diagnostics::DeviceDescriptor& device,
                            const vireon::diagnostics::RequestParams& params);
  void Stop();
  // One pass of the worker on the calling thread (for tests).
  void TickOnce();

 private:
  void WorkerMain();

  // The worker runs at a real-time priority and shares this lock with the client threads.
  kyvo::pi_mutex dataMutex_;
  std::string busName_;
  uint32_t arbId_ = 0;
  bool sendEnable_ = false;
  bool sendControl_ = false;
  uint32_t idleTime_ = 0xFFFF;
  bool frameChanged_ = true;
  uint64_t builtFrame_ = 0;
  uint64_t lastFrame_ = 0;
  uint64_t sentFrame_ = 0;
  std::mutex stopMutex_;
  threading::ManualEvent stopEvent_;
  threading::ManualEvent activation_;
  std::thread worker_;
};

}  // namespace kyvo::vireon::legacy::diagnostics
