#pragma once
// Fixture of the tests that run the stand-in plug-ins behind the simulation engine: a fresh
// engine whose thread stays off (the test steps it), the linked plug-ins, and a time source
// the test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace kyvo::test {

inline std::atomic<int64_t> g_steppedNowNs{0};
inline int64_t SteppedNow() { return g_steppedNowNs.load(); }

class SteppedEngineTest : public ::testing::Test {
 protected:
  static constexpr int64_t kMs = 1'000'000;
  using DeviceType = vireon::platform::DeviceType;
  using SimEngine = vireon::platform::SimEngine;

  void SetUp() override {
    Engine().Clear();
    Engine().SetThreadEnabled(false);
    g_steppedNowNs = 1000 * kMs;
    vireon6::utils::SetTimeSource(&SteppedNow);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);  // the linked plug-ins
    }
  }
  void TearDown() override {
    Engine().Clear();
    vireon6::utils::SetTimeSource(nullptr);
  }
  static SimEngine& Engine() { return SimEngine::GetInstance(); }

  // Every frame the simulated devices have sent to the robot side so far.
  static std::vector<vireon::platform::can::canframe_t> Drain() {
    std::vector<vireon::platform::can::canframe_t> out;
    vireon::platform::can::canframe_t frames[64];
    for (;;) {
      uint32_t n = 0;
      if (Engine().ReceiveFrames(frames, 64, &n, 0) != 0 || n == 0) break;
      out.insert(out.end(), frames, frames + n);
    }
    return out;
  }

  // `ms` steps of 1 ms; the robot side feeds enable every 40 ms when asked.
  static void Run(int ms, bool enable) {
    for (int t = 0; t < ms; ++t) {
      if (enable && t % 40 == 0) {
        const uint8_t frame[8] = {0x35, 0x00, 0x80};
        Engine().SendFrame(0x401BF, frame, 8);
      }
      g_steppedNowNs += kMs;
      Engine().Step();
    }
  }
};

}  // namespace kyvo::test
