#pragma once
// Fixture of the simulation tests: a fresh engine whose thread stays off (the test steps
// it), the echo plug-in behind kinds FerrikQ (EchoPlugin<0>) and Rotalis (EchoPlugin<1>),
// and a time source the test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/time_source.h"
#include "sim/echo_plugin.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace kyvo::test {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;
using kyvo::vireon::platform::can::canframe_t;

inline std::atomic<int64_t> g_simNowNs{0};
inline int64_t SimTestNow() { return g_simNowNs.load(); }

class SimTest : public ::testing::Test {
 protected:
  static constexpr int64_t kMs = 1'000'000;

  void SetUp() override {
    EchoPlugin<0>::ResetState();
    EchoPlugin<1>::ResetState();
    RecordStepParts<0>();
    RecordStepParts<1>();
    Engine().Clear();
    Engine().SetThreadEnabled(false);
    g_simNowNs = 1000 * kMs;
    vireon6::utils::SetTimeSource(&SimTestNow);
    using vireon::platform::SetSimLibraryExport;
    SetSimLibraryExport(DeviceType::FerrikQ, &EchoPlugin<0>::Init);
    SetSimLibraryExport(DeviceType::Rotalis, &EchoPlugin<1>::Init);
  }

  void TearDown() override {
    Engine().Clear();
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);
    }
    vireon6::utils::SetTimeSource(nullptr);
  }

  static SimEngine& Engine() { return SimEngine::GetInstance(); }
  static void SetSimLibraryExportForImu() {
    vireon::platform::SetSimLibraryExport(DeviceType::AttachedOstrelIMU, &EchoPlugin<1>::Init);
  }

  // The devices of EchoPlugin<Tag> record in every Update the part of the engine's step it runs
  // in, as the engine publishes it to the device models.
  template <int Tag>
  static void RecordStepParts() {
    EchoPlugin<Tag>::S().onUpdate = [](EchoDevice& d, uint16_t dtMs) {
      const vireon::platform::SimStepPart p = SimEngine::StepPartOf(dtMs);
      if (d.parts.size() < 4096) d.parts.push_back({p.stepMs, p.doneMs, p.ms});
    };
  }
  // The dt of every engine step a device was updated in: a late step comes in parts.
  static std::vector<uint16_t> StepDts(const EchoDevice& d) {
    std::vector<uint16_t> dts;
    for (const auto& [stepMs, doneMs, ms] : d.parts) {
      if (doneMs == 0) dts.push_back(stepMs);
    }
    return dts;
  }

  static void Advance(int64_t ms) { g_simNowNs += ms * kMs; }
  static void StepAfter(int64_t ms) {
    Advance(ms);
    Engine().Step();
  }

  // Everything queued for the robot side right now.
  static std::vector<canframe_t> DrainRobotQueue() {
    std::vector<canframe_t> out;
    canframe_t frames[64];
    for (;;) {
      uint32_t n = 0;
      if (Engine().ReceiveFrames(frames, 64, &n, 0) != 0) break;
      out.insert(out.end(), frames, frames + n);
    }
    return out;
  }
};

}  // namespace kyvo::test
