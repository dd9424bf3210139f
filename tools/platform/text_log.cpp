/*
 * Builds one prefixed line from a level, a tag and a message, and sends it to the error report,
 * standard output or both. Both public log calls test the masks first, so an unwanted message
 * costs no formatting, then meet in LogLine, which reads the masks again and writes. The two masks
 * are separate relaxed atomics, so a line logged during a change may see one new and one old.
 */
#include "platform/text_log.h"

#include <atomic>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <string>

#include <locale.h>

#include "platform/report.h"

namespace kyvo::vireon::platform {

namespace {

constexpr int32_t kInitialReportMask = 1;
constexpr int32_t kInitialOutputMask = 0;

// Written by the diagnostics server's thread, read by every logging thread.
std::atomic<int32_t> g_reportMask{kInitialReportMask};
std::atomic<int32_t> g_outputMask{kInitialOutputMask};

constexpr int kErrorLevel = 4;
constexpr size_t kPrintfBufferSize = 120;

bool Wanted(int level) noexcept {
  return (level & (g_reportMask.load(std::memory_order_relaxed) | g_outputMask.load(std::memory_order_relaxed))) != 0;
}

// Formatting follows the classic "C" locale whatever locale the robot program chose.
locale_t ClassicLocale() noexcept {
  // Made once, on first use, and kept for the life of the process. If newlocale fails this stays 0
  // and LogPrintf formats in the thread's current locale.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

void LogLine(int level, std::string_view tag, std::string_view text) noexcept {
  // With masks 1 and 8, level 8 gives 8 & 1 = 0 and 8 & 8 = 8, so the line goes to standard output
  // only.
  const bool toReport = (level & g_reportMask.load(std::memory_order_relaxed)) != 0;
  const bool toOutput = (level & g_outputMask.load(std::memory_order_relaxed)) != 0;
  if (!toReport && !toOutput) return;
  try {
    std::string line;
    if (tag.empty()) {
      line.reserve(9 + text.size());
      line.append("[vireon] ");
    } else {
      // The 10 is "[vireon-" (8) plus "] " (2); the untagged prefix has 9.
      line.reserve(10 + tag.size() + text.size());
      line.append("[vireon-").append(tag).append("] ");
    }
    line.append(text);
    if (toReport) {
      ReportError(level == kErrorLevel ? 1 : 0, 0, 0, line.c_str(), "", "");
    }
    if (toOutput) {
      std::FILE* out = stdout;
      // Holding the stream lock over text, newline and flush keeps lines of different threads from
      // mixing.
      flockfile(out);
      std::fwrite(line.data(), 1, line.size(), out);
      std::fputc('\n', out);
      std::fflush(out);
      funlockfile(out);
    }
  } catch (...) {
    // A log line that cannot be built is lost, like output the streams cannot take.
  }
}

}  // namespace

void SetLogLevelMasks(int32_t reportMask, int32_t outputMask) noexcept {
  g_reportMask.store(reportMask, std::memory_order_relaxed);
  g_outputMask.store(outputMask, std::memory_order_relaxed);
}

void ResetLogLevelMasks() noexcept { SetLogLevelMasks(kInitialReportMask, kInitialOutputMask); }

void LogText(int level, std::string_view tag, std::stringstream& message) noexcept {
  if (!Wanted(level)) return;
  try {
    LogLine(level, tag, message.str());
  } catch (...) {
  }
}

void LogPrintf(int level, std::string_view tag, const char* format, ...) noexcept {
  if (format == nullptr || !Wanted(level)) return;
  char buffer[kPrintfBufferSize];
  const locale_t classic = ClassicLocale();
  // uselocale switches the calling thread only; the old locale is put back before anything is
  // logged.
  const locale_t previous = classic != static_cast<locale_t>(0) ? uselocale(classic) : static_cast<locale_t>(0);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  if (n < 0) return;  // an encoding error leaves nothing worth logging
  LogLine(level, tag, buffer);
}

}  // namespace kyvo::vireon::platform
