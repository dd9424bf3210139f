#pragma once
// The time-out of a signal read as the read applies it, and the wait of a read that has
// nothing it may wait for. Inline: the device interface library paces its reads of several
// signals by the same rule without reaching into the tools library.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace kyvo::vireon6::networking {

// Longest time-out of a read, in milliseconds (the wait takes a 16-bit time-out).
inline constexpr double kMaxReadTimeoutMs = 65535.0;
// Time-out, and so staleness limit, of a read that does not wait.
inline constexpr double kNoWaitTimeoutSeconds = 0.3;

struct ReadTimeout {
  bool wait;
  uint16_t ms;
};

inline ReadTimeout ResolveTimeout(bool wait, double seconds) {
  // NaN passes every comparison below unchanged and has no millisecond value: it waits (when
  // asked to) for 0 ms, and so also counts every frame as stale.
  if (std::isnan(seconds)) return {wait, 0};
  if (seconds > kMaxReadTimeoutMs / 1000.0) seconds = kMaxReadTimeoutMs / 1000.0;
  if (seconds <= 0.0) {
    wait = false;
    seconds = kNoWaitTimeoutSeconds;
  }
  double ms = std::trunc(seconds * 1000.0);
  if (ms > kMaxReadTimeoutMs) ms = kMaxReadTimeoutMs;
  return {wait, static_cast<uint16_t>(ms)};
}

// A waiting read with nothing it may wait for (no signal, or only refused ones) lasts its
// time-out, as a wait on frames that never come does: a loop paced by the wait keeps its pace
// instead of spinning. A read that does not wait answers at once.
inline void WaitWithNothingToWaitFor(ReadTimeout timeout) {
  if (timeout.wait && timeout.ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout.ms));
}

}  // namespace kyvo::vireon6::networking
