/*
 * Times the threading and runtime-state primitives one call or one pair at a time, on a single
 * thread, so the figures hold no contention or wake-up cost.
 */
#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/runtime_state.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"
#include "platform/time_source.h"

namespace {

using kyvo::vireon::threading::ManualEvent;

// Clearing in the same iteration makes the next Signal start from a cleared event again.
void BM_ManualEventSignalClear(benchmark::State& state) {
  ManualEvent e;
  for (auto _ : state) {
    e.Signal();
    e.Clear();
  }
}
BENCHMARK(BM_ManualEventSignalClear);

void BM_ManualEventTestSet(benchmark::State& state) {
  ManualEvent e(true);
  for (auto _ : state) benchmark::DoNotOptimize(e.WaitForSignal(0));
}
BENCHMARK(BM_ManualEventTestSet);

// The event built set stands last, so a scan from the front passes the other two first.
void BM_WaitForAnySignalAlreadySet(benchmark::State& state) {
  ManualEvent a, b, c(true);
  const ManualEvent* list[] = {&a, &b, &c};
  for (auto _ : state) benchmark::DoNotOptimize(ManualEvent::WaitForAnySignal(0, list));
}
BENCHMARK(BM_WaitForAnySignalAlreadySet);

// The guard unlocks at the end of each iteration, so the recursive mutex is only ever taken one
// level deep.
template <typename Mutex>
void BM_LockUnlock(benchmark::State& state) {
  Mutex m;
  for (auto _ : state) {
    std::lock_guard lock(m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LockUnlock<std::mutex>);
BENCHMARK(BM_LockUnlock<kyvo::pi_mutex>);
BENCHMARK(BM_LockUnlock<kyvo::recursive_pi_mutex>);

void BM_GetTimeNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kyvo::vireon6::utils::GetTimeNs());
}
BENCHMARK(BM_GetTimeNs);

void BM_GetEnableState(benchmark::State& state) {
  // Fed once, ahead of the loop, to keep its cost out of the figure.
  kyvo::vireon::unmanaged::FeedEnable(100);
  for (auto _ : state) benchmark::DoNotOptimize(kyvo::vireon::unmanaged::GetEnableState());
}
BENCHMARK(BM_GetEnableState);

}  // namespace
