/*
 * Ties a stream session handle to one movable owner that closes it on destruction. The bus name is
 * kept beside the handle because reads and closes need both.
 */
#include "platform/can/can_stream_session.h"

#include <utility>

#include "platform/can/canbus_exports.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

CANStreamSession::CANStreamSession(uint32_t arbId, uint32_t mask, uint32_t maxFrames, std::string busName,
                                   bool announce)
    : busName_(std::move(busName)), announce_(announce) {
  int status = 0;
  CANComm_OpenStreamSession(&handle_, arbId, mask, maxFrames, &status, busName_.c_str(), announce_);
  lastError_ = status;
  // A failed open leaves no handle, so Close makes no call and Read reports InvalidHandle.
  if (status != 0) handle_ = 0;
}

CANStreamSession::CANStreamSession(CANStreamSession&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      busName_(std::move(other.busName_)),
      announce_(other.announce_),
      lastError_(other.lastError_) {}

CANStreamSession& CANStreamSession::operator=(CANStreamSession&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten: the old handle can only be closed under its
    // old bus name.
    Close();
    handle_ = std::exchange(other.handle_, 0);
    busName_ = std::move(other.busName_);
    announce_ = other.announce_;
    lastError_ = other.lastError_;
  }
  return *this;
}

CANStreamSession::~CANStreamSession() { Close(); }

void CANStreamSession::Close() {
  if (handle_ != 0) CANComm_CloseStreamSession(handle_, busName_.c_str(), announce_);
  handle_ = 0;
}

uint32_t CANStreamSession::Read(canframe_t* frames, uint32_t maxFrames) {
  if (handle_ == 0) {
    lastError_ = StatusCode::InvalidHandle;
    return 0;
  }
  uint32_t count = 0;
  int status = 0;
  CANComm_ReadStreamSession(handle_, frames, maxFrames, &count, &status, busName_.c_str(), announce_);
  // A nonzero status can accompany frames: after an overflow the bus manager reports -1006 yet
  // still delivers the queued ones.
  lastError_ = status;
  return count;
}

}  // namespace kyvo::vireon::platform::can
