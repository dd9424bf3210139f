#pragma once
#ifdef __cplusplus
#include <string>
#endif

#include "platform/export.h"

// Process-wide runtime state: the enable feed and the version numbers.
//
// The robot program feeds its enable state with a time-out; the state reads enabled while
// the last feed is younger than that time-out. The first feed also allows transmitting the
// enable frame, which stays allowed until SetTransmitEnable(false).
#ifdef __cplusplus
namespace kyvo::vireon::unmanaged {

inline constexpr int kVireonVersion = 0x1A0200;  // major 26, minor 2, patch 0
inline constexpr int kApiCompliancy = 19;

KYVO_EXPORT void FeedEnable(int timeoutMs);
KYVO_EXPORT bool GetEnableState();
KYVO_EXPORT void SetTransmitEnable(bool enable);
KYVO_EXPORT bool GetTransmitEnable();
KYVO_EXPORT int GetVireonVersion();
KYVO_EXPORT int GetApiCompliancy();

// Rate limit of full stack traces for the Java bindings' error reporter: at most one per
// minimum period (system-clock milliseconds), the placeholder text in between.
KYVO_EXPORT int GetStackTraceMinPeriodMs();
KYVO_EXPORT int64_t GetLastStackTraceTimeMs();
KYVO_EXPORT void SetLastStackTraceTimeMs(uint64_t timeMs);
KYVO_EXPORT std::string GetStackTraceSkippedText();

// Monotonic clock of the enable feed, in nanoseconds. Tests install their own to check the
// time-out boundary to the tick; null restores the monotonic clock.
using EnableFeedClockFn = int64_t (*)();
KYVO_EXPORT void SetEnableFeedClock(EnableFeedClockFn clock) noexcept;

namespace detail {
// Puts the enable feed back into its state at creation (no feed yet). Tests only.
KYVO_EXPORT void ResetEnableFeedForTest();
}  // namespace detail

}  // namespace kyvo::vireon::unmanaged
#endif  // __cplusplus

// Version texts of the library, each built on its first use and kept for the process.
#ifdef __cplusplus
namespace kyvo::vireon::platform {

// Writes the major (26) and minor (2) version.
KYVO_EXPORT void GetVersionNumbers(int& major, int& minor);
// "2026.2.0"
KYVO_EXPORT const std::string& GetVersionString();
// The version text followed by the build stamp, e.g. "2026.2.0 (Apr 23 2026, 23:08:28)".
KYVO_EXPORT const std::string& GetVersionBuildString();
// "FRC2026"
KYVO_EXPORT const std::string& GetReleaseInfoString();

}  // namespace kyvo::vireon::platform
#endif  // __cplusplus

// The C forms of the enable feed. Feeds the enable state: enabled for the next timeoutMs
// milliseconds; also allows transmitting. Call it every robot loop while the robot is enabled.
KYVO_C_EXPORT void c_kyvo_vireon6_unmanaged_feed_enable(int32_t timeoutMs);
// True while the last feed is younger than its time-out.
KYVO_C_EXPORT bool c_kyvo_vireon6_unmanaged_get_enable_state(void);
// Allows or stops transmitting the enable frame (a feed allows it again).
KYVO_C_EXPORT void c_kyvo_vireon6_unmanaged_set_transmit_enable(bool enable);
KYVO_C_EXPORT bool c_kyvo_vireon6_unmanaged_get_transmit_enable(void);
// The library's version, 0x1A0200 for 26.2.0 (major, minor and patch in one byte each).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_unmanaged_get_vireon_version(void);
// The API compliancy number (19) that devices' firmware must report.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_unmanaged_get_api_compliancy(void);
