#pragma once
// The simulation engine on its own thread, as in a robot program, with the linked legacy
// plug-ins and no robot program that allows transmitting. The legacy plug-ins never forget a
// device number, so each test of a program creates its devices under numbers of its own.
#include <gtest/gtest.h>

#include "platform/can/network_state_manager.h"
#include "platform/runtime_state.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace kyvo::test {

class ThreadedEngineTest : public ::testing::Test {
 protected:
  using DeviceType = vireon::platform::DeviceType;

  void SetUp() override {
    Engine().Clear();
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);  // the linked plug-ins
    }
    Engine().SetThreadEnabled(true);
    vireon::unmanaged::SetTransmitEnable(false);
  }
  void TearDown() override {
    Engine().Clear();
    vireon::platform::can::NetworkStateManager::DisposeInstance();
  }
  static vireon::platform::SimEngine& Engine() { return vireon::platform::SimEngine::GetInstance(); }
};

}  // namespace kyvo::test
