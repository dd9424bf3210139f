#pragma once
// The thread of a diagnostics worker (plotter, control worker): it sleeps on its activation
// event until a request sets it, then runs one pass after every 10 ms wait, until the stop
// event. The pass that finds nothing left to do clears the activation event again.
#include <functional>
#include <mutex>
#include <thread>

#include "platform/export.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

class KYVO_EXPORT WorkerThread {
 public:
  static constexpr int kPassPeriodMs = 10;

  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Stops and joins the thread.
  ~WorkerThread();

  // Starts the thread that runs `pass`; a second call does nothing. `realtime`: the thread
  // runs at the least real-time round-robin priority (ignored where that is refused).
  void Start(std::function<void()> pass, bool realtime);
  // Signals the stop event and joins the thread; later calls do nothing. The pass never runs
  // again afterwards.
  void Stop();

  void Activate() { activation_.Signal(); }
  void Deactivate() { activation_.Clear(); }

 private:
  void Run();

  threading::ManualEvent stop_;
  threading::ManualEvent activation_;
  std::mutex stopMutex_;
  std::function<void()> pass_;
  std::thread thread_;
};

}  // namespace kyvo::vireon::diagnostics
