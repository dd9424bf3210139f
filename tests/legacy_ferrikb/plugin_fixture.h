#pragma once
// Fixture of the tests that drive a build of the legacy motor controller's plug-in (the motor
// controller, or the follower) through its exported table: a host whose frame sender records
// every frame (and can be told to refuse), and a log hook that counts its calls. Every test
// runs in a process of its own, so the plug-in's registry starts empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "ferrikb_plugin.h"
#include "sim/sim_plugin_interface.h"
#include "support/plugin_physics.h"
#include "sim_firmware.h"

namespace kyvo::test {

struct SentFrame {
  uint32_t arbId = 0;
  std::vector<uint8_t> data;
  uint32_t flags = 0;
};

// The legacy motor controller's plug-in.
struct FerrikBPluginKind {
  static int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    return SIMULATION_Ferrik_InitLibrary(host, api);
  }
  static simdevices::ferrikb::SimDeviceState* Find(uint32_t id) { return simdevices::ferrikb::FindFerrikBDevice(id); }
  static simdevices::legacy::SimDeviceRegistry& Registry() { return simdevices::ferrikb::FerrikBPlugin::Registry(); }
  // The device's id of a motor-controller frame id.
  static constexpr uint32_t OwnId(uint32_t id) { return id; }
};

template <class Kind>
class LegacyPluginTest : public ::testing::Test, protected PluginPhysics {
 protected:
  using SimDeviceState = simdevices::ferrikb::SimDeviceState;

  static inline std::vector<SentFrame> sent;
  static inline int refuseFrom = -1;  // the sender refuses from this call on (-1: never)
  static inline int sendCalls = 0;
  static inline int logCalls = 0;
  static inline uint32_t lastLogValue = 0;

  static int32_t CaptureSend(uint32_t arbId, uint32_t length, const void* data, uint32_t flags) {
    const int call = sendCalls++;
    if (refuseFrom >= 0 && call >= refuseFrom) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent.push_back(SentFrame{arbId, std::vector<uint8_t>(bytes, bytes + length), flags});
    return 0;
  }
  static uint32_t CaptureLog(const char*, uint32_t value) {
    ++logCalls;
    lastLogValue = value;
    return value;
  }

  void SetUp() override {
    sent.clear();
    refuseFrom = -1;
    sendCalls = 0;
    logCalls = 0;
    const _SimLibInterface_t host{&CaptureSend, &CaptureLog};
    ASSERT_EQ(Kind::Init(host, api), 0);
  }

  // Creates and starts device `id` (a device held from before is started anew, from power-on);
  // returns its handle.
  void* Started(int32_t id) {
    void* handle = nullptr;
    if (api.Create(id, &handle) != 0) handle = Kind::Find(static_cast<uint32_t>(id));
    uint32_t number = static_cast<uint32_t>(id);
    EXPECT_EQ(api.Start(handle, &number), 0);
    return handle;
  }
  static SimDeviceState& State(void* handle) { return *static_cast<SimDeviceState*>(handle); }
  // Makes the device current for direct calls of its firmware routines.
  static SimDeviceState& Select(void* handle) {
    simdevices::ferrikb::SimFirmware::SelectInstance(&State(handle));
    return State(handle);
  }
  static size_t Queued(uint32_t id) { return Kind::Registry().QueuedFrames(id); }

};

using FerrikBPluginTest = LegacyPluginTest<FerrikBPluginKind>;

}  // namespace kyvo::test
