#pragma once
// A dispatcher for transport tests: records every frame sent, keeps stream sessions whose
// frames the test (or a scripted responder reacting to sent frames) delivers.
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::test {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;

struct SentFrame {
  uint32_t arbId;
  std::vector<uint8_t> data;
};

inline canframe_t MakeFrame(uint32_t id, std::vector<uint8_t> bytes) {
  canframe_t f{};
  f.arbId = id;
  f.len = static_cast<uint8_t>(bytes.size());
  std::memcpy(f.data, bytes.data(), bytes.size());
  return f;
}

class ScriptedBus : public kyvo::vireon::platform::can::BaseCANbusDispatcher {
 public:
  ScriptedBus() { kyvo::vireon::platform::can::InstallDispatcher(this); }
  ~ScriptedBus() override { kyvo::vireon::platform::can::InstallDispatcher(nullptr); }

  // Called for every frame sent; may Deliver() frames in answer.
  std::function<void(const SentFrame&)> responder;
  // Sends fail while this is positive (counted down per send).
  int failNextSends = 0;
  std::vector<SentFrame> sent;
  // Latest frame per id, answered by CANComm_ReceiveMessage.
  std::map<uint32_t, canframe_t> latest;

  // A session keeps at most the frames it was opened for, as the bus manager's does: a frame
  // that finds it full is lost.
  void Deliver(const canframe_t& f) {
    for (auto& [handle, s] : sessions_) {
      if ((f.arbId & s.mask) == (s.id & s.mask) && s.queue.size() < s.max) s.queue.push_back(f);
    }
  }
  size_t OpenSessions() const { return sessions_.size(); }

  std::vector<std::string> GetCANbusList() override { return {"can0"}; }
  int CANbus_GetNetworkType(const char*) override { return 2; }
  void CANbus_GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status, const char*,
                        bool) override {
    status = 0;
  }
  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char*, bool) override {
    if (failNextSends > 0) {
      --failNextSends;
      return StatusCode::TxFailed;
    }
    SentFrame f{arbId, std::vector<uint8_t>(data, data + length)};
    sent.push_back(f);
    if (responder) responder(f);
    return StatusCode::OK;
  }
  void CANComm_SendMessage(uint32_t, const uint8_t*, uint8_t, int* status, const char*, bool) override {
    *status = 0;
  }
  void CANComm_SendPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int, int* status, const char*,
                                   bool) override {
    *status = 0;
  }
  void CANComm_StopPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int* status, const char*, bool) override {
    *status = 0;
  }
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char*, bool) override {
    const auto it = latest.find(arbId);
    if (it == latest.end()) {
      *status = StatusCode::RxTimeout;
      return;
    }
    frame = it->second;
    *status = 0;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames, int* status,
                                 const char*, bool) override {
    *handle = nextHandle_++;
    sessions_[*handle] = Session{arbId, mask, maxFrames, {}};
    *status = 0;
  }
  void CANComm_CloseStreamSession(uint32_t handle, const char*, bool) override { sessions_.erase(handle); }
  void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count,
                                 int* status, const char*, bool) override {
    *count = 0;
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) {
      *status = StatusCode::InvalidHandle;
      return;
    }
    while (*count < maxFrames && !it->second.queue.empty()) {
      frames[(*count)++] = it->second.queue.front();
      it->second.queue.pop_front();
    }
    *status = 0;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override { return 0; }

 private:
  struct Session {
    uint32_t id;
    uint32_t mask;
    uint32_t max;
    std::deque<canframe_t> queue;
  };
  uint32_t nextHandle_ = 900;
  std::map<uint32_t, Session> sessions_;
};

}  // namespace kyvo::test
