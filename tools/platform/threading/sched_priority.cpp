/*
 * Moves threads between the default policy and real-time scheduling, which one shared flag can
 * forbid. Both setters use the same helper and return 0 or an error number instead of throwing.
 */
#include "platform/threading/sched_priority.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>

namespace kyvo::vireon::runtime {

namespace {

std::atomic<bool> g_realtimeAllowed{true};

int RealtimePolicy(bool roundRobin) { return roundRobin ? SCHED_RR : SCHED_FIFO; }

int SetSchedPriority(pthread_t thread, int priority, bool roundRobin) {
  sched_param param{};
  int policy = SCHED_OTHER;
  // Priority 0 selects SCHED_OTHER and skips the flag, so a thread can be taken out of real-time
  // scheduling even while that is forbidden.
  if (priority != 0) {
    if (!IsRealtimeSchedulingAllowed()) return EPERM;
    policy = RealtimePolicy(roundRobin);
    param.sched_priority = priority;
  }
  return pthread_setschedparam(thread, policy, &param);
}

}  // namespace

int SetThreadSchedPriority(std::thread& thread, int priority, bool roundRobin) {
  // Without a running thread there is no handle to pass on; this counts as success.
  if (!thread.joinable()) return 0;
  return SetSchedPriority(thread.native_handle(), priority, roundRobin);
}

int SetCurrentThreadSchedPriority(int priority, bool roundRobin) {
  return SetSchedPriority(pthread_self(), priority, roundRobin);
}

int GetRealtimeSchedPriorityMin(bool roundRobin) { return sched_get_priority_min(RealtimePolicy(roundRobin)); }

int GetRealtimeSchedPriorityMax(bool roundRobin) { return sched_get_priority_max(RealtimePolicy(roundRobin)); }

// Affects later requests only; threads that are already real-time keep their policy.
void SetRealtimeSchedulingAllowed(bool allowed) noexcept { g_realtimeAllowed.store(allowed); }

bool IsRealtimeSchedulingAllowed() noexcept { return g_realtimeAllowed.load(); }

}  // namespace kyvo::vireon::runtime
