// How long SignalLogger::Stop holds the calling robot program in the simulation build, while
// stand-in FerrikQs send their position frame (frame 61) at 1000 Hz each.
//
// The engine runs on its own thread by the real clock, as in a robot program. Each stop ends
// a run of the logger that began 40 to 59 ms earlier (a different moment of the logger's 20 ms
// cycle each time); the time is the wall clock around Stop. Counters:
//   stop_median_ms, stop_max_ms   over every stop of the benchmark
//   frames_per_s_per_device       position frames a second listener on the bus saw, per device
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "log/yarl_logger.h"
#include "logger_stops.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "standin_config.h"
#include "support/temp_dir.h"

namespace {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;
using kyvo::vireon::platform::can::YarlLogger;

void BM_SimLoggerStop(benchmark::State& state) {
  constexpr uint16_t kModel = 2;    // FerrikQ
  constexpr uint32_t kFrame = 61;   // the position frame
  const auto devices = static_cast<uint32_t>(state.range(0));
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  kyvo::vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);  // the linked stand-ins
  engine.SetThreadEnabled(true);
  for (uint32_t n = 1; n <= devices; ++n) (void)engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stand-ins take requests once stepped
  for (uint32_t n = 1; n <= devices; ++n) {
    if (!kyvo::bench::WriteConfiguration(engine, n, {{991, static_cast<int32_t>(kFrame | uint32_t{1} << 16)}})) {
      state.SkipWithError("a stand-in did not take its frame period");
      engine.Clear();
      return;
    }
  }
  // The robot side is read as a robot program's receive thread reads it, and a listener
  // counts the position frames.
  std::vector<uint32_t> positionIds;
  for (uint32_t n = 1; n <= devices; ++n) {
    positionIds.push_back(kyvo::vireon6::networking::FrameArbitrationId(kFrame, kModel, n));
  }
  std::atomic<bool> done{false};
  std::atomic<uint64_t> positionFrames{0};
  auto counter = engine.RegisterNetworkListener();
  std::thread reader([&] {
    std::vector<kyvo::vireon::platform::can::canframe_t> frames(4096);
    while (!done.load()) {
      uint32_t n = 0;
      (void)engine.ReceiveFrames(frames.data(), static_cast<int32_t>(frames.size()), &n, 2);
      (void)counter.receive(counter.id, frames.data(), static_cast<int32_t>(frames.size()), &n, 0);
      uint64_t position = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (std::find(positionIds.begin(), positionIds.end(), frames[i].arbId) != positionIds.end()) ++position;
      }
      positionFrames.fetch_add(position);
    }
  });

  kyvo::test::TempDir dir{"kyvo-sim-logger-stop"};
  YarlLogger logger;
  (void)logger.SetLoggerPath(dir.path().c_str());
  kyvo::bench::TimeLoggerStops(state, logger, devices, [] {}, [&] { return positionFrames.load(); });
  done = true;
  reader.join();
  (void)engine.DeregisterNetworkListener(counter);
  engine.Clear();
}
BENCHMARK(BM_SimLoggerStop)->Arg(1)->Arg(12)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
