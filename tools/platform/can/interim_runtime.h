/*
 * Keeps the enable and transmit flags, a replaceable clock, log output to stderr and a
 * manual-reset event in plain standard C++. FeedEnable stamps the time that GetEnableState later
 * measures against, both under one mutex. That pair reads the steady clock directly, so a source
 * installed with SetTimeSource changes GetTimeNs but not the enable timeout.
 */
#pragma once
// TEMPORARY: stand-ins for the runtime services this branch uses before they are merged.
// Removed when the real headers land.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string_view>

namespace kyvo::vireon::unmanaged {
namespace interim {
struct State {
  std::mutex m;
  int64_t lastFeedNs = 0;
  int timeoutMs = 0;
  bool transmit = false;
};
// A function-local static in an inline function, so every source file that includes this shares
// one State. Its mutex is not recursive: don't call the functions below while holding it.
inline State& S() {
  static State s;
  return s;
}
inline int64_t Mono() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace interim
// Also turns transmit back on, undoing an earlier SetTransmitEnable(false).
inline void FeedEnable(int timeoutMs) {
  std::lock_guard<std::mutex> l(interim::S().m);
  interim::S().lastFeedNs = interim::Mono();
  interim::S().timeoutMs = timeoutMs;
  interim::S().transmit = true;
}
inline bool GetEnableState() {
  std::lock_guard<std::mutex> l(interim::S().m);
  // Zero until the first feed, so the state starts out disabled.
  if (interim::S().timeoutMs <= 0) return false;
  // Whole milliseconds: with a timeout of 100, 99.9 ms counts as 99 and is still enabled, 100 ms
  // is not.
  return (interim::Mono() - interim::S().lastFeedNs) / 1000000 < interim::S().timeoutMs;
}
inline void SetTransmitEnable(bool e) {
  std::lock_guard<std::mutex> l(interim::S().m);
  interim::S().transmit = e;
}
inline bool GetTransmitEnable() {
  std::lock_guard<std::mutex> l(interim::S().m);
  return interim::S().transmit;
}
inline int GetVireonVersion() { return 0x1A0200; }
}  // namespace kyvo::vireon::unmanaged

namespace kyvo::vireon6::utils {
using TimeSource = int64_t (*)();
inline std::atomic<TimeSource>& InterimSource() {
  static std::atomic<TimeSource> s{nullptr};
  return s;
}
inline int64_t GetTimeNs() {
  // Loaded once, so a source cleared meanwhile cannot turn the checked pointer into a null call.
  TimeSource s = InterimSource().load();
  return s != nullptr ? s() : kyvo::vireon::unmanaged::interim::Mono();
}
inline void SetTimeSource(TimeSource s) { InterimSource().store(s); }
}  // namespace kyvo::vireon6::utils

namespace kyvo::vireon::platform {
inline void ReportError(int, int, int, const char* description, const char* details, const char*) {
  std::fprintf(stderr, "%s\n\t%s\n", description, details);
  std::fflush(stderr);
}
inline void LogText(int level, std::string_view tag, std::stringstream& message) {
  // Only odd levels are written: 1 and 3 pass, 2 and 4 return here.
  if ((level & 1) == 0) return;
  std::string line = tag.empty() ? std::string("[vireon] ") : "[vireon-" + std::string(tag) + "] ";
  line += message.str();
  ReportError(level == 4, 0, 0, line.c_str(), "", "");
}
}  // namespace kyvo::vireon::platform

#include <condition_variable>
#include <thread>
namespace kyvo {
using pi_mutex = std::mutex;
using recursive_pi_mutex = std::recursive_mutex;
}  // namespace kyvo
namespace kyvo::vireon::threading {
class ManualEvent {
 public:
  void Signal() {
    { std::lock_guard<std::mutex> l(m_); set_ = true; }
    // The flag stays set until Clear, so all waiters wake and later waits return at once.
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m_);
    set_ = false;
  }
  // Negative waits without limit; 0 just polls the flag.
  bool WaitForSignal(int ms) const {
    std::unique_lock<std::mutex> l(m_);
    if (ms < 0) {
      cv_.wait(l, [&] { return set_; });
      return true;
    }
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return set_; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};
}  // namespace kyvo::vireon::threading
namespace kyvo::vireon::runtime {
inline int SetThreadSchedPriority(std::thread&, int, bool) { return 0; }
inline int GetRealtimeSchedPriorityMin(bool) { return 1; }
}  // namespace kyvo::vireon::runtime
