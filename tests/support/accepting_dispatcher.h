#pragma once
// A dispatcher stand-in whose sends and status queries all succeed and keep nothing, and
// which has no stream sessions: the base for stand-ins that only answer the receive side
// (or nothing at all), so each states just what it does differently.
//
// Header-only so that test programs and benchmark programs can both use it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::test {

class AcceptingDispatcher : public kyvo::vireon::platform::can::BaseCANbusDispatcher {
 public:
  using StatusCode = kyvo::vireon::StatusCode;
  using canframe_t = kyvo::vireon::platform::can::canframe_t;

  std::vector<std::string> GetCANbusList() override { return {}; }
  void CANbus_GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status, const char*,
                        bool) override {
    status = 0;
  }
  StatusCode CANbus_SendFrame(uint32_t, const uint8_t*, uint8_t, const char*, bool) override { return 0; }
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
  void CANComm_OpenStreamSession(uint32_t*, uint32_t, uint32_t, uint32_t, int* status, const char*, bool) override {
    *status = StatusCode::NotImplemented;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override {}
  void CANComm_ReadStreamSession(uint32_t, canframe_t*, uint32_t, uint32_t* count, int* status, const char*,
                                 bool) override {
    *count = 0;
    *status = StatusCode::NotImplemented;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override { return 0; }
};

}  // namespace kyvo::test
