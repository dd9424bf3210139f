#pragma once
#include <thread>

#include "platform/export.h"

// Real-time scheduling of the library's threads. Callers ignore failures: a thread whose
// raise is refused (for example when the process may not use real-time policies) simply
// runs at normal priority.
namespace kyvo::vireon::runtime {

// Sets the scheduling of `thread`: the normal time-sharing policy when `priority` is 0
// (whatever `roundRobin` says), else SCHED_RR (roundRobin) or SCHED_FIFO at `priority`.
// Returns 0 on success, else the error number of the request, and leaves the thread
// unchanged then. A thread object that holds no thread gives 0 and nothing happens.
KYVO_EXPORT int SetThreadSchedPriority(std::thread& thread, int priority, bool roundRobin);
// The same for the calling thread, for a thread that raises itself as it starts (its
// std::thread object belongs to whoever started it).
KYVO_EXPORT int SetCurrentThreadSchedPriority(int priority, bool roundRobin);

// Least and greatest priority of SCHED_RR (roundRobin) or SCHED_FIFO.
KYVO_EXPORT int GetRealtimeSchedPriorityMin(bool roundRobin);
KYVO_EXPORT int GetRealtimeSchedPriorityMax(bool roundRobin);

// Process-wide switch, allowed by default. While real-time scheduling is not allowed,
// SetThreadSchedPriority refuses every request for a real-time policy with EPERM, as a
// system without the privilege would, so every thread stays at normal priority. Tests
// turn it off, so a faulty test can never starve the machine at real-time priority.
KYVO_EXPORT void SetRealtimeSchedulingAllowed(bool allowed) noexcept;
KYVO_EXPORT bool IsRealtimeSchedulingAllowed() noexcept;

}  // namespace kyvo::vireon::runtime
