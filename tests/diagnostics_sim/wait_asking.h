#pragma once
// Waiting for something the diagnostics server shows over HTTP. Every ask is a request the
// server parses and answers on its threads, so it is asked every few milliseconds rather than
// continuously: asking without a pause would take the processor time of the very threads
// (device back end, stand-ins, update) the test waits for, on a loaded two-core machine most
// of it.
#include <chrono>
#include <thread>

#include "support/wait_until.h"

namespace kyvo::test {

inline constexpr std::chrono::milliseconds kAskEvery{5};

// True once `condition()` holds; false when it still does not hold at the deadline.
template <typename Condition>
bool WaitAsking(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit) {
  bool asked = false;
  return WaitUntil(
      [&] {
        if (asked) std::this_thread::sleep_for(kAskEvery);
        asked = true;
        return condition();
      },
      limit);
}

}  // namespace kyvo::test
