#pragma once
#include <cstdint>
#include <sstream>
#include <string_view>

#include "platform/export.h"

// The text log: progress and diagnostic lines with a "[vireon] " or "[vireon-<tag>] " prefix,
// routed by two level masks. A level is a bit value (callers use 1, 8, 16 and 32). Levels in
// the report mask go to standard error through ReportError, levels in the output mask to
// standard output; one line may go to both. Initially only level 1 is shown, on standard error.
namespace kyvo::vireon::platform {

// Sets both masks. The diagnostics server sets them from any thread while others log.
KYVO_EXPORT void SetLogLevelMasks(int32_t reportMask, int32_t outputMask) noexcept;
// Report mask 1, output mask 0.
KYVO_EXPORT void ResetLogLevelMasks() noexcept;

// Logs the text held by the stream. Level 4 is reported as an error.
KYVO_EXPORT void LogText(int level, std::string_view tag, std::stringstream& message) noexcept;

// Formats into a 120-byte buffer, so at most 119 characters of the text survive, then logs
// the result as LogText does.
KYVO_EXPORT void LogPrintf(int level, std::string_view tag, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

}  // namespace kyvo::vireon::platform
