/*
 * Stands in for the bus by turning each send or stop into entries in memory. Sends go to a log in
 * call order, and the periodic table holds what would still be repeating, keyed by network and id.
 * Tests read both through copies, while one mutex guards all state. Nothing is ever received, so
 * the receive calls report a timeout.
 */
#pragma once
// A dispatcher that records what reaches the bus layer and keeps the periodic frames it
// was asked to send, so the whole control path runs without a bus.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::test {

class RecordingDispatcher final : public vireon::platform::can::BaseCANbusDispatcher {
 public:
  using StatusCode = vireon::StatusCode;
  using canframe_t = vireon::platform::can::canframe_t;

  struct Sent {
    std::string network;
    uint32_t arbId;
    std::vector<uint8_t> data;
    int periodMs;  // 0 for a one-shot frame
  };
  struct Periodic {
    std::vector<uint8_t> data;
    int periodMs;
  };

  RecordingDispatcher() = default;

  // Network type the dispatcher reports: 1 classic (the default), 2 CAN FD.
  void SetNetworkType(const std::string& network, int type) {
    std::lock_guard lock(mutex_);
    types_[network] = type;
  }
  void FailSends(bool fail) {
    std::lock_guard lock(mutex_);
    failSends_ = fail;
  }

  // Returns a copy made under the lock, so a test can walk it while other threads keep sending.
  std::vector<Sent> Sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  std::vector<std::pair<std::string, uint32_t>> Stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  std::map<std::pair<std::string, uint32_t>, Periodic> PeriodicFrames() const {
    std::lock_guard lock(mutex_);
    return periodic_;
  }
  // Empties only the two logs. Periodic frames, network types and the failure switch survive, so a
  // test can look at the next step alone without losing what is still repeating.
  void ClearLog() {
    std::lock_guard lock(mutex_);
    sends_.clear();
    stops_.clear();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    sends_.clear();
    stops_.clear();
    periodic_.clear();
    types_.clear();
    failSends_ = false;
  }

  std::vector<std::string> GetCANbusList() override { return {}; }
  int CANbus_GetNetworkType(const char* name) override {
    std::lock_guard lock(mutex_);
    // Looks up with find rather than operator[], which would insert a 0 for an unknown network
    // instead of reporting 1.
    const auto it = types_.find(name);
    return it == types_.end() ? 1 : it->second;
  }
  void CANbus_GetStatus(float& u, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, int& status, const char*,
                        bool) override {
    u = 0;
    a = b = c = d = 0;
    status = 0;
  }
  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool) override {
    int status = 0;
    // Takes no lock here, because the callee locks the same non-recursive mutex and holding it
    // already would deadlock.
    CANComm_SendMessage(arbId, data, length, &status, name, false);
    return status;
  }
  void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool) override {
    std::lock_guard lock(mutex_);
    // Logged before the outcome is chosen, so a send that is made to fail still shows up in
    // Sends().
    sends_.push_back({name, arbId, std::vector<uint8_t>(data, data + length), 0});
    periodic_.erase({name, arbId});  // a one-shot send ends the periodic sending of its id
    *status = failSends_ ? StatusCode::TxFailed : StatusCode::OK;
  }
  void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs, int* status,
                                   const char* name, bool) override {
    std::lock_guard lock(mutex_);
    sends_.push_back({name, arbId, std::vector<uint8_t>(data, data + length), periodMs});
    // A failed periodic request leaves the table as it was: if the id was repeating at 10 ms, that
    // entry keeps its old payload and period. A failed one-shot send, by contrast, still removes
    // the entry.
    if (failSends_) {
      *status = StatusCode::TxFailed;
      return;
    }
    periodic_[{name, arbId}] = {std::vector<uint8_t>(data, data + length), periodMs};
    *status = StatusCode::OK;
  }
  void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int* status, const char* name,
                                   bool) override {
    std::lock_guard lock(mutex_);
    // Every stop request is logged, even for an id that was not repeating, and it reports OK
    // whatever FailSends was set to.
    stops_.emplace_back(name, arbId);
    periodic_.erase({name, arbId});
    *status = StatusCode::OK;
  }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t, uint32_t, uint32_t, int* status, const char*,
                                 bool) override {
    *handle = 0;
    *status = StatusCode::TxFailed;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override {}
  void CANComm_ReadStreamSession(uint32_t, canframe_t*, uint32_t, uint32_t* count, int* status, const char*,
                                 bool) override {
    *count = 0;
    *status = StatusCode::InvalidHandle;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override { return 0; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> types_;
  bool failSends_ = false;
  std::vector<Sent> sends_;
  std::vector<std::pair<std::string, uint32_t>> stops_;
  // Keyed by network and id together, so the same id on two networks has two entries, and a
  // repeated request replaces its own.
  std::map<std::pair<std::string, uint32_t>, Periodic> periodic_;
};

}  // namespace kyvo::test
