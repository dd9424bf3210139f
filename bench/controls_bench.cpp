// Cost of a control export in the steady state of a robot loop (a periodic request that
// replaces its own registration) against the cost of building its payload alone.
#include <benchmark/benchmark.h>

#include <mutex>

#include "capi/control_encoders.h"
#include "capi/control_exports.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/network_state_manager.h"
#include "support/accepting_dispatcher.h"
#include "support/alloc_counter.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::NetworkStateManager;

// Accepts every frame and keeps nothing, so the figure is the library's own cost.
class NullDispatcher final : public kyvo::test::AcceptingDispatcher {
 public:
  int CANbus_GetNetworkType(const char*) override { return 2; }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override { *status = -1003; }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = -1003;
  }
  void CANComm_OpenStreamSession(uint32_t* h, uint32_t, uint32_t, uint32_t, int* status, const char*,
                                 bool) override {
    *h = 0;
    *status = -1001;
  }
  void CANComm_ReadStreamSession(uint32_t, canframe_t*, uint32_t, uint32_t* n, int* status, const char*,
                                 bool) override {
    *n = 0;
    *status = -1001;
  }
};

constexpr uint32_t kFerrikQ1 = 1 | 2u << 6;

// Allocations of the calling thread per call since `before`; several threads: their mean.
void ReportAllocations(benchmark::State& state, uint64_t before,
                       benchmark::Counter::Flags flags = benchmark::Counter::kDefaults) {
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(kyvo::test::ThreadAllocationCount() - before) / static_cast<double>(state.iterations()),
      flags);
}

// The steady state of a robot loop on one device: a periodic export call, send(position),
// that replaces the device's existing registration. Returns the thread's allocation count
// at the start of the timed loop.
template <class Send>
uint64_t LoopPeriodicExport(benchmark::State& state, Send send) {
  send(0.0);  // the device's first request creates its registry entry and set node
  double position = 0.0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    position += 0.001;
    benchmark::DoNotOptimize(send(position));
  }
  return before;
}

uint64_t LoopPeriodicPositionVoltage(benchmark::State& state, uint32_t device) {
  return LoopPeriodicExport(state, [device](double position) {
    return c_kyvo_vireon6_RequestControlPositionVoltage("can0", device, true, 0, false, false, false, false, 100.0,
                                                        position, 0.0, 0.0, false, false);
  });
}

void BM_EncodePositionVoltage(benchmark::State& state) {
  canframe_t frame{};
  double position = 0.0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    position += 0.001;
    benchmark::DoNotOptimize(kyvo::vireon6::capi::EncodePositionVoltage(frame.data, 64, &frame.len, true, 0, false,
                                                                        false, false, false, position, 0.0, 0.0,
                                                                        false, false));
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_EncodePositionVoltage);

// The network state manager's part alone: replacing a periodic registration.
void BM_ManagerPeriodicUpdate(benchmark::State& state) {
  NullDispatcher bus;
  kyvo::vireon::platform::can::InstallDispatcher(&bus);
  NetworkStateManager::GetInstance().StopThread();  // the figure is the caller's cost only
  const std::string network = "can0";
  canframe_t frame{};
  frame.arbId = 0x02041E41;
  frame.len = 8;
  NetworkStateManager::GetInstance().SendPeriodicTxFrame(network, frame, 10);
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    ++frame.data[0];
    benchmark::DoNotOptimize(NetworkStateManager::GetInstance().SendPeriodicTxFrame(network, frame, 10));
  }
  ReportAllocations(state, before);
  kyvo::vireon::platform::can::InstallDispatcher(nullptr);
}
BENCHMARK(BM_ManagerPeriodicUpdate);

// One periodic PositionVoltage export call that replaces the device's existing registration.
void BM_PeriodicExportUpdate(benchmark::State& state) {
  NullDispatcher bus;
  kyvo::vireon::platform::can::InstallDispatcher(&bus);
  NetworkStateManager::GetInstance().StopThread();  // the figure is the caller's cost only
  ReportAllocations(state, LoopPeriodicPositionVoltage(state, kFerrikQ1));
  kyvo::vireon::platform::can::InstallDispatcher(nullptr);
}
BENCHMARK(BM_PeriodicExportUpdate);

// A compound frame: two closed-loop payloads through their own encoders plus two mode bytes.
void BM_EncodeCompoundPositionVoltageVelocity(benchmark::State& state) {
  canframe_t frame{};
  double position = 0.0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    position += 0.001;
    benchmark::DoNotOptimize(kyvo::vireon6::capi::EncodeDiff_PositionVoltage_Velocity(
        frame.data, 64, &frame.len, true, 0, false, false, false, false, position, 0.0, 0.0, 1.0, 0.0, 0.0, false,
        false, true, 1, false, false, false, false, false, false));
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_EncodeCompoundPositionVoltageVelocity);

// An LED animation: colour reductions, frame-period rounding, the twinkle code.
void BM_EncodeTwinkleAnimation(benchmark::State& state) {
  canframe_t frame{};
  double rate = 10.0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    rate = rate > 900.0 ? 10.0 : rate + 1.0;
    benchmark::DoNotOptimize(kyvo::vireon6::capi::EncodeTwinkleAnimation(frame.data, 64, &frame.len, 0, 60, 3, 200,
                                                                         100, 50, 0.4, rate, 10));
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_EncodeTwinkleAnimation);

// One periodic compound export call that replaces the device's existing registration.
void BM_PeriodicCompoundExportUpdate(benchmark::State& state) {
  NullDispatcher bus;
  kyvo::vireon::platform::can::InstallDispatcher(&bus);
  NetworkStateManager::GetInstance().StopThread();  // the figure is the caller's cost only
  ReportAllocations(state, LoopPeriodicExport(state, [](double position) {
                      return c_kyvo_vireon6_RequestControlDiff_PositionVoltage_Velocity(
                          "can0", kFerrikQ1, true, 0, false, false, false, false, 100.0, position, 0.0, 0.0, 1.0,
                          0.0, 0.0, false, false, true, 1, false, false, false, false, false, false);
                    }));
  kyvo::vireon::platform::can::InstallDispatcher(nullptr);
}
BENCHMARK(BM_PeriodicCompoundExportUpdate);

// Several robot threads at once, each driving its own device on the same network with a
// periodic request that replaces its own registration (the steady state of a robot loop).
// `s/call` is each thread's own wall time per call (the figure a robot loop sees), averaged
// over the threads; Time is the benchmark's wall time over the calls of all threads.
void BM_PeriodicExportUpdateThreads(benchmark::State& state) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Left installed: the benchmarks of other threads may still be sending when one ends.
    kyvo::vireon::platform::can::InstallDispatcher(new NullDispatcher());
    NetworkStateManager::GetInstance().StopThread();  // the figure is the callers' cost only
  });
  const uint32_t device = static_cast<uint32_t>(state.thread_index() + 1) | 2u << 6;  // FerrikQ n
  ReportAllocations(state, LoopPeriodicPositionVoltage(state, device), benchmark::Counter::kAvgThreads);
  state.counters["s/call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert |
                                                     benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PeriodicExportUpdateThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
