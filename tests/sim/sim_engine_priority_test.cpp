// The engine thread's scheduling: the simulated devices stand in for devices that run beside the
// robot program, so where the process may use real-time scheduling the engine thread runs above
// every thread of the simulated bus, and a thread of the program that holds the engine's lock
// while the engine waits for it runs at the engine's priority until it lets go. At normal
// priority the engine was preempted inside its step by the very threads its frames woke (the bus's
// receive thread, real-time) and then waited behind the machine's other work, holding its lock,
// for tens of milliseconds.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/threading/manual_event.h"
#include "platform/threading/sched_priority.h"
#include "sim/sim_test_fixture.h"

namespace kyvo::test {
namespace {

namespace rt = kyvo::vireon::runtime;

// Real-time scheduling allowed while it lives (the test program keeps it off otherwise).
class RealtimeAllowedWhileAlive {
 public:
  RealtimeAllowedWhileAlive() { rt::SetRealtimeSchedulingAllowed(true); }
  ~RealtimeAllowedWhileAlive() { rt::SetRealtimeSchedulingAllowed(false); }
};

// Whether this process may run a thread at the engine's priority: asked of a thread that only
// idles, which goes back to normal priority at once.
bool ProcessMayUseRealtime() {
  vireon::threading::ManualEvent release;
  std::thread idle([&] { release.WaitForSignal(-1); });
  sched_param param{};
  param.sched_priority = rt::GetRealtimeSchedPriorityMin(true) + 3;
  const bool may = pthread_setschedparam(idle.native_handle(), SCHED_RR, &param) == 0;
  param.sched_priority = 0;
  (void)pthread_setschedparam(idle.native_handle(), SCHED_OTHER, &param);
  release.Signal();
  idle.join();
  return may;
}

// The id of this process's thread named `name`, or 0.
pid_t IdOfThreadNamed(const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return static_cast<pid_t>(std::stol(it->path().filename()));
  }
  return 0;
}

// The priority the kernel runs thread `tid` at now, as /proc shows it (field 18 of its stat):
// below 0 for a real-time priority, including one lent through a priority-inheritance lock.
int RunningPriorityOf(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
  std::string field;
  for (int n = 3; n <= 18 && fields >> field; ++n) {
  }
  return std::stoi(field);
}

// Polls `done` every millisecond for up to 10 s.
template <typename F>
bool WithinTenSeconds(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(SimTest, EngineThreadRunsAboveTheBusThreadsAndLendsItsPriorityToItsLockHolder) {
  if (!ProcessMayUseRealtime()) GTEST_SKIP() << "this process may not use real-time scheduling";
  pid_t engine = 0;
  int policy = SCHED_OTHER;
  sched_param param{};
  {
    // Allowed until the thread has raised itself, which it does as it starts.
    RealtimeAllowedWhileAlive allowed;
    Engine().SetThreadEnabled(true);
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), vireon::StatusCode::OK);
    ASSERT_TRUE(WithinTenSeconds([&] {
      engine = IdOfThreadNamed("KYVO:Sim");
      if (engine == 0) return false;
      policy = sched_getscheduler(engine);
      return policy != SCHED_OTHER;
    })) << "the engine thread runs at normal priority (thread " << engine << ")";
  }
  ASSERT_EQ(sched_getparam(engine, &param), 0);
  EXPECT_EQ(policy, SCHED_RR);
  // The simulated bus's receive thread runs at the least real-time priority plus 2.
  EXPECT_GT(param.sched_priority, rt::GetRealtimeSchedPriorityMin(true) + 2);

  // This thread, at normal priority, holds the engine's lock; the engine wants it at its next
  // millisecond and lends this thread its priority until the lock is free again.
  const pid_t self = static_cast<pid_t>(gettid());
  ASSERT_GE(RunningPriorityOf(self), 0);
  bool lent = false;
  Engine().ReadDevicesLocked([&] { lent = WithinTenSeconds([&] { return RunningPriorityOf(self) < 0; }); });
  EXPECT_TRUE(lent);
  EXPECT_GE(RunningPriorityOf(self), 0) << "the lent priority ends with the lock";
}

}  // namespace
}  // namespace kyvo::test
