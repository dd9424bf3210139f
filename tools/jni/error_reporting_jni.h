#pragma once
// The status-code report native's two outside dependencies, replaceable so tests can see the
// stack text it hands on and place the throttle's boundary to the millisecond.
#include <cstdint>

namespace kyvo::vireon::jni {

// Receives a report: is-error flag, code, reserved word, description, details, stack text.
using ReportSink = void (*)(int isError, int code, int reserved, const char* description, const char* details,
                            const char* stackText);
// Wall-clock milliseconds since the epoch.
using WallClockMs = int64_t (*)();

// Null restores the tools library's error report.
void SetReportSinkForTest(ReportSink sink) noexcept;
// Null restores the system clock.
void SetReportClockForTest(WallClockMs clock) noexcept;

}  // namespace kyvo::vireon::jni
