// A robot program's own physics beside the simulation engine on its thread and the real clock:
// a loop every 20 ms sets and reads the physics of 60 stand-in devices (48 motor controllers: the
// rotor position set, the motor voltage read; 8 encoders: supply voltage and position; 2 IMUs:
// supply voltage and yaw; 2 distance sensors: supply voltage and distance), 120 engine calls a pass.
// The engine as the machine lets it run: range(0) 0 on time, 1 held back 500 ms out of every
// 1000 ms (its thread sleeps, as when the machine takes its processor away: the loop's calls come
// while it is behind, then it catches up in one late step), 2 on time beside two busy loops on
// other threads. Counters: a pass's time (the 120 calls) in ms, median and largest, and the
// passes run. One iteration of 4 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimClock;
using kyvo::vireon::platform::SimEngine;

constexpr int64_t kNsPerMs = 1'000'000;

// The engine's own clock, its thread held back for 500 ms once a second when `hold` is set.
class HoldingClock final : public SimClock {
 public:
  explicit HoldingClock(bool hold) : hold_(hold) {}
  int64_t NowNs() override { return SimEngine::OwnClock().NowNs(); }
  void SleepUntil(int64_t deadlineNs, const kyvo::vireon::threading::ManualEvent& stop) override {
    if (hold_ && NowNs() >= nextHoldNs_) {
      nextHoldNs_ = NowNs() + 1000 * kNsPerMs;
      if (stop.WaitForSignal(500)) return;
    }
    SimEngine::OwnClock().SleepUntil(deadlineNs, stop);
  }

 private:
  const bool hold_;
  int64_t nextHoldNs_ = 0;  // the engine thread's alone
};

struct Input {
  DeviceType type;
  uint32_t number;
  const char* set;
  const char* second;  // read when `read`, else set as well
  bool read;
};

std::vector<Input> Robot() {
  std::vector<Input> robot;
  for (uint32_t n = 1; n <= 48; ++n) robot.push_back({DeviceType::FerrikQ, n, "RawRotorPosition", "MotorVoltage", true});
  for (uint32_t n = 1; n <= 8; ++n) robot.push_back({DeviceType::Rotalis, n, "SupplyVoltage", "RawPosition", false});
  for (uint32_t n = 1; n <= 2; ++n) robot.push_back({DeviceType::Ostrel2, n, "SupplyVoltage", "RawYaw", false});
  for (uint32_t n = 1; n <= 2; ++n) robot.push_back({DeviceType::Farsel, n, "SupplyVoltage", "Distance", false});
  return robot;
}

void BM_SimPhysicsLoop(benchmark::State& state) {
  const auto mode = state.range(0);
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  for (int32_t kind = 0; kind < kyvo::vireon::platform::kSimDeviceKindCount; ++kind) {
    kyvo::vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);  // the linked plug-ins
  }
  HoldingClock clock(mode == 1);
  engine.SetClock(&clock);
  const std::vector<Input> robot = Robot();
  for (const Input& d : robot) {
    if (engine.CreateDevice(d.type, static_cast<int32_t>(d.number)) != 0) {
      state.SkipWithError("a device was not made");
      engine.Clear();
      return;
    }
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  if (mode == 2) {
    for (int i = 0; i < 2; ++i) {
      busy.emplace_back([&done] {
        volatile uint64_t spins = 0;
        while (!done.load(std::memory_order_relaxed)) spins = spins + 1;
      });
    }
  }
  std::vector<double> passMs;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto next = start;
    double value = 1.0;
    while (Clock::now() - start < std::chrono::seconds(4)) {
      const auto from = Clock::now();
      for (const Input& d : robot) {
        (void)engine.SetPhysicsInput(d.type, d.number, d.set, d.type == DeviceType::FerrikQ ? value : 12.0);
        if (d.read) {
          double v = 0.0;
          (void)engine.GetPhysicsValue(d.type, d.number, d.second, &v);
          benchmark::DoNotOptimize(v);
        } else {
          (void)engine.SetPhysicsInput(d.type, d.number, d.second, value);
        }
      }
      passMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
      value += 0.01;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
  done = true;
  for (std::thread& t : busy) t.join();
  engine.Clear();  // stops the thread, back to the engine's own clock
  std::sort(passMs.begin(), passMs.end());
  state.counters["pass_ms_median"] = passMs[passMs.size() / 2];
  state.counters["pass_ms_max"] = passMs.back();
  state.counters["passes"] = static_cast<double>(passMs.size());
}
BENCHMARK(BM_SimPhysicsLoop)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
