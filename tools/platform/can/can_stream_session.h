#pragma once
#include <cstdint>
#include <string>

#include "platform/can/can_frame.h"

namespace kyvo::vireon::platform::can {

// Owns one stream session on a bus: the frames that match an id and mask, read in batches.
class CANStreamSession {
 public:
  CANStreamSession() = default;
  CANStreamSession(uint32_t arbId, uint32_t mask, uint32_t maxFrames, std::string busName, bool announce);
  CANStreamSession(CANStreamSession&& other) noexcept;
  CANStreamSession& operator=(CANStreamSession&& other) noexcept;
  CANStreamSession(const CANStreamSession&) = delete;
  CANStreamSession& operator=(const CANStreamSession&) = delete;
  ~CANStreamSession();

  void Close();
  bool IsOpen() const { return handle_ != 0; }
  uint32_t GetHandle() const { return handle_; }
  int32_t GetLastError() const { return lastError_; }
  // Reads up to maxFrames frames; 0 with last error -1601 when no session is open.
  uint32_t Read(canframe_t* frames, uint32_t maxFrames);

 private:
  uint32_t handle_ = 0;
  std::string busName_;
  bool announce_ = false;
  int32_t lastError_ = 0;
};

}  // namespace kyvo::vireon::platform::can
