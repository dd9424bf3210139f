#pragma once
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/can/can_frame.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

// Every bus operation of the kit goes through one dispatcher. The hardware build resolves
// names to bus managers through the adapter engine; the simulation build and tests put
// their own dispatcher behind the same exports (see InstallDispatcher).
//
// Network names reaching a dispatcher are never null and, except in the simulation build
// (one bus whatever the name), never empty: the exports map the empty name to the default
// bus first.
// The frames of one bus as a signal read takes them: what the dispatcher's slots 4, 10 and 11
// answer for one name (announcing), with the bus looked up once for all of the read's calls.
class BusFrames {
 public:
  // As CANbus_GetNetworkType: 1 (CAN 2.0), 2 (CAN FD) or a negative status.
  virtual int NetworkType() = 0;
  // As CANComm_ReceiveMessage: the status, and the latest frame of the id (zeroed on failure).
  virtual int ReceiveMessage(uint32_t arbId, canframe_t& frame) = 0;
  // As CANComm_WaitForMessages, for a list of distinct ids.
  virtual int WaitForMessages(std::span<const uint32_t> arbIds, uint16_t timeoutMs) = 0;

 protected:
  ~BusFrames() = default;
};

class BaseCANbusDispatcher {
 public:
  virtual ~BaseCANbusDispatcher() = default;

  // 0
  virtual StatusCode HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                           uint32_t& replyLength, uint32_t transactionParam, const char* name,
                                           bool announce);
  // 1
  virtual StatusCode RegisterCANbus(const char* name, bool announce);
  // 2
  virtual std::string GetHavrelDevName(const char* name);
  // 3
  virtual std::vector<std::string> GetCANbusList() = 0;
  // 4
  virtual int CANbus_GetNetworkType(const char* name) = 0;
  // 5
  virtual void CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status, const char* name,
                                bool announce) = 0;
  // 6
  virtual StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                                      bool announce) = 0;
  // 7
  virtual void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                   const char* name, bool announce) = 0;
  // 8
  virtual void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs,
                                           int* status, const char* name, bool announce) = 0;
  // 9
  virtual void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                           const char* name, bool announce) = 0;
  // 10
  virtual void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                                      bool announce) = 0;
  // 11
  virtual void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status,
                                       const char* name, bool announce) = 0;
  // 12
  virtual void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames,
                                         int* status, const char* name, bool announce) = 0;
  // 13
  virtual void CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce) = 0;
  // 14
  virtual void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames,
                                         uint32_t* count, int* status, const char* name, bool announce) = 0;
  // 15
  virtual int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce) = 0;
  // 16
  virtual int CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce);
  // 17
  virtual int CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce);

  // Runs `use` with the frames of bus `name` and returns what it returns. `mayWait` says
  // whether `use` will call WaitForMessages. This default hands each call to slots 4, 10 and
  // 11 with the name; a dispatcher that looks buses up overrides it to look the bus up once.
  using BusFramesUse = int (*)(BusFrames& frames, void* context);
  virtual int WithBusFrames(const char* name, bool mayWait, BusFramesUse use, void* context);

  // The key of the bus that `name` reaches (announcing, brought up when it is new): two names
  // give one key exactly when they reach one bus, so what is kept per bus is kept once
  // however a caller spells the bus. InvalidNetwork, key untouched, for a name that reaches
  // no bus. This default takes each name as a bus of its own.
  virtual StatusCode GetBusKey(const char* name, std::string& key);
};

// The dispatcher behind the exports. Unless one was installed, this is the build's own
// dispatcher (created on first use).
BaseCANbusDispatcher& Dispatcher();

// Puts another dispatcher behind the exports (the simulation build's, or a test's); null
// restores the build's own. The caller keeps ownership and keeps it alive while installed.
void InstallDispatcher(BaseCANbusDispatcher* dispatcher);

// Stops the build's own dispatcher at library exit: its engine task ends and every bus
// manager is dropped; the objects stay. Does nothing when it was never created.
void DisposeOwnDispatcher();

// The name the exports use for the empty network name.
const char* DefaultNetworkName();
// The name itself, or the default bus's for the empty name. The view of a zero-terminated
// name stays zero-terminated.
inline std::string_view DefaultedNetworkName(std::string_view name) {
  return name.empty() ? std::string_view(DefaultNetworkName()) : name;
}

}  // namespace kyvo::vireon::platform::can
