#pragma once
// How long after the library loads the diagnostics server starts, as the robot program set
// it. The call goes on to the server when it exists; a server created later starts with the
// setting. A negative setting keeps it from ever starting.
#include "diagnostics/diagnostics_exports.h"
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

inline constexpr int kDefaultStartDelayMs = 5000;
inline constexpr int kNeverStart = -1;

// The start delay in milliseconds, or kNeverStart.
KYVO_EXPORT int GetDiagnosticsStartDelayMs() noexcept;

}  // namespace kyvo::vireon::diagnostics
