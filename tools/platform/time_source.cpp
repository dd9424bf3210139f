/*
 * Serves clock readings from one replaceable function pointer, falling back to the steady clock
 * while it is null. GetTimeNs loads that pointer on each call, so a replacement takes effect at
 * the next reading. The C entry points forward to the C++ functions.
 */
#include "platform/time_source.h"

#include <atomic>
#include <chrono>

namespace kyvo::vireon6::utils {

namespace {

std::atomic<TimeSourceFn> g_timeSource{nullptr};

// Drops the sub-microsecond part in integers before dividing: 1,234,567,890 ns becomes 1,234,567
// us, then 1.234567 s.
double NsToSecondsAtMicroseconds(int64_t ns) {
  const int64_t us = ns / 1000;  // truncates toward zero
  return static_cast<double>(us) / 1'000'000.0;
}

}  // namespace

int64_t GetMonotonicTimeNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t GetTimeNs() {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  const TimeSourceFn source = g_timeSource.load(std::memory_order_acquire);
  return source != nullptr ? source() : GetMonotonicTimeNs();
}

void SetTimeSource(TimeSourceFn source) noexcept { g_timeSource.store(source, std::memory_order_release); }

double GetCurrentTimeSeconds() { return NsToSecondsAtMicroseconds(GetTimeNs()); }

double GetSystemTimeSeconds() { return NsToSecondsAtMicroseconds(GetMonotonicTimeNs()); }

bool IsSimulation() {
#if defined(KYVO_FLAVOUR_SIM)
  return true;
#else
  return false;
#endif
}

bool IsReplay() {
#if defined(KYVO_FLAVOUR_REPLAY)
  return true;
#else
  return false;
#endif
}

}  // namespace kyvo::vireon6::utils

namespace utils = kyvo::vireon6::utils;

KYVO_C_EXPORT double c_kyvo_vireon6_get_current_time_seconds() {
  // An installed source may throw, and nothing may unwind into a C caller.
  try {
    return utils::GetCurrentTimeSeconds();
  } catch (...) {
    return 0.0;
  }
}

KYVO_C_EXPORT double c_kyvo_vireon6_get_system_time_seconds() { return utils::GetSystemTimeSeconds(); }

KYVO_C_EXPORT bool c_kyvo_vireon6_is_simulation() { return utils::IsSimulation(); }

KYVO_C_EXPORT bool c_kyvo_vireon6_is_replay() { return utils::IsReplay(); }
