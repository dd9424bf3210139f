/*
 * Runs a callback periodically on its own thread: Start launches it, Run waits for activation and
 * then calls the pass, and Stop ends it for good, since the stop event is not cleared here.
 */
#include "diagnostics/devices/worker_thread.h"

#include <array>

#include "platform/threading/sched_priority.h"

namespace kyvo::vireon::diagnostics {

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Start(std::function<void()> pass, bool realtime) {
  std::lock_guard<std::mutex> lock(stopMutex_);
  // A Start after Stop is refused too, as the stop event stays set.
  if (thread_.joinable() || stop_.WaitForSignal(0)) return;
  pass_ = std::move(pass);
  thread_ = std::thread([this] { Run(); });
  if (realtime) {
    // Refused without the privilege: the worker then runs at normal priority.
    runtime::SetThreadSchedPriority(thread_, runtime::GetRealtimeSchedPriorityMin(true), true);
  }
}

void WorkerThread::Stop() {
  // The lock is held through the join, so the pass itself must not call Stop.
  std::lock_guard<std::mutex> lock(stopMutex_);
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::Run() {
  const std::array<const threading::ManualEvent*, 2> events = {&activation_, &stop_};
  while (true) {
    threading::ManualEvent::WaitForAnySignal(-1, events);
    // Doubles as the pacing wait and the stop check: a stop that woke the wait above returns here
    // before another pass.
    if (stop_.WaitForSignal(kPassPeriodMs)) return;
    pass_();
  }
}

}  // namespace kyvo::vireon::diagnostics
