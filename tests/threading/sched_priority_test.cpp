#include "platform/threading/sched_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <thread>

#include "platform/threading/manual_event.h"

using namespace kyvo::vireon::runtime;
using kyvo::vireon::threading::ManualEvent;

namespace {

// A thread that idles until the test ends, so raising it can never starve anything.
struct IdleThread {
  ManualEvent release;
  std::thread thread{[this] { release.WaitForSignal(-1); }};
  ~IdleThread() {
    release.Signal();
    thread.join();
  }
  int Policy(int* priority = nullptr) {
    int policy = -1;
    sched_param p{};
    EXPECT_EQ(pthread_getschedparam(thread.native_handle(), &policy, &p), 0);
    if (priority) *priority = p.sched_priority;
    return policy;
  }
};

TEST(SchedPriority, EmptyThreadObjectGivesZero) {
  std::thread none;
  EXPECT_EQ(SetThreadSchedPriority(none, 5, true), 0);
  EXPECT_EQ(SetThreadSchedPriority(none, 0, false), 0);
}

TEST(SchedPriority, PriorityZeroSelectsTimeSharingWhateverTheFlag) {
  IdleThread t;
  for (bool roundRobin : {true, false}) {
    SCOPED_TRACE(roundRobin);
    EXPECT_EQ(SetThreadSchedPriority(t.thread, 0, roundRobin), 0);
    int priority = -1;
    EXPECT_EQ(t.Policy(&priority), SCHED_OTHER);
    EXPECT_EQ(priority, 0);
  }
}

TEST(SchedPriority, RealtimeRangeIsTheSystems) {
  EXPECT_EQ(GetRealtimeSchedPriorityMin(true), sched_get_priority_min(SCHED_RR));
  EXPECT_EQ(GetRealtimeSchedPriorityMax(true), sched_get_priority_max(SCHED_RR));
  EXPECT_EQ(GetRealtimeSchedPriorityMin(false), sched_get_priority_min(SCHED_FIFO));
  EXPECT_EQ(GetRealtimeSchedPriorityMax(false), sched_get_priority_max(SCHED_FIFO));
  EXPECT_EQ(GetRealtimeSchedPriorityMin(true), 1);
  EXPECT_EQ(GetRealtimeSchedPriorityMax(true), 99);
}

TEST(SchedPriority, SwitchKeepsThreadsAtNormalPriority) {
  // The test program turns real-time scheduling off before any test runs.
  ASSERT_FALSE(IsRealtimeSchedulingAllowed());
  IdleThread t;
  for (bool roundRobin : {true, false}) {
    SCOPED_TRACE(roundRobin);
    EXPECT_EQ(SetThreadSchedPriority(t.thread, GetRealtimeSchedPriorityMin(roundRobin) + 1, roundRobin), EPERM);
    EXPECT_EQ(t.Policy(), SCHED_OTHER);
  }
}

// With the switch on, the request goes to the system: it succeeds (privileged process) or
// gives the system's error and leaves the thread as it was. The thread only idles.
TEST(SchedPriority, RealtimeRequestGivesZeroOrTheSystemsError) {
  SetRealtimeSchedulingAllowed(true);
  IdleThread t;
  const int priority = GetRealtimeSchedPriorityMin(true) + 1;
  const int rc = SetThreadSchedPriority(t.thread, priority, true);
  SetRealtimeSchedulingAllowed(false);
  int got = -1;
  if (rc == 0) {
    EXPECT_EQ(t.Policy(&got), SCHED_RR);
    EXPECT_EQ(got, priority);
    EXPECT_EQ(SetThreadSchedPriority(t.thread, 0, true), 0);
  } else {
    EXPECT_TRUE(rc == EPERM || rc == EINVAL || rc == ENOTSUP) << rc;
  }
  EXPECT_EQ(t.Policy(), SCHED_OTHER);
}

// A thread's request for itself: refused while the switch is off; with it on, the system's
// answer, and the thread then runs as asked (or as before, after a refusal). Each thread ends
// right after its request.
TEST(SchedPriority, CurrentThreadRequestFollowsTheSwitch) {
  const int priority = GetRealtimeSchedPriorityMin(true) + 1;
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    SetRealtimeSchedulingAllowed(allowed);
    int rc = -1;
    int policy = -1;
    sched_param param{};
    std::thread([&] {
      rc = SetCurrentThreadSchedPriority(priority, true);
      EXPECT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    }).join();
    SetRealtimeSchedulingAllowed(false);
    if (rc == 0) {
      EXPECT_TRUE(allowed);
      EXPECT_EQ(policy, SCHED_RR);
      EXPECT_EQ(param.sched_priority, priority);
    } else {
      if (!allowed) {
        EXPECT_EQ(rc, EPERM);
      }
      EXPECT_TRUE(rc == EPERM || rc == EINVAL || rc == ENOTSUP) << rc;
      EXPECT_EQ(policy, SCHED_OTHER);
    }
  }
}

}  // namespace
