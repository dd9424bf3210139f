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

// A write that needs the device's flow control gives up after 100 ms without it (TxFailed,
// -1001): on a loaded machine the thread playing the device can be starved that long, and a
// busy one starves it again and again. A test that wants the write done, not the transport's
// time-out, asks again until the write goes through or the limit (far beyond any load) has
// passed; a write is the same every time. Returns the last answer.
template <typename Write>
int32_t WrittenEvenIfStarved(Write&& write, std::chrono::milliseconds limit = 2 * kWaitLimit) {
  constexpr int32_t kTxFailed = -1001;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int32_t status = write();
  while (status == kTxFailed && std::chrono::steady_clock::now() < deadline) status = write();
  return status;
}

}  // namespace kyvo::test
