// The dispatcher of this build when nothing else was installed. Until the adapter engine
// exists it reaches no bus: sends fail, receives time out, the bus list is empty.
#if !defined(KYVO_FLAVOUR_SIM)  // the simulation build's dispatcher lives in tools/sim
#include <cstring>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::vireon::platform::can {

namespace {

class NoBusDispatcher final : public BaseCANbusDispatcher {
 public:
  std::vector<std::string> GetCANbusList() override { return {}; }
  int CANbus_GetNetworkType(const char*) override { return 1; }
  void CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                        uint32_t& txErrorCount, int& status, const char*, bool) override {
    utilization = 0;
    busOffCount = txFullCount = rxErrorCount = txErrorCount = 0;
    status = -1;
  }
  StatusCode CANbus_SendFrame(uint32_t, const uint8_t*, uint8_t, const char*, bool) override {
    return StatusCode::TxFailed;
  }
  void CANComm_SendMessage(uint32_t, const uint8_t*, uint8_t, int* status, const char*, bool) override {
    Set(status, StatusCode::TxFailed);
  }
  void CANComm_SendPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int, int* status, const char*,
                                   bool) override {
    Set(status, StatusCode::TxFailed);
  }
  void CANComm_StopPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int* status, const char*, bool) override {
    Set(status, StatusCode::OK);
  }
  void CANComm_ReceiveMessage(uint32_t, canframe_t& frame, int* status, const char*, bool) override {
    frame = canframe_t{};
    Set(status, StatusCode::RxTimeout);
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    Set(status, StatusCode::RxTimeout);
  }
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t, uint32_t, uint32_t, int* status, const char*,
                                 bool) override {
    if (handle != nullptr) *handle = 0;
    Set(status, StatusCode::TxFailed);
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override {}
  void CANComm_ReadStreamSession(uint32_t, canframe_t*, uint32_t, uint32_t* count, int* status, const char*,
                                 bool) override {
    if (count != nullptr) *count = 0;
    Set(status, StatusCode::InvalidHandle);
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override { return 0; }

 private:
  static void Set(int* status, int value) {
    if (status != nullptr) *status = value;
  }
};

}  // namespace

BaseCANbusDispatcher& OwnDispatcher() {
  static NoBusDispatcher dispatcher;
  return dispatcher;
}

// The no-bus dispatcher owns no engine, thread or bus manager.
void DisposeOwnDispatcher() {}

}  // namespace kyvo::vireon::platform::can

#endif  // !KYVO_FLAVOUR_SIM
