#include "platform/runtime_state.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::unmanaged {

namespace {

std::atomic<EnableFeedClockFn> g_feedClock{nullptr};

int64_t FeedClockNs() {
  const EnableFeedClockFn clock = g_feedClock.load(std::memory_order_acquire);
  if (clock != nullptr) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One object for the process, never freed: the network state manager's thread may still
// read it while static objects are being destroyed at exit.
struct RuntimeState {
  int64_t lastFeedNs = FeedClockNs();
  kyvo::pi_mutex stateMutex;
  int32_t enableTimeoutMs = 0;
  bool transmitEnable = false;
  const int32_t stackTraceMinPeriodMs = 500;
  std::atomic<int64_t> lastStackTraceMs{0};
  const char* const stackTraceSkippedText = "Stack Trace not received for performance reasons.";
};

RuntimeState& State() {
  static RuntimeState* const state = new RuntimeState();
  return *state;
}

}  // namespace

void FeedEnable(int timeoutMs) {
  RuntimeState& s = State();
  std::lock_guard lock(s.stateMutex);
  s.lastFeedNs = FeedClockNs();
  s.enableTimeoutMs = timeoutMs;
  s.transmitEnable = true;
}

bool GetEnableState() {
  RuntimeState& s = State();
  std::lock_guard lock(s.stateMutex);
  if (s.enableTimeoutMs <= 0) return false;
  const int64_t sinceFeedMs = (FeedClockNs() - s.lastFeedNs) / 1'000'000;  // whole ms, truncated
  return sinceFeedMs < s.enableTimeoutMs;
}

void SetTransmitEnable(bool enable) {
  RuntimeState& s = State();
  std::lock_guard lock(s.stateMutex);
  s.transmitEnable = enable;
}

bool GetTransmitEnable() {
  RuntimeState& s = State();
  std::lock_guard lock(s.stateMutex);
  return s.transmitEnable;
}

int GetVireonVersion() { return kVireonVersion; }

int GetApiCompliancy() { return kApiCompliancy; }

int GetStackTraceMinPeriodMs() { return State().stackTraceMinPeriodMs; }

int64_t GetLastStackTraceTimeMs() { return State().lastStackTraceMs.load(); }

void SetLastStackTraceTimeMs(uint64_t timeMs) { State().lastStackTraceMs.store(static_cast<int64_t>(timeMs)); }

std::string GetStackTraceSkippedText() { return State().stackTraceSkippedText; }

void SetEnableFeedClock(EnableFeedClockFn clock) noexcept { g_feedClock.store(clock, std::memory_order_release); }

namespace detail {

void ResetEnableFeedForTest() {
  RuntimeState& s = State();
  std::lock_guard lock(s.stateMutex);
  s.lastFeedNs = FeedClockNs();
  s.enableTimeoutMs = 0;
  s.transmitEnable = false;
}

}  // namespace detail

}  // namespace kyvo::vireon::unmanaged

namespace kyvo::vireon::platform {

namespace {

// The packed version carries the major version as the last two digits of the year.
constexpr int kVersionYear = 2026;
constexpr int kVersionMajor = (unmanaged::kVireonVersion >> 16) & 0xFF;
constexpr int kVersionMinor = (unmanaged::kVireonVersion >> 8) & 0xFF;
constexpr int kVersionPatch = unmanaged::kVireonVersion & 0xFF;
static_assert(kVersionYear % 100 == kVersionMajor);

}  // namespace

void GetVersionNumbers(int& major, int& minor) {
  major = kVersionMajor;
  minor = kVersionMinor;
}

// The version texts are never destroyed: the diagnostics server's client threads answer them
// until the library's exit step has stopped the server, after the static objects first used while
// the program ran are gone.
const std::string& GetVersionString() {
  static const std::string* const text = new std::string(std::to_string(kVersionYear) + "." +
                                                         std::to_string(kVersionMinor) + "." +
                                                         std::to_string(kVersionPatch));
  return *text;
}

const std::string& GetVersionBuildString() {
  static const std::string* const text = new std::string(GetVersionString() + " (" + __DATE__ + ", " + __TIME__ + ")");
  return *text;
}

const std::string& GetReleaseInfoString() {
  static const std::string* const text = new std::string("FRC" + std::to_string(kVersionYear));
  return *text;
}

}  // namespace kyvo::vireon::platform

namespace unmanaged = kyvo::vireon::unmanaged;

// The enable-feed exports take a lock, whose failure would raise; nothing leaves a C export.

KYVO_C_EXPORT void c_kyvo_vireon6_unmanaged_feed_enable(int32_t timeoutMs) {
  try {
    unmanaged::FeedEnable(timeoutMs);
  } catch (...) {
  }
}

KYVO_C_EXPORT bool c_kyvo_vireon6_unmanaged_get_enable_state() {
  try {
    return unmanaged::GetEnableState();
  } catch (...) {
    return false;
  }
}

KYVO_C_EXPORT void c_kyvo_vireon6_unmanaged_set_transmit_enable(bool enable) {
  try {
    unmanaged::SetTransmitEnable(enable);
  } catch (...) {
  }
}

KYVO_C_EXPORT bool c_kyvo_vireon6_unmanaged_get_transmit_enable() {
  try {
    return unmanaged::GetTransmitEnable();
  } catch (...) {
    return false;
  }
}

KYVO_C_EXPORT int32_t c_kyvo_vireon6_unmanaged_get_vireon_version() { return unmanaged::GetVireonVersion(); }

KYVO_C_EXPORT int32_t c_kyvo_vireon6_unmanaged_get_api_compliancy() { return unmanaged::GetApiCompliancy(); }
