#pragma once
// Device-model plug-ins for the tests: TestPlugin, what every one of them binds alike, and
// TwinPlugin, which puts two stand-in devices of one model behind every device number created,
// as two real devices that share an id on one bus. Each entry point runs under the simulation
// engine's lock.
#include <array>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "model_traits.h"
#include "sim/sim_plugin_interface.h"
#include "standin_device.h"

namespace kyvo::test {

// The entry points a test's plug-in `Plugin` leaves alone, and its Init: it keeps the host's
// `send` for the frames its devices put on the bus and binds the plug-in's entry points. The
// plug-in derives from TestPlugin<Plugin> and brings Create and RobotFrameIn, and Start and
// Update where its devices do something by themselves.
template <typename Plugin>
struct TestPlugin {
  static inline int32_t (*send)(uint32_t, uint32_t, const void*, uint32_t) = nullptr;

  static int32_t Start(void*, uint32_t*) { return 0; }
  static int32_t Update(void*, uint16_t) { return 0; }
  static int32_t Reserved() { return 0; }
  static int32_t SetPhysicsInput(void*, size_t, const char*, double) { return 0; }
  static int32_t GetPhysicsValue(void*, size_t, const char*, double*) { return 0; }
  static int32_t GetLastError() { return 0; }
  static int32_t DeviceFrameIn(uint32_t, uint32_t, const void*, uint32_t) { return 0; }
  static int32_t GetWantedArbIds(void*, std::vector<uint32_t>*) { return 0; }
  static int32_t GetArbIdFilter(void*, std::unordered_set<uint32_t>*, uint32_t*) { return -10005; }

  static int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    send = host.SendFrame;
    BindSimApi<Plugin>(api);
    return 0;
  }
};

template <int32_t Kind>
struct TwinPlugin : TestPlugin<TwinPlugin<Kind>> {
  using Device = simdevices::standins::StandinDevice;
  using TestPlugin<TwinPlugin>::send;
  struct Pair {
    std::array<std::unique_ptr<Device>, 2> devices;
  };
  static inline std::map<int32_t, std::unique_ptr<Pair>> pairs;

  static int32_t Create(int32_t id, void** handle) {
    auto& pair = pairs[id];
    if (!pair) {
      pair = std::make_unique<Pair>();
      for (uint32_t i = 0; i < 2; ++i) {
        pair->devices[i] =
            std::make_unique<Device>(*simdevices::standins::FindModelTraits(Kind), static_cast<uint32_t>(id), i);
      }
    }
    *handle = pair.get();
    return 0;
  }
  static int32_t Start(void* handle, uint32_t*) {
    for (auto& d : static_cast<Pair*>(handle)->devices) d->Start();
    return 0;
  }
  static int32_t Update(void* handle, uint16_t dtMs) {
    for (auto& d : static_cast<Pair*>(handle)->devices) d->Update(dtMs, send);
    return 0;
  }
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    for (auto& [id, pair] : pairs) {
      for (auto& d : pair->devices) d->RobotFrame(arbId, length, static_cast<const uint8_t*>(data), send);
    }
    return 0;
  }
};

}  // namespace kyvo::test
