/*
 * Holds the program-wide dispatcher and installs it before the first test runs, then detaches it
 * after the last.
 */
#include "test_bus.h"

#include <gtest/gtest.h>

#include "platform/can/network_state_manager.h"

namespace kyvo::test {

RecordingDispatcher& TestBus() {
  static RecordingDispatcher bus;
  return bus;
}

namespace {

using kyvo::vireon::platform::can::InstallDispatcher;
using kyvo::vireon::platform::can::NetworkStateManager;

class ControlsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    InstallDispatcher(&TestBus());
    NetworkStateManager::GetInstance().StopThread();
  }
  void TearDown() override {
    // The manager goes first, while the dispatcher is still installed.
    NetworkStateManager::DisposeInstance();
    InstallDispatcher(nullptr);
  }
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ControlsEnvironment);

}  // namespace

}  // namespace kyvo::test
