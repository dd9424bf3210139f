// Every thread of every test program stays at normal priority: a test that goes wrong must
// not be able to starve the machine from a real-time thread.
#include "platform/threading/sched_priority.h"

namespace {
const bool kNoRealtime = [] {
  kyvo::vireon::runtime::SetRealtimeSchedulingAllowed(false);
  return true;
}();
}  // namespace
