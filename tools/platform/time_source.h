#pragma once
#include "platform/export.h"

// The kit's time base. GetTimeNs is the time source of the CAN stack and the signal log
// (frame timestamps, transmit schedules, the network state manager's clock); it reads the
// monotonic clock unless a replacement was installed (the simulation build, tick-exact tests).
#ifdef __cplusplus
namespace kyvo::vireon6::utils {

using TimeSourceFn = int64_t (*)();

// Nanoseconds of the time source.
KYVO_EXPORT int64_t GetTimeNs();
// Installs `source` as the time source; null restores the monotonic clock.
KYVO_EXPORT void SetTimeSource(TimeSourceFn source) noexcept;
// Nanoseconds of the monotonic clock itself, whatever the time source is.
KYVO_EXPORT int64_t GetMonotonicTimeNs() noexcept;

// The time source in seconds, truncated to whole microseconds.
KYVO_EXPORT double GetCurrentTimeSeconds();
// The monotonic clock in seconds, truncated to whole microseconds; it does not follow a
// replaced time source.
KYVO_EXPORT double GetSystemTimeSeconds();

// True in the simulation build.
KYVO_EXPORT bool IsSimulation();
// True only in the replay build of the tools library (in this kit: its stand-in).
KYVO_EXPORT bool IsReplay();

}  // namespace kyvo::vireon6::utils
#endif  // __cplusplus

// The C forms: the kit's time in seconds (the time base of signal timestamps), the monotonic
// clock in seconds, and which build of the tools library runs.
KYVO_C_EXPORT double c_kyvo_vireon6_get_current_time_seconds(void);
KYVO_C_EXPORT double c_kyvo_vireon6_get_system_time_seconds(void);
KYVO_C_EXPORT bool c_kyvo_vireon6_is_simulation(void);
KYVO_C_EXPORT bool c_kyvo_vireon6_is_replay(void);
