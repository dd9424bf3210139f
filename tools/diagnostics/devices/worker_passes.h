#pragma once
// The pass loop of the diagnostics workers: asleep on the activation event until a request
// sets it, then one pass after every 10 ms wait, until the stop event is set.
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

inline constexpr int kWorkerPassMs = 10;

template <typename Pass>
void RunWorkerPasses(const threading::ManualEvent& activation, const threading::ManualEvent& stop, Pass&& pass) {
  const threading::ManualEvent* events[] = {&activation, &stop};
  for (;;) {
    threading::ManualEvent::WaitForAnySignal(-1, events);
    if (stop.WaitForSignal(kWorkerPassMs)) return;
    pass();
  }
}

}  // namespace kyvo::vireon::diagnostics
