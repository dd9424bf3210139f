#pragma once
// How long after the library loads the diagnostics server starts, as the robot program set
// it. The call goes on to the server when it exists; a server created later starts with the
// setting. A negative setting keeps it from ever starting.
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

inline constexpr int kDefaultStartDelayMs = 5000;
inline constexpr int kNeverStart = -1;

// The start delay in milliseconds, or kNeverStart.
KYVO_EXPORT int GetDiagnosticsStartDelayMs() noexcept;

}  // namespace kyvo::vireon::diagnostics

// A delay of 0 or more sets the start delay to delay x 1000 truncated to whole milliseconds
// (held to the largest int); a negative delay, or one that is not a number, keeps the server
// from starting.
KYVO_C_EXPORT void c_Vireon_Diagnostics_SetSecondsToStart(double seconds);
