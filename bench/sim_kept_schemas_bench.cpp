// How long a robot program's log call waits while the simulation build's signal logger changes
// files with many schemas kept: every file it opens holds every schema accepted so far.
//
// The argument is the number of schemas kept, 8 KB each. A robot thread logs an integer in a loop
// (1 ms apart) while the benchmark stops and starts the logger (a new writer and a new file, which
// writes every schema kept) every 30 ms; an iteration is one stop and start. Counters:
//   log_max_ms      the longest log call over the whole run
//   log_calls       log calls made
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "log/yarl_logger.h"
#include "sim/sim_engine.h"
#include "support/temp_dir.h"

namespace {

using kyvo::vireon::platform::SimEngine;
using kyvo::vireon::platform::can::YarlLogger;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;

void BM_SimLogCallWhileFilesChangeWithKeptSchemas(benchmark::State& state) {
  const auto schemas = static_cast<int>(state.range(0));
  SimEngine::GetInstance().Clear();
  kyvo::test::TempDir dir{"kyvo-sim-kept-schemas"};
  YarlLogger logger;
  (void)logger.SetLoggerPath(dir.path().c_str());
  (void)logger.Start();
  const std::vector<uint8_t> bytes(8192, 0x5a);
  for (int i = 0; i < schemas; ++i) {
    (void)logger.AddUserSchema("schema" + std::to_string(i), UserSchemaType{1}, bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
  }

  std::atomic<bool> done{false};
  std::atomic<int64_t> longestNs{0};
  std::atomic<uint64_t> calls{0};
  std::thread robot([&] {
    int64_t value = 0;
    while (!done.load()) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)logger.LogUserSignal("value", "", "", UserSchemaType{}, UserDataType::Integer,
                                 reinterpret_cast<const uint8_t*>(&value), sizeof value, 0.0);
      const int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      if (ns > longestNs.load()) longestNs.store(ns);
      calls.fetch_add(1);
      ++value;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)logger.Stop();
    (void)logger.Start();
  }
  done = true;
  robot.join();
  (void)logger.Stop();
  state.counters["log_max_ms"] = static_cast<double>(longestNs.load()) / 1e6;
  state.counters["log_calls"] = static_cast<double>(calls.load());
}
BENCHMARK(BM_SimLogCallWhileFilesChangeWithKeptSchemas)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace
