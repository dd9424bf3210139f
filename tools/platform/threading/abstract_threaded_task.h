#pragma once
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/export.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::threading {

// Base of the library's periodic workers. Start runs Run on a thread of its own; the base
// Run calls OnLoop once per period until Stop signals the stop event and joins the thread.
// The period is read anew before every wait and separates the end of one step from the
// start of the next; the first step comes one period after Start.
//
// OnLoop and Run must never call Start or Stop of their own task (Stop joins the thread
// under the task mutex). A subclass calls Stop in its own destructor, so the thread is
// joined before the subclass's members go away.
class KYVO_EXPORT AbstractThreadedTask {
 public:
  static constexpr int kDefaultPeriodMs = 10;

  AbstractThreadedTask() = default;
  explicit AbstractThreadedTask(std::string_view taskName, int periodMs = kDefaultPeriodMs)
      : taskName_(taskName), periodMs_(periodMs) {}
  virtual ~AbstractThreadedTask();
  AbstractThreadedTask(const AbstractThreadedTask&) = delete;
  AbstractThreadedTask& operator=(const AbstractThreadedTask&) = delete;

  // Starts the thread unless it runs already.
  void Start();
  // Signals the stop event and joins the thread; does nothing when no thread runs.
  void Stop();

  // One periodic step; the base does nothing.
  virtual void OnLoop() {}
  // The thread body: waits one period on the stop event, then runs OnLoop, until stopped.
  virtual void Run();

  std::string_view GetTaskName() const noexcept { return taskName_; }
  int GetPeriodMs() const noexcept { return periodMs_.load(std::memory_order_relaxed); }
  void SetPeriodMs(int periodMs) noexcept { periodMs_.store(periodMs, std::memory_order_relaxed); }

 protected:
  // Set by Stop; a subclass that overrides Run ends its loop when it is set.
  const ManualEvent& StopEvent() const noexcept { return stopEvent_; }
  // The name must be constant text that outlives the task.
  void SetTaskName(std::string_view taskName) noexcept { taskName_ = taskName; }

 private:
  std::string_view taskName_;
  ManualEvent stopEvent_{false};
  std::mutex taskMutex_;
  std::atomic<int> periodMs_{kDefaultPeriodMs};
  std::thread thread_;
};

}  // namespace kyvo::vireon::threading
