// Every thread of this test program stays at normal priority.
#include "platform/threading/sched_priority.h"

namespace {
const bool kNoRealtime = [] {
  kyvo::vireon::runtime::SetRealtimeSchedulingAllowed(false);
  return true;
}();
}  // namespace
