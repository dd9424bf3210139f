// Bus manager costs: the receive path per frame, the interval jitter of periodic frames and
// the CPU time of an idle bus manager. The driver is an in-memory stand-in, so the figures
// are the bus manager's own software overhead.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/threading/sched_priority.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::StandInBus;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BaseCANDriver;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::SocketCANBus;
using kyvo::vireon::runtime::SetRealtimeSchedulingAllowed;

constexpr uint32_t kBatch = 16;

std::vector<canframe_t> MakeTraffic(uint32_t ids, size_t frames) {
  std::vector<canframe_t> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    out[i].arbId = 0x2040000u + static_cast<uint32_t>(i % ids) * 0x40u;
    out[i].len = 8;
    out[i].data[0] = static_cast<uint8_t>(i);
  }
  return out;
}

// Opens the given number of sessions, each on one id of the traffic (as transfers do).
std::vector<uint32_t> OpenSessions(BusMgr& mgr, int sessions) {
  std::vector<uint32_t> handles;
  for (int s = 0; s < sessions; ++s) {
    uint32_t h = 0;
    mgr.OpenStreamSession(&h, 0x2040000u + static_cast<uint32_t>(s) * 0x40u, 0x1FFFFFFF, 64);
    handles.push_back(h);
  }
  return handles;
}

// The receive step alone (store, wake, offer) on batches of 16, as the receive thread runs
// it after each driver read. Sessions are drained after every batch.
void BM_ReceiveStep(benchmark::State& state) {
  const auto ids = static_cast<uint32_t>(state.range(0));
  const int sessions = static_cast<int>(state.range(1));
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};
  const std::vector<uint32_t> handles = OpenSessions(mgr, sessions);
  const std::vector<canframe_t> traffic = MakeTraffic(ids, 4096);
  canframe_t drain[64];
  mgr.ProcessReceivedFrames(traffic.data(), static_cast<uint32_t>(traffic.size()));  // ids known
  size_t pos = 0;
  for (auto _ : state) {
    mgr.ProcessReceivedFrames(&traffic[pos], kBatch);
    pos = (pos + kBatch) % traffic.size();
    for (uint32_t h : handles) {
      uint32_t n = 0;
      mgr.ReadStreamSession(h, drain, 64, &n);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_ReceiveStep)->ArgsProduct({{1, 16, 256}, {0, 4}})->ArgNames({"ids", "sessions"});

// Hands pre-made batches to the receive thread as fast as it asks for them.
class StreamingDriver : public BaseCANDriver {
 public:
  explicit StreamingDriver(std::vector<canframe_t> traffic) : traffic_(std::move(traffic)) {}
  StatusCode GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& s, SocketCANBus*) override {
    s = 0;
    return StatusCode::OK;
  }
  StatusCode SendFrame(uint32_t, const uint8_t*, uint8_t, SocketCANBus*) override { return StatusCode::OK; }
  uint16_t GetReceiveBatchSize() override { return kBatch; }
  StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                           SocketCANBus*) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return budget_ > 0; });
    if (budget_ == 0) {
      *count = 0;
      return StatusCode(1);
    }
    const uint32_t n = std::min<uint64_t>({capacity, budget_, kBatch});
    std::copy_n(&traffic_[pos_], n, frames);
    pos_ = (pos_ + n) % (traffic_.size() - kBatch);
    budget_ -= n;
    *count = n;
    if (budget_ == 0) done_.notify_all();
    return StatusCode::OK;
  }
  // Lets the receive thread take n frames and waits until it has.
  void Feed(uint64_t n) {
    std::unique_lock lock(mutex_);
    budget_ = n;
    cv_.notify_all();
    done_.wait(lock, [&] { return budget_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_, done_;
  std::vector<canframe_t> traffic_;
  size_t pos_ = 0;
  uint64_t budget_ = 0;
};

// The whole receive thread: driver read, then the receive step, batch after batch. The
// last batch's processing overlaps the hand-back, so the figure is per frame in a stream.
void BM_ReceiveThread(benchmark::State& state) {
  SetRealtimeSchedulingAllowed(false);
  const auto ids = static_cast<uint32_t>(state.range(0));
  const int sessions = static_cast<int>(state.range(1));
  StreamingDriver driver(MakeTraffic(ids, 4096 + kBatch));
  BusMgr mgr{StandInBus(), &driver};
  OpenSessions(mgr, sessions);  // rings fill and then only flag overflows
  constexpr uint64_t kPerIteration = 16 * 1024;
  for (auto _ : state) driver.Feed(kPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
}
BENCHMARK(BM_ReceiveThread)
    ->ArgsProduct({{1, 16, 256}, {0, 4}})
    ->ArgNames({"ids", "sessions"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Records the time of every transmit-cycle hand-over to the driver.
class StampingDriver : public BaseCANDriver {
 public:
  explicit StampingDriver(size_t expected) { stamps_.reserve(expected + 16); }
  StatusCode GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& s, SocketCANBus*) override {
    s = 0;
    return StatusCode::OK;
  }
  StatusCode SendFrame(uint32_t, const uint8_t*, uint8_t, SocketCANBus*) override { return StatusCode::OK; }
  StatusCode SendFrames(const canframe_t*, uint32_t, SocketCANBus*) override {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::lock_guard lock(mutex_);
    if (stamps_.size() < stamps_.capacity()) stamps_.push_back(now);
    return StatusCode::OK;
  }
  uint16_t GetReceiveBatchSize() override { return kBatch; }
  StatusCode ReceiveFrames(canframe_t*, uint32_t, uint32_t* count, int timeoutMs, SocketCANBus*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    *count = 0;
    return StatusCode(1);
  }
  std::vector<int64_t> Stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> stamps_;
};

// Intervals between sends of one periodic frame, as the transmit thread hands it to the
// driver. Arg 0: period in ms; arg 1: 1 for real-time round-robin priority, 0 for normal.
void BM_PeriodicJitter(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  const bool realtime = state.range(1) != 0;
  const int samples = period == 1 ? 3000 : period == 10 ? 400 : 40;
  SetRealtimeSchedulingAllowed(realtime);
  std::vector<double> intervals;
  for (auto _ : state) {
    StampingDriver driver(samples + 1);
    {
      BusMgr mgr{StandInBus(), &driver, [] { return true; }};
      const uint8_t data[8] = {};
      mgr.SendPeriodicMessage(0x100, data, 8, period);
      std::this_thread::sleep_for(std::chrono::milliseconds((samples + 1) * (period + 1) + 50));
    }
    const auto stamps = driver.Stamps();
    for (size_t i = 1; i < stamps.size(); ++i) intervals.push_back(static_cast<double>(stamps[i] - stamps[i - 1]));
  }
  SetRealtimeSchedulingAllowed(false);
  std::sort(intervals.begin(), intervals.end());
  auto pct = [&](double p) {
    return intervals.empty() ? 0.0 : intervals[std::min(intervals.size() - 1, size_t(p * intervals.size()))];
  };
  state.counters["samples"] = static_cast<double>(intervals.size());
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = intervals.empty() ? 0.0 : intervals.back();
  state.counters["min_us"] = intervals.empty() ? 0.0 : intervals.front();
}
BENCHMARK(BM_PeriodicJitter)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->ArgNames({"period_ms", "rt"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time of one bus manager with nothing to send and nothing received: the 1 ms transmit
// cycle and the 10 ms receive time-out. Reported as CPU milliseconds per wall second.
void BM_IdleCpu(benchmark::State& state) {
  SetRealtimeSchedulingAllowed(false);
  const auto seconds = state.range(0);
  double cpuMsPerS = 0;
  for (auto _ : state) {
    FakeCANDriver driver;
    BusMgr mgr{StandInBus(), &driver};
    std::this_thread::sleep_for(200ms);  // threads settled
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cpuMsPerS = (ProcessCpuMs() - before) / static_cast<double>(seconds);
  }
  state.counters["cpu_ms_per_s"] = cpuMsPerS;
}
BENCHMARK(BM_IdleCpu)->Arg(10)->ArgNames({"seconds"})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
