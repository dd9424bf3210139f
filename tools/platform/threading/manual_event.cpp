#include "platform/threading/manual_event.h"

#include <algorithm>
#include <chrono>

namespace kyvo::vireon::threading {

namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
  bool unlimited;
  Clock::time_point at;
};

Deadline DeadlineAfter(int timeoutMs) {
  if (timeoutMs < 0) return {true, {}};
  return {false, Clock::now() + std::chrono::milliseconds(timeoutMs)};
}

// Sleeps on `cv` until the counter leaves `counterSeen` (true), a Reset moves the reset
// generation past `resetSeen` (false) or the deadline passes (false). Wake-ups that bring
// neither are spurious and the wait goes on.
bool WaitForChange(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const uint64_t& counter,
                   uint64_t counterSeen, const uint64_t& resetGeneration, uint64_t resetSeen, uint32_t& waiters,
                   const Deadline& deadline) {
  auto settled = [&] { return counter != counterSeen || resetGeneration != resetSeen; };
  ++waiters;
  if (deadline.unlimited) {
    cv.wait(lock, settled);
  } else {
    cv.wait_until(lock, deadline.at, settled);
  }
  --waiters;
  return counter != counterSeen;
}

bool IsSet(uint64_t counter) { return (counter & 1u) != 0; }

}  // namespace

// Waiters are woken while the mutex is still held: a waiter that returns may destroy the
// event at once, so the signalling thread must be done with the condition variable by then.

void ManualEvent::SignalLocked() {
  if (!IsSet(counter_)) ++counter_;
  for (ManualEvent* dependent : dependents_) {
    dependent->Signal();
  }
  cv_.notify_all();
}

void ManualEvent::Signal() {
  std::lock_guard lock(mutex_);
  SignalLocked();
}

void ManualEvent::Clear() {
  std::lock_guard lock(mutex_);
  if (IsSet(counter_)) ++counter_;
}

void ManualEvent::EndWaitsLocked() {
  ++resetGeneration_;
  cv_.notify_all();
}

void ManualEvent::Reset() {
  std::lock_guard lock(mutex_);
  if (IsSet(counter_)) ++counter_;
  // A watched event's mutex is always taken before its watchers' ones.
  for (ManualEvent* dependent : dependents_) {
    std::lock_guard dependentLock(dependent->mutex_);
    dependent->EndWaitsLocked();
  }
  EndWaitsLocked();
}

bool ManualEvent::WaitForSignal(int timeoutMs) const {
  std::unique_lock lock(mutex_);
  const uint64_t counterSeen = counter_;
  if (IsSet(counterSeen)) return true;
  if (timeoutMs == 0) return false;
  return WaitForChange(lock, cv_, counter_, counterSeen, resetGeneration_, resetGeneration_, waiters_,
                       DeadlineAfter(timeoutMs));
}

bool ManualEvent::WaitForAnySignal(int timeoutMs, std::span<const ManualEvent* const> events) {
  ManualEvent any(false);
  size_t registered = 0;
  bool result = false;
  bool alreadySet = false;
  for (const ManualEvent* event : events) {
    if (event == nullptr) {
      ++registered;
      continue;
    }
    std::lock_guard lock(event->mutex_);
    if (IsSet(event->counter_)) {
      alreadySet = true;
      break;
    }
    event->dependents_.push_back(&any);
    ++registered;
  }
  if (alreadySet) {
    result = true;
  } else {
    result = any.WaitForSignal(timeoutMs);
  }
  // Unregister before `any` goes out of scope. A Signal of a watched event calls into
  // `any` only while holding the watched event's mutex, so once the entry is gone under
  // that mutex nobody can reach `any` any more.
  for (size_t i = 0; i < registered; ++i) {
    const ManualEvent* event = events[i];
    if (event == nullptr) continue;
    std::lock_guard lock(event->mutex_);
    auto& list = event->dependents_;
    auto it = std::find(list.begin(), list.end(), &any);
    if (it != list.end()) list.erase(it);
  }
  return result;
}

bool ManualEvent::WaitForAllSignals(int timeoutMs, int minimumWaitMs, std::span<const ManualEvent* const> events) {
  if (minimumWaitMs < 0) minimumWaitMs = 0;
  if (events.empty()) return true;

  std::vector<uint64_t> snapshot(events.size(), 1);
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == nullptr) continue;
    std::lock_guard lock(events[i]->mutex_);
    snapshot[i] = events[i]->counter_;
  }

  int remaining = timeoutMs;
  for (size_t i = 0; i < events.size(); ++i) {
    if (IsSet(snapshot[i])) continue;
    if (remaining == 0) return false;
    const ManualEvent& event = *events[i];
    const auto t0 = Clock::now();
    {
      std::unique_lock lock(event.mutex_);
      if (event.counter_ == snapshot[i] &&
          !WaitForChange(lock, event.cv_, event.counter_, snapshot[i], event.resetGeneration_,
                         event.resetGeneration_, event.waiters_, DeadlineAfter(remaining))) {
        return false;
      }
    }
    if (remaining > 0) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      remaining = elapsed + minimumWaitMs < remaining ? remaining - static_cast<int>(elapsed) : minimumWaitMs;
    }
  }
  return true;
}

void RcManualEvent::Signal() {
  std::lock_guard lock(mutex_);
  ++signalCount_;
  if (!IsSet(counter_)) ++counter_;
  cv_.notify_all();
}

void RcManualEvent::Clear() {
  std::lock_guard lock(mutex_);
  if (signalCount_ != 0) {
    --signalCount_;
    if (signalCount_ > 0) return;
  }
  if (IsSet(counter_)) ++counter_;
}

void RcManualEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalCount_ = 0;
  if (IsSet(counter_)) ++counter_;
  ++resetGeneration_;
  cv_.notify_all();
}

bool RcManualEvent::WaitForSignal(int timeoutMs) const {
  std::unique_lock lock(mutex_);
  const uint64_t counterSeen = counter_;
  if (IsSet(counterSeen)) return true;
  if (timeoutMs == 0) return false;
  return WaitForChange(lock, cv_, counter_, counterSeen, resetGeneration_, resetGeneration_, waiters_,
                       DeadlineAfter(timeoutMs));
}

}  // namespace kyvo::vireon::threading
