/*
 * Runs a periodic worker whose pause between steps is a timed wait on the stop event, so Stop cuts
 * the pause short.
 */
#include "platform/threading/abstract_threaded_task.h"

#include "platform/threading/thread_name.h"

namespace kyvo::vireon::threading {

AbstractThreadedTask::~AbstractThreadedTask() { Stop(); }

void AbstractThreadedTask::Start() {
  std::lock_guard lock(taskMutex_);
  if (thread_.joinable()) return;
  // The event stays set after a Stop; left uncleared, it would end a restarted loop before its
  // first step.
  stopEvent_.Clear();
  thread_ = std::thread([this] {
    SetCurrentThreadName(taskName_);
    Run();
  });
}

void AbstractThreadedTask::Stop() {
  std::lock_guard lock(taskMutex_);
  if (!thread_.joinable()) return;
  stopEvent_.Signal();
  thread_.join();
}

void AbstractThreadedTask::Run() {
  while (!stopEvent_.WaitForSignal(GetPeriodMs())) {
    OnLoop();
  }
}

}  // namespace kyvo::vireon::threading
