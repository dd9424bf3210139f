// The signal logger end to end over the virtual CAN network: CPU of the logger thread per
// 1000 frames/s on each bus, and the bytes on disk per frame.
//
// A sender thread puts frames on every bus at a fixed rate (one frame per bus every
// millisecond: 1000 frames/s per bus) for about one second while the logger runs. The
// frames model a bus of status frames: 20 ids, each carrying a counter that moves and bytes
// that stay. The logger writes into a temporary directory (page cache; the writer never
// syncs). Counters:
//   cpu_ms_per_s_per_bus  logger-thread CPU milliseconds per second of logging, per bus
//                         carrying 1000 frames/s (so 10 means 1 % of one core)
//   bytes_per_frame       size of all files / frames sent (headers and user records included)
// BM_LoggerStop: how long Stop holds the calling program while devices send (see there).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/yarl_logger.h"
#include "logger_stops.h"
#include "support/temp_dir.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::vireon::platform::can::VirtualCanPeer;
using kyvo::vireon::platform::can::YarlLogger;
namespace fs = std::filesystem;

double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

uint64_t BytesBelow(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

void BM_LoggerEndToEnd(benchmark::State& state) {
  const int busCount = static_cast<int>(state.range(0));
  std::vector<kyvo::test::VirtualCanBench::Interface> interfaces;
  for (int b = 0; b < busCount; ++b) interfaces.push_back({"can" + std::to_string(b), CAN_MTU});
  kyvo::test::VirtualCanBench bench(interfaces);
  if (!bench.ok()) {
    state.SkipWithError(bench.failure().c_str());
    return;
  }
  std::vector<std::unique_ptr<VirtualCanPeer>> peers;
  for (const auto& i : interfaces) peers.push_back(std::make_unique<VirtualCanPeer>(bench.network(), i.name));

  double cpuMsPerSecondPerBus = 0;
  double bytesPerFrame = 0;
  for (auto _ : state) {
    kyvo::test::TempDir dir{"kyvo-logger-bench"};
    YarlLogger::Options options;
    options.engine = &bench.engine();
    YarlLogger logger(options);
    logger.SetLoggerPath(dir.path().c_str());
    logger.Start();
    kyvo::test::WaitUntil([&] { return logger.LoggedBuses().size() == static_cast<size_t>(busCount); });

    const double cpuBefore = ThreadCpuSeconds(logger.NativeHandle());
    const auto begin = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    auto next = begin;
    for (uint32_t tick = 0; tick < 1000; ++tick) {
      const uint32_t counter = tick / 20;
      const uint8_t data[8] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), 0x10, 0x27,
                               0, 0, static_cast<uint8_t>(tick % 20), 0x80};
      for (auto& peer : peers) {
        if (peer->Send(0x02040000u + tick % 20, data, 8) > 0) ++sent;
      }
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    // Two more passes: everything sent has been read and written.
    const uint64_t target = logger.PassCount() + 2;
    kyvo::test::WaitUntil([&] { return logger.PassCount() >= target; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = ThreadCpuSeconds(logger.NativeHandle()) - cpuBefore;
    logger.Stop();

    cpuMsPerSecondPerBus = cpu * 1000.0 / seconds / busCount;
    bytesPerFrame = sent == 0 ? 0 : static_cast<double>(BytesBelow(dir.path())) / static_cast<double>(sent);
  }
  state.counters["cpu_ms_per_s_per_bus"] = cpuMsPerSecondPerBus;
  state.counters["bytes_per_frame"] = bytesPerFrame;
}
BENCHMARK(BM_LoggerEndToEnd)->Arg(1)->Arg(3)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How long Stop holds the calling program while devices send: `devices` ids on one bus, each
// a frame every millisecond (1000 Hz), from one sender thread. Each stop ends a run of the
// logger that began 40 to 59 ms earlier (a different moment of the logger's cycle each time);
// the time is the wall clock around Stop. Counters: stop_median_ms, stop_max_ms over every
// stop; frames_per_s_per_device, the frames sent per second and device.
void BM_LoggerStop(benchmark::State& state) {
  const auto devices = static_cast<uint32_t>(state.range(0));
  kyvo::test::VirtualCanBench bench({{"can0", CAN_MTU}});
  if (!bench.ok()) {
    state.SkipWithError(bench.failure().c_str());
    return;
  }
  VirtualCanPeer peer(bench.network(), "can0");
  std::atomic<bool> done{false};
  std::atomic<uint64_t> sent{0};
  std::thread sender([&] {
    auto next = std::chrono::steady_clock::now();
    for (uint32_t tick = 0; !done.load(); ++tick) {
      uint8_t data[8] = {static_cast<uint8_t>(tick), static_cast<uint8_t>(tick >> 8), 0x10, 0x27, 0, 0, 0, 0x80};
      for (uint32_t d = 1; d <= devices; ++d) {
        data[6] = static_cast<uint8_t>(d);
        if (peer.Send(0x02041840u | d, data, 8) > 0) sent.fetch_add(1);
      }
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });

  kyvo::test::TempDir dir{"kyvo-logger-bench"};
  YarlLogger::Options options;
  options.engine = &bench.engine();
  YarlLogger logger(options);
  logger.SetLoggerPath(dir.path().c_str());
  kyvo::bench::TimeLoggerStops(
      state, logger, devices, [&] { kyvo::test::WaitUntil([&] { return logger.LoggedBuses().size() == 1; }); },
      [&] { return sent.load(); });
  done = true;
  sender.join();
}
BENCHMARK(BM_LoggerStop)->Arg(1)->Arg(12)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
