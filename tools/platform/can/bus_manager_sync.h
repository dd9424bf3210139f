#pragma once
// Stand-ins for the threading primitives and the kit clock used by the bus manager, kept in
// one place so they can be swapped for the shared ones.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kyvo::vireon::platform::can::busmgr_sync {

using TableMutex = std::recursive_mutex;

// Manual-reset event: Signal sets it, Clear clears it, WaitForSignal(ms) waits for it.
class StopEvent {
 public:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool WaitForSignal(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    if (set_ || timeoutMs == 0) return set_;
    if (timeoutMs < 0) {
      cv_.wait(lock, [&] { return set_; });
      return true;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

inline int64_t GetTimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int GetRealtimeSchedPriorityMin() { return sched_get_priority_min(SCHED_RR); }

// Process-wide switch that keeps every thread at normal priority (tests set it).
inline std::atomic<bool>& KeepNormalPriority() {
  static std::atomic<bool> keep{false};
  return keep;
}

inline int SetThreadSchedPriority(std::thread& thread, int priority, bool roundRobin) {
  if (!thread.joinable()) return 0;
  if (KeepNormalPriority().load()) priority = 0;
  sched_param param{};
  param.sched_priority = priority;
  const int policy = priority == 0 ? SCHED_OTHER : (roundRobin ? SCHED_RR : SCHED_FIFO);
  return pthread_setschedparam(thread.native_handle(), policy, &param);
}

}  // namespace kyvo::vireon::platform::can::busmgr_sync
