// One simulation engine step with 63 legacy motor controllers (device numbers 0 to 62, the
// linked plug-in of device kind 0) on the calling thread: the engine's 1 ms step as the engine
// thread runs it, with the robot disabled and with the enable frame every 10 ms.
//
// The plug-in keeps its devices across SimEngine::Clear(): creating them again in a second
// run would be refused and leave the engine stepping nothing. The devices are created once
// per process and every run steps the same 63; each run checks that they still send frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;

constexpr int32_t kDevices = 63;
constexpr uint32_t kEnable = 0x000401BF;

std::atomic<int64_t> g_nowNs{1'000'000'000};
int64_t Now() { return g_nowNs.load(std::memory_order_relaxed); }

// The engine with the 63 devices, past their start-up (the renumbering announcement comes
// after 300 ms); null when a device could not be created.
SimEngine* LegacyEngine() {
  static SimEngine* engine = [] () -> SimEngine* {
    SimEngine& e = SimEngine::GetInstance();
    e.Clear();
    e.SetThreadEnabled(false);
    kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, nullptr);  // the linked plug-in
    kyvo::vireon6::utils::SetTimeSource(&Now);
    for (int32_t id = 0; id < kDevices; ++id) {
      if (e.CreateDevice(DeviceType::FerrikB, id) != 0) return nullptr;
    }
    for (int i = 0; i < 1000; ++i) {
      g_nowNs += 1'000'000;
      e.Step();
    }
    return &e;
  }();
  return engine;
}

// Frames the devices have sent to the robot side since the last call.
uint64_t DrainFrames(SimEngine& engine) {
  kyvo::vireon::platform::can::canframe_t frames[256];
  uint64_t total = 0;
  for (;;) {
    uint32_t n = 0;
    if (engine.ReceiveFrames(frames, 256, &n, 0) != 0 || n == 0) return total;
    total += n;
  }
}

void BM_SimStepLegacyMotors(benchmark::State& state, bool enabled) {
  SimEngine* engine = LegacyEngine();
  if (engine == nullptr) {
    state.SkipWithError("the 63 legacy devices could not be created");
    return;
  }
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  uint64_t step = 0;
  DrainFrames(*engine);
  // The robot side's queue runs full and drops its oldest frame for every new one, as in
  // bench_sim: the same push cost as with a reader. Its frames are counted after the loop.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (enabled && step % 10 == 0) (void)engine->SendFrame(kEnable, enable, 8);
    g_nowNs += 1'000'000;
    engine->Step();
    ++step;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["percent_of_1ms"] = ns / static_cast<double>(state.iterations()) / 1e6 * 100.0;
  // 100 further steps show that the devices are there and sending.
  DrainFrames(*engine);
  for (int i = 0; i < 100; ++i) {
    g_nowNs += 1'000'000;
    engine->Step();
  }
  state.counters["frames_per_step"] = static_cast<double>(DrainFrames(*engine)) / 100.0;
}
BENCHMARK_CAPTURE(BM_SimStepLegacyMotors, disabled, false);
BENCHMARK_CAPTURE(BM_SimStepLegacyMotors, enabled, true);

}  // namespace
