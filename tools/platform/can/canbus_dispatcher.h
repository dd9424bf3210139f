#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::vireon::platform::can {

class BusMgr;
class HavrelEngine;

// The hardware build's dispatcher: every bus export resolves its network name to a bus
// manager through the adapter engine and calls the manager, the CAN driver or the bus.
// Each call holds the manager shared until it returns, so the engine may drop a bus while
// calls on it are in progress; the short calls that many threads make at once (a read that
// does not wait, a periodic registration) use the engine's view instead, which the engine
// waits for before it drops a manager. A name that cannot name a bus is refused with
// InvalidNetwork (-10001) before anything is made for it.
class CANbusDispatcher final : public BaseCANbusDispatcher {
 public:
  // The dispatcher of the process; the first call makes it and starts the adapter engine.
  static CANbusDispatcher& GetInstance();
  // Library exit: stops the engine of the process when it exists and drops every bus
  // manager. Neither the engine nor the dispatcher goes away.
  static void DisposeEngine();

  // A dispatcher over the given engine (GetInstance uses the engine of the process).
  explicit CANbusDispatcher(HavrelEngine& engine);

  StatusCode HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                   uint32_t& replyLength, uint32_t transactionParam, const char* name,
                                   bool announce) override;
  StatusCode RegisterCANbus(const char* name, bool announce) override;
  std::string GetHavrelDevName(const char* name) override;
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
  // One look-up of the bus for the whole read. A read that does not wait uses the engine's
  // view without taking a reference to the manager (the engine cannot drop it meanwhile).
  int WithBusFrames(const char* name, bool mayWait, BusFramesUse use, void* context) override;
  // The name the bus manager's bus goes by, which is its key in the engine: an adapter's
  // unique id, device name and interface name all give the unique id.
  StatusCode GetBusKey(const char* name, std::string& key) override;
  // -1 once for every network name after its bus manager was made or lost its periodic
  // frames, else 0. Names that reach one manager (an adapter's id and device name) each
  // hear of every reset, so each can register its own periodic frames again.
  int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce) override;
  int CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) override;
  int CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) override;

  // Layout of the adapter transaction buffer.
  static constexpr uint32_t kDiagMinBufferSize = 13;
  static constexpr uint32_t kDiagMaxBufferSize = 65535;
  static constexpr uint32_t kDiagHeaderSize = 10;
  static constexpr uint8_t kDiagMarker = 0xAA;
  static constexpr uint8_t kDiagNegativeResponse = 0x7F;
  static constexpr uint8_t kDiagPositiveOffset = 0x40;

 private:
  std::shared_ptr<BusMgr> Bus(const char* name, bool announce);
  // The bus, or the adapter device, of this name is classic CAN whatever its interface says.
  bool IsClassicOnly(std::string_view name) const;

  // Resets of each manager counted from its read-and-clear flag, and the count each name
  // has seen.
  struct ManagerResets {
    std::weak_ptr<BusMgr> manager;
    uint64_t generation = 0;
  };
  struct NameResets {
    std::weak_ptr<BusMgr> manager;
    uint64_t seen = 0;
  };

  HavrelEngine& engine_;
  std::mutex resetMutex_;
  std::map<const BusMgr*, ManagerResets> managerResets_;  // guarded by resetMutex_
  std::map<std::string, NameResets> nameResets_;          // guarded by resetMutex_
};

}  // namespace kyvo::vireon::platform::can
