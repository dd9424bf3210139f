/*
 * Sends signal reads and error reports through two process-wide function pointers, and falls back
 * to the tools library's exports while a pointer is null. ReportStatus ends in ReportError, so an
 * installed reporter also receives the reports built from a status code.
 */
#include "hardware/tools_calls.h"

#include <atomic>
#include <string>

#include "platform/can/signal_read.h"
#include "platform/report.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::detail {

namespace {

// Release stores pair with acquire loads: what a thread wrote before installing a function is
// visible to the thread that calls it.
std::atomic<SignalReadFn> g_reader{nullptr};
std::atomic<ErrorReportFn> g_reporter{nullptr};

}  // namespace

int ReadSignals(int count, const networking::SignalRef* requests, networking::SignalValue* answers,
                const char* network, bool wait, double timeoutSeconds) {
  const SignalReadFn reader = g_reader.load(std::memory_order_acquire);
  // The pointer is tested and called from one load, so a swap in between cannot turn the call into
  // a null one.
  if (reader != nullptr) return reader(count, requests, answers, network, wait, timeoutSeconds);
  return c_kyvo_vireon6_get_signal(count, requests, answers, network, wait, timeoutSeconds);
}

void ReportError(int isError, int code, int reserved, const char* description, const char* details,
                 const char* stackText) {
  const ErrorReportFn reporter = g_reporter.load(std::memory_order_acquire);
  if (reporter != nullptr) {
    reporter(isError, code, reserved, description, details, stackText);
    return;
  }
  c_kyvo_vireon_report_error(isError, code, reserved, description, details, stackText);
}

void SetSignalReader(SignalReadFn reader) noexcept { g_reader.store(reader, std::memory_order_release); }

void SetErrorReporter(ErrorReportFn reporter) noexcept { g_reporter.store(reporter, std::memory_order_release); }

void ReportStatus(int32_t status, const char* details, int stackDepth) {
  const vireon::StatusCode code{status};
  const std::string stack = vireon::platform::GetStackTrace(stackDepth);
  // Status -1002 is sent with is-error 1, a positive status with 0. The stack text belongs to this
  // function and ends with it.
  ReportError(status < 0 ? 1 : 0, status, 0, code.GetDescription(), details, stack.c_str());
}

}  // namespace kyvo::vireon6::detail
