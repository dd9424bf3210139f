#pragma once
// How long the signal logger's Stop holds the calling robot program while devices send, shared
// by the logger benchmarks of the hardware build (virtual CAN network) and of the simulation
// build (stand-in devices): the benchmark sets up the devices and their frames, this runs the
// logger and times its stops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "log/yarl_logger.h"

namespace kyvo::bench {

// Runs the benchmark's iterations on `logger`: each starts it, calls `started` (which may wait
// until the logger logs), lets it run 40 to 59 ms (a different moment of the logger's 20 ms cycle
// each time) and times Stop by the wall clock, the iteration's time. Counters: stop_median_ms and
// stop_max_ms over every stop; frames_per_s_per_device, the growth of `frames()` (the frames of
// the `devices` devices counted so far) per second of the whole run and device.
template <typename Started, typename Frames>
void TimeLoggerStops(benchmark::State& state, vireon::platform::can::YarlLogger& logger, uint32_t devices,
                     Started started, Frames frames) {
  std::vector<double> stopsMs;
  const auto begin = std::chrono::steady_clock::now();
  const uint64_t framesBefore = frames();
  int run = 0;
  for (auto _ : state) {
    (void)logger.Start();
    started();
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (run++ * 7) % 20));
    const auto t0 = std::chrono::steady_clock::now();
    (void)logger.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stopsMs.push_back(seconds * 1000.0);
    state.SetIterationTime(seconds);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const uint64_t counted = frames() - framesBefore;

  std::sort(stopsMs.begin(), stopsMs.end());
  if (!stopsMs.empty()) {
    state.counters["stop_median_ms"] = stopsMs[stopsMs.size() / 2];
    state.counters["stop_max_ms"] = stopsMs.back();
  }
  state.counters["frames_per_s_per_device"] = static_cast<double>(counted) / elapsed / devices;
}

}  // namespace kyvo::bench
