// Cost of one simulation engine step on the calling thread (no engine thread, no sleep),
// with 1, 16 and 63 echo devices, as a fraction of the 1 ms step period.
//
//   percent_of_1ms = 100 x step work time / 1 ms (wall clock of the timed loop)
//
// Every device sends one 16-byte status frame per Update. "d2d" adds device-to-device
// traffic: each device asks for the status frame of the next device, so every step also
// delivers one frame per device. The robot-side queue is not read, so it runs full and
// drops its oldest frame for every new one: the same push cost as with a reader.
// BM_SimStepStandinMotors: the stand-in motors with control traffic (see there);
// BM_SimStepStandinMotorsConfigured: the same with the requests and configuration of a robot
// program's mechanisms. BM_SimLateStepStandinMotors: one step covering 20 or 500 ms of that robot;
// BM_SimOnTimeStepsStandinMotors: 20 or 500 steps of 1 ms of it. BM_SimIdleRobot: the CPU an
// idle simulated robot of 60 devices takes on the real clock.
// BM_SimLateStepCourse: not a timing; how far mechanisms of stand-in motors stepped late lie
// from their course in 1 ms steps (see there).
// BM_SimFrameRatesRealClock: the engine on its own thread and the real
// clock, the status frames a listener on the bus sees at 4 to 1000 Hz (see there).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/control_catalogue.h"
#include "capi/control_layouts.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/time_source.h"
#include "sim/echo_plugin.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "standin_config.h"
#include "standin_lookup.h"
#include "standins/request_fields.h"
#include "standins_sim/late_step_course.h"

namespace {

using kyvo::bench::WriteConfiguration;
using kyvo::test::EchoPlugin;
using kyvo::test::EchoStatusId;
using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;

std::atomic<int64_t> g_nowNs{0};
int64_t Now() { return g_nowNs.load(std::memory_order_relaxed); }

// Runs `warmUp` steps untimed, then one step per benchmark iteration, and reports the wall
// clock per step as a share of the 1 ms period.
template <typename OneStep>
void TimeSteps(benchmark::State& state, int warmUp, OneStep&& oneStep) {
  for (int i = 0; i < warmUp; ++i) oneStep();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) oneStep();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["percent_of_1ms"] = ns / static_cast<double>(state.iterations()) / 1e6 * 100.0;
}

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
  TimeSteps(state, 20000, [&] {  // the warm-up fills the robot-side queue: steady state
    g_nowNs += 1'000'000;
    engine.Step();
  });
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

// The engine stepped by the caller (no thread) on the benchmark's clock, with `motors` stand-in
// FerrikQs numbered from 1 (the linked stand-ins).
SimEngine& StandinMotorsOnTheBenchClock(uint32_t motors) {
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  engine.SetThreadEnabled(false);
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
  kyvo::vireon6::utils::SetTimeSource(&Now);
  g_nowNs = 1'000'000'000;
  for (uint32_t n = 1; n <= motors; ++n) (void)engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n));
  return engine;
}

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
  SimEngine& engine = StandinMotorsOnTheBenchClock(kMotors);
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
  TimeSteps(state, 2000, oneMillisecond);  // the warm-up passes the start-up frames; the queue runs full
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}
BENCHMARK(BM_SimStepStandinMotors);

// The same robot's frames of `range(0)` milliseconds (the enable and every motor's request), then
// those milliseconds: in one step the engine takes late (a loaded machine held its thread back),
// which it replays a part per millisecond, every device through each part; or in as many steps on
// time.
void StepsOfStandinMotors(benchmark::State& state, bool late) {
  constexpr uint32_t kMotors = 62;
  constexpr uint32_t kDutyCycleControl = 0x02041D40;
  constexpr uint32_t kEnable = 0x000401BF;
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  const uint8_t duty[8] = {0x00, 0x02, 0x00, 0x02};
  const auto ms = static_cast<int64_t>(state.range(0));
  SimEngine& engine = StandinMotorsOnTheBenchClock(kMotors);
  const auto milliseconds = [&] {
    (void)engine.SendFrame(kEnable, enable, 8);
    for (uint32_t n = 1; n <= kMotors; ++n) (void)engine.SendFrame(kDutyCycleControl | n, duty, 8);
    const int64_t steps = late ? 1 : ms;
    for (int64_t i = 0; i < steps; ++i) {
      g_nowNs += ms / steps * 1'000'000;
      engine.Step();
    }
  };
  TimeSteps(state, 100, milliseconds);
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}
void BM_SimLateStepStandinMotors(benchmark::State& state) { StepsOfStandinMotors(state, true); }
void BM_SimOnTimeStepsStandinMotors(benchmark::State& state) { StepsOfStandinMotors(state, false); }
BENCHMARK(BM_SimLateStepStandinMotors)->Arg(20)->Arg(500);
BENCHMARK(BM_SimOnTimeStepsStandinMotors)->Arg(20)->Arg(500);

// How far late engine steps lead stand-in motor controllers from their course in steps on time:
// the mechanisms of tests/standins_sim/late_step_course.h (a differential pair, a plain follower,
// a single motor, each holding a position) for 2 s in steps of range(0) ms against 1 ms steps.
// Counters: the largest difference of a motor's position (rotations) at the end of any step,
// per mechanism, and where the mechanism's motors came to rest, as the largest distance of a
// position from its target after the 2 s. One iteration.
void BM_SimLateStepCourse(benchmark::State& state) {
  namespace late = kyvo::test::late_steps;
  constexpr int64_t kTotalMs = 2000;
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);  // the linked stand-ins
  kyvo::vireon6::utils::SetTimeSource(&Now);
  std::vector<late::Sample> everyMs;
  std::vector<late::Sample> course;
  for (auto _ : state) {
    everyMs = late::RunCourse(g_nowNs, 1, kTotalMs);
    course = late::RunCourse(g_nowNs, static_cast<uint16_t>(state.range(0)), kTotalMs);
  }
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  if (everyMs.empty() || course.empty()) {
    state.SkipWithError("the motor controllers did not take their configuration or requests");
    return;
  }
  const char* const keys[] = {"pair", "follower", "single"};
  for (const late::MechanismMotors& m : late::Mechanisms()) {
    const std::string key = keys[static_cast<int>(m.mechanism)];
    state.counters[key + "_off_course"] = late::LargestDistance(everyMs, course, m).position;
    double offTarget = 0.0;
    for (size_t i = 0; i < m.numbers.size(); ++i) {
      offTarget = std::max(offTarget, std::fabs(course.back().position[m.numbers[i]] - m.targets[i]));
    }
    state.counters[key + "_off_target"] = offTarget;
  }
}
BENCHMARK(BM_SimLateStepCourse)->Arg(2)->Arg(5)->Arg(20)->Arg(21)->Arg(50)->Arg(200)->Arg(500)->Iterations(1);

using kyvo::simdevices::standins::stepped::RequestFields;

// Arbitration id of request `name`'s control frame to FerrikQ `number`.
uint32_t ControlFrameId(const char* name, uint32_t number) {
  return 0x02040000u | (kyvo::vireon6::capi::FindControlRequest(name)->controlId + 112u) << 6 | number;
}

// One millisecond of 62 stand-in motor controllers as a robot program's mechanisms drive them:
// device numbers 3k + 1 hold a position with PositionVoltage (a new target every 2 s), 3k + 2
// move by KinetraVoltage profiles (cruise 10 rps, acceleration 20 rps²: 1.5 s trapezoids of
// 10 rotations, a new target every 2 s), 3k follow the motor before them (every other one
// Opposed). Every motor has slot 0 gains (kP, kD, kS, kV), the factory current limits (stator
// 120 A, supply 70 A, enabled), soft limits enabled at +-50 rotations, and the even device
// numbers are inverted (Clockwise_Positive). The configuration is written over the bus first;
// then, as in BM_SimStepStandinMotors, each motor gets its control frame every 10 ms (100 Hz,
// spread over the 10 steps) and the enable frame goes to every device every 10 ms. The counter
// "following" counts the motors that report the Follower mode at the end.
void BM_SimStepStandinMotorsConfigured(benchmark::State& state) {
  namespace capi = kyvo::vireon6::capi;
  constexpr uint32_t kMotors = 62;
  constexpr uint32_t kEnable = 0x000401BF;
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  const auto raw = [](float f) { return std::bit_cast<int32_t>(f); };
  SimEngine& engine = StandinMotorsOnTheBenchClock(kMotors);
  for (uint32_t n = 1; n <= kMotors; ++n) {
    const std::vector<_ConfigAllElement> records = {
        {1877, raw(2.0f)},   {1879, raw(0.1f)},   {1880, raw(0.05f)}, {1881, raw(0.12f)},  // slot 0 kP kD kS kV
        {1944, raw(10.0f)},  {1945, raw(20.0f)},                                          // cruise, acceleration
        {1940, 1},           {1941, 1},           {1942, raw(50.0f)}, {1943, raw(-50.0f)},  // soft limits
        {1901, n % 2 == 0 ? 1 : 0},                                                      // inversion
    };
    if (!WriteConfiguration(engine, n, records)) {
      state.SkipWithError("a motor controller did not take its configuration");
      engine.Clear();
      kyvo::vireon6::utils::SetTimeSource(nullptr);
      return;
    }
  }
  const uint32_t positionId = ControlFrameId("PositionVoltage", 0);
  const uint32_t kinetraId = ControlFrameId("KinetraVoltage", 0);
  const uint32_t followerId = ControlFrameId("Follower", 0);
  uint64_t step = 0;
  const auto oneMillisecond = [&] {
    const uint64_t slot = step % 10;
    const bool secondHalf = (step / 2000) % 2 == 1;
    if (slot == 0) (void)engine.SendFrame(kEnable, enable, 8);
    for (uint32_t n = 1 + static_cast<uint32_t>(slot); n <= kMotors; n += 10) {
      RequestFields f;
      f.EnableFOC = true;
      uint8_t data[8] = {};
      uint32_t id = 0;
      switch (n % 3) {
        case 1:
          f.Position = secondHalf ? 2.0 : -2.0;
          capi::layouts::Position<capi::OutputKind::V>::Fill(data, f);
          id = positionId;
          break;
        case 2:
          f.Position = secondHalf ? 10.0 : 0.0;
          capi::layouts::Kinetra<capi::OutputKind::V>::Fill(data, f);
          id = kinetraId;
          break;
        default:
          f.LeaderID = static_cast<int32_t>(n - 1);
          f.MotorAlignment = (n / 3) % 2;
          capi::layouts::Follower<capi::OutputKind::NONE>::Fill(data, f);
          id = followerId;
          break;
      }
      (void)engine.SendFrame(id | n, data, 8);
    }
    g_nowNs += 1'000'000;
    engine.Step();
    ++step;
  };
  TimeSteps(state, 2000, oneMillisecond);  // the warm-up passes the start-up frames; the queue runs full
  int following = 0;
  for (uint32_t n = 1; n <= kMotors; ++n) {
    const auto* d = kyvo::simdevices::standins::FindStandinDevice(4, static_cast<int32_t>(n));
    if (d != nullptr && d->Signals().Get(1799) == 23) ++following;
  }
  state.counters["following"] = following;
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}
BENCHMARK(BM_SimStepStandinMotorsConfigured);

// CPU time of the whole process and of the calling thread.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Status frames on the real clock, the engine on its own thread as in a robot program: six
// stand-in FerrikQs (device numbers 1 to 6) with their frame 61 set to 4, 50, 100, 250, 500 and
// 1000 Hz, and an echo device whose updates count the engine's steps. A listener on the
// simulated bus, as the signal logger has, takes every frame; per rate it counts the frames and
// the fresh values (frames whose device timestamp differs from the one before), and for 250 Hz
// the gaps between two frames (their receive stamps): smallest, 1st and 99th percentile,
// largest. One iteration is one second of the real clock; the counts are per second over all
// iterations. engine_cpu_percent is the CPU time of every thread but the benchmark's (the
// engine's is the only other one) per second of the real clock.
void BM_SimFrameRatesRealClock(benchmark::State& state) {
  namespace nw = kyvo::vireon6::networking;
  using kyvo::vireon::platform::can::canframe_t;
  constexpr uint16_t kModel = 2;  // FerrikQ
  constexpr uint32_t kFrame = 61;
  constexpr uint16_t kPeriodsMs[] = {250, 20, 10, 4, 2, 1};
  struct Watched {
    uint32_t number = 0;
    uint16_t periodMs = 0;
    uint32_t arbId = 0;
    uint64_t frames = 0;
    uint64_t fresh = 0;
    double lastStamp = -1;
    uint64_t lastRxUs = 0;
    std::vector<uint64_t> gapsUs;
  };
  const uint16_t stampSpn = nw::FrameTimestampSpn(kFrame);
  std::vector<Watched> watched;
  for (uint32_t i = 0; i < std::size(kPeriodsMs); ++i) {
    Watched& w = watched.emplace_back();
    w.number = i + 1;
    w.periodMs = kPeriodsMs[i];
    w.arbId = nw::FrameArbitrationId(kFrame, kModel, w.number);
  }

  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  EchoPlugin<0>::ResetState();
  EchoPlugin<0>::S().recordDeviceFrames = false;
  EchoPlugin<0>::S().sendStatus = false;
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, &EchoPlugin<0>::Init);
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);  // the linked stand-ins
  engine.SetThreadEnabled(true);
  (void)engine.CreateDevice(DeviceType::FerrikB, 0);
  for (const Watched& w : watched) (void)engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(w.number));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stand-ins take requests once stepped
  for (const Watched& w : watched) {
    if (!WriteConfiguration(engine, w.number, {{991, static_cast<int32_t>(kFrame | uint32_t{w.periodMs} << 16)}})) {
      state.SkipWithError("a stand-in did not take its frame period");
      engine.Clear();
      return;
    }
  }
  auto listener = engine.RegisterNetworkListener();
  const auto steps = [&engine] {
    uint32_t n = 0;
    engine.ReadDevicesLocked([&n] { n = EchoPlugin<0>::Device(0)->updates; });
    return n;
  };
  std::vector<canframe_t> frames(4096);
  const auto drain = [&](bool count) {
    uint32_t received = 0;
    (void)listener.receive(listener.id, frames.data(), static_cast<int32_t>(frames.size()), &received, 2);
    if (!count) return;
    for (uint32_t i = 0; i < received; ++i) {
      const canframe_t& f = frames[i];
      for (Watched& w : watched) {
        if (f.arbId != w.arbId) continue;
        ++w.frames;
        const double stamp = nw::FrameDecoder(f).DecodeSignal(kFrame, stampSpn, nullptr, nullptr);
        if (stamp != w.lastStamp) ++w.fresh;
        w.lastStamp = stamp;
        if (w.lastRxUs != 0) w.gapsUs.push_back(f.rxTimestampUs - w.lastRxUs);
        w.lastRxUs = f.rxTimestampUs;
      }
    }
  };
  // Frames sent before the periods took hold are not counted.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < settle) drain(false);
  for (Watched& w : watched) w.lastRxUs = 0;
  const uint32_t stepsBefore = steps();
  const double otherCpuBefore = ProcessCpuSeconds() - ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) drain(true);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint32_t stepCount = steps() - stepsBefore;
  const double otherCpu = ProcessCpuSeconds() - ThreadCpuSeconds() - otherCpuBefore;
  (void)engine.DeregisterNetworkListener(listener);
  engine.Clear();
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, nullptr);

  state.counters["steps_per_s"] = static_cast<double>(stepCount) / seconds;
  state.counters["engine_cpu_percent"] = otherCpu / seconds * 100.0;
  for (const Watched& w : watched) {
    const std::string rate = std::to_string(1000 / w.periodMs) + "Hz";
    state.counters[rate + "_frames_per_s"] = static_cast<double>(w.frames) / seconds;
    state.counters[rate + "_fresh_per_s"] = static_cast<double>(w.fresh) / seconds;
    if (w.periodMs != 4 || w.gapsUs.empty()) continue;
    std::vector<uint64_t> gaps = w.gapsUs;
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [&gaps](double quantile) {
      return static_cast<double>(gaps[static_cast<size_t>(quantile * static_cast<double>(gaps.size() - 1))]) / 1000.0;
    };
    state.counters["250Hz_gap_min_ms"] = ms(0.0);
    state.counters["250Hz_gap_p1_ms"] = ms(0.01);
    state.counters["250Hz_gap_p99_ms"] = ms(0.99);
    state.counters["250Hz_gap_max_ms"] = ms(1.0);
  }
}
BENCHMARK(BM_SimFrameRatesRealClock)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle simulated robot on the real clock, as a robot program that made its devices and waits:
// 60 stand-in devices of every model (20 FerrikQ, 10 FerrikQE, 10 Rotalis, 5 Ostrel2, 5 Pindra,
// 5 Farsel, 5 Glowen), the engine on its own thread and the simulated bus taking their status
// frames, no request sent. engine_cpu_percent is the CPU time of every thread but the benchmark's
// (which sleeps) per second of the real clock. One iteration is one second.
void BM_SimIdleRobot(benchmark::State& state) {
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  for (int32_t kind = 0; kind < kyvo::vireon::platform::kSimDeviceKindCount; ++kind) {
    kyvo::vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);  // the linked plug-ins
  }
  engine.SetThreadEnabled(true);
  (void)engine.GetBus("");
  const std::pair<DeviceType, int32_t> models[] = {{DeviceType::FerrikQ, 20}, {DeviceType::FerrikQE, 10},
                                                   {DeviceType::Rotalis, 10}, {DeviceType::Ostrel2, 5},
                                                   {DeviceType::Pindra, 5},   {DeviceType::Farsel, 5},
                                                   {DeviceType::Glowen, 5}};
  size_t devices = 0;
  for (const auto& [type, count] : models) {
    for (int32_t n = 1; n <= count; ++n) devices += engine.CreateDevice(type, n) == 0 ? 1 : 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start-up frames
  const double otherCpuBefore = ProcessCpuSeconds() - ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double otherCpu = ProcessCpuSeconds() - ThreadCpuSeconds() - otherCpuBefore;
  engine.Clear();
  if (devices != 60) {
    state.SkipWithError("not every device was made");
    return;
  }
  state.counters["engine_cpu_percent"] = otherCpu / seconds * 100.0;
}
BENCHMARK(BM_SimIdleRobot)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
