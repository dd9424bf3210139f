#pragma once
// Control requests from several robot threads through the whole transmit path to one bus:
// each thread sends a periodic DutyCycleOut (100 Hz, Output changing on every call) to its
// own FerrikQ, through the control export, the network state manager, the build's own
// dispatcher and the bus manager whose transmit thread puts the frames on the bus. Each
// thread is pinned to its own core of those the process may use (give it as many as the
// largest thread count, e.g. `taskset -c 4-7`; more threads than cores share them).
//
//   s/call       each thread's own wall time per call (what a robot loop sees), mean of threads
//   cpu/call     each thread's CPU time per call, mean of threads
//   allocs/call  heap allocations per call, mean of threads
//   waits/call   the thread's voluntary context switches per call (it slept: a lock handed
//                over through the kernel), mean of threads
//   preempted/call  its involuntary context switches per call (another process took its core:
//                the machine's load, not the path), mean of threads
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <vector>

#include "capi/control_exports.h"
#include "support/alloc_counter.h"

namespace kyvo::bench {

// FerrikQ number n (1 to 62) as a device hash.
constexpr uint32_t FerrikQHash(uint32_t n) { return n | 2u << 6; }

struct Switches {
  int64_t voluntary;
  int64_t involuntary;
};
inline Switches ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

inline int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Pins the calling thread to the index-th core of the process's affinity set (round robin).
inline void PinToOwnCore(int index) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  if (cores.empty()) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cores[static_cast<size_t>(index) % cores.size()], &one);
  (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Restores the affinity the process started with (the pinned thread may be reused).
class CorePin {
 public:
  explicit CorePin(int index) {
    CPU_ZERO(&saved_);
    saved_ok_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0;
    PinToOwnCore(index);
  }
  ~CorePin() {
    if (saved_ok_) (void)pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }
  CorePin(const CorePin&) = delete;
  CorePin& operator=(const CorePin&) = delete;

 private:
  cpu_set_t saved_;
  bool saved_ok_ = false;
};

// The timed loop of one thread: DutyCycleOut to FerrikQ (thread index + 1) on `network`.
inline void RunDutyCycleThreads(benchmark::State& state, const char* network) {
  CorePin pin(state.thread_index());
  const uint32_t device = FerrikQHash(static_cast<uint32_t>(state.thread_index()) + 1);
  auto send = [&](double output) {
    return c_kyvo_vireon6_RequestControlDutyCycleOut(network, device, true, false, false, false, false, false, 100.0,
                                                     output, false);
  };
  if (send(0.0) != 0) {  // the device's first request makes its entries
    state.SkipWithError("the first request failed");
    return;
  }
  double output = 0.0;
  const uint64_t allocs = kyvo::test::ThreadAllocationCount();
  const int64_t cpu = ThreadCpuNs();
  const Switches switches = ContextSwitches();
  for (auto _ : state) {
    output = output > 0.9 ? 0.0 : output + 0.001;
    benchmark::DoNotOptimize(send(output));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cpu/call"] =
      benchmark::Counter(static_cast<double>(ThreadCpuNs() - cpu) * 1e-9 / n, benchmark::Counter::kAvgThreads);
  const Switches after = ContextSwitches();
  state.counters["waits/call"] = benchmark::Counter(static_cast<double>(after.voluntary - switches.voluntary) / n,
                                                     benchmark::Counter::kAvgThreads);
  state.counters["preempted/call"] = benchmark::Counter(
      static_cast<double>(after.involuntary - switches.involuntary) / n, benchmark::Counter::kAvgThreads);
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(kyvo::test::ThreadAllocationCount() - allocs) / n, benchmark::Counter::kAvgThreads);
  state.counters["s/call"] = benchmark::Counter(
      n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert | benchmark::Counter::kAvgThreads);
}

}  // namespace kyvo::bench
