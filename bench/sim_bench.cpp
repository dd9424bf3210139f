// Cost of one simulation engine step on the calling thread (no engine thread, no sleep),
// with 1, 16 and 63 echo devices, as a fraction of the 1 ms step period.
//
//   percent_of_1ms = 100 x step work time / 1 ms (wall clock of the timed loop)
//
// Every device sends one 16-byte status frame per Update. "d2d" adds device-to-device
// traffic: each device asks for the status frame of the next device, so every step also
// delivers one frame per device. The robot-side queue is not read, so it runs full and
// drops its oldest frame for every new one: the same push cost as with a reader.
// BM_SimStepStandinMotors: the stand-in motors with control traffic (see there).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "platform/time_source.h"
#include "sim/echo_plugin.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace {

using kyvo::test::EchoPlugin;
using kyvo::test::EchoStatusId;
using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;

std::atomic<int64_t> g_nowNs{0};
int64_t Now() { return g_nowNs.load(std::memory_order_relaxed); }

void StepBench(benchmark::State& state, bool deviceToDevice) {
  const auto devices = static_cast<int32_t>(state.range(0));
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  engine.SetThreadEnabled(false);
  EchoPlugin<0>::ResetState();
  EchoPlugin<0>::S().recordDeviceFrames = false;
  if (deviceToDevice) {
    for (int32_t id = 0; id < devices; ++id) {
      EchoPlugin<0>::S().wanted[id] = {EchoStatusId(static_cast<uint32_t>((id + 1) % devices))};
    }
  }
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, &EchoPlugin<0>::Init);
  kyvo::vireon6::utils::SetTimeSource(&Now);
  for (int32_t id = 0; id < devices; ++id) (void)engine.CreateDevice(DeviceType::FerrikQ, id);
  for (int i = 0; i < 20000; ++i) {  // fill the robot-side queue: steady state
    g_nowNs += 1'000'000;
    engine.Step();
  }

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    g_nowNs += 1'000'000;
    engine.Step();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["percent_of_1ms"] = ns / static_cast<double>(state.iterations()) / 1e6 * 100.0;
  state.counters["d2d_frames_per_step"] =
      static_cast<double>(EchoPlugin<0>::S().deviceFramesIn) / static_cast<double>(state.iterations() + 20000);
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
}

void BM_SimStep(benchmark::State& state) { StepBench(state, false); }
void BM_SimStepD2D(benchmark::State& state) { StepBench(state, true); }

BENCHMARK(BM_SimStep)->Arg(1)->Arg(16)->Arg(63);
BENCHMARK(BM_SimStepD2D)->Arg(1)->Arg(16)->Arg(63);

// One millisecond of a robot with 62 stand-in motor controllers (device numbers 1 to 62,
// the linked plug-in of device kind 4): the robot's frames of that millisecond, then one
// engine step. Each motor gets a duty-cycle control frame every 10 ms (100 Hz, spread over
// the 10 steps) and the enable frame goes to every device every 10 ms: 6.2 control frames
// and 0.1 enable frames per step on average, while every motor sends its status frames.
void BM_SimStepStandinMotors(benchmark::State& state) {
  constexpr uint32_t kMotors = 62;
  constexpr uint32_t kDutyCycleControl = 0x02041D40;  // control frame of device number 0
  constexpr uint32_t kEnable = 0x000401BF;
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  const uint8_t duty[8] = {0x00, 0x02, 0x00, 0x02};  // duty cycle 0.5, FOC
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  engine.SetThreadEnabled(false);
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);  // the linked stand-ins
  kyvo::vireon6::utils::SetTimeSource(&Now);
  g_nowNs = 1'000'000'000;
  for (uint32_t n = 1; n <= kMotors; ++n) (void)engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n));
  uint64_t step = 0;
  const auto oneMillisecond = [&] {
    const uint64_t slot = step % 10;
    if (slot == 0) (void)engine.SendFrame(kEnable, enable, 8);
    for (uint32_t n = 1 + static_cast<uint32_t>(slot); n <= kMotors; n += 10) {
      (void)engine.SendFrame(kDutyCycleControl | n, duty, 8);
    }
    g_nowNs += 1'000'000;
    engine.Step();
    ++step;
  };
  for (int i = 0; i < 2000; ++i) oneMillisecond();  // past the start-up frames; the queue runs full

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) oneMillisecond();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["percent_of_1ms"] = ns / static_cast<double>(state.iterations()) / 1e6 * 100.0;
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}
BENCHMARK(BM_SimStepStandinMotors);

}  // namespace
