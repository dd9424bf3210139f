#pragma once
// The status-code report native's two outside dependencies, replaceable so tests can see the
// stack text it hands on and place the throttle's boundary to the millisecond.
#include <jni.h>

#include <cstdint>

namespace kyvo::vireon::jni {

// Reports `code` as the status-code report native does: its description, the details (null
// for none) and the calling Java thread's stack text under the report's throttle. May throw
// (memory); callers run it guarded.
void ReportStatus(JNIEnv* env, int code, const char* details);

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
