#pragma once
// The simulated bus under the unchanged CAN stack: a driver that hands frames to the
// simulation engine and takes the robot side's frames from its queue, and a dispatcher that
// knows exactly one bus, whatever the network name.
#include "platform/can/base_can_driver.h"
#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::vireon::platform::can {

class SimCANDriver final : public BaseCANDriver {
 public:
  static SimCANDriver& GetInstance();

  StatusCode GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                       uint32_t& txErrorCount, int& status, SocketCANBus* bus) override;
  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) override;
  uint16_t GetReceiveBatchSize() override;
  StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                           SocketCANBus* bus) override;
  bool CanWakeReceiver(SocketCANBus*) override { return true; }
  void WakeReceiver(SocketCANBus* bus) override;
};

class SimCANbusDispatcher final : public BaseCANbusDispatcher {
 public:
  static SimCANbusDispatcher& GetInstance();

  std::vector<std::string> GetCANbusList() override;
  int CANbus_GetNetworkType(const char* name) override;
  void CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                        uint32_t& txErrorCount, int& status, const char* name, bool announce) override;
  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool announce) override;
  void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool announce) override;
  void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs, int* status,
                                   const char* name, bool announce) override;
  void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                   const char* name, bool announce) override;
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                              bool announce) override;
  void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status, const char* name,
                               bool announce) override;
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames, int* status,
                                 const char* name, bool announce) override;
  void CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce) override;
  void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count,
                                 int* status, const char* name, bool announce) override;
  int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce) override;
  // The one bus looked up once for the whole read, its waits without a set of ids.
  int WithBusFrames(const char* name, bool mayWait, BusFramesUse use, void* context) override;
  // Every name gives the key of the one bus: the empty name it is listed under.
  StatusCode GetBusKey(const char* name, std::string& key) override;
};

}  // namespace kyvo::vireon::platform::can
