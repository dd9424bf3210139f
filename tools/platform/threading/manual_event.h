#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/export.h"

namespace kyvo::vireon::threading {

// Manual-reset event. Time-outs are milliseconds on the monotonic clock: a negative
// time-out waits without limit, 0 only tests the state.
//
// The state is a generation counter: even means not set, odd means set, and every change
// adds one. A waiter remembers the counter when its wait begins and reports whether it
// changed, so a Signal followed at once by a Clear still counts for a waiter that slept
// through both. Waits run until the counter changes, the deadline passes, or a Reset of
// the event (or of an event watched by WaitForAnySignal) ends them with false; a spurious
// wake-up of the condition variable never ends a wait.
//
// An event must not be destroyed while a thread waits on it or while a WaitForAnySignal
// watches it.
class KYVO_EXPORT ManualEvent {
 public:
  explicit ManualEvent(bool initiallySet = false) noexcept : counter_(initiallySet ? 1 : 0) {}
  ~ManualEvent() = default;
  ManualEvent(const ManualEvent&) = delete;
  ManualEvent& operator=(const ManualEvent&) = delete;

  // Sets the event and every event that watches it, then wakes the waiters.
  void Signal();
  // Clears the event; nobody is woken.
  void Clear();
  // Clears the event and ends every pending wait on it (and every WaitForAnySignal that
  // watches it) with false, unless a Signal came in between.
  void Reset();

  // True when the event is set, or was set at any time during the wait.
  bool WaitForSignal(int timeoutMs) const;

  // True when any of the events is set, or is set during the wait. Null entries are
  // ignored. Nothing stays registered with the events after the call.
  static bool WaitForAnySignal(int timeoutMs, std::span<const ManualEvent* const> events);

  // True when every event was set when the call began or was set at any time after that.
  // Every event still to wait for gets at least `minimumWaitMs` of its own. An empty list
  // gives true; null entries are ignored.
  static bool WaitForAllSignals(int timeoutMs, int minimumWaitMs, std::span<const ManualEvent* const> events);

 private:
  friend struct ManualEventTestPeer;

  void SignalLocked();
  void EndWaitsLocked();

  uint64_t counter_;
  // Counts Resets, so a waiter that wakes without a change of the counter can tell a
  // Reset (end the wait) from a spurious wake-up (keep waiting).
  uint64_t resetGeneration_ = 0;
  mutable uint32_t waiters_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  // Private events of WaitForAnySignal calls that watch this one; the same event may be
  // listed more than once. Mutable because a watch does not change the event's state.
  mutable std::vector<ManualEvent*> dependents_;
};

// Counted event: every Signal adds one to a count, every Clear takes one away, and the
// event stays set while the count is above 0. Waits behave as those of ManualEvent. It
// takes no part in the waits on several events.
class KYVO_EXPORT RcManualEvent {
 public:
  RcManualEvent() noexcept = default;
  RcManualEvent(const RcManualEvent&) = delete;
  RcManualEvent& operator=(const RcManualEvent&) = delete;

  void Signal();
  void Clear();
  void Reset();
  bool WaitForSignal(int timeoutMs) const;

 private:
  friend struct ManualEventTestPeer;

  uint64_t counter_ = 0;
  uint64_t signalCount_ = 0;
  uint64_t resetGeneration_ = 0;
  mutable uint32_t waiters_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

}  // namespace kyvo::vireon::threading
