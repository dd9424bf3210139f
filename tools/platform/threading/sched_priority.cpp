#include "platform/threading/sched_priority.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>

namespace kyvo::vireon::runtime {

namespace {

std::atomic<bool> g_realtimeAllowed{true};

int RealtimePolicy(bool roundRobin) { return roundRobin ? SCHED_RR : SCHED_FIFO; }

}  // namespace

int SetThreadSchedPriority(std::thread& thread, int priority, bool roundRobin) {
  if (!thread.joinable()) return 0;
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority != 0) {
    if (!IsRealtimeSchedulingAllowed()) return EPERM;
    policy = RealtimePolicy(roundRobin);
    param.sched_priority = priority;
  }
  return pthread_setschedparam(thread.native_handle(), policy, &param);
}

int GetRealtimeSchedPriorityMin(bool roundRobin) { return sched_get_priority_min(RealtimePolicy(roundRobin)); }

int GetRealtimeSchedPriorityMax(bool roundRobin) { return sched_get_priority_max(RealtimePolicy(roundRobin)); }

void SetRealtimeSchedulingAllowed(bool allowed) noexcept { g_realtimeAllowed.store(allowed); }

bool IsRealtimeSchedulingAllowed() noexcept { return g_realtimeAllowed.load(); }

}  // namespace kyvo::vireon::runtime
