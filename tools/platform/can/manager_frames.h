#pragma once
// The frames of one bus manager as a signal read takes them (BusFrames), for dispatchers that
// look the bus up once per read.
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"

namespace kyvo::vireon::platform::can {

// `manager` null: a name that names no bus; every call answers InvalidNetwork.
class ManagerFrames final : public BusFrames {
 public:
  ManagerFrames(int networkType, BusMgr* manager) : networkType_(networkType), manager_(manager) {}
  int NetworkType() override { return networkType_; }
  int ReceiveMessage(uint32_t arbId, canframe_t& frame) override {
    if (manager_ == nullptr) {
      frame = canframe_t{};
      return StatusCode::InvalidNetwork;
    }
    return manager_->ReceiveMessage(arbId, frame);
  }
  int WaitForMessages(std::span<const uint32_t> arbIds, uint16_t timeoutMs) override {
    return manager_ != nullptr ? manager_->WaitForMessageIds(arbIds, timeoutMs)
                               : StatusCode(StatusCode::InvalidNetwork);
  }

 private:
  int networkType_;
  BusMgr* manager_;
};

}  // namespace kyvo::vireon::platform::can
