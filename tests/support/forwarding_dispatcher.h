/*
 * Each override hands its arguments unchanged to the same method of next_ and returns what that
 * returns, so results, statuses and stream handles are those of the wrapped dispatcher. A derived
 * class overrides the calls it cares about and reaches the bus through next_ or the base method.
 * Nothing is buffered, locked or remembered here. The free function at the end lets such an
 * override tell which kind of thread is calling it.
 */
#pragma once
// A dispatcher that hands every bus call on to another one (the simulation's): the base of the
// test dispatchers that watch or hold back the frames a part of the kit sends and leave the rest
// of the bus as it was. Header-only, for the test programs and the whole robot programs they run.
#include <pthread.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::test {

class ForwardingDispatcher : public kyvo::vireon::platform::can::BaseCANbusDispatcher {
 public:
  using StatusCode = kyvo::vireon::StatusCode;
  using canframe_t = kyvo::vireon::platform::can::canframe_t;

  // Keeps a reference without owning it: next must outlive this object and any thread still
  // calling through it.
  explicit ForwardingDispatcher(BaseCANbusDispatcher& next) : next_(next) {}

  // CANComm_SendMessage and CANComm_SendPeriodicMessage do not pass through here, so an override
  // meant to see those frames as well must cover all three.
  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool announce) override {
    return next_.CANbus_SendFrame(arbId, data, length, name, announce);
  }
  StatusCode HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                   uint32_t& replyLength, uint32_t transactionParam, const char* name,
                                   bool announce) override {
    return next_.HavrelDiagTransaction(buffer, requestLength, bufferSize, replyLength, transactionParam, name,
                                       announce);
  }
  StatusCode RegisterCANbus(const char* name, bool announce) override { return next_.RegisterCANbus(name, announce); }
  std::string GetHavrelDevName(const char* name) override { return next_.GetHavrelDevName(name); }
  std::vector<std::string> GetCANbusList() override { return next_.GetCANbusList(); }
  int CANbus_GetNetworkType(const char* name) override { return next_.CANbus_GetNetworkType(name); }
  // The results come back through the references alone. An override that does not forward must
  // fill them itself, or the caller reads whatever its variables held before.
  void CANbus_GetStatus(float& utilization, uint32_t& busOff, uint32_t& txFull, uint32_t& rxError, uint32_t& txError,
                        int& status, const char* name, bool announce) override {
    next_.CANbus_GetStatus(utilization, busOff, txFull, rxError, txError, status, name, announce);
  }
  // An override that holds a frame back still has to write *status, because there is no return
  // value to report through.
  void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool announce) override {
    next_.CANComm_SendMessage(arbId, data, length, status, name, announce);
  }
  // The period goes to next_ and nothing is repeated here, so an override sees the request and not
  // each later transmission.
  void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs, int* status,
                                   const char* name, bool announce) override {
    next_.CANComm_SendPeriodicMessage(arbId, data, length, periodMs, status, name, announce);
  }
  void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                   const char* name, bool announce) override {
    next_.CANComm_StopPeriodicMessage(arbId, data, length, status, name, announce);
  }
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                              bool announce) override {
    next_.CANComm_ReceiveMessage(arbId, frame, status, name, announce);
  }
  // No lock is held here during the wait. An override that keeps its own mutex across this call
  // would shut out other threads for as long as next_ waits.
  void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status, const char* name,
                               bool announce) override {
    next_.CANComm_WaitForMessages(arbIds, timeoutMs, status, name, announce);
  }
  // The handle written is next_'s own, with no table kept here, so reads and closes must reach
  // that same dispatcher.
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames, int* status,
                                 const char* name, bool announce) override {
    next_.CANComm_OpenStreamSession(handle, arbId, mask, maxFrames, status, name, announce);
  }
  void CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce) override {
    next_.CANComm_CloseStreamSession(handle, name, announce);
  }
  // An override that drops frames after forwarding must close the gaps in the array and lower
  // *count to match.
  void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count,
                                 int* status, const char* name, bool announce) override {
    next_.CANComm_ReadStreamSession(handle, frames, maxFrames, count, status, name, announce);
  }
  int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce) override {
    return next_.CANComm_GetTxSchedulerStatus(unused, name, announce);
  }
  int CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) override {
    return next_.CANComm_SetRxSchedPriority(priority, roundRobin, name, announce);
  }
  int CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) override {
    return next_.CANComm_SetTxSchedPriority(priority, roundRobin, name, announce);
  }
  // The callback and its context go straight to next_, so what the callback is given skips any
  // filtering an override does in CANComm_ReceiveMessage or CANComm_ReadStreamSession.
  int WithBusFrames(const char* name, bool mayWait, BusFramesUse use, void* context) override {
    return next_.WithBusFrames(name, mayWait, use, context);
  }
  // The wrapper reports the same key as next_ for a given name, so callers comparing keys see one
  // bus, not two.
  StatusCode GetBusKey(const char* name, std::string& key) override { return next_.GetBusKey(name, key); }

 protected:
  // Protected so that a derived class can call the wrapped dispatcher directly, past its own
  // overrides.
  BaseCANbusDispatcher& next_;
};

// Whether the calling thread is one on which the diagnostics server answers a connection (its
// device list and the dynamic ids are kept by threads of other names).
inline bool OnDiagnosticsRequestThread() {
  // Linux limits a thread name to 15 characters plus the terminator, and the name compared below
  // uses all 15, so a longer one could not be set on a thread.
  char name[16] = {};
  // If the name cannot be read the answer is false, and strcmp is not reached.
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "KYVO:DiagClient") == 0;
}

}  // namespace kyvo::test
