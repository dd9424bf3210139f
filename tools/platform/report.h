#pragma once
#ifdef __cplusplus
#include <string>
#endif

#include "platform/export.h"

// Error reports: every failure the kit has to tell the robot program about ends here, on
// standard error. Nothing is returned to the caller; output the stream cannot take is lost.
#ifdef __cplusplus
namespace kyvo::vireon::platform {

// Writes the description, "\n\t", the details and a line end to standard error and flushes;
// without details (null or empty), the description and a line end.
// The is-error flag, the code, the reserved word and the stack text are accepted for the
// callers' sake and not printed. A null text prints as an empty one.
KYVO_EXPORT void ReportError(int isError, int code, int reserved, const char* description,
                             const char* details, const char* stackText) noexcept;

// The hardware build has no stack walker; the text says so whatever the depth.
KYVO_EXPORT std::string GetStackTrace(int depth);

// Consoles of the hardware build already take UTF-8; nothing to switch.
KYVO_EXPORT void EnableConsoleUTF8Output() noexcept;

}  // namespace kyvo::vireon::platform
#endif  // __cplusplus

#ifdef __cplusplus
namespace kyvo::vireon6::platform {

// Reports through ReportError unless a report with the same details text was printed 3 s or
// less before (on the clock of GetCurrentTimeSeconds). Only a printed report restarts the
// window, so a steady once-a-second report prints every 4 s. Safe to call from any thread.
KYVO_EXPORT void DebouncedReportError(int isError, int code, int reserved, const char* description,
                                      const char* details, const char* stackText) noexcept;

}  // namespace kyvo::vireon6::platform
#endif  // __cplusplus

// The C form of DebouncedReportError, used by the device interface library and the Java
// natives for every failed call on a device.
KYVO_C_EXPORT void c_kyvo_vireon_report_error(int isError, int code, int reserved, const char* description,
                                              const char* details, const char* stackText);
