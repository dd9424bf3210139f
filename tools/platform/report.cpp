#include "platform/report.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/time_source.h"

namespace kyvo::vireon::platform {

void ReportError(int /*isError*/, int /*code*/, int /*reserved*/, const char* description, const char* details,
                 const char* /*stackText*/) noexcept {
  // The stream's own lock keeps one report's pieces together when threads report at once.
  std::FILE* err = stderr;
  flockfile(err);
  std::fputs(description != nullptr ? description : "", err);
  // The details go on a second line under a tab; a report without them (every text-log line)
  // is one line, with no line holding only the tab behind it.
  if (details != nullptr && details[0] != '\0') {
    std::fputs("\n\t", err);
    std::fputs(details, err);
  }
  std::fputc('\n', err);
  std::fflush(err);
  funlockfile(err);
}

std::string GetStackTrace(int /*depth*/) { return "GetStackTrace is not implemented."; }

void EnableConsoleUTF8Output() noexcept {}

}  // namespace kyvo::vireon::platform

namespace kyvo::vireon6::platform {

namespace {

// Details text -> time of the last printed report with that text. Entries are never removed.
// Reports come from every thread, so the lookup and the update happen under one mutex. The
// state is never destroyed: a worker that reports while the process exits must still find it.
struct DebounceState {
  std::mutex mutex;
  std::map<std::string, double, std::less<>> lastPrinted;
};

DebounceState& State() {
  static DebounceState* const state = new DebounceState;
  return *state;
}

constexpr double kRepeatWindowSeconds = 3.0;

// True when the report is to be printed; records the time of the printed ones.
bool AdmitReport(std::string_view key, double now) {
  DebounceState& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.lastPrinted.find(key);
  if (it == state.lastPrinted.end()) {
    state.lastPrinted.emplace(std::string(key), now);
    return true;
  }
  if (now - it->second > kRepeatWindowSeconds) {
    it->second = now;
    return true;
  }
  return false;
}

}  // namespace

void DebouncedReportError(int isError, int code, int reserved, const char* description, const char* details,
                          const char* stackText) noexcept {
  const std::string_view key = details != nullptr ? details : "";
  bool print = true;
  try {
    print = AdmitReport(key, kyvo::vireon6::utils::GetCurrentTimeSeconds());
  } catch (...) {
    // Out of memory for a new key: rather print a repeat than lose a first report.
  }
  if (print) {
    kyvo::vireon::platform::ReportError(isError, code, reserved, description, details, stackText);
  }
}

}  // namespace kyvo::vireon6::platform

void c_kyvo_vireon_report_error(int isError, int code, int reserved, const char* description, const char* details,
                                const char* stackText) {
  kyvo::vireon6::platform::DebouncedReportError(isError, code, reserved, description, details, stackText);
}
