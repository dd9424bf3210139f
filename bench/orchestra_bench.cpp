// The music player. BM_OrchestraTick: cost of one tick of one playing instance (tones of the
// piece, packing, one-shot sends through the network state manager to a dispatcher that
// keeps nothing), with 3, 12 or 48 integrated-motor controllers over two networks.
// BM_PlaybackDrift: the real 10 ms worker on the real clock for 3 s; every tone frame is
// stamped at the bus layer together with the playback time it carried, and the playback
// time the player counted is compared with the clock over the same ticks, next to what
// dropping each tick's fraction of a millisecond would have counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capi/orchestra_runner.h"
#include "platform/can/network_state_manager.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "support/accepting_dispatcher.h"
#include "support/alloc_counter.h"
#include "support/music_bytes.h"

namespace {

using kyvo::vireon6::orchestra::OrchestraInstance;
using kyvo::vireon6::orchestra::OrchestraRunner;
namespace can = kyvo::vireon::platform::can;

class Dispatcher final : public kyvo::test::AcceptingDispatcher {
 public:
  struct Stamp {
    int64_t clockNs;
    double playbackSeconds;
  };
  int CANbus_GetNetworkType(const char*) override { return 1; }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* s, const char*, bool) override { *s = -1003; }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* s, const char*, bool) override {
    *s = -1003;
  }
  void CANComm_SendMessage(uint32_t, const uint8_t*, uint8_t, int* s, const char*, bool) override {
    ++frames;
    *s = 0;
    // Sends may come from the player's worker while the benchmark thread sets `stamped` or copies
    // `stamps`, so both are touched only under this lock. The frame counter is atomic and stays
    // outside it.
    std::lock_guard lock(mutex);
    if (stamped == nullptr) return;
    // Both times are read back to back within the send, so a stamp pairs the clock with the
    // playback time of the same tick.
    stamps.push_back({kyvo::vireon6::utils::GetMonotonicTimeNs(), stamped->GetCurrentTime()});
  }

  std::atomic<uint64_t> frames{0};
  std::mutex mutex;
  std::shared_ptr<OrchestraInstance> stamped;  // whose playback time each frame records; under the mutex
  std::vector<Stamp> stamps;
};

// Creates and installs the dispatcher on first use and never deletes it, so the installed pointer
// stays valid until the process ends. The manager's thread is stopped so that it does not run
// beside the measured ticks.
Dispatcher& Bus() {
  static Dispatcher* const bus = [] {
    auto* d = new Dispatcher();
    can::InstallDispatcher(d);
    can::NetworkStateManager::GetInstance().StopThread();
    return d;
  }();
  return *bus;
}

// Clock of the tick benchmark in nanoseconds; it moves only when the loop advances it.
std::atomic<int64_t> g_nowNs{1'000'000'000};
int64_t FakeNow() { return g_nowNs.load(); }

// Writes a piece with one single-event track per device; the first value differs by track, so 3
// tracks carry 200, 201 and 202. The file name depends only on the track count, so a later call
// with the same count reuses the path.
std::string WritePiece(int tracks) {
  std::vector<std::vector<kyvo::test::MusicEventSpec>> piece;
  for (int k = 0; k < tracks; ++k) piece.push_back({{static_cast<uint16_t>(200 + k), 0, 0, 600000}});
  const auto path = std::filesystem::temp_directory_path() / ("kyvo-bench-" + std::to_string(tracks) + ".mus");
  kyvo::test::WriteBytes(path.string(), kyvo::test::MusicBytes(piece));
  return path.string();
}

uint32_t FerrikQ(int number) {
  uint32_t hash = 0;
  (void)kyvo::vireon6::networking::EncodeDeviceHash(kyvo::vireon6::networking::ContextRobotProgram, number,
                                                    "ferrik q", &hash);
  return hash;
}

// Builds an instance with as many tracks as devices and starts it. The temporary file is removed
// once the music is loaded.
std::shared_ptr<OrchestraInstance> PlayingInstance(int devices) {
  OrchestraRunner& runner = OrchestraRunner::GetInstance();
  uint16_t id = 0;
  (void)runner.CreateInstance(&id);
  auto instance = runner.FindInstance(id);
  const std::string path = WritePiece(devices);
  (void)instance->LoadMusic(path.c_str());
  std::filesystem::remove(path);
  // Even n go to can0 and odd n to can1. The modulo keeps device numbers within 0 to 62, and the
  // largest run, 48 devices, does not wrap.
  for (int n = 0; n < devices; ++n) (void)instance->AddDevice(n % 2 == 0 ? "can0" : "can1", FerrikQ(n % 63));
  (void)instance->Play();
  return instance;
}

void BM_OrchestraTick(benchmark::State& state) {
  Dispatcher& bus = Bus();
  OrchestraRunner& runner = OrchestraRunner::GetInstance();
  OrchestraRunner::Shutdown();
  // Disabled before the instance is created, so the worker cannot tick it alongside the explicit
  // TickOnce calls.
  runner.SetThreadEnabled(false);
  kyvo::vireon6::utils::SetTimeSource(&FakeNow);
  const auto instance = PlayingInstance(static_cast<int>(state.range(0)));
  // The first tick runs before the baselines are taken, keeping its one-time work out of the
  // per-tick figures.
  runner.TickOnce();
  const uint64_t frames0 = bus.frames.load();
  const kyvo::test::AllocationScope allocations;
  for (auto _ : state) {
    // Advances the fake clock by 10 ms, one worker period, so each tick sees the same elapsed time
    // however fast the loop runs.
    g_nowNs += 10'000'000;
    runner.TickOnce();
  }
  const auto ticks = static_cast<double>(state.iterations());
  state.counters["frames/tick"] = static_cast<double>(bus.frames.load() - frames0) / ticks;
  state.counters["allocs/tick"] = static_cast<double>(allocations.Count()) / ticks;
  // Shuts the player down while its thread is still disabled, then restores the worker and the
  // real clock for the next benchmark.
  OrchestraRunner::Shutdown();
  runner.SetThreadEnabled(true);
  kyvo::vireon6::utils::SetTimeSource(nullptr);
}
BENCHMARK(BM_OrchestraTick)->Arg(3)->Arg(12)->Arg(48);

// Plays on one device, so a tick's single tone frame gives one stamp, then compares elapsed time
// from the first to the last stamp by clock and by player.
void BM_PlaybackDrift(benchmark::State& state) {
  Dispatcher& bus = Bus();
  OrchestraRunner::Shutdown();
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  for (auto _ : state) {
    const auto instance = PlayingInstance(1);
    {
      std::lock_guard lock(bus.mutex);
      bus.stamps.clear();
      // Set only once the instance is playing; frames sent before this are not recorded.
      bus.stamped = instance;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (void)instance->Pause();
    // Must come before the lock: a send still in progress needs the same mutex to finish.
    OrchestraRunner::Shutdown();
    std::lock_guard lock(bus.mutex);
    // Drops the bus's shared ownership, so the static dispatcher does not keep the instance alive.
    bus.stamped = nullptr;
  }
  std::vector<Dispatcher::Stamp> stamps;
  {
    std::lock_guard lock(bus.mutex);
    stamps = bus.stamps;
  }
  // One interval needs two stamps; this also protects the front, back and percentile accesses
  // below.
  if (stamps.size() < 2) {
    state.SkipWithError("no ticks recorded");
    return;
  }
  std::vector<double> intervalsMs;
  int64_t truncatedMs = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t dNs = stamps[i].clockNs - stamps[i - 1].clockNs;
    intervalsMs.push_back(static_cast<double>(dNs) / 1e6);
    // Integer division drops the fraction: an interval of 10,060,000 ns adds 10 ms and loses 0.06
    // ms.
    truncatedMs += dNs / 1'000'000;
  }
  std::sort(intervalsMs.begin(), intervalsMs.end());
  const double clockMs = static_cast<double>(stamps.back().clockNs - stamps.front().clockNs) / 1e6;
  const double playerMs = (stamps.back().playbackSeconds - stamps.front().playbackSeconds) * 1000.0;
  state.counters["ticks"] = static_cast<double>(intervalsMs.size());
  state.counters["tick_p50_ms"] = intervalsMs[intervalsMs.size() / 2];
  // With 299 sorted intervals the index is 299 * 99 / 100 = 296, the third largest.
  state.counters["tick_p99_ms"] = intervalsMs[intervalsMs.size() * 99 / 100];
  state.counters["tick_max_ms"] = intervalsMs.back();
  state.counters["clock_ms"] = clockMs;
  state.counters["player_ms"] = playerMs;
  // Positive when the player falls behind: 2990 ms by the clock against 2987 ms played gives about
  // 0.1 %.
  state.counters["player_lost_%"] = 100.0 * (clockMs - playerMs) / clockMs;
  state.counters["truncating_lost_%"] = 100.0 * (clockMs - static_cast<double>(truncatedMs)) / clockMs;
}
// One iteration, because each would clear the stamps of the one before; real time, because the run
// mostly sleeps.
BENCHMARK(BM_PlaybackDrift)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
