#pragma once
// A clock for the simulation engine's thread that the test moves. The thread sleeps until the
// test moves the clock to or past the time it waits for, and wakes `lateNs` after that time (a
// thread is never woken exactly on time; the lateness is charged to the clock, as a real
// thread's would be). The test moves the clock only while the thread sleeps, and a move that
// wakes it returns once the step is done and the thread sleeps again: every step comes at a
// time the test chose, whatever the real clock does.
//
// The engine thread must be stopped (SimEngine::Clear) before the clock goes away.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threading/manual_event.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "support/wait_until.h"

namespace kyvo::test {

class DrivenSimClock final : public vireon::platform::SimClock {
 public:
  explicit DrivenSimClock(int64_t startNs, int64_t lateNs = 0) : nowNs_(startNs), lateNs_(lateNs) {}
  ~DrivenSimClock() override {
    DrivenSimClock* self = this;
    if (timeSource_.compare_exchange_strong(self, nullptr)) vireon6::utils::SetTimeSource(nullptr);
  }
  DrivenSimClock(const DrivenSimClock&) = delete;
  DrivenSimClock& operator=(const DrivenSimClock&) = delete;

  // The kit's time source (the devices' time, the frames' stamps) reads this clock as well.
  void AlsoTimeSource() {
    timeSource_ = this;
    vireon6::utils::SetTimeSource(&TimeSourceNow);
  }

  int64_t NowNs() override {
    std::lock_guard lock(mutex_);
    return nowNs_;
  }

  void SleepUntil(int64_t deadlineNs, const vireon::threading::ManualEvent& stop) override {
    std::unique_lock lock(mutex_);
    deadlineNs_ = deadlineNs;
    ++sleeps_;
    asleep_ = true;
    changed_.notify_all();
    // The stop event cannot wake this wait: it is looked at every millisecond.
    while (nowNs_ < deadlineNs && !stop.WaitForSignal(0)) changed_.wait_for(lock, std::chrono::milliseconds(1));
    asleep_ = false;
    if (nowNs_ >= deadlineNs) nowNs_ += lateNs_;
  }

  // The time the thread sleeps until, once it sleeps; -1 when it does not sleep in time.
  int64_t DeadlineNs() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWaitLimit, [this] { return asleep_; })) return -1;
    return deadlineNs_;
  }

  // Moves the clock to `ns` once the thread sleeps. When that reaches the time it sleeps until,
  // returns once it has stepped and sleeps again. False when the thread did not get there in time.
  bool MoveTo(int64_t ns) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWaitLimit, [this] { return asleep_; })) return false;
    const uint64_t sleeps = sleeps_;
    nowNs_ = ns;
    changed_.notify_all();
    if (nowNs_ < deadlineNs_) return true;
    return changed_.wait_for(lock, kWaitLimit, [&] { return asleep_ && sleeps_ > sleeps; });
  }
  bool MoveBy(int64_t ns) { return MoveTo(NowNs() + ns); }
  // Moves the clock to the time the thread sleeps until: one step.
  bool MoveToDeadline() {
    const int64_t deadline = DeadlineNs();
    return deadline >= 0 && MoveTo(deadline);
  }

 private:
  static int64_t TimeSourceNow() {
    DrivenSimClock* clock = timeSource_.load();
    return clock != nullptr ? clock->NowNs() : vireon6::utils::GetMonotonicTimeNs();
  }
  static inline std::atomic<DrivenSimClock*> timeSource_{nullptr};

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t nowNs_;
  const int64_t lateNs_;
  int64_t deadlineNs_ = 0;
  uint64_t sleeps_ = 0;
  bool asleep_ = false;
};

}  // namespace kyvo::test
