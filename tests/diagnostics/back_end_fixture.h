#pragma once
// A device back end on a dispatcher without buses: its worker runs but finds nothing, so a
// test feeds replies to the reply store and reads the records itself.
#include <gtest/gtest.h>

#include <memory>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test {

// No buses at all.
class NoBuses : public AcceptingDispatcher {
 public:
  int CANbus_GetNetworkType(const char*) override { return 1; }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
};

class BackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vireon::platform::can::InstallDispatcher(&bus_);
    backEnd_ = std::make_unique<vireon::diagnostics::KyvoDeviceInterface>();
  }
  void TearDown() override {
    backEnd_.reset();
    vireon::platform::can::InstallDispatcher(nullptr);
  }

  NoBuses bus_;
  std::unique_ptr<vireon::diagnostics::KyvoDeviceInterface> backEnd_;
};

}  // namespace kyvo::test
