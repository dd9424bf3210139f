#pragma once
// A dispatcher that hands each bus call to the simulation's, for tests that change how a bus
// looks or count what goes through it by overriding a call or two.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "sim/sim_canbus.h"

namespace kyvo::test::swerve_sim {

// Passes on the calls every dispatcher must answer. The optional ones (diagnostic
// transactions, registration, scheduler priorities, bus frames, bus keys) keep the base's
// defaults, which go through the calls below, so an override of one of these is seen by them too.
class SimForwardingBus : public vireon::platform::can::BaseCANbusDispatcher {
 public:
  using Sim = vireon::platform::can::SimCANbusDispatcher;
  using StatusCode = vireon::StatusCode;
  using canframe_t = vireon::platform::can::canframe_t;
  static Sim& S() { return Sim::GetInstance(); }

  std::vector<std::string> GetCANbusList() override { return S().GetCANbusList(); }
  int CANbus_GetNetworkType(const char* n) override { return S().CANbus_GetNetworkType(n); }
  void CANbus_GetStatus(float& u, uint32_t& b, uint32_t& t, uint32_t& r, uint32_t& e, int& st, const char* n,
                        bool a) override {
    S().CANbus_GetStatus(u, b, t, r, e, st, n, a);
  }
  StatusCode CANbus_SendFrame(uint32_t id, const uint8_t* d, uint8_t l, const char* n, bool a) override {
    return S().CANbus_SendFrame(id, d, l, n, a);
  }
  void CANComm_SendMessage(uint32_t id, const uint8_t* d, uint8_t l, int* st, const char* n, bool a) override {
    S().CANComm_SendMessage(id, d, l, st, n, a);
  }
  void CANComm_SendPeriodicMessage(uint32_t id, const uint8_t* d, uint8_t l, int p, int* st, const char* n,
                                   bool a) override {
    S().CANComm_SendPeriodicMessage(id, d, l, p, st, n, a);
  }
  void CANComm_StopPeriodicMessage(uint32_t id, const uint8_t* d, uint8_t l, int* st, const char* n, bool a) override {
    S().CANComm_StopPeriodicMessage(id, d, l, st, n, a);
  }
  void CANComm_ReceiveMessage(uint32_t id, canframe_t& f, int* st, const char* n, bool a) override {
    S().CANComm_ReceiveMessage(id, f, st, n, a);
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>& ids, uint16_t t, int* st, const char* n, bool a) override {
    S().CANComm_WaitForMessages(ids, t, st, n, a);
  }
  void CANComm_OpenStreamSession(uint32_t* h, uint32_t id, uint32_t m, uint32_t mx, int* st, const char* n,
                                 bool a) override {
    S().CANComm_OpenStreamSession(h, id, m, mx, st, n, a);
  }
  void CANComm_CloseStreamSession(uint32_t h, const char* n, bool a) override { S().CANComm_CloseStreamSession(h, n, a); }
  void CANComm_ReadStreamSession(uint32_t h, canframe_t* f, uint32_t mx, uint32_t* c, int* st, const char* n,
                                 bool a) override {
    S().CANComm_ReadStreamSession(h, f, mx, c, st, n, a);
  }
  int CANComm_GetTxSchedulerStatus(void* u, const char* n, bool a) override {
    return S().CANComm_GetTxSchedulerStatus(u, n, a);
  }
};

}  // namespace kyvo::test::swerve_sim
