#pragma once
// Reaches into the events' private state so tests can see when a waiter really sleeps and
// can wake it without a change of state, as a spurious wake-up of the condition variable does.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/threading/manual_event.h"
#include "support/wait_until.h"

namespace kyvo::vireon::threading {

struct ManualEventTestPeer {
  template <typename Event>
  static uint32_t Waiters(const Event& e) {
    std::lock_guard lock(e.mutex_);
    return e.waiters_;
  }
  template <typename Event>
  static void SpuriousWake(const Event& e) {
    std::lock_guard lock(e.mutex_);
    e.cv_.notify_all();
  }
  static size_t Dependents(const ManualEvent& e) {
    std::lock_guard lock(e.mutex_);
    return e.dependents_.size();
  }
  // Waiters sleeping on the private events of WaitForAnySignal calls that watch `e`.
  static uint32_t WatcherWaiters(const ManualEvent& e) {
    std::lock_guard lock(e.mutex_);
    uint32_t n = 0;
    for (const ManualEvent* d : e.dependents_) {
      std::lock_guard dlock(d->mutex_);
      n += d->waiters_;
    }
    return n;
  }
  static void SpuriousWakeWatchers(const ManualEvent& e) {
    std::lock_guard lock(e.mutex_);
    for (const ManualEvent* d : e.dependents_) SpuriousWake(*d);
  }
};

}  // namespace kyvo::vireon::threading

namespace kyvo::test {

// Polls `done` until it holds or a generous bound passes; gives whether it held. For
// waiting until another thread has reached a point, not for timing.
template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds bound = kWaitLimit) {
  return WaitUntil(done, bound);
}

}  // namespace kyvo::test
