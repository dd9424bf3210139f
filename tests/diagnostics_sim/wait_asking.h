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

// A request a loaded machine let fail (a device's answer held back past one of the server's
// waits) asked again, as the tool's user would, until `done(reply)` holds or the limit (far
// beyond any load) has passed; the last reply. Only for requests that are the same every time.
template <typename Ask, typename Done>
auto AskedAgainUntil(Ask&& ask, Done&& done, std::chrono::milliseconds limit = 2 * kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto reply = ask();
  while (!done(reply) && std::chrono::steady_clock::now() < deadline) reply = ask();
  return reply;
}

}  // namespace kyvo::test
