// Bus manager costs: the receive path per frame (over an in-memory driver, and over the
// SocketCAN driver on the virtual CAN network next to a straight read of the same frames),
// the interval jitter of periodic frames as a peer socket sees them, and the CPU time of an
// idle open bus.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "platform/threading/sched_priority.h"
#include "platform/time_source.h"
#include "support/virtual_can_fixture.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::StandInBus;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::platform::can;
using kyvo::vireon::runtime::GetRealtimeSchedPriorityMin;
using kyvo::vireon6::utils::GetMonotonicTimeNs;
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

// Threads that call ReceiveMessage on the ids of the traffic without pause until stopped.
class BusyReaders {
 public:
  BusyReaders(BusMgr& mgr, int threads, uint32_t ids) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, &mgr, ids, t] {
        canframe_t frame{};
        for (uint32_t n = static_cast<uint32_t>(t); !stop_.load(std::memory_order_relaxed); ++n) {
          benchmark::DoNotOptimize(mgr.ReceiveMessage(0x2040000u + (n % ids) * 0x40u, frame));
        }
      });
    }
  }
  ~BusyReaders() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The receive step (store, wake, offer; no sessions) while other threads read the
// latest-frame table as fast as they can: what readers cost the receive thread.
void BM_ReceiveStepWithReaders(benchmark::State& state) {
  const auto ids = static_cast<uint32_t>(state.range(0));
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};
  const std::vector<canframe_t> traffic = MakeTraffic(ids, 4096);
  mgr.ProcessReceivedFrames(traffic.data(), static_cast<uint32_t>(traffic.size()));  // ids known
  BusyReaders readers(mgr, static_cast<int>(state.range(1)), ids);
  size_t pos = 0;
  for (auto _ : state) {
    mgr.ProcessReceivedFrames(&traffic[pos], kBatch);
    pos = (pos + kBatch) % traffic.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_ReceiveStepWithReaders)
    ->ArgsProduct({{16}, {0, 1, 3}})
    ->ArgNames({"ids", "readers"})
    ->UseRealTime();

// One ReceiveMessage on each benchmark thread while another thread runs the receive step
// on the same ids without pause (a bus far busier than any real one): what the receive
// thread costs readers.
void BM_ReadWhileReceiving(benchmark::State& state) {
  constexpr uint32_t kIds = 16;
  static FakeCANDriver driver;
  static BusMgr mgr{BusMgr::NoBus(), &driver};
  static const std::vector<canframe_t> traffic = MakeTraffic(kIds, 4096);
  static std::atomic<bool> stop{false};
  static std::thread writer;
  if (state.thread_index() == 0) {
    mgr.ProcessReceivedFrames(traffic.data(), static_cast<uint32_t>(traffic.size()));
    stop.store(false);
    writer = std::thread([] {
      for (size_t pos = 0; !stop.load(std::memory_order_relaxed); pos = (pos + kBatch) % traffic.size()) {
        mgr.ProcessReceivedFrames(&traffic[pos], kBatch);
      }
    });
  }
  canframe_t frame{};
  uint32_t n = static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(mgr.ReceiveMessage(0x2040000u + (n++ % kIds) * 0x40u, frame));
  }
  if (state.thread_index() == 0) {
    stop.store(true);
    writer.join();
  }
}
BENCHMARK(BM_ReadWhileReceiving)->Threads(1)->Threads(4)->UseRealTime();

// ---------------------------------------------------------------------------------------
// On the virtual CAN network: the SocketCAN driver and a bus, with a peer socket.

// A virtual network with one CAN FD interface, a brought-up bus on it and a peer socket.
struct VirtualSetup : kyvo::test::VirtualCanBus {
  // The peer queues one round of frames for the bus, over the given number of ids.
  void Fill(uint32_t ids) {
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < kFramesPerRound; ++i) {
      data[0] = static_cast<uint8_t>(i);
      peer->Send(IdOf(static_cast<uint32_t>(i) % ids), data, 8);
    }
  }
  static uint32_t IdOf(uint32_t n) { return 0x2040000u + n * 0x40u; }
  static constexpr int kFramesPerRound = 256;
};

// Straight from the virtual socket: the SocketCAN driver's batched read, as the receive
// thread calls it, and nothing else. The floor for the bus manager's receive path.
void BM_VirtualDirectRead(benchmark::State& state) {
  VirtualSetup s;
  CANDriver& driver = CANDriver::GetInstance();
  canframe_t frames[kBatch];
  for (auto _ : state) {
    state.PauseTiming();
    s.Fill(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    for (int read = 0; read < VirtualSetup::kFramesPerRound;) {
      uint32_t count = 0;
      driver.ReceiveFrames(frames, kBatch, &count, 10, s.bus.get());
      read += static_cast<int>(count);
    }
  }
  state.SetItemsProcessed(state.iterations() * VirtualSetup::kFramesPerRound);
}
BENCHMARK(BM_VirtualDirectRead)->Arg(1)->Arg(16)->Arg(256)->ArgName("ids");

// The same frames through the bus manager: the receive thread's loop body (driver read,
// then store, wake and offer), run on the benchmark thread. Sessions, one per id as
// transfers open them, are emptied outside the timed part.
void BM_VirtualReceiveThroughBusMgr(benchmark::State& state) {
  VirtualSetup s;
  CANDriver& driver = CANDriver::GetInstance();
  BusMgr mgr{BusMgr::NoBus(), &driver};
  const auto ids = static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> handles;
  for (int n = 0; n < state.range(1); ++n) {
    uint32_t h = 0;
    mgr.OpenStreamSession(&h, VirtualSetup::IdOf(static_cast<uint32_t>(n)), 0x1FFFFFFF, VirtualSetup::kFramesPerRound);
    handles.push_back(h);
  }
  std::vector<canframe_t> drain(VirtualSetup::kFramesPerRound);
  canframe_t frames[kBatch];
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t h : handles) {
      uint32_t n = 0;
      mgr.ReadStreamSession(h, drain.data(), VirtualSetup::kFramesPerRound, &n);
    }
    s.Fill(ids);
    state.ResumeTiming();
    for (int read = 0; read < VirtualSetup::kFramesPerRound;) {
      uint32_t count = 0;
      driver.ReceiveFrames(frames, kBatch, &count, 10, s.bus.get());
      mgr.ProcessReceivedFrames(frames, count);
      read += static_cast<int>(count);
    }
  }
  state.SetItemsProcessed(state.iterations() * VirtualSetup::kFramesPerRound);
}
BENCHMARK(BM_VirtualReceiveThroughBusMgr)->ArgsProduct({{1, 16, 256}, {0, 4}})->ArgNames({"ids", "sessions"});

// Intervals between arrivals of one periodic frame at a peer socket on the virtual network.
// Arg 0: period in ms; arg 1: 1 for real-time round-robin priority (the bus manager's
// threads as on the controller, and the measuring thread above them), 0 for normal.
void BM_PeriodicJitterAtPeer(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  const bool realtime = state.range(1) != 0;
  const int samples = period == 1 ? 3000 : period == 10 ? 400 : 40;
  SetRealtimeSchedulingAllowed(realtime);
  std::vector<double> intervals;
  for (auto _ : state) {
    VirtualSetup s;
    int64_t previous = 0;
    {
      BusMgr mgr{std::move(s.bus), &CANDriver::GetInstance()};
      sched_param param{};
      param.sched_priority = GetRealtimeSchedPriorityMin(true) + 3;
      const bool raised = realtime && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
      const uint8_t data[8] = {};
      mgr.SendPeriodicMessage(0x100, data, 8, period);
      canfd_frame record{};
      for (int n = 0; n <= samples; ++n) {
        if (s.peer->Receive(record, 1000) <= 0) break;
        const int64_t now = GetMonotonicTimeNs() / 1000;
        if (previous != 0) intervals.push_back(static_cast<double>(now - previous));
        previous = now;
      }
      if (raised) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      }
    }
  }
  SetRealtimeSchedulingAllowed(false);
  std::sort(intervals.begin(), intervals.end());
  auto pct = [&](double p) {
    return intervals.empty() ? 0.0 : intervals[std::min(intervals.size() - 1, size_t(p * intervals.size()))];
  };
  state.counters["samples"] = static_cast<double>(intervals.size());
  state.counters["min_us"] = intervals.empty() ? 0.0 : intervals.front();
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = intervals.empty() ? 0.0 : intervals.back();
}
BENCHMARK(BM_PeriodicJitterAtPeer)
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

// CPU time of one open bus with nothing to send and nothing received: what the bus
// manager's transmit and receive threads cost while they wait. Reported as CPU milliseconds
// per wall second.
void BM_IdleCpu(benchmark::State& state) {
  SetRealtimeSchedulingAllowed(false);
  const auto seconds = state.range(0);
  double cpuMsPerS = 0;
  for (auto _ : state) {
    VirtualSetup s;
    BusMgr mgr{std::move(s.bus), &CANDriver::GetInstance()};
    std::this_thread::sleep_for(200ms);  // threads settled
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cpuMsPerS = (ProcessCpuMs() - before) / static_cast<double>(seconds);
  }
  state.counters["cpu_ms_per_s"] = cpuMsPerS;
}
BENCHMARK(BM_IdleCpu)->Arg(10)->ArgNames({"seconds"})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// CPU nanoseconds the process's threads whose names start with `prefix` have run (the
// scheduler's own count, /proc/self/task/<tid>/schedstat).
double ThreadsCpuMs(std::string_view prefix) {
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || !name.starts_with(prefix)) continue;
    std::ifstream stat(task.path() / "schedstat");
    double runNs = 0;
    if (stat >> runNs) ns += runNs;
  }
  return ns / 1e6;
}

// One open bus on the virtual network with `frames` (0 or 1) periodic frames of 10 ms, and
// in the same run a bare thread that sleeps 10 ms at a time (100 wake-ups a second), in CPU
// milliseconds per wall second: the whole process (both; getrusage, which also counts
// threads that ended, and the sum of the threads' own counts as a check), the bus
// manager's transmit thread, its receive thread and the bare thread. The figure asked of
// the kit is the process less the bare thread, over the bare thread.
void BM_PeriodicFrameCpu(benchmark::State& state) {
  SetRealtimeSchedulingAllowed(false);
  const auto frames = state.range(0);
  const auto seconds = state.range(1);
  std::atomic<bool> stop{false};
  std::thread bare([&stop] {
    pthread_setname_np(pthread_self(), "Bare100Hz");
    while (!stop.load(std::memory_order_relaxed)) std::this_thread::sleep_for(10ms);
  });
  double process = 0, threadsSum = 0, tx = 0, rx = 0, bareMs = 0;
  for (auto _ : state) {
    VirtualSetup s;
    BusMgr mgr{std::move(s.bus), &CANDriver::GetInstance()};
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (frames > 0) (void)mgr.SendPeriodicMessage(0x123, data, 8, 10);
    std::this_thread::sleep_for(200ms);  // threads settled
    const double p0 = ProcessCpuMs(), s0 = ThreadsCpuMs(""), t0 = ThreadsCpuMs("KYVO:Tx"),
                 r0 = ThreadsCpuMs("KYVO:Rx"), b0 = ThreadsCpuMs("Bare100Hz");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto perS = [&](double v) { return v / static_cast<double>(seconds); };
    process = perS(ProcessCpuMs() - p0);
    threadsSum = perS(ThreadsCpuMs("") - s0);
    tx = perS(ThreadsCpuMs("KYVO:Tx") - t0);
    rx = perS(ThreadsCpuMs("KYVO:Rx") - r0);
    bareMs = perS(ThreadsCpuMs("Bare100Hz") - b0);
  }
  stop = true;
  bare.join();
  state.counters["process_cpu_ms_per_s"] = process;
  state.counters["threads_sum_cpu_ms_per_s"] = threadsSum;
  state.counters["process_less_bare_cpu_ms_per_s"] = process - bareMs;
  state.counters["tx_thread_cpu_ms_per_s"] = tx;
  state.counters["rx_thread_cpu_ms_per_s"] = rx;
  state.counters["bare_100Hz_cpu_ms_per_s"] = bareMs;
  state.counters["tx_over_bare"] = bareMs > 0 ? tx / bareMs : 0;
  state.counters["process_less_bare_over_bare"] = bareMs > 0 ? (process - bareMs) / bareMs : 0;
}
BENCHMARK(BM_PeriodicFrameCpu)
    ->Args({0, 5})
    ->Args({1, 5})
    ->ArgNames({"frames", "seconds"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
