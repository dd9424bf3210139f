#pragma once
// The two calls into the tools library whose outcome a test cannot always produce with a
// simulated device: the signal read (a device reporting another interface compliancy) and the
// debounced error report (whose only output is standard error). Both default to the tools
// library's C exports; everything else is called directly.
#include <cstdint>

#include "kyvo/vireon6/networking/spn_signal_value.h"

namespace kyvo::vireon6::detail {

using SignalReadFn = int (*)(int count, const networking::SignalRef* requests, networking::SignalValue* answers,
                             const char* network, bool wait, double timeoutSeconds);
using ErrorReportFn = void (*)(int isError, int code, int reserved, const char* description, const char* details,
                               const char* stackText);

// Reads signals as c_kyvo_vireon6_get_signal does.
int ReadSignals(int count, const networking::SignalRef* requests, networking::SignalValue* answers,
                const char* network, bool wait, double timeoutSeconds);
// Reports as c_kyvo_vireon_report_error does.
void ReportError(int isError, int code, int reserved, const char* description, const char* details,
                 const char* stackText);

// Replace the calls; null restores the tools library's export. Tests only.
void SetSignalReader(SignalReadFn reader) noexcept;
void SetErrorReporter(ErrorReportFn reporter) noexcept;

// Reports a nonzero status the way every failed call on a device is reported: is-error for a
// negative code, the code's description, the details and the stack text of `stackDepth`.
void ReportStatus(int32_t status, const char* details, int stackDepth);

}  // namespace kyvo::vireon6::detail
