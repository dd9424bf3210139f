#pragma once
// Waiting in a test for something another thread does: poll a condition until it holds or a
// generous deadline passes. The deadline only ends a test that went wrong; a passing test
// never waits for it, so the bound may be long for slow, loaded or sanitized runs.
//
// A test never sleeps a fixed time to let another thread get somewhere. The only fixed waits
// left in the tests prove that something does NOT happen within a bound, and say so.
#include <chrono>
#include <cstdint>
#include <thread>

namespace kyvo::test {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);

// True once `condition()` holds; false when it still does not hold at the deadline.
template <typename Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// An exchange with a device that a loaded machine let fail (the thread playing the device, or
// the one waiting for its answer, starved past a transport's or a server's time-out, and on a
// busy machine again and again) asked again until `done(answer)` holds or the limit, far beyond
// any load, has passed; the last answer. Only for exchanges that are the same every time.
template <typename Ask, typename Done>
auto AskedAgainUntil(Ask&& ask, Done&& done, std::chrono::milliseconds limit = 2 * kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto answer = ask();
  while (!done(answer) && std::chrono::steady_clock::now() < deadline) answer = ask();
  return answer;
}

// A write that needs the device's flow control gives up after 100 ms without it (TxFailed,
// -1001). A test that wants the write done, not the transport's time-out, asks again; a write
// is the same every time. Returns the last answer.
template <typename Write>
int32_t WrittenEvenIfStarved(Write&& write) {
  constexpr int32_t kTxFailed = -1001;
  return AskedAgainUntil([&] { return static_cast<int32_t>(write()); },
                         [](int32_t status) { return status != kTxFailed; });
}

}  // namespace kyvo::test
